/*
 * Builds the widgets the sheets have in common, each styled and ready to go into a layout. They
 * are made without a parent and get one when the caller's layout belongs to a widget, so a result
 * that is not added remains the caller's to delete. The labels are set to plain text, so markup in
 * their strings shows as typed.
 */
#include "window/sheetparts.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace SheetParts {

QHBoxLayout *header(QDialog *dialog, const QString &title, TextStyle::Font font,
                    QFont::Weight weight)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(title);
    TextStyle::apply(label, font, weight);
    row->addWidget(label);
    row->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setAccessibleName(done->text());
    // Push buttons in a dialog are auto-default, so Enter in another field could press this one
    // and close the sheet.
    done->setAutoDefault(false);
    QObject::connect(done, &QPushButton::clicked, dialog,
                     [dialog] { dialog->done(QDialog::Rejected); });
    row->addWidget(done);
    return row;
}

QHBoxLayout *labelled(const QString &text, QWidget *control)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(control);
    TextStyle::apply(label, TextStyle::Font::body);
    row->addWidget(label);
    row->addWidget(control, 1);
    return row;
}

QPlainTextEdit *readOnlyText(const QString &accessibleName)
{
    auto *text = new QPlainTextEdit;
    text->setReadOnly(true);
    // Set after setReadOnly(), which resets these flags. The keyboard flag adds a cursor for
    // selecting with the keys.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAccessibleName(accessibleName);
    text->setMinimumHeight(300);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(TextStyle::font(TextStyle::Font::body).pointSizeF());
    text->setFont(font);
    return text;
}

QLabel *note(const QString &text, TextStyle::Font font)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle::apply(label, font, QFont::Normal, TextStyle::Colour::secondary);
    return label;
}

QLabel *errorLine()
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setAccessibleName(QStringLiteral("Error"));
    TextStyle::apply(label, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    // Setting a text does not show the label: whoever sets one must also make it visible.
    label->setVisible(false);
    return label;
}

} // namespace SheetParts
