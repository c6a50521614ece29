// The built application, copied into an application folder of its own whose core is the stand-in
// behind the recorder: one core per data folder, links handed over by a later launch, and a
// SIGTERM or a terminal's SIGINT that saves a draft before Corvel ends, with the web engine's
// helpers out of the terminal's reach; and the allocator's setting made before any thread.

#include "platform/allocatorsettings.h"
#include "recordedcore.h"

#include <QProcess>

#include <csignal>

#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An application folder with a copy of the built executable; core.cjs notes each start of the
// core (its process id) and then runs the recorder around the stand-in.
struct Installed : Recorded
{
    QMap<QString, QString> ids;
    QMap<QString, qint64> revisions;
    QString holletID;
    QProcessEnvironment extraEnvironment; // set in the application's environment too

    explicit Installed(const QStringList &titles = {}) : Recorded(Recorded::standIn())
    {
        if (!titles.isEmpty()) {
            start(false);
            ids = seed(titles);
            holletID = model->hollet() ? model->hollet()->id : QString();
            for (const QString &id : std::as_const(ids))
                revisions.insert(id, revision(id));
            model.reset();
        }
        const QString resources = bundle.root() + "/Contents/Resources";
        QFile::rename(resources + "/core.cjs", resources + "/recorder.cjs");
        QFile core(resources + "/core.cjs");
        if (!core.open(QIODevice::WriteOnly))
            qFatal("cannot write core.cjs");
        core.write("'use strict';\n"
                   "const fs = require('node:fs');\n"
                   "const path = require('node:path');\n"
                   "fs.appendFileSync(path.join(process.env.HOLLET_DATA_DIR, 'starts'),\n"
                   "                  process.pid + '\\n');\n"
                   "process.on('exit', (code) => fs.appendFileSync(\n"
                   "    path.join(process.env.HOLLET_DATA_DIR, 'ends'), `${process.pid} ${code}\\n`));\n"
                   "require('./recorder.cjs');\n");
        core.close();
        QDir().mkpath(bundle.root() + "/Contents/MacOS");
        QFile::copy(QStringLiteral(HOLLET_EXECUTABLE), executable());
        QFile::setPermissions(executable(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::link(QStringLiteral(HOLLET_WEB_PROCESS),
                    bundle.root() + "/Contents/Helpers/HolletWebProcess");
        QFile::link(QStringLiteral(HOLLET_WEB_MODULE), webModule());
        clearLog();
    }
    QString executable() const { return bundle.root() + "/Contents/MacOS/OndrelHollet"; }
    QString webModule() const { return bundle.root() + "/Contents/Helpers/HolletWebEditor.so"; }

    // runtime: XDG_RUNTIME_DIR, none when empty.
    QProcessEnvironment environment(const QString &runtime) const
    {
        QProcessEnvironment env = bundle.environment();
        if (!runtime.isEmpty())
            env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_CONFIG_HOME", bundle.home() + "/.config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("PATH", qEnvironmentVariable("PATH"));
        // A sanitizer build's application must run with the options the test was given.
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                env.insert(name, qEnvironmentVariable(name));
        env.insert(extraEnvironment);
        return env;
    }
    std::unique_ptr<QProcess> launch(const QString &runtime, const QStringList &arguments = {},
                                     const std::function<void()> &inChild = {})
    {
        auto process = std::make_unique<QProcess>();
        if (inChild)
            process->setChildProcessModifier(inChild);
        process->setProcessEnvironment(environment(runtime));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(executable(), arguments);
        if (!process->waitForStarted(10000))
            qFatal("Corvel did not start");
        return process;
    }
    QStringList starts() const { return bundle.lines("starts"); }
    // "<pid> <exit code>" of each core that ended by itself.
    QStringList ends() const { return bundle.lines("ends"); }
    // Corvel is up when its first snapshot was answered.
    bool ready(int timeoutMs = 30000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (replies("snapshot").isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !replies("snapshot").isEmpty();
    }
    // Whether the page is read, by a read after the first `after` ones.
    bool read(const QString &id, int after = 0, int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        const auto found = [&] {
            const QList<LogEntry> reads = requests("page.read");
            for (qsizetype i = after; i < reads.size(); ++i) {
                if (reads.at(i).id() == id)
                    return true;
            }
            return false;
        };
        while (!found() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return found();
    }
};

// A process that ended but was not reaped counts as gone.
bool running(const QString &pid)
{
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

// The processes below pid, children first: (pid, process group, name).
struct ProcessEntry
{
    pid_t pid;
    pid_t group;
    QByteArray name;
};
QList<ProcessEntry> descendants(pid_t root)
{
    QMultiMap<pid_t, ProcessEntry> byParent;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        QFile stat("/proc/" + name + "/stat");
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp …
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < 0 || fields.size() < 3)
            continue;
        byParent.insert(pid_t(fields[1].toInt()),
                        {pid, pid_t(fields[2].toInt()), text.mid(open + 1, close - open - 1)});
    }
    QList<ProcessEntry> found;
    QList<pid_t> parents{root};
    while (!parents.isEmpty()) {
        for (const ProcessEntry &child : byParent.values(parents.takeFirst())) {
            found.append(child);
            parents.append(child.pid);
        }
    }
    return found;
}
QList<ProcessEntry> webHelpers(pid_t root)
{
    QList<ProcessEntry> helpers;
    for (const ProcessEntry &entry : descendants(root))
        if (entry.name.startsWith("QtWebEngine"))
            helpers.append(entry);
    return helpers;
}

bool ends(QProcess &process, int timeoutMs = 30000)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

} // namespace

class TestApplicationProcess : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_runtime;

private slots:
    void initTestCase() { QVERIFY(m_runtime.isValid()); }

    // A later launch hands its link to the running one and ends at once, without a core.
    void laterLaunchHandsOverLinks()
    {
        Installed app({"One", "Two"});
        const QString one = app.ids.value("One"), two = app.ids.value("Two");
        QVERIFY(!one.isEmpty() && !two.isEmpty());
        auto first = app.launch(m_runtime.path());
        QVERIFY(app.ready());
        QCOMPARE(app.starts().size(), 1);

        // The last launch names the data folder through a symbolic link and has no
        // XDG_RUNTIME_DIR, as a link handler started outside the session.
        const QString linked = app.bundle.dir.filePath("linked-data");
        QVERIFY(QFile::link(app.bundle.dataDir(), linked));
        const QStringList links = {
            "hollet://" + app.holletID.toUpper() + "/" + one.toUpper(),
            "HOLLET://" + app.holletID + "/" + two,
            "hollet://" + app.holletID + "/" + one,
        };
        const QStringList pages = {one, two, one};
        for (int i = 0; i < links.size(); ++i) {
            const bool outside = i == 2;
            if (outside)
                app.extraEnvironment.insert("HOLLET_DATA_DIR", linked);
            const int reads = app.requests("page.read").size();
            // Exit 0 means the running instance answered within the launch's 5 s limit (it
            // exits 1 otherwise); the wait here also covers starting a process on a busy machine.
            auto second = app.launch(outside ? QString() : m_runtime.path(), {links[i]});
            app.extraEnvironment.remove("HOLLET_DATA_DIR");
            QVERIFY(ends(*second));
            QCOMPARE(second->exitStatus(), QProcess::NormalExit);
            QCOMPARE(second->exitCode(), 0);
            QVERIFY2(app.read(pages[i], reads), qPrintable(links[i]));
        }
        QCOMPARE(app.starts().size(), 1);

        // Another data folder runs beside it, with a core of its own.
        Installed other;
        auto beside = other.launch(m_runtime.path());
        QVERIFY(other.ready());
        QCOMPARE(other.starts().size(), 1);
        QCOMPARE(beside->state(), QProcess::Running);
        QCOMPARE(first->state(), QProcess::Running);

        for (QProcess *process : {first.get(), beside.get()}) {
            ::kill(pid_t(process->processId()), SIGTERM);
            QVERIFY(ends(*process));
            QCOMPARE(process->exitCode(), 0);
        }
    }

    // SIGTERM, and SIGINT sent to the whole process group as Ctrl+C in a terminal sends it,
    // finish editing: the seeded draft is saved, Corvel exits 0 and no core is left. The core
    // runs in a group of its own, so the terminal's signal never reaches it.
    void signalSavesTheDraft_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("toGroup");
        QTest::newRow("SIGTERM to the application") << int(SIGTERM) << false;
        QTest::newRow("SIGINT to the terminal's group") << int(SIGINT) << true;
    }

