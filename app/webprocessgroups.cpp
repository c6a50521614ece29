#include "app/webprocessgroups.h"

#include <QFileInfo>
#include <QLibraryInfo>

namespace WebProcessGroups {

namespace {

bool executable(const QString &path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
}

} // namespace

std::optional<Setting> settingFor(const QString &wrapper, const QProcessEnvironment &environment,
                                  const QString &qtHelper)
{
    QString target = environment.value(QStringLiteral("QTWEBENGINEPROCESS_PATH"));
    // Already in front (a Corvel started by Corvel inherits the setting).
    if (!target.isEmpty() && QFileInfo(target) == QFileInfo(wrapper))
        target = environment.value(QStringLiteral("HOLLET_WEBENGINE_PROCESS"));
    if (target.isEmpty())
        target = qtHelper;
    if (!executable(wrapper) || !executable(target))
        return std::nullopt;
    return Setting{wrapper, target};
}

QString chromiumFlags(const QString &given)
{
    // The engine starts a second zygote for the helpers that run without a sandbox, which it
    // waits for as it starts: a second loading of the engine while the first page waits. Those
    // few helpers are started on their own instead.
    static const QString noSecondZygote = QStringLiteral("--no-unsandboxed-zygote");
    QStringList flags = given.split(u' ', Qt::SkipEmptyParts);
    if (!flags.contains(noSecondZygote))
        flags.append(noSecondZygote);
    return flags.join(u' ');
}

void install(const QString &wrapper)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            chromiumFlags(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS")).toLocal8Bit());
    const QString qtHelper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                             QStringLiteral("/QtWebEngineProcess");
    const std::optional<Setting> setting =
        settingFor(wrapper, QProcessEnvironment::systemEnvironment(), qtHelper);
    if (!setting)
        return;
    qputenv("HOLLET_WEBENGINE_PROCESS", setting->target.toLocal8Bit());
    qputenv("QTWEBENGINEPROCESS_PATH", setting->wrapper.toLocal8Bit());
}

} // namespace WebProcessGroups
