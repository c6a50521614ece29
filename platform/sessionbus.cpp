/*
 * Looks for signs of a session bus in the environment before connecting, and returns nothing when
 * they are missing or the connection fails.
 */
#include "platform/sessionbus.h"

#include <QFileInfo>

std::optional<QDBusConnection> sessionBusIfAvailable()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool expected = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                          || (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    if (!expected)
        return std::nullopt;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return std::nullopt;
    return session;
}
