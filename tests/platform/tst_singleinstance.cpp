// One instance per data folder: a later launch hands its arguments over, whichever way it spells
// the folder and whatever its environment; other folders, other users, silent peers and oversized
// lines.

#include "platform/singleinstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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

socklen_t abstractAddress(const QString &name, sockaddr_un &address)
{
    const QByteArray bytes = name.toUtf8();
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, bytes.constData(), size_t(bytes.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(bytes.size()));
}

// Runs body in a child process as the user "nobody". body gets the write end of a pipe: its first
// byte says the child is ready, and meanwhile runs then; the bytes after it are answered once
// meanwhile has returned and the child is ended.
QByteArray asAnotherUser(const std::function<void(int)> &body,
                         const std::function<void()> &meanwhile = {})
{
    int out[2];
    if (::pipe(out) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        body(out[1]);
        ::_exit(0);
    }
    ::close(out[1]);
    char ready = 0;
    if (::read(out[0], &ready, 1) != 1)
        return "not ready";
    if (meanwhile)
        meanwhile();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QByteArray told;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, n);
    ::close(out[0]);
    return told;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    // The sockets are machine-wide: the folders lie in a directory of this run's own.
    QTemporaryDir m_dir;
    QString folder(const QString &name) const { return m_dir.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void laterLaunchHandsOverItsArguments()
    {
        SingleInstance first(folder("handover"));
        QCOMPARE(first.start({}), SingleInstance::Role::Primary);
        QVERIFY(first.isListening());
        QVERIFY(SingleInstance::isRunning(folder("handover")));
        QSignalSpy received(&first, &SingleInstance::received);
        const QStringList arguments = {"HOLLET://A/B", "plain", "ü \"quoted\"\n"};
        QCOMPARE(launch(folder("handover"), arguments), SingleInstance::Role::Forwarded);
        QVERIFY(received.size() == 1 || received.wait());
        QCOMPARE(received.first().first().toStringList(), arguments);

        // Another folder has an instance of its own.
        QVERIFY(!SingleInstance::isRunning(folder("other")));
        SingleInstance other(folder("other"));
        QCOMPARE(other.start({}), SingleInstance::Role::Primary);
        QVERIFY(other.isListening());
        QCOMPARE(received.size(), 1);
    }

    // The folder through a symbolic link, with a trailing slash or a detour, a folder not made
    // yet below a link, and a launch without XDG_RUNTIME_DIR (a link handler started outside the
    // session) all reach the running instance.
    void everySpellingOfTheFolderReachesTheInstance()
    {
        QVERIFY(QDir().mkpath(folder("real/data")));
        QVERIFY(QFile::link(folder("real"), folder("link")));
        SingleInstance first(folder("real/data"));
        QCOMPARE(first.start({}), SingleInstance::Role::Primary);
        SingleInstance later(folder("real/data/later"));
        QCOMPARE(later.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&first, &SingleInstance::received);
        QSignalSpy receivedLater(&later, &SingleInstance::received);

        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            if (runtime.isNull())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", runtime);
        });
        struct Spelling
        {
            QString folder;
            const char *runtime; // XDG_RUNTIME_DIR of the launch; none when null
            QSignalSpy *spy;
        };
        const QList<Spelling> spellings = {
            {folder("link/data"), nullptr, &received},
            {folder("link/data"), "/nonexistent", &received},
            {folder("real/data/"), nullptr, &received},
            {folder("real/../link/./data"), nullptr, &received},
            {folder("link/data/later"), nullptr, &receivedLater},
        };
        for (const Spelling &spelling : spellings) {
            if (spelling.runtime)
                qputenv("XDG_RUNTIME_DIR", spelling.runtime);
            else
                qunsetenv("XDG_RUNTIME_DIR");
            const qsizetype before = spelling.spy->size();
            QCOMPARE(launch(spelling.folder, {spelling.folder}), SingleInstance::Role::Forwarded);
            QVERIFY(spelling.spy->size() > before || spelling.spy->wait());
            QCOMPARE(spelling.spy->last().first().toStringList(), QStringList{spelling.folder});
        }
        QCOMPARE(received.size() + receivedLater.size(), spellings.size());
    }

    // An instance leaves no socket behind: the next start is the one instance.
    void endedInstanceLeavesNothing()
    {
        {
            SingleInstance first(folder("ended"));
            QCOMPARE(first.start({}), SingleInstance::Role::Primary);
        }
        QVERIFY(!SingleInstance::isRunning(folder("ended")));
        SingleInstance next(folder("ended"));
        QCOMPARE(next.start({}), SingleInstance::Role::Primary);
        QVERIFY(next.isListening());
        QCOMPARE(launch(folder("ended"), {}), SingleInstance::Role::Forwarded);
    }

    // A running instance that does not answer: the launch gives up after 5 s.
    void silentInstanceFails()
    {
        QLocalServer silent;
        silent.setSocketOptions(QLocalServer::AbstractNamespaceOption);
        QVERIFY(silent.listen(SingleInstance::socketName(folder("silent"))));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(launch(folder("silent"), {"hollet://a/b"}), SingleInstance::Role::Failed);
        QVERIFY(timer.elapsed() >= 4900);
        QVERIFY(timer.elapsed() < 8000);
    }

    // Another user can neither send this instance links nor receive a launch's: a socket of theirs
    // under the folder's name is told nothing, and Corvel starts without one.
    void anotherUserIsNeitherHeardNorTold()
    {
        if (::getuid() != 0)
            QSKIP("Becoming another user takes root.");
        const QString name = SingleInstance::socketName(folder("users"));

        SingleInstance own(folder("users"));
        QCOMPARE(own.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&own, &SingleInstance::received);
        const QByteArray answer = asAnotherUser(
            [&](int out) {
                ::write(out, "r", 1);
                sockaddr_un address;
                const socklen_t length = abstractAddress(name, address);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0)
                    return;
                ::write(fd, "[\"hollet://a/b\"]\n", 17);
                char buffer[16];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    ::write(out, buffer, size_t(n));
            },
            [] { QTest::qWait(1000); });
        QCOMPARE(answer, QByteArray());
        QCOMPARE(received.size(), 0);

        // The name of this user's socket, taken first by the other user.
        const QString squatted = folder("squatted");
        const QString squattedName = SingleInstance::socketName(squatted);
        const QByteArray told = asAnotherUser(
            [&](int out) {
                sockaddr_un address;
                const socklen_t length = abstractAddress(squattedName, address);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
                    ::listen(fd, 4) != 0)
                    return;
                ::write(out, "r", 1);
                for (;;) {
                    const int peer = ::accept(fd, nullptr, nullptr);
                    char buffer[64];
                    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;)
                        ::write(out, buffer, size_t(n));
                    ::close(peer);
                }
            },
            [&] {
                QVERIFY(!SingleInstance::isRunning(squatted));
                SingleInstance mine(squatted);
                QCOMPARE(mine.start({"hollet://secret/page"}), SingleInstance::Role::Primary);
                QVERIFY(!mine.isListening());
                QTest::qWait(200);
            });
        QCOMPARE(told, QByteArray());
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
        SingleInstance instance(folder("bad"));
        QCOMPARE(instance.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&instance, &SingleInstance::received);
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(SingleInstance::socketName(folder("bad")));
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
        QCOMPARE(launch(folder("bad"), {"x"}), SingleInstance::Role::Forwarded);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