    void signalSavesTheDraft()
    {
        QFETCH(int, number);
        QFETCH(bool, toGroup);
        Installed app({"One"});
        const QString one = app.ids.value("One");
        const qint64 revision = app.revisions.value(one);
        QVERIFY(revision > 0);
        app.bundle.writeData(
            "editor-drafts.json",
            Fixture::json(QJsonObject{{one, QJsonObject{{"body", "Unsaved words"},
                                                        {"baseRevision", revision},
                                                        {"holletID", app.holletID}}}}));
        // Corvel leads a group of its own here, as a shell's job does, so that the group's
        // signal does not reach this test.
        auto process = app.launch(m_runtime.path(), {}, [] { ::setpgid(0, 0); });
        QVERIFY(app.ready());
        const pid_t pid = pid_t(process->processId());
        const QStringList starts = app.starts();
        QCOMPARE(starts.size(), 1);
        QCOMPARE(::getpgid(pid), pid);
        const pid_t core = pid_t(starts.first().toLongLong());
        QCOMPARE(::getpgid(core), core);
        // So are the web engine's helpers: the engine aborts when one dies under it.
        QTRY_VERIFY_WITH_TIMEOUT(!webHelpers(pid).isEmpty(), 20000);
        for (const ProcessEntry &helper : webHelpers(pid))
            QVERIFY2(helper.group != pid, qPrintable(QString::number(helper.pid)));
        ::kill(toGroup ? -pid : pid, number);
        QVERIFY(ends(*process));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);

