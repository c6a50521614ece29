#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// Puts HolletWebProcess in front of Qt WebEngine's helper program, so that every web engine
// helper runs in a process group of its own (see app/webprocess.cpp).
namespace WebProcessGroups {

struct Setting
{
    QString wrapper; // QTWEBENGINEPROCESS_PATH
    QString target;  // HOLLET_WEBENGINE_PROCESS: the program the wrapper becomes
};

// The variables to set, or nothing when the wrapper or the helper program is missing (the web
// engine then starts its helper as before). A helper program the user chose through
// QTWEBENGINEPROCESS_PATH stays the one that runs.
std::optional<Setting> settingFor(const QString &wrapper, const QProcessEnvironment &environment,
                                  const QString &qtHelper);

// The web engine's command-line flags (QTWEBENGINE_CHROMIUM_FLAGS) with what its helpers need
// added to the ones given.
QString chromiumFlags(const QString &given);

// Sets them for this process; call before the first web view exists.
void install(const QString &wrapper);

} // namespace WebProcessGroups
