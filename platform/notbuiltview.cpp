/*
 * Builds a heading and a fixed sentence from two labels, then arranges them as a single row or as
 * a centred column. The same two texts also become the widget's accessible name and description.
 */
#include "platform/notbuiltview.h"

#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QLabel>

NotBuiltView::NotBuiltView(const QString &title, bool compact, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    auto *heading = new QLabel(title);
    auto *text = new QLabel(sentence);
    for (QLabel *label : {heading, text}) {
        // Plain text shows any markup in a title literally instead of rendering it.
        label->setTextFormat(Qt::PlainText);
        // Only the column wraps; the compact form has to stay one line high.
        label->setWordWrap(!compact);
    }
    setAccessibleName(title);
    setAccessibleDescription(sentence);
    if (compact) {
        TextStyle::apply(heading, TextStyle::Font::callout, QFont::DemiBold);
        TextStyle::apply(text, TextStyle::Font::callout, QFont::Normal,
                         TextStyle::Colour::secondary);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(24, 8, 24, 8);
        layout->addWidget(heading);
        layout->addWidget(text);
        layout->addStretch();
        // A widget takes one layout only, so the compact form must return before the column is
        // created.
        return;
    }
    TextStyle::apply(heading, TextStyle::Font::title2, QFont::DemiBold);
    TextStyle::apply(text, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(12);
    // This stretch and the one after the labels share the spare height, which keeps the text
    // vertically centred.
    layout->addStretch();
    // Full width and centred text, so that a wrapped sentence gets the width it needs.
    for (QLabel *label : {heading, text}) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    layout->addStretch();
}
