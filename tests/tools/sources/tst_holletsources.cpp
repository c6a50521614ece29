// The built HolletSources binary, run with one request on standard input: exit statuses, exact
// output bytes, enumeration of a fixture with links, FIFOs, hard links and hidden entries, the
// depth, count, path and size limits, digests against sha256sum, and the ownership lock.

#include "sourcesfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace SourcesFixture;

namespace {

// Written out so that the rows for no bytes and for "abc" in contents_data do not depend on the
// sha256sum tool.
const QByteArray emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const QByteArray abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The tool prints 64 hexadecimal digits, then the file name, so the first 64 bytes are the digest.
// If it cannot be run the result is empty, which no digest from the helper matches.
QByteArray sha256sum(const QByteArray &path)
{
    QProcess process;
    process.start("sha256sum", {QString::fromUtf8(path)});
    process.waitForFinished(120000);
    return process.readAllStandardOutput().left(64);
}

// The identity is a parameter of its own, not computed from the path, so that tests can send a
// wrong one or that of another file.
QJsonObject fileRequest(const QString &op, const QByteArray &root, const QByteArray &relative,
                        const QByteArray &identity)
{
    return operation(
        op, root,
        {{"relative", QString::fromUtf8(relative)}, {"identity", QString::fromUtf8(identity)}});
}

QJsonObject lockRequest(const QString &op, const QByteArray &root, qint64 pid, const QString &nonce)
{
    return operation(op, root, {{"pid", pid}, {"nonce", nonce}});
}

// The status of a run that must have ended by itself, by exit; -1 otherwise.
int statusOf(const Result &result)
{
    // The tests expect 0, 2, 3 or 4, so -1 makes a timeout or a signal fail whichever status was
    // expected.
    return result.finished && result.exited ? result.status : -1;
}

// An independent check of one enumeration result against the folder on disk: the set of paths,
// each entry's fields from stat, pre-order, and the byte form of the JSON.
void verifyListing(const QByteArray &out, const QByteArray &root,
                   const QSet<QString> &expectedPaths)
{
    // A failed check returns from this function only: the test is marked as failed, but the
    // calling test function carries on.
    QVERIFY(!out.endsWith('\n'));
    // Looked for in the raw bytes, because after parsing an escaped and a plain slash are the
    // same.
    for (qsizetype i = out.indexOf('/'); i >= 0; i = out.indexOf('/', i + 1))
        QVERIFY2(i > 0 && out[i - 1] == '\\', "every slash is escaped");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isArray());
    // Qt writes slashes unescaped, so the helper's text is longer by one byte for each: "a\/b.md"
    // has 7 bytes between the quotes where Qt writes 6. Comparing sizes and not bytes leaves the
    // order of the keys aside, which Qt sorts.
    QCOMPARE(document.toJson(QJsonDocument::Compact).size(),
             out.size() - out.count("\\/")); // compact: nothing between the tokens

    QStringList order;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject entry = value.toObject();
        // keys() is sorted, so the list is alphabetical whatever order the helper wrote. A missing
        // or an additional field fails here.
        QCOMPARE(entry.keys(), QStringList({"fingerprint", "folder", "identity", "relative",
                                            "volatileIdentity"}));
        const QString relative = entry["relative"].toString();
        const QByteArray path = root + '/' + relative.toUtf8();
        struct stat status;
        QVERIFY2(::lstat(path.constData(), &status) == 0, qPrintable(relative));
        QCOMPARE(entry["identity"].toString().toUtf8(), expectedIdentity(path));
        QCOMPARE(entry["fingerprint"].toString().toUtf8(), expectedFingerprint(path));
        QCOMPARE(entry["folder"].toBool(), S_ISDIR(status.st_mode));
        QVERIFY(entry["folder"].isBool() && entry["volatileIdentity"].isBool());
        // Without a birth time the identity rests on device and inode alone, and an inode number
        // can be given to a new file after a deletion.
        QCOMPARE(entry["volatileIdentity"].toBool(), !birthTimeKnown(path));
        order << relative;
    }
    QCOMPARE(QSet<QString>(order.begin(), order.end()), expectedPaths);
    // The set hides repeated paths; comparing the number of entries as well catches an entry
    // listed twice.
    QCOMPARE(order.size(), expectedPaths.size());

    // Pre-order: a folder comes first, its whole subtree right after it.
    for (qsizetype i = 0; i < order.size(); ++i) {
        // The slash at the end keeps "ab" from passing as something inside "a".
        const QString inside = order[i] + '/';
        qsizetype j = i + 1;
        while (j < order.size() && order[j].startsWith(inside))
            ++j;
        // The subtree ended at j, so nothing from inside this folder may follow. In the order a,
        // a/b, c, a/d the first entry stops at j = 2, and a/d at k = 3 fails.
        for (qsizetype k = j; k < order.size(); ++k)
            QVERIFY2(!order[k].startsWith(inside), qPrintable(order[k]));
        // Top-level entries have no slash and no parent to look for. For the others the parent
        // must have a smaller index.
        const qsizetype slash = order[i].lastIndexOf('/');
        if (slash > 0)
            QVERIFY2(order.indexOf(order[i].left(slash)) < i, qPrintable(order[i]));
    }
}

} // namespace

// Qt Test calls initTestCase first, then each private slot, once for every row that the matching
// _data slot adds. The tests send one request per helper process and compare its exit status: 0
// for success, 2 for a request or object that is refused, 3 for a limit that is exceeded, 4 for a
// lock that is busy. Most tests build a folder of their own; m_plain is shared and must stay as
// initTestCase left it.
class HolletSourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestLimit_data();
    void requestLimit();
    void undecodableRequests_data();
    void undecodableRequests();
    void pidForms_data();
    void pidForms();
    void operationNames_data();
    void operationNames();
    void roots_data();
    void roots();
    void readerGone();
    void readIntoOtherOutputs_data();
    void readIntoOtherOutputs();

    void enumerateFixture();
    void enumerateExactBytes();
    void enumerateEmpty();
    void enumerateNonUtf8_data();
    void enumerateNonUtf8();
    void enumerateDepth_data();
    void enumerateDepth();
    void enumerateCount_data();
    void enumerateCount();

    void pathRules_data();
    void pathRules();
    void pathPieces_data();
    void pathPieces();
    void sizeLimits_data();
    void sizeLimits();
    void wrongIdentityOnHugeFile_data();
    void wrongIdentityOnHugeFile();
    void contents_data();
    void contents();

    void lockSequence();
    void staleLockOfEndedProcess();
    void lockWithoutUsablePid_data();
    void lockWithoutUsablePid();
    void lockRefusals_data();
    void lockRefusals();
    void readOnlyLockFolder();
    void claimWhileGuardHeld();
    void releaseWaitsForGuard();
    void concurrentClaims();

