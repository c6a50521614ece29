/*
 * Drives an EditorRecoveryWriter against real files in temporary folders and checks the bytes on
 * disk, the failure sentences and which writes replace the file. Writes are queued and finish on
 * the writer's own thread, so each test queues its writes, waits in flush() for that path, and
 * only then looks at the file or the gathered results. Callbacks append to objects on the test's
 * stack; these are declared before the writer so that they are destroyed after it. Expected JSON
 * is compared byte for byte, so a change in key order or spacing fails the tests.
 */
#include "awaittask.h"
#include "model/draft.h"
#include "model/editorrecoverywriter.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/resource.h>

namespace {

// Completion results, gathered from the writer's thread.
struct Outcomes
{
    // Guards both lists: completions append on the writer's thread while the test reads on its
    // own.
    QMutex mutex;
    QList<std::optional<QString>> results;
    QStringList threads;

    // The returned callback holds a pointer to this object, which must stay in place until the
    // last queued write has completed.
    EditorRecoveryWriter::Completion completion()
    {
        return [this](std::optional<QString> failure) {
            QMutexLocker lock(&mutex);
            results.append(failure);
            threads.append(QThread::currentThread()->objectName());
        };
    }
    // Returns a copy taken under the lock, so the caller can go on using it while further
    // completions arrive.
    QList<std::optional<QString>> all()
    {
        QMutexLocker lock(&mutex);
        return results;
    }
};

// The marker for a file that cannot be opened keeps it distinct from an empty file, which gives an
// empty array.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Two layers of result: the outer one says whether the wait finished, the inner one is the
// writer's failure sentence for this path, or nullopt. A wait that did not finish has no inner
// value to return, so the test run is aborted.
std::optional<QString> flush(EditorRecoveryWriter &writer, const QString &path)
{
    const auto outcome = awaitTask(writer.flush(path));
    if (!outcome.ok())
        qFatal("flush did not finish");
    return *outcome.value;
}

// Files larger than limit cannot be written while this lives (root included).
struct FileSizeLimit
{
    rlimit old{};
    explicit FileSizeLimit(rlim_t limit)
    {
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error that the writer can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        rlimit small = old;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

} // namespace

class TestEditorRecoveryWriter : public QObject
{
    Q_OBJECT
private slots:
    void writesWholeFilesInOrder();
    void failureIsReportedUntilASuccess();
    void failedWriteKeepsThePreviousFile();
    void unreadableFileIsKeptAsideBeforeTheFirstWrite();
    void keepingAsideAFileThatIsGoneWritesAtOnce();
    void aFileThatHoldsTheBytesAlreadyIsNotWrittenAgain();
};

void TestEditorRecoveryWriter::writesWholeFilesInOrder()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("deep/er/editor-drafts.json");
    Outcomes outcomes;
    EditorRecoveryWriter writer;

    QCOMPARE(flush(writer, path), std::nullopt); // never written

    writer.write(QMap<QString, Draft>{}, path, outcomes.completion());
    QCOMPARE(flush(writer, path), std::nullopt);
    QCOMPARE(contents(path), QByteArray("{}")); // the folders were created

    // Queued one after another: the last value wins, each write is whole.
    for (int i = 0; i < 20; ++i)
        writer.write(QMap<QString, Draft>{{"p", Draft{QString("body %1").arg(i), i, "H"}}}, path,
                     outcomes.completion());
    QCOMPARE(flush(writer, path), std::nullopt);
    QCOMPARE(contents(path),
             QByteArray(R"({"p":{"baseRevision":19,"body":"body 19","holletID":"H"}})"));
    // One write of the empty map and 20 from the loop: each queued write gets its own completion,
    // even when a later one replaces its value.
    QCOMPARE(outcomes.all().size(), 21);
    // The lists can be read without the lock here, since all 21 completions have been counted and
    // none is left to append.
    QVERIFY(std::all_of(outcomes.results.begin(), outcomes.results.end(),
                        [](const auto &r) { return !r; }));
    QCOMPARE(outcomes.threads.first(), QStringLiteral("app.ondrel.hollet.editor-recovery"));
    QCOMPARE(outcomes.threads.count(outcomes.threads.first()), 21);

