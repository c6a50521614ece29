#pragma once

#include <QIcon>
#include <QString>

// The symbol images of the window, named as the views name them ("doc.text", "folder.badge.plus").
// Each name stands for a freedesktop icon, and a ".badge." name also for a badge painted half size
// in the lower right corner. An icon comes from the desktop theme's "<name>-symbolic", else its
// "<name>", else the copy bundled with the application, so it follows the user's theme and still
// shows on a desktop without one. Symbolic glyphs are drawn in the palette's text colour.
namespace SymbolIcons {

struct Entry
{
    QString icon;  // the freedesktop icon name
    QString badge; // empty: no badge
};

// The entry of a symbol; "image-missing" for a name the table does not know.
Entry entry(const QString &symbol);
// Every symbol name of the table.
QStringList symbols();
// Never a null icon: an unknown name gives the generic missing-image icon.
QIcon icon(const QString &symbol);

} // namespace SymbolIcons
