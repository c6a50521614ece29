#include "textstyle.h"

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
    const qreal body = f.pointSizeF() > 0 ? f.pointSizeF() : 10.0;
    f.setPointSizeF(body * scale(style));
    f.setWeight(style == Font::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
    return f;
}

QFont monospaced(Font style, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(font(style, weight).pointSizeF());
    f.setWeight(weight);
    return f;
}

QColor colour(Colour colour)
{
    const QPalette palette = QApplication::palette();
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
    out.setAlphaF(colour.alphaF() * opacity);
    return out;
}

void fillRounded(QWidget *widget, qreal radius, Colour fill, qreal opacity)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), radius, radius);
    painter.fillPath(path, withOpacity(colour(fill), opacity));
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel *label(const QString &text, Font style, Colour colour, QFont::Weight weight)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    apply(label, style, weight, colour);
    return label;
}

} // namespace TextStyle
