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
    // failed runs later, on the main thread, when nothing could show it.
    virtual void reveal(const QString &path, std::function<void()> failed) = 0;

    // The application's one service, on the session bus when there is one.
    static RevealService *shared();
};

// The desktop's own: "ShowItems" of org.freedesktop.FileManager1 on the session bus; without a
// bus, or when no file manager answers there, the containing folder is opened instead, so the
// file itself is never handed to an application. It fails when that folder can't be opened
// either.
class SystemRevealService : public RevealService
{
public:
    // Opens a folder's URL and then says whether that worked.
    using FolderOpener = std::function<void(const QUrl &, std::function<void(bool opened)>)>;

    // openFolder: openWithDesktop by default.
    explicit SystemRevealService(std::optional<QDBusConnection> bus, FolderOpener openFolder = {});

    void reveal(const QString &path, std::function<void()> failed) override;

    // The folder that holds path (a trailing "/" does not count as a level).
    static QUrl containingFolder(const QString &path);
    // Opens url with xdg-open, which fails (exit status other than 0) when no application
    // takes it; done runs when it has ended.
    static void openWithDesktop(const QUrl &url, std::function<void(bool opened)> done);

private:
    std::optional<QDBusConnection> m_bus;
    FolderOpener m_openFolder;
};

// Keeps what it was asked to show; for tests.
class ScriptedRevealService : public RevealService
{
public:
    void reveal(const QString &path, std::function<void()> failed) override
    {
        revealed.append(path);
        if (fails && failed)
            failed();
    }

    QStringList revealed;
    bool fails = false; // every reveal fails
};
