/*
 * Turns a view's symbol name into a QIcon that draws itself on demand. icon() looks the name up in
 * the table, finds a source for the glyph and for the badge if there is one, and hands them to a
 * SymbolEngine. Which source is used is settled at that moment, whereas the palette is read for
 * each drawing, so an existing icon can follow a colour change. Finished pixmaps are shared
 * between engines through QPixmapCache.
 */
#include "platform/symbolicons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>

namespace {

const QString missingIcon = QStringLiteral("image-missing");

// scripts/copy-symbol-icons reads this table (the lines between the two markers) and bundles the
// symbolic glyph of every icon named here.
// symbol table begins
const QHash<QString, SymbolIcons::Entry> &table()
{
    static const QHash<QString, SymbolIcons::Entry> entries{
        {"doc.text", {"text-x-generic", ""}},
        {"folder", {"folder", ""}},
        {"folder.badge.minus", {"folder", "list-remove"}},
        {"folder.badge.gearshape", {"folder", "emblem-system"}},
        {"folder.badge.plus", {"folder-new", ""}},
        {"doc.text.magnifyingglass", {"text-x-generic", "edit-find"}},
        {"doc.badge.exclamationmark", {"text-x-generic", "dialog-warning"}},
        {"tray", {"mail-unread", ""}},
        {"clock.arrow.circlepath", {"document-open-recent", ""}},
        {"trash", {"user-trash", ""}},
        {"plus", {"list-add", ""}},
        {"arrow.turn.up.left", {"go-up", ""}},
        {"point.3.connected.trianglepath.dotted", {"network-workgroup", ""}},
        {"xmark", {"window-close", ""}},
        {"xmark.circle", {"process-stop", ""}},
        {"checkmark", {"object-select", ""}},
        {"chevron.right", {"go-next", ""}},
        {"chevron.left", {"go-previous", ""}},
        {"minus", {"list-remove", ""}},
        {"arrow.right", {"go-next", ""}},
        {"arrow.triangle.branch", {"media-playlist-shuffle", ""}},
        {"chevron.down", {"go-down", ""}},
        {"exclamationmark.triangle", {"dialog-warning", ""}},
        {"text.bubble", {"chat-message-new", ""}},
        {"bubble.left.and.bubble.right", {"mail-send", ""}},
        {"arrow.triangle.2.circlepath", {"emblem-synchronizing", ""}},
        {"info.circle", {"help-about", ""}},
        {"books.vertical", {"accessories-dictionary", ""}},
        {"lock", {"changes-prevent", ""}},
        {"checkmark.circle.fill", {"emblem-ok", ""}},
        {"arrow.clockwise", {"view-refresh", ""}},
        {"gearshape", {"emblem-system", ""}},
        {"magnifyingglass", {"edit-find", ""}},
        {"exclamationmark.folder", {"folder", "dialog-warning"}},
    };
    return entries;
}
// symbol table ends

// One glyph: a theme icon, or the bundled symbolic SVG. Symbolic glyphs are one dark grey and are
// recoloured with the palette's text colour.
struct Glyph
{
    QIcon theme;      // null: the bundled copy
    QString resource; // the bundled copy
    bool tinted = true;

    static Glyph find(const QString &name)
    {
        const QString symbolic = name + QStringLiteral("-symbolic");
        if (QIcon::hasThemeIcon(symbolic))
            return {QIcon::fromTheme(symbolic), {}, true};
        // The theme's plain icon brings its own colours, so it is marked as not to be tinted.
        if (QIcon::hasThemeIcon(name))
            return {QIcon::fromTheme(name), {}, false};
        // A glyph without a bundled file falls back to the bundled missing-image picture.
        QString resource = QStringLiteral(":/symbols/%1.svg").arg(symbolic);
        if (!QFile::exists(resource))
            resource = QStringLiteral(":/symbols/%1-symbolic.svg").arg(missingIcon);
        return {QIcon(), resource, true};
    }

