#pragma once

#include <QString>

#include <optional>

// The application folder that the build assembles (OndrelHollet/Contents/…). This is the one place
// that knows the relative paths inside it.
class AppBundle
{
public:
    explicit AppBundle(QString bundleDir);

    // The folder two levels above the running executable (Contents/MacOS/<exe>).
    static AppBundle fromExecutable();

    QString bundleDir() const { return m_dir; }
    QString contentsDir() const;
    QString helpersDir() const;
    QString resourcesDir() const;

    QString runtimePath() const;    // Contents/Helpers/node
    QString coreScriptPath() const; // Contents/Resources/core.cjs
    QString extractorPath() const;  // Contents/Helpers/HolletExtract
    QString webProcessPath() const; // Contents/Helpers/HolletWebProcess
    QString launcherPath() const;   // Contents/Resources/hollet-mcp
    QString licensesIndexPath() const;
    // The first existing file of a resource bundle's folder, e.g. ("EditorResources", "editor",
    // "html"): the bundle inside
    // Contents/Resources, then the bundle beside Contents in the application folder.
    std::optional<QString> findBundleResource(const QString &folder, const QString &name,
                                              const QString &ext) const;

private:
    QString m_dir;
};
