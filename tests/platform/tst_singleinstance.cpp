// One instance per data folder: a later launch hands its arguments over; stale sockets, other
// folders, silent peers and oversized lines.

#include "platform/singleinstance.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A second launch runs in a thread of its own here, as it would in a process of its own: its
// waits block, and the first instance must go on answering meanwhile.
SingleInstance::Role launch(const QString &folder, const QStringList &arguments)
{
    SingleInstance::Role role = SingleInstance::Role::Failed;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance second(folder);
        role = second.start(arguments);
    }));
    thread->start();
    while (!thread->wait(5))
        QCoreApplication::processEvents();
    return role;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_runtime;

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void socketPathIsKeyedByTheFolder()
    {
        const QString a = SingleInstance::socketPath("/data/a");
        QCOMPARE(QFileInfo(a).path(), m_runtime.path());
        QVERIFY(a != SingleInstance::socketPath("/data/b"));
        QCOMPARE(a, SingleInstance::socketPath("/data/a/"));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString temporary = SingleInstance::socketPath("/data/a");
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
        QCOMPARE(QFileInfo(temporary).path(), QDir::tempPath());
        QVERIFY(QFileInfo(temporary).fileName().contains(QString::number(getuid())));
    }

    void laterLaunchHandsOverItsArguments()
    {
        SingleInstance first("/data/handover");
        QCOMPARE(first.start({}), SingleInstance::Role::Primary);
        QVERIFY(first.isListening());
        QVERIFY(!(QFileInfo(SingleInstance::socketPath("/data/handover")).permissions() &
                  (QFile::ReadOther | QFile::WriteOther)));
        QSignalSpy received(&first, &SingleInstance::received);
        const QStringList arguments = {"HOLLET://A/B", "plain", "ü \"quoted\"\n"};
        QCOMPARE(launch("/data/handover", arguments), SingleInstance::Role::Forwarded);
        QVERIFY(received.size() == 1 || received.wait());
        QCOMPARE(received.first().first().toStringList(), arguments);

        // Another folder has an instance of its own.
        SingleInstance other("/data/other");
        QCOMPARE(other.start({}), SingleInstance::Role::Primary);
        QVERIFY(other.isListening());
        QCOMPARE(received.size(), 1);
    }

    // A socket left by an instance that ended without removing it does not stop a start.
    void staleSocketIsReplaced()
    {
        const QString path = SingleInstance::socketPath("/data/stale");
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));

        SingleInstance instance("/data/stale");
        QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
        QVERIFY(instance.isListening());
        QCOMPARE(launch("/data/stale", {}), SingleInstance::Role::Forwarded);
    }

    // A running instance that does not answer: the launch gives up after 5 s.
    void silentInstanceFails()
    {
        QLocalServer silent;
        QVERIFY(silent.listen(SingleInstance::socketPath("/data/silent")));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(launch("/data/silent", {"hollet://a/b"}), SingleInstance::Role::Failed);
        QVERIFY(timer.elapsed() >= 4900);
        QVERIFY(timer.elapsed() < 8000);
    }

    // What is not one line of a JSON array of strings within 64 KiB is dropped unanswered.
    void badMessagesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("1 MiB line") << QByteArray("[\"") + QByteArray(1 << 20, 'a') + "\"]\n";
        QTest::newRow("1 MiB without a line feed") << QByteArray(1 << 20, 'a');
        QTest::newRow("not an array") << QByteArray("{\"a\":1}\n");
        QTest::newRow("not strings") << QByteArray("[1,2]\n");
        QTest::newRow("not JSON") << QByteArray("hollet://a/b\n");
    }
    void badMessagesChangeNothing()
    {
        QFETCH(QByteArray, message);
        SingleInstance instance("/data/bad");
        QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&instance, &SingleInstance::received);
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath("/data/bad"));
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        QByteArray answer;
        QDeadlineTimer deadline(3000);
        while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            socket.waitForBytesWritten(10);
            answer += socket.readAll();
        }
        QCOMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(answer, QByteArray());
        QCOMPARE(received.size(), 0);
        // The instance still serves the next launch.
        QCOMPARE(launch("/data/bad", {"x"}), SingleInstance::Role::Forwarded);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
