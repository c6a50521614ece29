#include "revealservice.h"

#include "sessionbus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

RevealService *RevealService::shared()
{
    static RevealService *service = new SystemRevealService(sessionBusIfAvailable());
    return service;
}

SystemRevealService::SystemRevealService(std::optional<QDBusConnection> bus,
                                         std::function<bool(const QUrl &)> openFolder)
    : m_bus(std::move(bus)), m_openFolder(std::move(openFolder))
{
    if (!m_openFolder)
        m_openFolder = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

QUrl SystemRevealService::containingFolder(const QString &path)
{
    QString cleaned = QDir::cleanPath(path);
    if (cleaned.isEmpty())
        cleaned = QStringLiteral(".");
    const QString parent = QFileInfo(cleaned).path();
    return QUrl::fromLocalFile(parent.endsWith(u'/') ? parent : parent + u'/');
}

void SystemRevealService::reveal(const QString &path)
{
    const QUrl folder = containingFolder(path);
    const auto openFolder = m_openFolder;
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
