#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

#include <sys/types.h>

// The web views' sandbox refuses the root user, and without it Chromium ends the whole process
// a moment after the window would have appeared. Corvel says so instead, before anything starts.
namespace RootStart {

inline const QString sentence =
    QStringLiteral("Corvel can’t run as root: its web views refuse to start for the root user. "
                   "Log in as a normal user and start Corvel again.");

// The sentence that stops a start by uid, or none: a normal user, or web views whose sandbox
// was turned off through the environment (the tests do so).
std::optional<QString> refusal(uid_t uid, const QProcessEnvironment &environment);

// Shows the sentence in a dialog and waits for it to be closed; nothing on a platform without
// a display (offscreen, minimal). Needs the QApplication.
void showDialog(const QString &sentence);

} // namespace RootStart