private:
    // Lives as long as the test object, so everything made below it stays until the last test has
    // run.
    Scratch m_dir;
    QByteArray m_plain; // notes/a.md, notes/sub/, links and a FIFO
    // Identity of notes/a.md. It holds for the whole run only while that file is not removed and
    // made anew.
    QByteArray m_noteIdentity;
};

// Ignoring SIGPIPE keeps this process alive when a helper quits before taking its whole request;
// the write then fails with EPIPE, which HelperRun handles. The child gets the default action
// back.
void HolletSourcesTest::initTestCase()
{
    ::signal(SIGPIPE, SIG_IGN);
    // A failure in initTestCase makes Qt Test skip the other tests, so a missing binary shows as
    // one clear failure.
    QVERIFY2(QFileInfo(helperPath()).isExecutable(), qPrintable(helperPath()));
    m_plain = m_dir.path() + "/plain";
    makeFolder(m_plain);
    makeFolder(m_plain + "/notes");
    makeFolder(m_plain + "/notes/sub");
    writeFile(m_plain + "/notes/a.md", "# A\n");
    makeSymlink("notes", m_plain + "/linkdir");
    makeSymlink("notes/a.md", m_plain + "/linkfile");
    makeFifo(m_plain + "/notes/pipe");
    // Needed by the releaseLock row in operationNames that expects 0, since a root without this
    // folder is refused with 2.
    makeFolder(m_plain + "/.hollet");
    m_noteIdentity = expectedIdentity(m_plain + "/notes/a.md");
}

void HolletSourcesTest::requestLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("status");
    QTest::newRow("16,384 bytes") << 16384 << 0;
    QTest::newRow("16,385 bytes") << 16385 << 2;
    QTest::newRow("a megabyte") << 1 << 2;
}

void HolletSourcesTest::requestLimit()
{
    QFETCH(int, size);
    QFETCH(int, status);
    // The size 1 in the last row is only a marker and stands for 1 << 20, which is 1,048,576
    // bytes.
    const int total = size == 1 ? 1 << 20 : size;
    // The request has to be shorter than the target size, or the padding below would get a
    // negative length.
    QByteArray input = request(operation("enumerate", m_plain));
    QVERIFY(input.size() < total);
    input += QByteArray(total - input.size(), ' '); // still one valid JSON object
    const Result result = run(input);
    QCOMPARE(statusOf(result), status);
    if (status == 0)
        QVERIFY(result.out.startsWith("[{"));
    else
        QCOMPARE(result.out, QByteArray());
}

void HolletSourcesTest::undecodableRequests_data()
{
    QTest::addColumn<QByteArray>("input");
    // The two root fields without braces, for the rows to wrap. The path is pasted in unescaped,
    // which works as long as it holds no character that JSON needs escaped.
    const QByteArray root =
        R"("root":")" + m_plain + R"(","rootIdentity":")" + expectedIdentity(m_plain) + '"';
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("enumerate");
    // A working request inside an array: only an object at the top level is taken.
    QTest::newRow("array") << "[{\"operation\":\"enumerate\"," + root + "}]";
    QTest::newRow("no operation") << '{' + root + '}';
    QTest::newRow("operation number") << "{\"operation\":3," + root + '}';
    QTest::newRow("no root") << QByteArray(R"({"operation":"enumerate","rootIdentity":"1:2:3"})");
    QTest::newRow("rootIdentity null")
        << "{\"operation\":\"enumerate\",\"root\":\"" + m_plain + "\",\"rootIdentity\":null}";
    // Enumerating needs neither `relative` nor `pid`, yet a wrong type in them is refused. With
    // the right types they are accepted, as the row with extra fields in operationNames_data
    // shows.
    QTest::newRow("relative number") << "{\"operation\":\"enumerate\",\"relative\":1," + root + '}';
    QTest::newRow("pid text") << "{\"operation\":\"enumerate\",\"pid\":\"42\"," + root + '}';
    QTest::newRow("pid fraction") << "{\"operation\":\"enumerate\",\"pid\":42.5," + root + '}';
    QTest::newRow("pid boolean") << "{\"operation\":\"enumerate\",\"pid\":true," + root + '}';
    QTest::newRow("trailing garbage") << "{\"operation\":\"enumerate\"," + root + "}}";
}

// Every one of these would enumerate successfully if it decoded.
void HolletSourcesTest::undecodableRequests()
{
    QFETCH(QByteArray, input);
    const Result result = run(input);
    QCOMPARE(statusOf(result), 2);
    QCOMPARE(result.out, QByteArray());
}

// What counts is the value, not the spelling: 42.0 and 4.2e1 are both the whole number 42. The
// upper bound is 2147483647, the largest signed 32-bit value, and one more is refused.
void HolletSourcesTest::pidForms_data()
{
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<int>("status");
    QTest::newRow("42") << QByteArray("42") << 0;
    QTest::newRow("42.0") << QByteArray("42.0") << 0;
    QTest::newRow("4.2e1") << QByteArray("4.2e1") << 0;
    QTest::newRow("2147483647") << QByteArray("2147483647") << 0;
    QTest::newRow("42.5") << QByteArray("42.5") << 2;
    QTest::newRow("\"42\"") << QByteArray("\"42\"") << 2;
    QTest::newRow("true") << QByteArray("true") << 2;
    QTest::newRow("2147483648") << QByteArray("2147483648") << 2;
    QTest::newRow("0 (refused by the claim)") << QByteArray("0") << 2;
}

void HolletSourcesTest::pidForms()
{
    QFETCH(QByteArray, pid);
    QFETCH(int, status);
    // A new folder for each row, because the lock left by an accepted claim would turn the next
    // row's status into 4.
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    // Put together as text so that the pid reaches the helper exactly as spelled in the row;
    // QJsonDocument would write the number in its own form.
    const QByteArray input = "{\"operation\":\"claimLock\",\"root\":\"" + root +
                             "\",\"rootIdentity\":\"" + expectedIdentity(root) +
                             "\",\"nonce\":\"n\",\"pid\":" + pid + '}';
    QCOMPARE(statusOf(run(input)), status);
    // The lock file must be there exactly when the claim succeeded, so a refused pid leaves
    // nothing behind.
    QCOMPARE(exists(root + "/.hollet/owner.lock"), status == 0);
}

