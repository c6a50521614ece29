/*
 * Derives each path inside the application folder from one stored root, m_dir. The root is cleaned
 * once on construction, so it has no ".." or trailing slash, and the getters join fixed suffixes
 * to it. They only build strings; findBundleResource() alone looks at the disk.
 */
#include "platform/appbundle.h"

#include <QDir>
#include <QFileInfo>

AppBundle::AppBundle(QString bundleDir) : m_dir(QDir::cleanPath(bundleDir)) {}

AppBundle AppBundle::fromExecutable()
{
    // The executable's own folder, as the application object would say, but known before it
    // exists (main() starts the core first).
    QDir dir(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    // The constructor's cleanPath() folds the dots away: /opt/OndrelHollet/Contents/MacOS/../..
    // becomes /opt/OndrelHollet.
    return AppBundle(dir.absoluteFilePath(QStringLiteral("../..")));
}

QString AppBundle::contentsDir() const { return m_dir + QStringLiteral("/Contents"); }
QString AppBundle::helpersDir() const { return contentsDir() + QStringLiteral("/Helpers"); }
QString AppBundle::resourcesDir() const { return contentsDir() + QStringLiteral("/Resources"); }
QString AppBundle::runtimePath() const { return helpersDir() + QStringLiteral("/node"); }
QString AppBundle::coreScriptPath() const { return resourcesDir() + QStringLiteral("/core.cjs"); }
QString AppBundle::extractorPath() const { return helpersDir() + QStringLiteral("/HolletExtract"); }
QString AppBundle::webProcessPath() const
{
    return helpersDir() + QStringLiteral("/HolletWebProcess");
}
QString AppBundle::launcherPath() const { return resourcesDir() + QStringLiteral("/hollet-mcp"); }

QString AppBundle::licensesIndexPath() const
{
    return resourcesDir() + QStringLiteral("/Licenses/index.json");
}

std::optional<QString> AppBundle::findBundleResource(const QString &folder, const QString &name,
                                                     const QString &ext) const
{
    // ("EditorResources", "editor", "html") gives
    // /OndrelHollet_OndrelHollet.bundle/EditorResources/editor.html; the leading slash lets it
    // follow either base directly.
    const QString inBundle = QStringLiteral("/OndrelHollet_OndrelHollet.bundle/") + folder + u'/' +
                             name + u'.' + ext;
    // The order decides which copy wins when both exist. A folder of that name does not count as
    // found.
    for (const QString &base : {resourcesDir(), m_dir}) {
        const QFileInfo file(base + inBundle);
        if (file.isFile())
            return file.filePath();
    }
    return std::nullopt;
}
