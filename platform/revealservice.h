#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Shows a file or folder in the desktop's file manager, selected, without opening it.
class RevealService
{
public:
    virtual ~RevealService() = default;

    // Hands path to the file manager as it is; a path that no longer exists is passed on too.
    virtual void reveal(const QString &path) = 0;

    // The application's one service, on the session bus when there is one.
    static RevealService *shared();
};

// The desktop's own: "ShowItems" of org.freedesktop.FileManager1 on the session bus; without a
// bus, or when no file manager answers there, the containing folder is opened instead, so the
// file itself is never handed to an application.
class SystemRevealService : public RevealService
{
public:
    // openFolder opens a folder's URL (QDesktopServices::openUrl by default).
    explicit SystemRevealService(std::optional<QDBusConnection> bus,
                                 std::function<bool(const QUrl &)> openFolder = {});

    void reveal(const QString &path) override;

    // The folder that holds path (a trailing "/" does not count as a level).
    static QUrl containingFolder(const QString &path);

private:
    std::optional<QDBusConnection> m_bus;
    std::function<bool(const QUrl &)> m_openFolder;
};

// Keeps what it was asked to show; for tests.
class ScriptedRevealService : public RevealService
{
public:
    void reveal(const QString &path) override { revealed.append(path); }

    QStringList revealed;
};