    QImage render(const QSize &size, const QColor &colour) const
    {
        QImage image;
        if (!theme.isNull()) {
            image = theme.pixmap(size).toImage();
        } else {
            QImageReader reader(resource);
            reader.setScaledSize(size);
            image = reader.read();
        }
        // Nothing could be loaded: the null image goes back to the caller, as there is nothing to
        // paint on.
        if (image.isNull())
            return image;
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The source may not come in the requested size. Scaling keeps its proportions, so a 16x16
        // image asked for at 32x24 becomes 24x24.
        if (image.size() != size)
            image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (tinted) {
            QPainter painter(&image);
            // SourceIn keeps the glyph's alpha and takes the colour from the fill, so a
            // half-transparent edge pixel stays half transparent in the new colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), colour);
        }
        return image;
    }
};

class SymbolEngine : public QIconEngine
{
public:
    // The key must cover whatever decides the picture besides size and colour, because engines
    // with equal keys share cached pixmaps.
    SymbolEngine(QString key, Glyph base, std::optional<Glyph> badge)
        : m_key(std::move(key)), m_base(std::move(base)), m_badge(std::move(badge))
    {}

    QIconEngine *clone() const override { return new SymbolEngine(*this); }
    QString key() const override { return QStringLiteral("HolletSymbol"); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The glyph is rendered in device pixels: a 16x16 rectangle at ratio 2 gets a 32x32
        // pixmap, which stays sharp.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        if (size.isEmpty())
            return QPixmap();
        const QPalette palette = QGuiApplication::palette();
        // Disabled and Selected have colours of their own, other modes share the normal text
        // colour, and the on/off state changes nothing.
        const QColor colour = palette.color(
            mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
            mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::WindowText);
        // With the colour in the key, a palette change does not bring back an old picture; for
        // opaque black at 32x32 the key ends in 32x32:4278190080.
        const QString cacheKey = QStringLiteral("hollet-symbol:%1:%2x%3:%4")
                                     .arg(m_key)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(colour.rgba());
        QPixmap cached;
        if (QPixmapCache::find(cacheKey, &cached))
            return cached;
        QImage image = m_base.render(size, colour);
        if (image.isNull()) {
            // A new QImage has undefined pixels, so it is cleared; a badge can still be drawn on
            // the empty picture.
            image = QImage(size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        if (m_badge) {
            // A 32x32 picture gets a 16x16 badge at (16, 16), and the ellipse cleared for it
            // reaches one pixel further on each side.
            const QSize half = size / 2;
            const QRect corner(QPoint(size.width() - half.width(), size.height() - half.height()),
                               half);
            const QImage badge = m_badge->render(half, colour);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // A clear margin keeps the badge readable over the glyph.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            // Clear mode ignores the brush's colour, but without a brush the inside of the ellipse
            // would not be erased.
            painter.setBrush(Qt::black);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(corner).adjusted(-1, -1, 1, 1));
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.drawImage(corner, badge);
        }
        const QPixmap pm = QPixmap::fromImage(image);
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    // Glyphs are rendered at the size asked for, so no request is reduced to a stock size.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }

private:
    QString m_key;
    Glyph m_base;
    std::optional<Glyph> m_badge;
};

} // namespace

// Resources of a static library must be registered by hand, outside any namespace.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace SymbolIcons {

Entry entry(const QString &symbol)
{
    const auto it = table().constFind(symbol);
    return it == table().constEnd() ? Entry{missingIcon, {}} : *it;
}

QStringList symbols()
{
    // In the hash's order, which is arbitrary and can differ between runs; a caller that needs a
    // stable order has to sort.
    return table().keys();
}

QIcon icon(const QString &symbol)
{
    // This has to come before Glyph::find(), whose test for a bundled file would fail while the
    // resources are unregistered.
    initSymbolResources();
    const Entry e = entry(symbol);
    std::optional<Glyph> badge;
    if (!e.badge.isEmpty())
        badge = Glyph::find(e.badge);
    // The theme's name keeps the cached pictures of two themes apart. For folder.badge.minus the
    // part after it is |folder|list-remove.
    const QString key = QIcon::themeName() + u'|' + e.icon + u'|' + e.badge;
    return QIcon(new SymbolEngine(key, Glyph::find(e.icon), badge));
}

} // namespace SymbolIcons