void HolletSourcesTest::operationNames_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<int>("status");
    const QJsonObject file{{"relative", "notes/a.md"},
                           {"identity", QString::fromUtf8(m_noteIdentity)}};
    // The object comes in by value, so `file` keeps its fields for the next row. An undefined
    // value removes the key, while Null keeps the key with a null in it; the rows below use both
    // cases.
    auto with = [](QJsonObject object, const QString &key, const QJsonValue &value) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return object;
    };
    auto named = [&](const QString &name, const QJsonObject &fields) {
        return with(fields, "operation", name);
    };
    // This row and the next differ only in the case of one letter, which shows that names are
    // compared exactly.
    QTest::newRow("info") << named("info", file) << 0;
    QTest::newRow("Info") << named("Info", file) << 2;
    QTest::newRow("ENUMERATE") << named("ENUMERATE", {}) << 2;
    QTest::newRow("list") << named("list", {}) << 2;
    QTest::newRow("empty name") << named("", {}) << 2;
    QTest::newRow("enumerate with extra fields") << named("enumerate", file) << 0;
    QTest::newRow("digest, identity null")
        << named("digest", with(file, "identity", QJsonValue::Null)) << 2;
    QTest::newRow("info without relative")
        << named("info", with(file, "relative", QJsonValue::Undefined)) << 2;
    QTest::newRow("read without identity")
        << named("read", with(file, "identity", QJsonValue::Undefined)) << 2;
    QTest::newRow("claimLock without nonce") << named("claimLock", {{"pid", 42}}) << 2;
    QTest::newRow("releaseLock without pid") << named("releaseLock", {{"nonce", "n"}}) << 2;
    QTest::newRow("claimLock, empty nonce")
        << named("claimLock", {{"pid", 42}, {"nonce", ""}}) << 2;
    // Releasing a lock that is not there succeeds, so the pid 0 and the empty nonce, both refused
    // in a claim, pass here.
    QTest::newRow("releaseLock, empty nonce")
        << named("releaseLock", {{"pid", 0}, {"nonce", ""}}) << 0;
}

void HolletSourcesTest::operationNames()
{
    QFETCH(QJsonObject, fields);
    QFETCH(int, status);
    // The name is taken out of the fields and set again by operation(), which also adds the real
    // root and its identity.
    QJsonObject object = operation(fields["operation"].toString(), m_plain, fields);
    const Result result = run(request(object));
    QCOMPARE(statusOf(result), status);
    if (status != 0)
        QCOMPARE(result.out, QByteArray());
}

void HolletSourcesTest::roots_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("status");
    const QByteArray base = m_dir.path();
    const QByteArray identity = expectedIdentity(m_plain);
    // symlink and mkfifo fail on a name that exists, and a failure ends the process, so these are
    // made only once in the shared folder.
    if (!exists(base + "/rootlink")) {
        makeSymlink("plain", base + "/rootlink");
        writeFile(base + "/rootfile", "x");
        makeFifo(base + "/rootfifo");
    }
    QByteArray changed = identity;
    // Turns a final '1' into '2' and anything else into '1'. The result always differs from the
    // true identity and still has the same form.
    changed[changed.size() - 1] = changed.back() == '1' ? '2' : '1';

    QTest::newRow("the root") << m_plain << identity << 0;
    QTest::newRow("the root with a slash") << m_plain + "/" << identity << 0;
    QTest::newRow("a link to it") << base + "/rootlink" << identity << 2;
    // A slash after a link makes the system follow it even when opened with O_NOFOLLOW, so this
    // form needs a row of its own beside the plain link.
    QTest::newRow("a link to it with slashes") << base + "/rootlink//" << identity << 2;
    // This row and the next send the object's true identity, so it is the type that gets them
    // refused.
    QTest::newRow("a file") << base + "/rootfile" << expectedIdentity(base + "/rootfile") << 2;
    QTest::newRow("a FIFO") << base + "/rootfifo" << expectedIdentity(base + "/rootfifo") << 2;
    // Cut off at the NUL, this path would name m_plain, whose identity is the one sent, so the
    // request would succeed if the NUL went unnoticed.
    QTest::newRow("NUL inside") << m_plain + QByteArray(1, '\0') + "/notes" << identity << 2;
    QTest::newRow("one digit changed") << m_plain << changed << 2;
    QTest::newRow("missing") << base + "/missing" << identity << 2;
    QTest::newRow("empty") << QByteArray() << identity << 2;
}

void HolletSourcesTest::roots()
{
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, identity);
    QFETCH(int, status);
    // Built by hand because operation() would fill in the true identity, and would end the process
    // on the root that is missing.
    const QJsonObject object{{"operation", "enumerate"},
                             {"root", QString::fromUtf8(root)},
                             {"rootIdentity", QString::fromUtf8(identity)}};
    // Opening a FIFO for reading can block until a writer appears; the limit turns such a wait
    // into a failure after 10 seconds.
    const Result result = run(request(object), timeLimit(10000));
    QVERIFY2(result.finished, "must never wait");
    QCOMPARE(statusOf(result), status);
    QCOMPARE(result.out.isEmpty(), status != 0);
}

// A caller that stopped reading gets a failed run, never a signal or a success.
void HolletSourcesTest::readerGone()
{
    Scratch dir;
    const QByteArray root = dir.path();
    writeFile(root + "/f", QByteArray(4 << 20, 'x'));
    const Result result =
        run(request(fileRequest("read", root, "f", expectedIdentity(root + "/f"))), readerClosed());
    QVERIFY(result.finished);
    // HelperRun starts the child with the default action for SIGPIPE, which would end it at its
    // first write. An ordinary exit therefore shows that the helper deals with the lost reader
    // itself.
    QVERIFY2(result.exited, "ended by a signal");
    QCOMPARE(result.status, 2);
}

void HolletSourcesTest::readIntoOtherOutputs_data()
{
    // The column holds the open flag itself, 0 or O_APPEND, and is combined with the other flags
    // below.
    QTest::addColumn<int>("appending");
    QTest::newRow("file") << 0;
    // A file opened for appending (">>") takes no pages handed over from another file.
    QTest::newRow("file opened for appending") << int(O_APPEND);
}

