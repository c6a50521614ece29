#include "editor/documenttabbar.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/nodesymbol.h"
#include "model/outlineindex.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <functional>

namespace {

constexpr int tabSpacing = 8;
constexpr int rowInsetX = 10;
constexpr int rowInsetY = 6;
constexpr int buttonSpacing = 7;
constexpr int trailingInset = 4;
constexpr int titleInsetLeft = 9;
constexpr int titleInsetY = 7;
constexpr int closeInset = 5;
constexpr qreal cornerRadius = 8;

// A plain button: no bezel, only its content.
const QString plainStyle = QStringLiteral(
    "QToolButton { border: none; background: transparent; padding: %1px %2px %3px %4px; }");

// The title button reports a double click besides its single click; the second click of a double
// click is no second activation.
class TitleButton : public QToolButton
{
public:
    std::function<void()> onDoubleClick;
    std::function<void(const QPoint &)> onContextMenu;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && onDoubleClick) {
            event->accept();
            onDoubleClick();
            return;
        }
        QToolButton::mouseDoubleClickEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent *event) override
    {
        if (onContextMenu)
            onContextMenu(event->globalPos());
    }
};

// A current tab carries the selected state for assistive technology.
class TabAccessible : public QAccessibleWidget
{
public:
    explicit TabAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = static_cast<const DocumentTab *>(widget())->isCurrent();
        return state;
    }
};

QAccessibleInterface *tabAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String("DocumentTab") && object && object->isWidgetType())
        return new TabAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

DocumentTab::DocumentTab(HolletModel *model, const QString &id, QWidget *parent)
    : QWidget(parent), m_model(model), m_id(id)
{
    static const bool accessible = [] {
        QAccessible::installFactory(tabAccessible);
        return true;
    }();
    Q_UNUSED(accessible);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, trailingInset, 0);
    layout->setSpacing(buttonSpacing);

    auto *title = new TitleButton;
    m_titleButton = title;
    title->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    title->setStyleSheet(plainStyle.arg(titleInsetY).arg(0).arg(titleInsetY).arg(titleInsetLeft));
    title->setMaximumWidth(titleMaxWidth);
    title->setCursor(Qt::ArrowCursor);
    const QPointer<HolletModel> target(model);
    connect(title, &QToolButton::clicked, this, [target, id] {
        if (target)
            target->activateTab(id);
    });
    // Recognised alongside the single click: the first click has activated the tab already.
    title->onDoubleClick = [target, id] {
        if (target)
            target->keepTab(id);
    };
    title->onContextMenu = [this, target, id](const QPoint &at) {
        QMenu menu(this);
        menu.addAction(keepOpenLabel, this, [target, id] {
            if (target)
                target->keepTab(id);
        });
        menu.exec(at);
    };
    layout->addWidget(title);

    m_close = new QToolButton;
    m_close->setStyleSheet(
        plainStyle.arg(closeInset).arg(closeInset).arg(closeInset).arg(closeInset));
    m_close->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
    connect(m_close, &QToolButton::clicked, this, [target, id] {
        if (target)
            target->closeTab(id);
    });
    layout->addWidget(m_close);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DocumentTab::restyle(const QString &title, const QString &symbol, bool current, bool preview)
{
    const bool currentChanged = current != m_current;
    if (title == m_title && symbol == m_symbol && !currentChanged && preview == m_preview &&
        !m_title.isNull())
        return;
    const bool symbolChanged = symbol != m_symbol || m_title.isNull();
    m_title = title;
    m_symbol = symbol;
    m_current = current;
    m_preview = preview;
    if (symbolChanged)
        m_titleButton->setIcon(SymbolIcons::icon(symbol));
    showTitle();
    setAccessibleName(title);
    m_titleButton->setAccessibleName(title);
    m_close->setAccessibleName(QStringLiteral("Close ") + title);
    setToolTip(preview ? title + previewTipSuffix : title);
    if (currentChanged && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void DocumentTab::showTitle()
{
    QFont font =
        TextStyle::font(TextStyle::Font::caption, m_current ? QFont::DemiBold : QFont::Normal);
    font.setItalic(m_preview);
    m_titleButton->setFont(font);
    m_close->setFont(font);
    const int glyph = QFontMetrics(font).height();
    m_titleButton->setIconSize({glyph, glyph});
    m_close->setIconSize({glyph - 2, glyph - 2});
    // One line, cut with an ellipsis where the button reaches its widest.
    const int room = titleMaxWidth - titleInsetLeft - glyph - 8;
    m_titleButton->setText(QFontMetrics(font).elidedText(m_title, Qt::ElideRight, room));
}

void DocumentTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

void DocumentTab::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor fill =
        m_current ? TextStyle::withOpacity(accent, 0.15)
                  : TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::primary), 0.045);
    const QColor border =
        m_current ? accent
                  : TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::secondary), 0.32);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