        const QList<LogEntry> updates = app.requests("page.update");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().id(), one);
        // Whether the save is the finishing one or the draft's own autosave depends on the
        // machine: the quit first waits for the editor page, and a slow start of it outlasts the
        // recovered draft's one-second delay. Either way it is saved once, as it was.
        QCOMPARE(updates.first().params.value("body").toString(), QStringLiteral("Unsaved words"));
        QCOMPARE(app.replies("page.update").size(), 1);
        QVERIFY(!app.replies("page.update").first().error);
        QTRY_VERIFY_WITH_TIMEOUT(!running(starts.first()), 5000);
    }

    // A quit closes the core's input and ends the application at once: the core finishes its
    // stop on its own (held back here, as a slow disk holds it) and ends by itself. A launch
    // meanwhile gets its first snapshot only once that core has ended.
    void theCoreOutlivesAQuit()
    {
        Installed app({"One"});
        app.bundle.writeData("core/standin-test.json", R"({"stopDelayMs": 4000})");
        auto process = app.launch(m_runtime.path());
        QVERIFY(app.ready());
        const QString core = app.starts().value(0);
        QVERIFY(!core.isEmpty());
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(ends(*process));
        QCOMPARE(process->exitCode(), 0);
        QVERIFY2(running(core), "the core was ended with the application");
        QVERIFY(app.ends().isEmpty());

        app.clearLog();
        auto next = app.launch(m_runtime.path());
        QVERIFY(app.ready(60000));
        QVERIFY(!running(core));
        QCOMPARE(app.ends(), QStringList{core + " 0"});
        ::kill(pid_t(next->processId()), SIGTERM);
        QVERIFY(ends(*next));
        QCOMPARE(next->exitCode(), 0);
    }

    // Without its web module Corvel still starts, reads the open page and quits normally; no
    // page is written and no web engine starts.
    void startsWithoutTheWebModule()
    {
        Installed app({"One"});
        QVERIFY(QFile::remove(app.webModule()));
        const QString one = app.ids.value("One");
        auto process = app.launch(m_runtime.path(), {"hollet://" + app.holletID + "/" + one});
        QVERIFY(app.ready());
        QVERIFY(app.read(one));
        QTest::qWait(1500);
        QCOMPARE(process->state(), QProcess::Running);
        QVERIFY(webHelpers(pid_t(process->processId())).isEmpty());
        ::kill(pid_t(process->processId()), SIGTERM);
        QVERIFY(ends(*process));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
        QVERIFY(app.requests("page.update").isEmpty());
    }

    // The allocator's threshold for mapping blocks on their own is fixed before any thread of
    // the application runs, so no thread's arena is made with the changing one.
    void allocatorSetBeforeAnyThread()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The sanitizer's allocator must come first among the preloaded libraries.");
#endif
        Installed app({"One"});
        const QString log = app.bundle.root() + "/mallopt.log";
        app.extraEnvironment.insert("LD_PRELOAD", HOLLET_MALLOPT_RECORDER);
        app.extraEnvironment.insert("HOLLET_MALLOPT_LOG", log);
        auto process = app.launch(m_runtime.path());
        const qint64 pid = process->processId();
        QVERIFY(app.ready());
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(ends(*process));
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList made; // this process's settings: "parameter value threads"
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 4 && fields.first().toLongLong() == pid)
                made.append(QString::fromLatin1(line.mid(fields.first().size() + 1)));
        }
        QVERIFY2(made.contains(QStringLiteral("%1 %2 1")
                                   .arg(M_MMAP_THRESHOLD)
                                   .arg(AllocatorSettings::mapThreshold)),
                 qPrintable(made.join(QStringLiteral("; "))));
    }

    // Ctrl+C in the first moments, while the web engine's helpers start: Corvel still ends
    // normally, and the draft not yet saved stays in the recovery file for the next start.
    void earlyCtrlCEndsNormally()
    {
        Installed app({"One"});
        const QString one = app.ids.value("One");
        const QJsonObject drafts{{one, QJsonObject{{"body", "Unsaved words"},
                                                   {"baseRevision", app.revisions.value(one)},
                                                   {"holletID", app.holletID}}}};
        app.bundle.writeData("editor-drafts.json", Fixture::json(drafts));
        auto process = app.launch(m_runtime.path(), {}, [] { ::setpgid(0, 0); });
        const pid_t pid = pid_t(process->processId());
        QDeadlineTimer deadline(30000);
        while (webHelpers(pid).isEmpty() && !deadline.hasExpired())
            QThread::usleep(500);
        QVERIFY(!webHelpers(pid).isEmpty());
        ::kill(-pid, SIGINT);
        QVERIFY(ends(*process));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);

        const QList<LogEntry> updates = app.requests("page.update");
        if (updates.isEmpty()) {
            const QJsonObject kept =
                QJsonDocument::fromJson(app.bundle.readData("editor-drafts.json")).object();
            QCOMPARE(kept.value(one).toObject().value("body").toString(),
                     QStringLiteral("Unsaved words"));
        } else {
            QCOMPARE(updates.first().params.value("body").toString(),
                     QStringLiteral("Unsaved words"));
        }
    }
};

QTEST_MAIN(TestApplicationProcess)
#include "tst_applicationprocess.moc"