// Standard output that is not a pipe, as a shell redirection gives: every byte arrives.
void HolletSourcesTest::readIntoOtherOutputs()
{
    QFETCH(int, appending);
    Scratch dir;
    const QByteArray root = dir.path();
    QByteArray bytes;
    // Counting numbers up to just over 3 MiB make every stretch different, so a lost, repeated or
    // swapped block shows in the comparison.
    for (int i = 0; bytes.size() < (3 << 20); ++i)
        bytes += QByteArray::number(i) + ' ';
    writeFile(root + "/f", bytes);
    writeFile(root + "/out", "before ");
    const QByteArray input = request(fileRequest("read", root, "f", expectedIdentity(root + "/f")));

    const int output = ::open(root + "/out", O_WRONLY | O_CLOEXEC | appending);
    QVERIFY(output >= 0);
    // Without O_APPEND a new descriptor starts at offset 0 and the output would overwrite "before
    // "; the seek puts it at 7. With O_APPEND each write goes to the end anyway.
    if (!appending)
        QVERIFY(::lseek(output, 0, SEEK_END) > 0);
    int in[2];
    QVERIFY(::pipe2(in, O_CLOEXEC) == 0);
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    // Started by hand, since a HelperRun always gives the helper a pipe as its output.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        const QByteArray path = helperPath().toLocal8Bit();
        ::execl(path.constData(), path.constData(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(output);
    // The request is far smaller than a pipe's buffer, so one write takes it whole without waiting
    // for the helper to read. Closing the pipe afterwards marks its end.
    QCOMPARE(::write(in[1], input.constData(), size_t(input.size())), ssize_t(input.size()));
    ::close(in[1]);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    const QByteArray received = readWholeFile(root + "/out");
    // The 7 bytes are the "before " already in the file, which must still be in front.
    QCOMPARE(received.size(), bytes.size() + 7);
    QVERIFY(received == "before " + bytes);
}

void HolletSourcesTest::enumerateFixture()
{
    Scratch dir;
    const QByteArray root = dir.path();
    // Holds a quote, a backslash, a tab, a control character and characters of two and three UTF-8
    // bytes. The space after \x01 also ends that escape: the "c" of the next word is a hexadecimal
    // digit and would be read as part of it.
    const QByteArray awkward = "quote\" back\\slash\ttab\x01 caf\xc3\xa9 \xe6\x97\xa5.md";
    makeFolder(root + "/a");
    writeFile(root + "/a/b.md", "b");
    makeFolder(root + "/a/deep");
    makeFolder(root + "/a/deep/er");
    writeFile(root + "/a/deep/er/c.txt", "c");
    makeFolder(root + "/a/empty");
    writeFile(root + "/" + awkward, "awkward");
    writeFile(root + "/top.md", "top");
    makeHardLink(root + "/a/b.md", root + "/hard.md");
    // From here on nothing is expected in the listing: hidden files and folders with what they
    // hold, links of every sort, and FIFOs.
    writeFile(root + "/.hidden.md", "hidden");
    makeFolder(root + "/.hollet");
    writeFile(root + "/.hollet/owner.guard", "");
    makeFolder(root + "/.secret");
    writeFile(root + "/.secret/inner.md", "inner");
    makeSymlink("a/b.md", root + "/link-file");
    makeSymlink("a", root + "/link-folder");
    makeSymlink(m_plain, root + "/a/link-outside");
    makeSymlink("nowhere", root + "/dangling");
    makeFifo(root + "/pipe");
    makeFifo(root + "/a/deep/pipe");

    const Result result = run(request(operation("enumerate", root)));
    QCOMPARE(statusOf(result), 0);
    // Nine paths: the hard link is listed under its own name beside a/b.md, and the empty folder
    // is listed too.
    verifyListing(result.out, root,
                  {"a", "a/b.md", "a/deep", "a/deep/er", "a/deep/er/c.txt", "a/empty",
                   QString::fromUtf8(awkward), "top.md", "hard.md"});
    QVERIFY(
        result.out.contains("quote\\\" back\\\\slash\\ttab\\u0001 caf\xc3\xa9 \xe6\x97\xa5.md"));
    // The hard link is the same object under two names.
    QCOMPARE(expectedIdentity(root + "/hard.md"), expectedIdentity(root + "/a/b.md"));
}

// verifyListing accepts any order of the fields; this test pins down the exact order and spelling
// with one folder and one file in it.
void HolletSourcesTest::enumerateExactBytes()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/a");
    writeFile(root + "/a/b.md", "b");
    const Result result = run(request(operation("enumerate", root)));
    QCOMPARE(statusOf(result), 0);
    // Both entries lie on the same file system as the root, so one answer serves for both.
    const QByteArray volatileText = birthTimeKnown(root) ? "false" : "true";
    QCOMPARE(result.out,
             "[{\"relative\":\"a\",\"identity\":\"" + expectedIdentity(root + "/a") +
                 "\",\"folder\":true,\"fingerprint\":\"" + expectedFingerprint(root + "/a") +
                 "\",\"volatileIdentity\":" + volatileText +
                 "},{\"relative\":\"a\\/b.md\",\"identity\":\"" +
                 expectedIdentity(root + "/a/b.md") + "\",\"folder\":false,\"fingerprint\":\"" +
                 expectedFingerprint(root + "/a/b.md") + "\",\"volatileIdentity\":" + volatileText +
                 "}]");
}

void HolletSourcesTest::enumerateEmpty()
{
    Scratch dir;
    const Result result = run(request(operation("enumerate", dir.path())));
    QCOMPARE(statusOf(result), 0);
    // The root itself is not an entry, so an empty folder gives an empty array and not one
    // element.
    QCOMPARE(result.out, QByteArray("[]"));
}

// Names that are not UTF-8 are left out and counted under their folder on standard error; the
// listing on standard output keeps its form and holds everything else.
void HolletSourcesTest::enumerateNonUtf8_data()
{
    QTest::addColumn<QByteArrayList>("names"); // made below the root; "x/" makes a folder
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QByteArray>("report"); // standard error
    // These three are created for every row, so the listing always has something to hold beside
    // the bad names.
    const QStringList base{"sub", "sub/ok.md", "top.md"};
    QTest::newRow("a file") << QByteArrayList{"bad\xff.md"} << base
                            << QByteArray("{\"unreadable\":[{\"folder\":\"\",\"count\":1}]}\n");
    // The folder counts once, under the root, and is not entered: the two files in it add nothing
    // to the count.
    QTest::newRow("a folder and what it holds")
        << QByteArrayList{"caf\xe9/", "caf\xe9/inner.md", "caf\xe9/in\xfe.md"} << base
        << QByteArray("{\"unreadable\":[{\"folder\":\"\",\"count\":1}]}\n");
    QTest::newRow("overlong form and surrogate inside a folder")
        << QByteArrayList{"sub/bad\xc0\xaf.md", "sub/also\xed\xa0\x80.txt"} << base
        << QByteArray("{\"unreadable\":[{\"folder\":\"sub\",\"count\":2}]}\n");
    // The deeper folder is reported before the root, and the slash in its path is escaped as in
    // the listing.
    QTest::newRow("in two folders")
        << QByteArrayList{"bad\xff", "sub/deep/", "sub/deep/bad\xfe.md"}
        << QStringList{"sub", "sub/ok.md", "sub/deep", "top.md"}
        << QByteArray("{\"unreadable\":[{\"folder\":\"sub\\/deep\",\"count\":1},"
                      "{\"folder\":\"\",\"count\":1}]}\n");
    // In this row and the next three the report stays empty: hidden names and links are left out
    // anyway, so their spelling is not counted, and nothing behind them is visited.
    QTest::newRow("a hidden name") << QByteArrayList{".bad\xff"} << base << QByteArray();
    QTest::newRow("inside a hidden folder")
        << QByteArrayList{".hidden/", ".hidden/bad\xff"} << base << QByteArray();
    QTest::newRow("a link") << QByteArrayList{"link\xff@"} << base << QByteArray();
    QTest::newRow("inside a linked folder") << QByteArrayList{"link@"} << base << QByteArray();
}

void HolletSourcesTest::enumerateNonUtf8()
{
    QFETCH(QByteArrayList, names);
    QFETCH(QStringList, listed);
    QFETCH(QByteArray, report);
    Scratch dir;
    Scratch outside;
    const QByteArray root = dir.path();
    makeFolder(root + "/sub");
    writeFile(root + "/sub/ok.md", "");
    writeFile(root + "/top.md", "");
    // Would turn up in the report if the helper followed one of the links made below.
    writeFile(outside.path() + "/bad\xff.md", "");
    // The last character picks the kind and is cut off: '/' makes a folder, '@' a link to the
    // outside folder, anything else a file. Names are made in order, so a folder has to come
    // before what it holds.
    for (const QByteArray &name : names) {
        if (name.endsWith('/'))
            makeFolder(root + '/' + name.chopped(1));
        else if (name.endsWith('@'))
            makeSymlink(outside.path(), root + '/' + name.chopped(1));
        else
            writeFile(root + '/' + name, "");
    }
    const Result result = run(request(operation("enumerate", root)));
    QCOMPARE(statusOf(result), 0);
    verifyListing(result.out, root, QSet<QString>(listed.begin(), listed.end()));
    // The whole of standard error is compared, so an empty report also means that nothing else was
    // printed there.
    QCOMPARE(result.err, report);
}

// The limit lies between the rows: 128 nested folders are listed, one more ends the run with 3.
void HolletSourcesTest::enumerateDepth_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("status");
    QTest::newRow("128 levels") << 128 << 0;
    QTest::newRow("129 levels") << 129 << 3;
}