DocumentTabBar::DocumentTabBar(HolletModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_scroll(new QScrollArea), m_row(new QWidget)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TextStyle::divider());

    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(rowInsetX, rowInsetY, rowInsetX, rowInsetY);
    m_rowLayout->setSpacing(tabSpacing);
    m_rowLayout->addStretch(1);
    m_scroll->setAccessibleName(QStringLiteral("Open pages"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The scroll bar shows only while the tabs overflow; its room is kept either way (see
    // render()), so that the strip never changes height and the editor above it never moves.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_row);
    m_row->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll);
    // As tall as the row of tabs and no taller.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    for (auto signal : {&HolletModel::tabSetsChanged, &HolletModel::snapshotChanged,
                        &HolletModel::holletIDChanged, &HolletModel::selectionChanged,
                        &HolletModel::destinationChanged, &HolletModel::sourceModeChanged})
        connect(model, signal, this, &DocumentTabBar::render);
    render();
}

DocumentTab *DocumentTabBar::tab(const QString &id) const
{
    for (DocumentTab *tab : m_tabs) {
        if (Text::same(tab->id(), id))
            return tab;
    }
    return nullptr;
}

void DocumentTabBar::render()
{
    // The record's ids that name a live node of the current workspace; the others stay in the
    // record but show no tab.
    QList<Shown> shown;
    if (const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex()) {
        for (const QString &id : m_model->tabs().ids) {
            const HolletNode *node = index->node(id);
            if (node && !node->isDeleted())
                shown.append({node->id, node->title, symbol(*node)});
        }
    }

    // Widgets are made only for ids that were not shown: a refresh, or the first click of a double
    // click that changes the current tab, restyles them and keeps them.
    bool same = shown.size() == m_tabs.size();
    for (qsizetype i = 0; same && i < shown.size(); ++i)
        same = shown[i].id == m_tabs[i]->id();
    if (!same)
        rebuild(shown);

    const std::optional<HolletNode> content = m_model->contentNode();
    const bool document = m_model->destination() == QStringLiteral("document");
    const std::optional<QString> preview = m_model->tabs().preview;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const bool current = document && content && Text::same(content->id, shown[i].id);
        const bool isPreview = preview && Text::same(*preview, shown[i].id);
        m_tabs[i]->restyle(shown[i].title, shown[i].symbol, current, isPreview);
    }
    setVisible(!m_tabs.isEmpty());
    // A tab made or restyled just now tells the row its new size only when its posted layout
    // request comes; the row's height is taken once they have all told it, or the strip would
    // change height on the next render (the first key typed in a preview) and move the editor.
    for (DocumentTab *tab : std::as_const(m_tabs)) {
        tab->ensurePolished();
        tab->layout()->activate();
    }
    m_scroll->setFixedHeight(m_row->sizeHint().height() +
                             m_scroll->horizontalScrollBar()->sizeHint().height());

    // A new content node is scrolled into view once its tab is there.
    const std::optional<QString> contentID =
        content ? std::optional<QString>(content->id) : std::nullopt;
    if (!Text::same(contentID, m_content)) {
        m_content = contentID;
        m_revealPending = bool(contentID);
    }
    if (m_revealPending && m_content && tab(*m_content)) {
        m_revealPending = false;
        // After the layout has placed the tab.
        QMetaObject::invokeMethod(this, &DocumentTabBar::revealContent, Qt::QueuedConnection);
    }
}

void DocumentTabBar::rebuild(const QList<Shown> &shown)
{
    // A tab is identified by its page id: a tab that stays keeps its widget, a new id gets one.
    QList<DocumentTab *> old = m_tabs;
    m_tabs.clear();
    for (const Shown &entry : shown) {
        DocumentTab *tab = nullptr;
        for (qsizetype i = 0; i < old.size() && !tab; ++i) {
            if (old[i]->id() == entry.id)
                tab = old.takeAt(i);
        }
        if (!tab)
            tab = new DocumentTab(m_model, entry.id, m_row);
        m_rowLayout->removeWidget(tab);
        m_rowLayout->insertWidget(m_tabs.size(), tab, 0, Qt::AlignVCenter);
        tab->show();
        m_tabs.append(tab);
    }
    // Later: the click on a close button that changed the tabs is still being delivered.
    for (DocumentTab *tab : std::as_const(old)) {
        m_rowLayout->removeWidget(tab);
        tab->hide();
        tab->deleteLater();
    }
}

void DocumentTabBar::revealContent()
{
    if (!m_content)
        return;
    if (DocumentTab *shown = tab(*m_content)) {
        m_row->layout()->activate();
        m_scroll->ensureWidgetVisible(shown, 0, 0);
    }
}