    // No temporary files are left behind.
    QCOMPARE(QDir(dir.filePath("deep/er")).entryList(QDir::Files | QDir::Hidden),
             QStringList{"editor-drafts.json"});
}

void TestEditorRecoveryWriter::failureIsReportedUntilASuccess()
{
    QTemporaryDir dir;
    // The folder cannot be made while a file stands where it should be.
    QFile blocker(dir.filePath("data"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = dir.filePath("data/editor-drafts.json");
    const QString other = dir.filePath("other/editor-drafts.json");

    Outcomes outcomes;
    EditorRecoveryWriter writer;
    // Two paths in one queue: the first write fails, the second has to succeed all the same.
    writer.write(QMap<QString, Draft>{}, blocked, outcomes.completion());
    writer.write(QMap<QString, Draft>{}, other, outcomes.completion());
    const auto failure = flush(writer, blocked);
    QVERIFY(failure);
    QVERIFY2(failure->startsWith(
                 QStringLiteral("The folder “%1” couldn’t be created (").arg(dir.filePath("data"))),
             qPrintable(*failure));
    // The blocked write was queued first, so its result is at index 0.
    QCOMPARE(outcomes.all().value(0), failure);   // the completion got the same sentence
    QCOMPARE(flush(writer, other), std::nullopt); // other files are not affected
    QCOMPARE(flush(writer, blocked), failure);    // reported again until a write succeeds

    QVERIFY(QFile::remove(dir.filePath("data")));
    writer.write(QMap<QString, Draft>{}, blocked, outcomes.completion());
    QCOMPARE(flush(writer, blocked), std::nullopt);
    QCOMPARE(outcomes.all().value(2), std::nullopt);
    QCOMPARE(contents(blocked), QByteArray("{}"));
}

void TestEditorRecoveryWriter::failedWriteKeepsThePreviousFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");
    Outcomes outcomes;
    EditorRecoveryWriter writer;
    writer.write(QMap<QString, Draft>{{"p", Draft{"small", 1, "H"}}}, path, outcomes.completion());
    QCOMPARE(flush(writer, path), std::nullopt);
    const QByteArray before = contents(path);

    std::optional<QString> failure;
    {
        // The draft's body alone is 100000 bytes, far over 4096, while the small draft written
        // before fits easily.
        FileSizeLimit limit(4096);
        writer.write(QMap<QString, Draft>{{"p", Draft{QString(100000, 'x'), 2, "H"}}}, path,
                     outcomes.completion());
        // The flush belongs inside this block: the write runs on another thread, and the limit has
        // to be in force until it has finished.
        failure = flush(writer, path);
    }
    QVERIFY(failure);
    QVERIFY2(
        failure->startsWith(
            QStringLiteral("The file “editor-drafts.json” couldn’t be saved in the folder “%1” (")
                .arg(dir.path())),
        qPrintable(*failure));
    QCOMPARE(contents(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"editor-drafts.json"});
}

void TestEditorRecoveryWriter::unreadableFileIsKeptAsideBeforeTheFirstWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");
    // Each file's content names the file it was written to, so the checks below can tell which one
    // was moved and which stayed.
    for (const char *name : {"editor-drafts.json", "editor-drafts.json.unreadable"}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("broken ") + name);
    }

    QMutex mutex;
    QStringList kept;
    EditorRecoveryWriter writer;
    writer.keepAsideBeforeWriting(path, [&](QString aside) {
        QMutexLocker lock(&mutex);
        kept.append(aside);
    });
    writer.write(QMap<QString, Draft>{}, path, {});
    // If this second write also kept the file aside, the first write's "{}" would be moved and a
    // second name would be added to the list.
    writer.write(QMap<QString, Draft>{{"p", Draft{"b", 1, "H"}}}, path, {});
    QCOMPARE(flush(writer, path), std::nullopt);