void HolletSourcesTest::enumerateDepth()
{
    QFETCH(int, depth);
    QFETCH(int, status);
    Scratch dir;
    const QByteArray root = dir.path();
    makeChain(root, "d", depth);
    const Result result = run(request(operation("enumerate", root)));
    QCOMPARE(statusOf(result), status);
    // Each folder in the chain is one entry, so the number of entries equals the depth. A run over
    // the limit prints nothing, not even a partial listing.
    if (status == 0)
        QCOMPARE(QJsonDocument::fromJson(result.out).array().size(), depth);
    else
        QCOMPARE(result.out, QByteArray());
}

// The limit is 10,000, counting listed entries and unreadable names together: 9,999 and 1 pass,
// 9,999 and 2 make 10,001 and fail. Hidden entries, links and FIFOs do not count.
void HolletSourcesTest::enumerateCount_data()
{
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("extras"); // hidden entries, links and FIFOs beside them
    QTest::addColumn<int>("unreadable"); // names that are not UTF-8, left out but counted
    QTest::addColumn<int>("status");
    QTest::newRow("10,000") << 10000 << false << 0 << 0;
    QTest::newRow("10,000 and unlisted extras") << 10000 << true << 0 << 0;
    QTest::newRow("10,001") << 10001 << false << 0 << 3;
    QTest::newRow("9,999 and one unreadable") << 9999 << false << 1 << 0;
    QTest::newRow("9,999 and two unreadable") << 9999 << false << 2 << 3;
}

void HolletSourcesTest::enumerateCount()
{
    QFETCH(int, listed);
    QFETCH(bool, extras);
    QFETCH(int, unreadable);
    QFETCH(int, status);
    Scratch dir;
    const QByteArray root = dir.path();
    // 100 folders of 99 files make 10,000 entries; the rest are files at the top.
    for (int folder = 0; folder < 100; ++folder) {
        const QByteArray path = root + "/f" + QByteArray::number(folder);
        makeFolder(path);
        for (int file = 0; file < 99; ++file) {
            // Shortens the last folder when fewer than 10,000 are wanted. For 9,999 it stops at
            // file 98, so 100 folders, 99 times 99 files and 98 files make 9,999. For 10,000 or
            // more the bound is 99 and nothing is cut. This reaches down to 9,901 at the lowest.
            if (folder == 99 && file >= 99 - (10000 - qMin(listed, 10000)))
                break;
            writeFile(path + "/" + QByteArray::number(file) + ".md", "");
        }
    }
    for (int name = 0; name < unreadable; ++name)
        writeFile(root + "/u" + QByteArray::number(name) + "\xff", "");
    // Runs only above 10,000: for 10,001 it adds the single file x10000.
    for (int extra = 10000; extra < listed; ++extra)
        writeFile(root + "/x" + QByteArray::number(extra), "");
    if (extras) {
        writeFile(root + "/.hidden", "");
        makeFolder(root + "/.hollet");
        writeFile(root + "/.hollet/owner.guard", "");
        makeSymlink("f0", root + "/link");
        makeFifo(root + "/pipe");
    }
    const Result result = run(request(operation("enumerate", root)));
    QCOMPARE(statusOf(result), status);
    if (status == 0)
        QCOMPARE(QJsonDocument::fromJson(result.out).array().size(), listed);
    else
        QCOMPARE(result.out, QByteArray());
}

// Each row is sent with the identity of notes/a.md, and only the plain spelling in the first row
// is accepted. Doubled slashes and dot pieces are refused even where an ordinary lookup would
// reach the same file.
void HolletSourcesTest::pathRules_data()
{
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<int>("status");
    QTest::newRow("notes/a.md") << QByteArray("notes/a.md") << 0;
    QTest::newRow("notes//a.md") << QByteArray("notes//a.md") << 2;
    QTest::newRow("/notes/a.md") << QByteArray("/notes/a.md") << 2;
    QTest::newRow("notes/a.md/") << QByteArray("notes/a.md/") << 2;
    QTest::newRow("./notes/a.md") << QByteArray("./notes/a.md") << 2;
    QTest::newRow("notes/./a.md") << QByteArray("notes/./a.md") << 2;
    QTest::newRow("notes/../notes/a.md") << QByteArray("notes/../notes/a.md") << 2;
    QTest::newRow("empty") << QByteArray("") << 2;
    // The length is given because the literal would otherwise end at the NUL: 10 characters, the
    // NUL and the x make 12.
    QTest::newRow("NUL") << QByteArray("notes/a.md\0x", 12) << 2;
    QTest::newRow("a folder") << QByteArray("notes") << 2;
    QTest::newRow("a folder below") << QByteArray("notes/sub") << 2;
    // This path and the linked file in the next row lead to the very file whose identity is sent,
    // so it is the link that gets them refused, not a mismatch.
    QTest::newRow("through a linked folder") << QByteArray("linkdir/a.md") << 2;
    QTest::newRow("a linked file") << QByteArray("linkfile") << 2;
    QTest::newRow("a FIFO") << QByteArray("notes/pipe") << 2;
    QTest::newRow("missing") << QByteArray("notes/b.md") << 2;
    QTest::newRow("through a file") << QByteArray("notes/a.md/x") << 2;
}

void HolletSourcesTest::pathRules()
{
    QFETCH(QByteArray, relative);
    QFETCH(int, status);
    // The same rules hold for all three operations on a file. The time limit catches an operation
    // that would wait on the FIFO.
    for (const QString op : {"info", "digest", "read"}) {
        const Result result =
            run(request(fileRequest(op, m_plain, relative, m_noteIdentity)), timeLimit(10000));
        QVERIFY2(result.finished, qPrintable(op));
        QCOMPARE(statusOf(result), status);
        QCOMPARE(result.out.isEmpty(), status != 0);
    }
}

