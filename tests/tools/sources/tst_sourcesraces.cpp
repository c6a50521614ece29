// Attacks while the helper runs: another process keeps swapping a folder for a link that leads
// outside the root, a file for another file or a FIFO, the root for another folder, or keeps
// writing to the file being read. Every answer must be either correct or a failure (status 2,
// no output); it must never describe or contain anything from outside, and never hang.

#include "sourcesfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <unistd.h>


using namespace SourcesFixture;

namespace {

constexpr int runs = 250;

// Keeps exchanging the two names; both always exist, each is one of the two objects. A pause
// between exchanges lets some runs finish undisturbed, so that both outcomes occur.
std::function<void()> exchanging(const QByteArray &a, const QByteArray &b, int pauseUs = 0)
{
    const char *first = a.constData();
    const char *second = b.constData();
    return [first, second, pauseUs] {
        ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
        if (pauseUs)
            ::usleep(pauseUs);
    };
}

QJsonObject fileRequest(const QString &op, const QByteArray &root, const QByteArray &relative,
                        const QByteArray &identity)
{
    return operation(
        op, root,
        {{"relative", QString::fromUtf8(relative)}, {"identity", QString::fromUtf8(identity)}});
}

// The results of `count` runs of one request, eight at a time. The runs are independent of each
// other, and on a busy machine most of a run's time is spent waiting for a processor.
QList<Result> runMany(const QByteArray &request, int count)
{
    return SourcesFixture::runMany(request, count, 8, 10000);
}

// Identity of every listed path, as a map from path to identity.
QMap<QString, QString> listing(const QByteArray &out)
{
    QMap<QString, QString> entries;
    for (const QJsonValue &value : QJsonDocument::fromJson(out).array())
        entries.insert(value["relative"].toString(), value["identity"].toString());
    return entries;
}

} // namespace

class SourcesRacesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ::signal(SIGPIPE, SIG_IGN); }
    void enumerateWhileFolderSwapped_data();
    void enumerateWhileFolderSwapped();
    void readWhileFolderSwapped_data();
    void readWhileFolderSwapped();
    void enumerateWhileRootSwapped();
    void fileSwapped_data();
    void fileSwapped();
    void fileChanging_data();
    void fileChanging();
};

void SourcesRacesTest::enumerateWhileFolderSwapped_data()
{
    QTest::addColumn<QByteArray>("parent"); // where the swapped folder lives, below the root
    QTest::newRow("at the top") << QByteArray();
    QTest::newRow("two levels down") << QByteArray("x/y/");
}

void SourcesRacesTest::enumerateWhileFolderSwapped()
{
    QFETCH(QByteArray, parent);
    Scratch dir;
    Scratch outside;
    const QByteArray root = dir.path();
    if (!parent.isEmpty()) {
        makeFolder(root + "/x");
        makeFolder(root + "/x/y");
    }
    const QByteArray folder = root + '/' + parent + "d";
    makeFolder(folder);
    writeFile(folder + "/inside.md", "inside");
    makeFolder(folder + "/sub");
    writeFile(folder + "/sub/inner.md", "inner");
    writeFile(root + "/keep.md", "keep");
    writeFile(outside.path() + "/SECRET.md", "secret");
    makeSymlink(outside.path(), root + '/' + parent + ".swap");

    // Both correct answers, computed before the attack starts.
    QMap<QString, QString> without;
    for (const QByteArray &path : {QByteArray("keep.md"), QByteArray("x"), QByteArray("x/y")}) {
        if (exists(root + '/' + path))
            without.insert(QString::fromUtf8(path), expectedIdentity(root + '/' + path));
    }
    QMap<QString, QString> with = without;
    for (const QByteArray &path : {QByteArray("d"), QByteArray("d/inside.md"), QByteArray("d/sub"),
                                   QByteArray("d/sub/inner.md")})
        with.insert(QString::fromUtf8(parent + path), expectedIdentity(root + '/' + parent + path));
    const QByteArray request = SourcesFixture::request(operation("enumerate", root));

    const QByteArray a = folder;
    const QByteArray b = root + '/' + parent + ".swap";
    {
        Loop attacker(exchanging(a, b));
        for (const Result &result : runMany(request, runs)) {
            QVERIFY(result.finished && result.exited);
            QVERIFY2(!result.out.contains("SECRET"), result.out.constData());
            if (result.status == 2) {
                QCOMPARE(result.out, QByteArray());
                continue;
            }
            QCOMPARE(result.status, 0);
            const QMap<QString, QString> got = listing(result.out);
            QVERIFY2(got == with || got == without, result.out.constData());
        }
    }
}

void SourcesRacesTest::readWhileFolderSwapped_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("read") << "read";
    QTest::newRow("digest") << "digest";
    QTest::newRow("info") << "info";
}

// The outside file has the same name and content length; the identity and the per-component
// opening must keep it out.
void SourcesRacesTest::readWhileFolderSwapped()
{
    QFETCH(QString, op);
    Scratch dir;
    Scratch outside;
    const QByteArray root = dir.path();
    makeFolder(root + "/x");
    makeFolder(root + "/x/d");
    writeFile(root + "/x/d/f.md", "inside");
    writeFile(outside.path() + "/f.md", "SECRET");
    makeSymlink(outside.path(), root + "/x/.swap");
    const QByteArray identity = expectedIdentity(root + "/x/d/f.md");
    const QByteArray request = SourcesFixture::request(fileRequest(op, root, "x/d/f.md", identity));
    const Result clean = run(request);
    QCOMPARE(clean.status, 0);

    Loop attacker(exchanging(root + "/x/d", root + "/x/.swap"));
    for (const Result &result : runMany(request, runs)) {
        QVERIFY(result.finished && result.exited);
        if (result.status == 2) {
            QCOMPARE(result.out, QByteArray());
            continue;
        }
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, clean.out);
    }
}

