#pragma once

class QWidget;

// The Edit menu's Cut, Copy, Paste, Delete and Select All, acting on whatever has the keyboard
// focus: a text field or text area, or a web view (the editor page, the reader's pages).
namespace EditCommands {

enum class Command { cut, copy, paste, remove, selectAll };

// Whether the focused widget takes the command: it is text (editable, for cut, paste and
// delete) or a web view.
bool available(Command command, QWidget *focus);
// Does the command on the focused widget; nothing when it isn't available.
void perform(Command command, QWidget *focus);

} // namespace EditCommands