// 129 pieces are 128 folders and the file, which matches the 128 levels that enumerating reaches.
// One more is refused with 2, not with the 3 used for other limits.
void HolletSourcesTest::pathPieces_data()
{
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("status");
    QTest::newRow("129 pieces") << 129 << 0;
    QTest::newRow("130 pieces") << 130 << 2;
}

// Both files exist; only the rule on the number of pieces tells them apart.
void HolletSourcesTest::pathPieces()
{
    QFETCH(int, pieces);
    QFETCH(int, status);
    Scratch dir;
    const QByteArray root = dir.path();
    // One piece is the file, the others are folders: for 3 pieces the path is d/d/f.md.
    const QByteArray deepest = makeChain(root, "d", pieces - 1);
    writeFile(deepest + "/f.md", "deep");
    const QByteArray relative = QByteArray("d/").repeated(pieces - 1) + "f.md";
    const Result result =
        run(request(fileRequest("read", root, relative, expectedIdentity(deepest + "/f.md"))));
    QCOMPARE(statusOf(result), status);
    QCOMPARE(result.out, status == 0 ? QByteArray("deep") : QByteArray());
}

// 52,428,800 bytes are 50 times 1,048,576. One byte more makes both info and read end with 3.
void HolletSourcesTest::sizeLimits_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("infoStatus");
    QTest::addColumn<int>("readStatus");
    QTest::newRow("52,428,800") << qint64(52428800) << 0 << 0;
    QTest::newRow("52,428,801") << qint64(52428801) << 3 << 3;
    QTest::newRow("60,000,000 sparse") << qint64(60000000) << 3 << 3;
}

void HolletSourcesTest::sizeLimits()
{
    QFETCH(qint64, size);
    QFETCH(int, infoStatus);
    QFETCH(int, readStatus);
    Scratch dir;
    const QByteArray root = dir.path();
    const QByteArray path = root + "/big";
    makeSparseFile(path, size);
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    // Marks both ends of the otherwise empty file. END starts 3 bytes before the end, so the size
    // does not change.
    QVERIFY(::pwrite(fd, "START", 5, 0) == 5 && ::pwrite(fd, "END", 3, size - 3) == 3);
    ::close(fd);
    const QByteArray identity = expectedIdentity(path);

    const Result info = run(request(fileRequest("info", root, "big", identity)));
    QCOMPARE(statusOf(info), infoStatus);
    if (infoStatus == 0)
        QCOMPARE(info.out, "{\"size\":" + QByteArray::number(size) + ",\"fingerprint\":\"" +
                               expectedFingerprint(path) + "\"}");
    else
        QCOMPARE(info.out, QByteArray());

    const Result read = run(request(fileRequest("read", root, "big", identity)));
    QCOMPARE(statusOf(read), readStatus);
    if (readStatus == 0) {
        QCOMPARE(read.out.size(), size);
        // The size and the two marks show that the read went from the first byte to the last.
        QVERIFY(read.out.startsWith("START") && read.out.endsWith("END"));
    } else {
        QCOMPARE(read.out, QByteArray());
    }

    const Result digest = run(request(fileRequest("digest", root, "big", identity)));
    // No column for this one: digest must succeed for all three sizes, including those that info
    // and read refuse.
    QCOMPARE(statusOf(digest), 0);
    QCOMPARE(digest.out, sha256sum(path));
}

void HolletSourcesTest::wrongIdentityOnHugeFile_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("info") << "info";
    QTest::newRow("read") << "read";
    QTest::newRow("digest") << "digest";
}

// The identity is compared before the size: a stranger learns nothing about the file.
void HolletSourcesTest::wrongIdentityOnHugeFile()
{
    QFETCH(QString, op);
    Scratch dir;
    const QByteArray root = dir.path();
    // Over the size limit on purpose: with the right identity info and read would end with 3, so
    // the 2 expected below shows which check came first.
    makeSparseFile(root + "/huge", 60000000);
    QByteArray identity = expectedIdentity(root + "/huge");
    identity.chop(1);
    // Replaces the last digit by 7, or by 8 if it was a 7 already, so the identity is well formed
    // but never the true one.
    identity += expectedIdentity(root + "/huge").endsWith('7') ? '8' : '7';
    const Result result = run(request(fileRequest(op, root, "huge", identity)));
    QCOMPARE(statusOf(result), 2);
    QCOMPARE(result.out, QByteArray());
}

void HolletSourcesTest::contents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("digest"); // empty: compare with sha256sum
    QByteArray chunks;
    // At least 197,842 bytes, three chunks of 65,536 and a partial one. The product is unsigned
    // and wraps at 32 bits, and the byte added after each number runs through all 256 values, zero
    // included.
    for (int i = 0; chunks.size() < 3 * 65536 + 1234; ++i)
        chunks += QByteArray::number(i * 2654435761u) + char(i & 0xff);
    QTest::newRow("empty") << QByteArray() << emptyDigest;
    QTest::newRow("abc") << QByteArray("abc") << abcDigest;
    QTest::newRow("exactly one chunk") << QByteArray(65536, '\0') << QByteArray();
    QTest::newRow("several chunks, binary") << chunks << QByteArray();
}

void HolletSourcesTest::contents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, digest);
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/n");
    writeFile(root + "/n/f", bytes);
    const QByteArray identity = expectedIdentity(root + "/n/f");
    // An empty column means that the expected digest comes from the sha256sum tool, run on the
    // same file.
    if (digest.isEmpty())
        digest = sha256sum(root + "/n/f");

    const Result hashed = run(request(fileRequest("digest", root, "n/f", identity)));
    QCOMPARE(statusOf(hashed), 0);
    QCOMPARE(hashed.out, digest); // 64 characters, no line break
    const Result read = run(request(fileRequest("read", root, "n/f", identity)));
    QCOMPARE(statusOf(read), 0);
    QCOMPARE(read.out, bytes);
    const Result info = run(request(fileRequest("info", root, "n/f", identity)));
    QCOMPARE(statusOf(info), 0);
    QCOMPARE(info.out, "{\"size\":" + QByteArray::number(bytes.size()) + ",\"fingerprint\":\"" +
                           expectedFingerprint(root + "/n/f") + "\"}");
}

