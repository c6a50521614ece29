/*
 * Checks that revealing a path asks the desktop's file manager over D-Bus and otherwise opens the
 * containing folder. The service under test gets an optional bus connection and an opener
 * function, and the tests record what reaches each of the two. Where a bus is needed, PrivateBus
 * starts a dbus-daemon of its own and FileManager answers on it, so the user's session is not
 * involved. Those tests keep their connections in an inner block and disconnect them by name
 * before the daemon is ended.
 */
#include "platform/revealservice.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// Stands in for the desktop's file manager on a private bus.
class FileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, in order of arrival: the URIs, then the startup id.
    QList<QPair<QStringList, QString>> shown;
public slots:
    // The object is registered with ExportScriptableSlots, so without Q_SCRIPTABLE this slot would
    // not be reachable on the bus.
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown.append({uris, startupId});
    }
};

// A private session bus for one test.
struct PrivateBus
{
    QProcess daemon;
    QString address;

    // Returns false when the daemon is not installed, does not start or prints nothing within 5 s.
    // The tests then skip instead of failing.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable("dbus-daemon");
        if (program.isEmpty())
            return false;
        // --nofork keeps the daemon as the direct child, so that the destructor's terminate()
        // reaches it. --print-address=1 writes the address to standard output, where QProcess can
        // read it.
        daemon.start(program, {"--session", "--nofork", "--print-address=1"});
        if (!daemon.waitForStarted() || !daemon.waitForReadyRead(5000))
            return false;
        // readLine keeps the line feed, which is not part of the address.
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        // Waiting lets the process end before the QProcess member is destroyed. If start() found
        // no program, nothing is running and both calls do nothing.
        daemon.terminate();
        daemon.waitForFinished();
    }
};

} // namespace

class TestRevealService : public QObject
{
    Q_OBJECT
private slots:
    void containingFolder_data();
    void containingFolder();
    void withoutABusOpensTheContainingFolder();
    void asksTheFileManagerOnTheBus();
    void withoutAFileManagerOpensTheContainingFolder();
};

void TestRevealService::containingFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("file") << "/home/ann/Papers/a b.pdf"
                          << "file:///home/ann/Papers/";
    // A trailing slash does not make the folder its own container: /home/ann/Papers/ gives
    // /home/ann/.
    QTest::newRow("folder with slash") << "/home/ann/Papers/"
                                       << "file:///home/ann/";
    // The root has no parent and so gives itself.
    QTest::newRow("root") << "/"
                          << "file:///";
    QTest::newRow("dot segments") << "/home/ann/x/../Papers/c.md"
                                  << "file:///home/ann/Papers/";
}

void TestRevealService::containingFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QCOMPARE(SystemRevealService::containingFolder(path).toString(), folder);
}

void TestRevealService::withoutABusOpensTheContainingFolder()
{
    QList<QUrl> opened;
    bool opens = true;
    int failures = 0;
    // With std::nullopt there is no bus to ask. The opener reports through done whether the folder
    // could be opened, and the test switches that answer with opens.
    SystemRevealService service(std::nullopt,
                                [&](const QUrl &url, std::function<void(bool)> done) {
                                    opened.append(url);
                                    done(opens);
                                });
    service.reveal("/srv/Papers/Report.pdf", [&] { ++failures; });
    QCOMPARE(opened, QList<QUrl>{QUrl("file:///srv/Papers/")});
    // Checked without running an event loop, so with no bus both the opener and the failure
    // callback have to run inside reveal().
    QCOMPARE(failures, 0);
    // Nothing opens the folder either: the caller hears of it.
    opens = false;
    service.reveal("/srv/Papers/Report.pdf", [&] { ++failures; });
    QCOMPARE(failures, 1);
}

void TestRevealService::asksTheFileManagerOnTheBus()
{
    PrivateBus bus;
    if (!bus.start())
        QSKIP("dbus-daemon is not available");
    {
        // Two named connections make the file manager and the application separate senders on the
        // bus, as two processes would be.
        QDBusConnection desktop = QDBusConnection::connectToBus(bus.address, "reveal-desktop");
        QDBusConnection app = QDBusConnection::connectToBus(bus.address, "reveal-app");
        QVERIFY(desktop.isConnected() && app.isConnected());
        FileManager manager;
        // The object is registered before the name is claimed, so whoever finds the name also
        // finds the object.
        QVERIFY(desktop.registerObject("/org/freedesktop/FileManager1", &manager,
                                       QDBusConnection::ExportScriptableSlots));
        QVERIFY(desktop.registerService("org.freedesktop.FileManager1"));

        QList<QUrl> opened;
        SystemRevealService service(app, [&](const QUrl &url, std::function<void(bool)> done) {
            opened.append(url);
            done(true);
        });
        // Handed over unchanged, also when it no longer exists; spaces and non-ASCII encoded.
        service.reveal("/srv/My Papers/Über.pdf", {});
        // The slot runs in this same thread, so the call arrives only while QTRY_COMPARE is
        // running the event loop.
        QTRY_COMPARE(manager.shown.size(), 1);
        // Ü is C3 9C in UTF-8, hence %C3%9C, and the space becomes %20.
        QCOMPARE(manager.shown.at(0).first, QStringList{"file:///srv/My%20Papers/%C3%9Cber.pdf"});
        QCOMPARE(manager.shown.at(0).second, QString());
        // The bus keeps one sender's messages in order: once a later call is answered, the
        // file manager's reply has reached the service, and the service has had it handed over.
        const QDBusMessage ping = app.call(QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.DBus.Peer", "Ping"));
        QCOMPARE(ping.type(), QDBusMessage::ReplyMessage);
        for (int round = 0; round < 4; ++round)
            QCoreApplication::processEvents();
        QVERIFY(opened.isEmpty());
    }
    // The block above has released its QDBusConnection handles, and bus still runs because it is
    // destroyed at the end of the function.
    QDBusConnection::disconnectFromBus("reveal-desktop");
    QDBusConnection::disconnectFromBus("reveal-app");
}

void TestRevealService::withoutAFileManagerOpensTheContainingFolder()
{
    PrivateBus bus;
    if (!bus.start())
        QSKIP("dbus-daemon is not available");
    {
        QDBusConnection app = QDBusConnection::connectToBus(bus.address, "reveal-alone");
        QVERIFY(app.isConnected());
        QList<QUrl> opened;
        SystemRevealService service(app, [&](const QUrl &url, std::function<void(bool)> done) {
            opened.append(url);
            done(true);
        });
        service.reveal("/srv/Papers/Report.pdf", {});
        // No connection here has claimed the file manager's name. The fallback waits on the bus's
        // answer, so it is polled for, unlike in the test without a bus.
        QTRY_COMPARE(opened, QList<QUrl>{QUrl("file:///srv/Papers/")});
    }
    QDBusConnection::disconnectFromBus("reveal-alone");
}

QTEST_GUILESS_MAIN(TestRevealService)
#include "tst_revealservice.moc"
