/*
 * Derives the window's fonts and colours from the application's own font and palette and puts them
 * on widgets. font() and colour() work the values out at the moment of the call, and the helpers
 * that style or paint widgets build on them. What apply() and makeProminent() set is stored in the
 * widget, so colours taken from an earlier palette stay until they are called again.
 */
#include "platform/textstyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

namespace TextStyle {

namespace {

// Point sizes against a body size of 13, the proportions of the styles the window is drawn in.
qreal scale(Font style)
{
    // With a 13-point application font a caption has 10 points, with a 10-point one about 7.7.
    switch (style) {
    case Font::caption:
        return 10.0 / 13.0;
    case Font::callout:
        return 12.0 / 13.0;
    case Font::body:
    case Font::headline:
        return 1.0;
    case Font::title3:
        return 15.0 / 13.0;
    case Font::title2:
        return 17.0 / 13.0;
    case Font::title:
        return 22.0 / 13.0;
    case Font::largeTitle:
        return 26.0 / 13.0;
    }
    return 1.0;
}

} // namespace

QFont font(Font style, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // A font sized in pixels reports -1 here, which can't be scaled, so 10 points stand in for it.
    const qreal body = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(body * scale(style));
    // A headline is as large as body text and stands out by its weight; a weight other than Normal
    // replaces the DemiBold.
    f.setWeight(style == Font::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QFont monospaced(Font style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Just the size is taken from font(): the weight is set as given, so a headline is not made
    // bolder here.
    f.setPointSizeF(font(style, weight).pointSizeF());
    f.setWeight(weight);
    return f;
}

QColor colour(Colour colour)
{
    const QPalette palette = QApplication::palette();
    // Secondary and tertiary are this colour made fainter, so they suit light and dark palettes
    // alike; orange to white are fixed.
    const QColor text = palette.color(QPalette::WindowText);
    switch (colour) {
    case Colour::primary:
        return text;
    case Colour::secondary:
        return withOpacity(text, 0.62);
    case Colour::tertiary:
        return withOpacity(text, 0.38);
    case Colour::accent:
        return palette.color(QPalette::Highlight);
    case Colour::orange:
        return QColor(0xE6, 0x7E, 0x00);
    case Colour::red:
        return QColor(0xE0, 0x1B, 0x24);
    case Colour::green:
        return QColor(0x26, 0xA2, 0x69);
    case Colour::blue:
        return QColor(0x1C, 0x71, 0xD8);
    case Colour::white:
        return Qt::white;
    }
    return text;
}

void apply(QWidget *widget, Font style, QFont::Weight weight, Colour c)
{
    widget->setFont(font(style, weight));
    // Primary leaves the palette alone, so that the widget can go on inheriting its text colour.
    if (c != Colour::primary) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, colour(c));
        palette.setColor(QPalette::Text, colour(c));
        widget->setPalette(palette);
    }
}

QColor withOpacity(const QColor &colour, qreal opacity)
{
    QColor out = colour;
    // Multiplied, so that fading adds up: opaque text as secondary has 0.62, and a fill of it at
    // 0.5 ends at 0.31.
    out.setAlphaF(colour.alphaF() * opacity);
    return out;
}

void fillRounded(QWidget *widget, qreal radius, Colour fill, qreal opacity)
{
    // Qt lets a widget be painted on during its paintEvent(), so this has to be called from there.
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), radius, radius);
    painter.fillPath(path, withOpacity(colour(fill), opacity));
}

// The order of the style rules matters: a pressed button is usually hovered too, and of two
// equally specific rules the later one wins.
void makeProminent(QAbstractButton *button)
{
    const QColor accent = colour(Colour::accent);
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    // QColor::name() leaves out the alpha, which the faded disabled colours need; opaque black at
    // 0.08 becomes rgba(0, 0, 0, 0.080).
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(c.red())
            .arg(c.green())
            .arg(c.blue())
            .arg(c.alphaF(), 0, 'f', 3);
    };
    // Disabled, it gives up the accent: a pale fill with dimmed text, as the desktop's own
    // disabled buttons look, never white on a pale accent.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2;"
                       " border-radius: 5px; padding: 4px 12px; font-weight: 600; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:pressed { background-color: %2; }"
                       "QPushButton:focus { border-color: %4; }"
                       "QPushButton:disabled { background-color: %5; color: %6;"
                       " border-color: %7; }")
            .arg(accent.name(), accent.darker(115).name(), accent.lighter(108).name(),
                 accent.darker(150).name(), rgba(withOpacity(text, 0.08)),
                 rgba(withOpacity(text, 0.38)), rgba(withOpacity(text, 0.12))));
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the foreground role's colour, so Mid replaces the stronger
    // text colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // By default QLabel guesses the format and would render text that looks like HTML; here tags
    // appear as typed.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *plainLabel(const QString &text, Font style, Colour colour, QFont::Weight weight)
{
    QLabel *label = plainLabel(text);
    apply(label, style, weight, colour);
    return label;
}

QLabel *label(const QString &text, Font style, Colour colour, QFont::Weight weight)
{
    QLabel *label = plainLabel(text, style, colour, weight);
    label->setWordWrap(true);
    return label;
}

} // namespace TextStyle
