#include "platform/revealservice.h"

#include "platform/sessionbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <memory>

RevealService *RevealService::shared()
{
    static RevealService *service = new SystemRevealService(sessionBusIfAvailable());
    return service;
}

SystemRevealService::SystemRevealService(std::optional<QDBusConnection> bus,
                                         FolderOpener openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder))
{
    if (!m_openFolder)
        m_openFolder = &SystemRevealService::openWithDesktop;
}

void SystemRevealService::openWithDesktop(const QUrl &url, std::function<void(bool)> done)
{
    auto *process = new QProcess;
    auto answered = std::make_shared<bool>(false);
    const auto answer = [answered, done](bool opened) {
        if (*answered)
            return;
        *answered = true;
        if (done)
            done(opened);
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         answer(false);
                         process->deleteLater();
                     });
    // Nothing counts as opened before the opener ends: without a desktop it tries one program
    // after another, which takes seconds. One that waits for the file manager it started answers
    // when that ends; the process is never ended from here (that would end the file manager).
    // Its own complaint is replaced by the window's sentence.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("xdg-open"), {QString::fromUtf8(url.toEncoded())});
}

QUrl SystemRevealService::containingFolder(const QString &path)
{
    QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty())
        cleaned = QStringLiteral(".");
    const QString parent = QFileInfo(cleaned).path();
    return QUrl::fromLocalFile(parent.endsWith(u'/') ? parent : parent + u'/');
}

void SystemRevealService::reveal(const QString &path, std::function<void()> failed)
{
    const QUrl folder = containingFolder(path);
    const FolderOpener opener = m_openFolder;
    const auto openFolder = [opener, failed](const QUrl &url) {
        opener(url, [failed](bool opened) {
            if (!opened && failed)
                failed();
        });
    };
    if (!m_bus || !m_bus->isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QStringList uris{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())};
    call << uris << QString();
    // Asynchronous, so that a slow file manager never holds up the window; the bus reports an
    // absent one as an error reply, and then the folder is opened instead.
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder, folder](QDBusPendingCallWatcher *finished) {
                         if (finished->isError())
                             openFolder(folder);
                         finished->deleteLater();
                     });
}
