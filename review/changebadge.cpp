/*
 * Draws a small capsule whose text and colours are chosen by two flags. The static functions hold
 * all measuring and painting, and the widget merely passes its stored flags to them, so a caller
 * with its own painter gets the same result.
 */
#include "review/changebadge.h"

#include "platform/textstyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int horizontalInset = 7;
constexpr int verticalInset = 3;

// Shared by size and paint, so the text is drawn in the font it was measured with.
QFont badgeFont()
{
    return TextStyle::font(TextStyle::Font::caption, QFont::Medium);
}

} // namespace

ChangeBadge::ChangeBadge(bool source, bool documentText, QWidget *parent)
    : QWidget(parent), m_source(source), m_documentText(documentText)
{
    // The text is painted rather than held by a label, so assistive tools need it as a name.
    setAccessibleName(text(source, documentText));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString ChangeBadge::text(bool source, bool documentText)
{
    if (documentText)
        return tr("Document text");
    return source ? tr("Source check") : tr("Content change");
}

QColor ChangeBadge::textColour(bool source)
{
    return TextStyle::colour(source ? TextStyle::Colour::secondary : TextStyle::Colour::blue);
}

QColor ChangeBadge::fill(bool source)
{
    return TextStyle::withOpacity(textColour(source), source ? 0.09 : 0.08);
}

QSize ChangeBadge::size(bool source, bool documentText)
{
    const QFontMetrics metrics(badgeFont());
    // A text 80 wide and 15 high gives a capsule of 94 by 21.
    return {metrics.horizontalAdvance(text(source, documentText)) + 2 * horizontalInset,
            metrics.height() + 2 * verticalInset};
}

void ChangeBadge::paint(QPainter *painter, const QRect &rect, bool source, bool documentText)
{
    // The painter may belong to the caller, so its font, pen and hints are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal radius = rect.height() / 2.0;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect), radius, radius);
    painter->fillPath(capsule, fill(source));
    painter->setFont(badgeFont());
    painter->setPen(textColour(source));
    painter->drawText(
        rect.adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset),
        Qt::AlignCenter | Qt::TextSingleLine, text(source, documentText));
    painter->restore();
}

QSize ChangeBadge::sizeHint() const
{
    return size(m_source, m_documentText);
}

QSize ChangeBadge::minimumSizeHint() const
{
    return sizeHint();
}

void ChangeBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(&painter, rect(), m_source, m_documentText);
}
