/*
 * Builds a proposal's facts once, in the constructor, as a two-column grid with captions on the
 * left and values on the right. Nothing updates the labels afterwards, so a changed fact needs a
 * new header.
 */
#include "review/reviewheader.h"

#include "core/reviewdate.h"
#include "platform/textstyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>

ReviewHeader::ReviewHeader(const QString &document, const std::optional<QString> &filePath,
                           const std::optional<QString> &destination, const QString &actor,
                           const QString &date, const QString &status, const QString &reason,
                           QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    grid->setColumnMinimumWidth(0, 86);
    grid->setColumnStretch(1, 1);

    int row = 0;
    // Appends one row and advances the shared counter, so an optional row that is left out leaves
    // no gap in the grid. The caption's fixed width equals the first column's minimum, which keeps
    // the values aligned.
    auto addRow = [this, grid, &row](const QString &label, const QString &value, bool prominent) {
        auto *name = new QLabel(label, this);
        name->setTextFormat(Qt::PlainText);
        name->setFixedWidth(86);
        name->setContentsMargins(0, prominent ? 3 : 1, 0, 0);
        name->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        TextStyle::apply(name, TextStyle::Font::caption, QFont::Medium,
                         TextStyle::Colour::secondary);

        // Values come from the core or an agent: plain text, shown whole.
        auto *text = new QLabel(value, this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        text->setAccessibleName(label);
        TextStyle::apply(text, prominent ? TextStyle::Font::headline : TextStyle::Font::callout);

        grid->addWidget(name, row, 0, Qt::AlignLeading | Qt::AlignTop);
        grid->addWidget(text, row, 1, Qt::AlignTop);
        ++row;
    };

    addRow(tr("Document"), document, true);
    // An absent path drops the row, whereas a present but empty one would still show the caption
    // with nothing beside it.
    if (filePath)
        addRow(tr("Hollet path"), *filePath, false);
    // The destination "." is shown in words, while a value such as "notes/a" appears as it is.
    if (destination)
        addRow(tr("Destination"),
               *destination == QLatin1String(".") ? tr("Workspace root") : *destination, false);
    addRow(tr("By"), actor, false);
    addRow(tr("Date"), ReviewDate::text(date, QLocale::system(), QTimeZone::systemTimeZone()),
           false);
    addRow(tr("Status"), status, false);
    // The reason row is kept even when empty, unlike the two optional rows above.
    addRow(tr("Reason"), reason.isEmpty() ? tr("No reason provided") : reason, false);
}
