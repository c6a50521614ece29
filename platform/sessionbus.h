#pragma once

#include <QDBusConnection>

#include <optional>

// The desktop session's bus when there is one to reach; none otherwise. Without an address or
// the usual socket, asking for the session bus could try to launch one.
std::optional<QDBusConnection> sessionBusIfAvailable();