    // Only the first write keeps it aside, under a name no earlier copy has taken.
    QCOMPARE(kept, QStringList{path + ".unreadable-2"});
    QCOMPARE(contents(path + ".unreadable-2"), QByteArray("broken editor-drafts.json"));
    QCOMPARE(contents(path + ".unreadable"), QByteArray("broken editor-drafts.json.unreadable"));
    QCOMPARE(contents(path), QByteArray(R"({"p":{"baseRevision":1,"body":"b","holletID":"H"}})"));
}

void TestEditorRecoveryWriter::keepingAsideAFileThatIsGoneWritesAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");
    bool called = false;
    EditorRecoveryWriter writer;
    writer.keepAsideBeforeWriting(path, [&](QString) { called = true; });
    writer.write(QMap<QString, Draft>{}, path, {});
    // Having nothing to keep aside is no failure.
    QCOMPARE(flush(writer, path), std::nullopt);
    QVERIFY(!called);
    QCOMPARE(contents(path), QByteArray("{}"));
    QVERIFY(!QFile::exists(path + ".unreadable"));
}

void TestEditorRecoveryWriter::aFileThatHoldsTheBytesAlreadyIsNotWrittenAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("editor-drafts.json");
    const QByteArray one = R"({"p":{"baseRevision":1,"body":"b","holletID":"H"}})";
    const QMap<QString, Draft> drafts{{"p", Draft{"b", 1, "H"}}};
    // A file written again is a new file (written beside it and renamed over it).
    const auto inode = [&] {
        struct stat info{};
        // A missing file counts as 0, so a file created after a removal shows up as a changed
        // number.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    // Truncating keeps the inode, so a changed number afterwards comes from the writer and not
    // from this helper.
    const auto replaceInPlace = [&](const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    Outcomes outcomes;
    EditorRecoveryWriter writer;

    // Found on disk with these bytes (as at a start): kept as it is, and the write succeeds.
    replaceInPlace(one);
    const ino_t found = inode();
    writer.write(drafts, path, outcomes.completion());
    QCOMPARE(flush(writer, path), std::nullopt);
    QCOMPARE(inode(), found);
    // A write that is skipped still calls its completion, with no failure.
    QCOMPARE(outcomes.all(), QList<std::optional<QString>>{std::nullopt});

    struct Case
    {
        const char *what;
        std::function<void()> before;
        QMap<QString, Draft> value;
        QByteArray expected;
        bool rewritten;
    };
    // The cases run in order, each starting from the file the one before left: "b" becomes "c" at
    // the same length, then "{}", which the third case finds unchanged. Comparing sizes alone
    // would miss the first case.
    const Case cases[] = {
        {"same size, other bytes", [] {}, {{"p", Draft{"c", 1, "H"}}},
         R"({"p":{"baseRevision":1,"body":"c","holletID":"H"}})", true},
        {"other bytes", [] {}, {}, "{}", true},
        {"the same bytes again", [] {}, {}, "{}", false},
        // The writer looks at the file, not at what it wrote last.
        {"changed by someone else", [&] { replaceInPlace("{ }"); }, {}, "{}", true},
        {"removed by someone else", [&] { QFile::remove(path); }, {}, "{}", true},
    };
    for (const Case &c : cases) {
        c.before();
        // Taken after the case's own change to the file, so that only the writer's effect is
        // measured.
        const ino_t before = inode();
        writer.write(c.value, path, outcomes.completion());
        QCOMPARE(flush(writer, path), std::nullopt);
        QVERIFY2(contents(path) == c.expected, c.what);
        // The new file is written while the old one still exists, so the two cannot share an inode
        // number.
        QVERIFY2((inode() != before) == c.rewritten, c.what);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"editor-drafts.json"});
}

QTEST_GUILESS_MAIN(TestEditorRecoveryWriter)
#include "tst_editorrecoverywriter.moc"
