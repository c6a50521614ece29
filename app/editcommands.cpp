/*
 * Carries out the Edit menu's commands on a given widget. Both available() and perform() try the
 * kinds of widget in the same order: web view, single-line field, QTextEdit, QPlainTextEdit; other
 * widgets take no command. perform() asks available() first, so its later steps can count on a
 * widget that accepts the command.
 */
#include "app/editcommands.h"

#include "editor/webparts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace EditCommands {

namespace {

// The web view that holds focus. None exists before the web module is loaded, and asking
// does not load it.
QWidget *webViewOf(QWidget *focus)
{
    const WebParts *parts = WebModule::loadedParts();
    return parts ? parts->webViewOf(focus) : nullptr;
}

// An editable combo box holds the focus on behalf of its inner field. A combo box that isn't
// editable has no such field, so the result is null.
QLineEdit *lineEditOf(QWidget *focus)
{
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        return line;
    if (auto *combo = qobject_cast<QComboBox *>(focus))
        return combo->lineEdit();
    return nullptr;
}

// Copy and Select All are left out, which keeps them available in read-only text.
bool changesText(Command command)
{
    return command == Command::cut || command == Command::paste || command == Command::remove;
}

WebEdit webEdit(Command command)
{
    switch (command) {
    case Command::cut:
        return WebEdit::cut;
    case Command::copy:
        return WebEdit::copy;
    case Command::paste:
        return WebEdit::paste;
    case Command::remove:
        return WebEdit::remove;
    case Command::selectAll:
        break;
    }
    return WebEdit::selectAll;
}

// A template because QTextEdit and QPlainTextEdit offer the same functions without a common base
// class that declares them.
template <class Text> void performOnText(Command command, Text *text)
{
    switch (command) {
    case Command::cut:
        text->cut();
        break;
    case Command::copy:
        text->copy();
        break;
    case Command::paste:
        text->paste();
        break;
    case Command::remove:
        // textCursor() returns a copy, but removing through it still changes the document. Without
        // a selection nothing happens.
        text->textCursor().removeSelectedText();
        break;
    case Command::selectAll:
        text->selectAll();
        break;
    }
}

} // namespace

bool available(Command command, QWidget *focus)
{
    if (!focus)
        return false;
    // A web view takes every command; whether its page has a selection or can be edited isn't
    // asked.
    if (webViewOf(focus))
        return true;
    if (QLineEdit *line = lineEditOf(focus))
        return !changesText(command) || !line->isReadOnly();
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return !changesText(command) || !text->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !changesText(command) || !plain->isReadOnly();
    return false;
}

void perform(Command command, QWidget *focus)
{
    if (!available(command, focus))
        return;
    if (QWidget *view = webViewOf(focus)) {
        // loadedParts() can't be null here, since webViewOf() found the view through it.
        WebModule::loadedParts()->edit(webEdit(command), view);
        return;
    }
    if (QLineEdit *line = lineEditOf(focus)) {
        switch (command) {
        case Command::cut:
            line->cut();
            break;
        case Command::copy:
            line->copy();
            break;
        case Command::paste:
            line->paste();
            break;
        case Command::remove:
            // Without a selection del() would remove the character after the cursor.
            if (line->hasSelectedText())
                line->del();
            break;
        case Command::selectAll:
            line->selectAll();
            break;
        }
    } else if (auto *text = qobject_cast<QTextEdit *>(focus)) {
        performOnText(command, text);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus)) {
        performOnText(command, plain);
    }
}

} // namespace EditCommands
