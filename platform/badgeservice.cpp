#include "badgeservice.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace {

// Without an address or the usual socket, asking for the session bus could try to launch one.
bool sessionBusExpected()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace

BadgeService *BadgeService::shared()
{
    static BadgeService *service = [] {
        std::optional<QDBusConnection> bus;
        if (sessionBusExpected()) {
            QDBusConnection session = QDBusConnection::sessionBus();
            if (session.isConnected())
                bus = session;
        }
        return new BadgeService(bus);
    }();
    return service;
}

BadgeService::BadgeService(std::optional<QDBusConnection> bus) : m_bus(std::move(bus)) {}

void BadgeService::setLabel(const QString &label)
{
    m_label = label;
    if (!m_bus || !m_bus->isConnected())
        return;
    bool numeric = false;
    const qint64 count = label.toLongLong(&numeric);
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/app/ondrel/hollet/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    const QVariantMap properties{
        {QStringLiteral("count"), numeric ? count : qint64(0)},
        {QStringLiteral("count-visible"), numeric && count > 0},
    };
    signal << QStringLiteral("application://") + desktopEntry << properties;
    m_bus->send(signal);
}
