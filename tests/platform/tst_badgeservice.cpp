/*
 * Checks that the badge service remembers its label and announces each change on D-Bus as a
 * launcher update. The second test starts a private bus daemon and opens two connections to it:
 * the service sends on one, and a listener on the other turns each message into a Qt signal that a
 * spy records.
 */
#include "platform/badgeservice.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

class Listener : public QObject
{
    Q_OBJECT
public slots:
    // Taking the whole message keeps the slot independent of the argument types in the signal.
    void update(const QDBusMessage &message) { emit received(message.arguments()); }
signals:
    void received(QVariantList arguments);
};

} // namespace

class TestBadgeService : public QObject
{
    Q_OBJECT
private slots:
    void withoutABusOnlyKeepsTheLabel();
    void sendsLauncherCountUpdates();
};

void TestBadgeService::withoutABusOnlyKeepsTheLabel()
{
    BadgeService badge;
    QCOMPARE(badge.label(), QString());
    badge.setLabel("3");
    QCOMPARE(badge.label(), QStringLiteral("3"));
    badge.setLabel({});
    QCOMPARE(badge.label(), QString());
}

void TestBadgeService::sendsLauncherCountUpdates()
{
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    QProcess bus;
    // Without forking, the daemon stays the direct child of this process, so terminate() reaches
    // it. It prints its address on standard output, where readLine() picks it up.
    bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
    QVERIFY(bus.waitForStarted());
    QVERIFY(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    {
        // The inner scope ends the service and both connection objects before their names are
        // disconnected below.
        QDBusConnection sender = QDBusConnection::connectToBus(address, "badge-sender");
        QDBusConnection receiver = QDBusConnection::connectToBus(address, "badge-receiver");
        QVERIFY(sender.isConnected() && receiver.isConnected());
        Listener listener;
        // Empty service and path match any sender. Subscribing comes before the first label, or
        // its update would be lost.
        QVERIFY(receiver.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", &listener,
                                 SLOT(update(QDBusMessage))));
        QSignalSpy spy(&listener, &Listener::received);

        BadgeService badge(sender);
        badge.setLabel("3");
        badge.setLabel({});
        QTRY_COMPARE(spy.count(), 2);

        const QVariantList shown = spy.at(0).at(0).toList();
        QCOMPARE(shown.at(0).toString(), QStringLiteral("application://ondrel-hollet.desktop"));
        // A map nested in a message arrives packed as a QDBusArgument, so it needs qdbus_cast.
        const QVariantMap shownProperties = qdbus_cast<QVariantMap>(shown.at(1));
        QCOMPARE(shownProperties.value("count").toLongLong(), 3);
        QCOMPARE(shownProperties.value("count-visible").toBool(), true);

        const QVariantMap cleared = qdbus_cast<QVariantMap>(spy.at(1).at(0).toList().at(1));
        QCOMPARE(cleared.value("count-visible").toBool(), false);
        QCOMPARE(badge.label(), QString());
    }
    QDBusConnection::disconnectFromBus("badge-sender");
    QDBusConnection::disconnectFromBus("badge-receiver");
    bus.terminate();
    bus.waitForFinished();
}

QTEST_GUILESS_MAIN(TestBadgeService)
#include "tst_badgeservice.moc"
