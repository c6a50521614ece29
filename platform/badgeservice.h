#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

// The badge on the application's launcher icon. On Linux desktops that show launcher counts the
// label goes out as the "com.canonical.Unity.LauncherEntry" Update signal on the session bus;
// without a session bus the label is only kept.
class BadgeService
{
public:
    static inline const QString desktopEntry = QStringLiteral("ondrel-hollet.desktop");

    // The application's one badge, on the session bus when there is one.
    static BadgeService *shared();

    // Sends on bus when given; otherwise only keeps the label.
    explicit BadgeService(std::optional<QDBusConnection> bus = std::nullopt);

    // A decimal count shows it; an empty label clears the badge.
    void setLabel(const QString &label);
    const QString &label() const { return m_label; }

private:
    std::optional<QDBusConnection> m_bus;
    QString m_label;
};