// verifyRoot: a listing is only returned when the root path still leads to the folder read.
void SourcesRacesTest::enumerateWhileRootSwapped()
{
    Scratch dir;
    const QByteArray base = dir.path();
    const QByteArray root = base + "/root";
    const QByteArray other = base + "/other";
    makeFolder(root);
    makeFolder(other);
    for (int i = 0; i < 50; ++i)
        writeFile(root + "/r" + QByteArray::number(i), "");
    writeFile(other + "/OTHER", "");
    const QByteArray request = SourcesFixture::request(operation("enumerate", root));
    const Result clean = run(request);
    QCOMPARE(clean.status, 0);
    const QMap<QString, QString> expected = listing(clean.out);

    Loop attacker(exchanging(root, other));
    for (const Result &result : runMany(request, runs)) {
        QVERIFY(result.finished && result.exited);
        if (result.status == 2) {
            QCOMPARE(result.out, QByteArray());
            continue;
        }
        QCOMPARE(result.status, 0);
        QCOMPARE(listing(result.out), expected);
    }
}

void SourcesRacesTest::fileSwapped_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("fifo"); // swapped with a FIFO rather than another file
    for (const QString op : {"read", "digest", "info"}) {
        QTest::addRow("%s, other file", qPrintable(op)) << op << false;
        QTest::addRow("%s, FIFO", qPrintable(op)) << op << true;
    }
}

void SourcesRacesTest::fileSwapped()
{
    QFETCH(QString, op);
    QFETCH(bool, fifo);
    Scratch dir;
    const QByteArray root = dir.path();
    writeFile(root + "/f.md", QByteArray(256 * 1024, 'A'));
    if (fifo)
        makeFifo(root + "/.other");
    else
        writeFile(root + "/.other", QByteArray(256 * 1024, 'B'));
    const QByteArray identity = expectedIdentity(root + "/f.md");
    const QByteArray request = SourcesFixture::request(fileRequest(op, root, "f.md", identity));
    const Result clean = run(request);
    QCOMPARE(clean.status, 0);

    // An exchange changes the file's status-change time, so a run that overlaps one fails;
    // the FIFO is swapped without pause, to hit the moment between status call and open.
    Loop attacker(exchanging(root + "/f.md", root + "/.other", fifo ? 0 : 1500));
    for (const Result &result : runMany(request, runs)) {
        QVERIFY2(result.finished, "must never hang");
        QVERIFY(result.exited);
        if (result.status == 2) {
            QCOMPARE(result.out, QByteArray());
            continue;
        }
        QCOMPARE(result.status, 0);
        if (op == "info") {
            // The times move with every exchange; the object and its size may not.
            const QJsonObject info = QJsonDocument::fromJson(result.out).object();
            QCOMPARE(info["size"].toInteger(), 256 * 1024);
            QVERIFY(info["fingerprint"].toString().toUtf8().startsWith(identity + ":262144:"));
        } else {
            QCOMPARE(result.out, clean.out);
        }
    }
}

void SourcesRacesTest::fileChanging_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("append"); // else overwritten in place, size unchanged
    QTest::newRow("read, appended") << "read" << true;
    QTest::newRow("digest, appended") << "digest" << true;
    QTest::newRow("read, overwritten") << "read" << false;
    QTest::newRow("digest, overwritten") << "digest" << false;
}

// A file that keeps changing while it is read never yields an answer. On a loaded machine the
// writer can be kept off the processor for a whole read, and then an answer is right; so runs go
// on until five were refused, and every answer is either a refusal or a finished read.
void SourcesRacesTest::fileChanging()
{
    QFETCH(QString, op);
    QFETCH(bool, append);
    Scratch dir;
    const QByteArray root = dir.path();
    const QByteArray path = root + "/f.bin";
    writeFile(path, QByteArray(32 << 20, 'z'));
    const QByteArray request =
        SourcesFixture::request(fileRequest(op, root, "f.bin", expectedIdentity(path)));
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
    QVERIFY(fd >= 0);

    int refused = 0;
    int runsMade = 0;
    {
        Loop writer([fd, append] {
            static unsigned counter = 0;
            ++counter;
            if (append)
                ::write(fd, "x", 1);
            else
                ::pwrite(fd, &counter, sizeof counter, 4096);
            ::usleep(100);
        });
        for (; runsMade < 40 && refused < 5; ++runsMade) {
            const Result result = run(request, timeLimit(30000));
            QVERIFY(result.finished && result.exited);
            QVERIFY2(result.status == 0 || result.status == 2,
                     qPrintable(QStringLiteral("status %1").arg(result.status)));
            if (result.status == 2) {
                QCOMPARE(result.out, QByteArray());
                ++refused;
            }
        }
    }
    ::close(fd);
    QVERIFY2(refused == 5, qPrintable(QStringLiteral("%1 of %2 runs were refused while the file "
                                                     "kept changing")
                                          .arg(refused)
                                          .arg(runsMade)));
}

QTEST_GUILESS_MAIN(SourcesRacesTest)
#include "tst_sourcesraces.moc"
