/*
 * Turns a text label into a launcher count and broadcasts it as a D-Bus signal, which expects no
 * reply.
 */
#include "platform/badgeservice.h"

#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QVariantMap>

BadgeService *BadgeService::shared()
{
    static BadgeService *service = new BadgeService(sessionBusIfAvailable());
    return service;
}

BadgeService::BadgeService(std::optional<QDBusConnection> bus) : m_bus(std::move(bus)) {}

void BadgeService::setLabel(const QString &label)
{
    // Stored before the bus check, so label() is current even when nothing can be sent.
    m_label = label;
    if (!m_bus || !m_bus->isConnected())
        return;
    bool numeric = false;
    const qint64 count = label.toLongLong(&numeric);
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/app/ondrel/hollet/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    // "12" sends 12, visible. An empty or non-numeric label fails to parse and sends 0, hidden;
    // "0" is hidden too.
    const QVariantMap properties{
        {QStringLiteral("count"), numeric ? count : qint64(0)},
        {QStringLiteral("count-visible"), numeric && count > 0},
    };
    signal << QStringLiteral("application://") + desktopEntry << properties;
    m_bus->send(signal);
}