// Takes one lock through its life: claimed, refused to others, kept through releases that do not
// match, released, and claimed anew. The order matters, as each step relies on the state left by
// the one before.
void HolletSourcesTest::lockSequence()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const QByteArray lock = root + "/.hollet/owner.lock";
    const qint64 me = ::getpid(); // alive for the whole test

    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, me, "n/1")))), 0);
    struct stat status;
    QVERIFY(::stat(lock.constData(), &status) == 0);
    // Compares all permission bits, so neither group nor others may have gained access; the same
    // holds for the guard file below.
    QCOMPARE(status.st_mode & 07777, 0600u);
    QVERIFY(::stat((root + "/.hollet/owner.guard").constData(), &status) == 0);
    QCOMPARE(status.st_mode & 07777, 0600u);
    const QByteArray content = readWholeFile(lock);
    // Both orders of the two keys are accepted, but the slash in the nonce must be escaped and
    // there may be no spaces.
    QVERIFY(content == "{\"nonce\":\"n\\/1\",\"pid\":" + QByteArray::number(me) + "}" ||
            content == "{\"pid\":" + QByteArray::number(me) + ",\"nonce\":\"n\\/1\"}");

    // Even the owner, with the same pid and nonce, cannot claim a second time.
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, me, "n/1")))), 4);
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, 1, "other")))), 4);
    // One release has the wrong nonce, the next the wrong pid. Both end with 0 yet change nothing:
    // the lock goes only when both values match.
    QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, me, "n/2")))), 0);
    QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, 1, "n/1")))), 0);
    QCOMPARE(readWholeFile(lock), content);
    QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, me, "n/1")))), 0);
    QVERIFY(!exists(lock));
    // Only the lock file is removed; the guard file stays for the operations that follow.
    QVERIFY(exists(root + "/.hollet/owner.guard"));
    QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, me, "n/1")))), 0);
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, me, "again")))), 0);
}

void HolletSourcesTest::staleLockOfEndedProcess()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const QByteArray lock = root + "/.hollet/owner.lock";
    // Makes sure that no process has this id, since the test rests on the owner being gone.
    QVERIFY(::kill(2147483647, 0) != 0 && errno == ESRCH);
    // The file is brand new, so its age cannot be why the claim succeeds: a usable pid without a
    // process makes the lock stale at once.
    writeFile(lock, R"({"pid":2147483647,"nonce":"gone"})");
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, ::getpid(), "mine")))), 0);
    const QJsonObject now = QJsonDocument::fromJson(readWholeFile(lock)).object();
    QCOMPARE(now["pid"].toInteger(), qint64(::getpid()));
    QCOMPARE(now["nonce"].toString(), "mine");
}

// None of these contents names a process that could be looked up, so the age of the file has to
// decide.
void HolletSourcesTest::lockWithoutUsablePid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("pid true") << QByteArray(R"({"pid":true,"nonce":"x"})");
    QTest::newRow("pid 42.5") << QByteArray(R"({"pid":42.5,"nonce":"x"})");
    QTest::newRow("pid text") << QByteArray(R"({"pid":"42","nonce":"x"})");
    QTest::newRow("pid 0") << QByteArray(R"({"pid":0})");
    QTest::newRow("pid negative") << QByteArray(R"({"pid":-5})");
    QTest::newRow("pid too large") << QByteArray(R"({"pid":2147483648})");
    QTest::newRow("no pid") << QByteArray(R"({"nonce":"x"})");
    QTest::newRow("array") << QByteArray("[1]");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\xff\xfe not json");
}

// Busy while younger than 5 s (or dated in the future), stale afterwards.
void HolletSourcesTest::lockWithoutUsablePid()
{
    QFETCH(QByteArray, content);
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const QByteArray lock = root + "/.hollet/owner.lock";
    writeFile(lock, content);
    const QByteArray claim = request(lockRequest("claimLock", root, ::getpid(), "mine"));

    QCOMPARE(statusOf(run(claim)), 4);
    // Just under the five seconds: only a run that ended while the lock was still that young
    // tells anything, so a run slowed past the margin (a loaded machine) is made again, over
    // the lock as it was (a slow run may have found it stale and claimed it).
    for (int attempt = 0;; ++attempt) {
        // Rewriting sets the modification time to now, so it has to come before setModified.
        writeFile(lock, content);
        setModified(lock, -4.5);
        QElapsedTimer elapsed;
        elapsed.start();
        const int status = statusOf(run(claim));
        // 4.5 seconds and a run of less than 400 ms stay below 4.9, so the lock was still young
        // when the helper looked at it.
        if (elapsed.elapsed() < 400) {
            QCOMPARE(status, 4);
            break;
        }
        // Gives up after 51 slow runs and skips the rest of the row, as a busy machine says
        // nothing about the helper.
        if (attempt == 50)
            QSKIP("every run took longer than the margin below five seconds");
    }
    setModified(lock, 3600);
    QCOMPARE(statusOf(run(claim)), 4);
    // The refused claims must have left the lock byte for byte as it was.
    QCOMPARE(readWholeFile(lock), content);
    // Half a second past the limit, so the claim replaces the lock with its own.
    setModified(lock, -5.5);
    QCOMPARE(statusOf(run(claim)), 0);
    QCOMPARE(QJsonDocument::fromJson(readWholeFile(lock)).object()["nonce"].toString(), "mine");
}

// The column is a keyword that lockRefusals turns into a fixture: "lock ..." and "guard ..." put
// the wrong kind of object at that name inside a real .hollet folder, the others spoil the folder
// itself.
void HolletSourcesTest::lockRefusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("no .hollet") << "none";
    QTest::newRow(".hollet is a file") << "file";
    QTest::newRow(".hollet is a link to a folder") << "folder link";
    QTest::newRow("owner.lock is a link") << "lock link";
    QTest::newRow("owner.lock is a folder") << "lock folder";
    QTest::newRow("owner.lock is a FIFO") << "lock fifo";
    QTest::newRow("owner.guard is a link") << "guard link";
    QTest::newRow("owner.guard is a dangling link") << "guard dangling";
    QTest::newRow("owner.guard is a FIFO") << "guard fifo";
    QTest::newRow("owner.guard is a folder") << "guard folder";
}

