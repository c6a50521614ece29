#pragma once

#include "platform/textstyle.h"

#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QWidget;

// What the sheets share: a header row with a title and "Done", labelled rows, read-only text in
// the fixed-pitch font, secondary notes and a red error line. Outside text is always plain.
namespace SheetParts {

// Title, flexible space and a "Done" button that closes the dialog.
QHBoxLayout *header(QDialog *dialog, const QString &title, TextStyle::Font font,
                    QFont::Weight weight);
// A label before a control, the label also naming it.
QHBoxLayout *labelled(const QString &label, QWidget *control);
// A selectable, read-only body at least 300 high.
QPlainTextEdit *readOnlyText(const QString &accessibleName);
// Wrapped plain text in the secondary colour.
QLabel *note(const QString &text, TextStyle::Font font);
// Selectable red text, hidden while empty.
QLabel *errorLine();

} // namespace SheetParts