// Every refusal is 2, waits for nothing, and removes or creates nothing.
void HolletSourcesTest::lockRefusals()
{
    QFETCH(QString, setup);
    Scratch dir;
    Scratch elsewhere;
    const QByteArray root = dir.path();
    const QByteArray other = elsewhere.path();
    const QByteArray folder = root + "/.hollet";
    // Baited content: the pid belongs to no process, so a claim through a link would find a stale
    // lock and replace it, and the pid and nonce match the release sent below, which would delete
    // it.
    writeFile(other + "/target", "{\"pid\":2147483647,\"nonce\":\"n\"}");
    if (setup == "file")
        writeFile(folder, "");
    else if (setup == "folder link")
        makeSymlink(other, folder);
    else if (setup != "none")
        makeFolder(folder);
    if (setup.startsWith("lock"))
        writeFile(folder + "/owner.guard", ""); // would be created otherwise, and may be
    if (setup == "lock link")
        makeSymlink(other + "/target", folder + "/owner.lock");
    if (setup == "lock folder")
        makeFolder(folder + "/owner.lock");
    if (setup == "lock fifo")
        makeFifo(folder + "/owner.lock");
    if (setup == "guard link")
        makeSymlink(other + "/target", folder + "/owner.guard");
    // Creating the guard through this link would make the file "created" in the other folder,
    // which the listing below would show.
    if (setup == "guard dangling")
        makeSymlink(other + "/created", folder + "/owner.guard");
    if (setup == "guard fifo")
        makeFifo(folder + "/owner.guard");
    if (setup == "guard folder")
        makeFolder(folder + "/owner.guard");

    // Names in the root, in .hollet and in the other folder, so a file made or removed in any of
    // them shows. QDir::System is needed for FIFOs and dangling links, which would be left out
    // otherwise.
    auto listing = [&] {
        QStringList names =
            QDir(QString::fromUtf8(root))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Skipped where .hollet is not a real folder; for the link its content is that of the
        // other folder, listed below anyway.
        if (setup != "file" && setup != "folder link" && setup != "none")
            names += QDir(QString::fromUtf8(folder))
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                    QDir::NoDotAndDotDot);
        names +=
            QDir(QString::fromUtf8(other))
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        return names;
    };
    const QStringList before = listing();
    const QByteArray targetBefore = readWholeFile(other + "/target");
    for (const QString op : {"claimLock", "releaseLock"}) {
        // With a FIFO in place of the lock or guard, a careless open could wait for good; the
        // limit turns that into a failure.
        const Result result =
            run(request(lockRequest(op, root, 2147483647, "n")), timeLimit(10000));
        QVERIFY2(result.finished, qPrintable(op));
        QCOMPARE(statusOf(result), 2);
    }
    QCOMPARE(listing(), before);
    QCOMPARE(readWholeFile(other + "/target"), targetBefore);
}

// A lock file that cannot be created is a failure of the folder, not another owner.
void HolletSourcesTest::readOnlyLockFolder()
{
    Scratch dir;
    const QByteArray root = dir.path();
    const QByteArray folder = root + "/.hollet";
    makeFolder(folder);
    // Made in advance because the helper could not create it once the folder is read-only, and the
    // refusal would then concern the guard and not the lock.
    writeFile(folder + "/owner.guard", "");
    QVERIFY(::chmod((folder + "/owner.guard").constData(), 0600) == 0);
    RunOptions options;
    // Permission bits do not hold root back, so as root the read-only folder would have no effect.
    if (::geteuid() == 0) {
        // Root writes anywhere: run the helper as an ordinary user instead.
        const struct passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        options.asUser = nobody->pw_uid;
        // mkdtemp creates the folder for its owner alone, so the other user needs access before
        // the helper can reach anything inside.
        QVERIFY(::chmod(root.constData(), 0755) == 0);
        QVERIFY(::chown(folder.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(::chown((folder + "/owner.guard").constData(), nobody->pw_uid, nobody->pw_gid) ==
                0);
        // Goes from the test folder up through its parents, for example /tmp/x and then /tmp,
        // stopping before the root folder. Each needs the search permission for others, or the
        // other user could not get there and the test would prove nothing.
        for (QByteArray up = root; up.size() > 1; up = up.left(up.lastIndexOf('/'))) {
            struct stat status;
            QVERIFY(::stat(up.constData(), &status) == 0);
            if (!(status.st_mode & S_IXOTH))
                QSKIP("the test folder cannot be reached by an ordinary user");
        }
    }
    // Without write permission on the folder no entry can be added to it or removed from it,
    // though the guard file itself can still be opened.
    QVERIFY(::chmod(folder.constData(), 0555) == 0);
    const qint64 pid = ::getpid();
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, pid, "n")), options)), 2);
    QVERIFY(!exists(folder + "/owner.lock"));
    // There is no lock to remove, so a release succeeds even in a read-only folder.
    QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, pid, "n")), options)), 0);
    ::chmod(folder.constData(), 0755);
}

void HolletSourcesTest::claimWhileGuardHeld()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const int guard =
        ::open((root + "/.hollet/owner.guard").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock belongs to this open descriptor, so the helper's own opening of the file conflicts
    // with it. Close-on-exec matters here: a helper that inherited the descriptor would share the
    // lock.
    QVERIFY(guard >= 0 && ::flock(guard, LOCK_EX) == 0);
    const Result result =
        run(request(lockRequest("claimLock", root, ::getpid(), "n")), timeLimit(5000));
    ::close(guard);
    QVERIFY2(result.finished, "a claim never waits");
    // No owner.lock exists, so the 4 comes from the guard alone: while another holds it, the
    // folder counts as busy.
    QCOMPARE(statusOf(result), 4);
    QVERIFY(!exists(root + "/.hollet/owner.lock"));
}

void HolletSourcesTest::releaseWaitsForGuard()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const qint64 pid = ::getpid();
    QCOMPARE(statusOf(run(request(lockRequest("claimLock", root, pid, "n")))), 0);
    // Opened without O_CREAT, since the claim above has already made the file.
    const int guard = ::open((root + "/.hollet/owner.guard").constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(guard >= 0 && ::flock(guard, LOCK_EX) == 0);

    HelperRun release(request(lockRequest("releaseLock", root, pid, "n")));
    // The wait also sends the request, so the helper has half a second in which to act on it and
    // must still be running at the end.
    QVERIFY2(!release.wait(500), "the release must wait for the guard");
    QVERIFY(exists(root + "/.hollet/owner.lock"));
    ::close(guard);
    // Closing the descriptor gave up the guard, so the release can now go through and end by
    // itself.
    const Result result = release.result();
    QCOMPARE(statusOf(result), 0);
    QVERIFY(!exists(root + "/.hollet/owner.lock"));
}

// Two live claimants at the same moment: exactly one owns the folder.
void HolletSourcesTest::concurrentClaims()
{
    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/.hollet");
    const qint64 pid = ::getpid();
    for (int round = 0; round < 20; ++round) {
        HelperRun first(request(lockRequest("claimLock", root, pid, "first")));
        HelperRun second(request(lockRequest("claimLock", root, pid, "second")));
        const int a = statusOf(first.result());
        const int b = statusOf(second.result());
        // One claim must succeed and the other must find the folder busy; two successes, two
        // refusals or any other status fail.
        QVERIFY2((a == 0 && b == 4) || (a == 4 && b == 0),
                 qPrintable(QString("%1 and %2").arg(a).arg(b)));
        const QString winner = a == 0 ? "first" : "second";
        // The lock on disk must carry the nonce of the claim that reported success, not that of
        // the refused one.
        QCOMPARE(QJsonDocument::fromJson(readWholeFile(root + "/.hollet/owner.lock"))
                     .object()["nonce"]
                     .toString(),
                 winner);
        // Removes the lock, without which both claims of the next round would end with 4.
        QCOMPARE(statusOf(run(request(lockRequest("releaseLock", root, pid, winner)))), 0);
    }
}

// Supplies a main function without a graphical application. The include after it is needed because
// a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(HolletSourcesTest)
#include "tst_holletsources.moc"
