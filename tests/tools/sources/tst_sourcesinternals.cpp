// The helper's building blocks in-process: identity and fingerprint texts, request decoding,
// JSON escaping, UTF-8 checking, and that no operation leaves a descriptor open.

#include "jsonwriter.h"
#include "request.h"
#include "sourcedirectory.h"
#include "sourcesfixture.h"

#include <QProcess>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace SourcesFixture;

namespace {

// Feeds made-up file records, request texts and real scratch folders straight to the functions
// under test and compares the texts and errors that come back. Each method ending in _data fills a
// table, and the method with the same name before that ending runs once per row. Where a call may
// refuse, outcome() turns the thrown error into a word, so success and refusal can be expected in
// the same way. record() fills in a statx result by hand, which allows device numbers and birth
// times that are hard to get from a real file. The folder tests take the expected identities
// first, because SourceDirectory is opened with the root's identity and its file operations take
// the file's.
struct statx record(uint32_t major, uint32_t minor, uint64_t inode, bool birthKnown,
                    int64_t birthSeconds, uint32_t birthNanoseconds)
{
    // The empty braces zero every field, so whatever a test does not set reads as 0. The word
    // struct is needed because statx is also the name of a function.
    struct statx status
    {
    };
    // STATX_BASIC_STATS does not include the birth time, so its bit is added only when the birth
    // time is to count as known.
    status.stx_mask = STATX_BASIC_STATS | (birthKnown ? STATX_BTIME : 0);
    status.stx_mode = S_IFREG | 0644;
    status.stx_dev_major = major;
    status.stx_dev_minor = minor;
    status.stx_ino = inode;
    // Filled in even when birthKnown is false, so that a reader that skips the mask check would
    // show the stray value in its result.
    status.stx_btime.tv_sec = birthSeconds;
    status.stx_btime.tv_nsec = birthNanoseconds;
    return status;
}

// Runs the call and gives "ok" when it returns normally, or the name of the SourceAccessError it
// threw. Other exceptions are not caught here and reach the test. Since the result is plain text,
// it can be compared directly with an "expected" column.
QString outcome(const std::function<void()> &call)
{
    try {
        call();
        return "ok";
    } catch (SourceAccessError error) {
        // Without a default branch, compilers that warn about unhandled enumerators can point here
        // when a new error is added; until it gets a case, it comes out as "?".
        switch (error) {
        case SourceAccessError::unavailable:
            return "unavailable";
        case SourceAccessError::tooLarge:
            return "tooLarge";
        case SourceAccessError::busy:
            return "busy";
        }
    }
    return "?";
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data is not a test itself: it is called first to fill the rows for its partner, so
// the two names must stay in step.
class SourcesInternalsTest : public QObject
{
    Q_OBJECT

private slots:
    void identityText_data();
    void identityText();
    void fingerprintText();
    void identityMatchesStatCommand();
    void requestDecoding_data();
    void requestDecoding();
    void jsonEscaping_data();
    void jsonEscaping();
    void utf8_data();
    void utf8();
    void descriptorsClosed_data();
    void descriptorsClosed();
    void rootReplacedAfterOpening_data();
    void rootReplacedAfterOpening();
};

void SourcesInternalsTest::identityText_data()
{
    QTest::addColumn<quint32>("major");
    QTest::addColumn<quint32>("minor");
    QTest::addColumn<quint64>("inode");
    QTest::addColumn<bool>("birthKnown");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<quint32>("nanoseconds");
    QTest::addColumn<QString>("expected"); // "unavailable" when there is no identity
    QTest::addColumn<bool>("volatileIdentity");

    // Device numbers as `stat -c %d` prints them: 8:1 is 2049, 259:3 is 66307, 254:0 is 65024.
    QTest::newRow("plain") << 8u << 1u << quint64(77) << true << qint64(1700000000) << 123456789u
                           << "2049:77:1700000000123456789" << false;
    // The birth time is known and happens to be 0. The identity then ends in 0 just as in the row
    // without a birth time, but it must not count as volatile: the mask decides, not the number.
    QTest::newRow("nvme minor") << 259u << 3u << quint64(12) << true << qint64(0) << 0u
                                << "66307:12:0" << false;
    // A minor number above 255 does not fit in the low byte, so makedev splits it: 300 is 256 +
    // 44, and the result is 254 * 256 + 44 + 256 * 4096 = 1113644. Simply computing major * 256 +
    // minor would give 65324.
    QTest::newRow("large minor") << 254u << 300u << quint64(1) << true << qint64(1) << 0u
                                 << QString::number(qulonglong(makedev(254, 300))) + ":1:1000000000"
                                 << false;
    // The inode is the largest unsigned 64-bit number; printed as a signed one it would come out
    // as -1.
    QTest::newRow("largest inode")
        << 254u << 0u << quint64(18446744073709551615ull) << true << qint64(5) << 5u
        << "65024:18446744073709551615:5000000005" << false;
    // Nanoseconds count forward from the second even before 1970: -2 s plus 500000000 ns is
    // -1500000000 ns.
    QTest::newRow("1.5 s before 1970") << 8u << 1u << quint64(9) << true << qint64(-2) << 500000000u
                                       << "2049:9:-1500000000" << false;
    // The record still carries 1234 s and 5 ns, but its mask says that they are not valid. The
    // identity must use 0 in their place and be reported as volatile.
    QTest::newRow("no birth time")
        << 8u << 1u << quint64(9) << false << qint64(1234) << 5u << "2049:9:0" << true;
    // 9223372036 * 1000000000 + 854775807 is 9223372036854775807, exactly the largest signed
    // 64-bit number. The next row adds one nanosecond and must be refused, not wrapped round to a
    // negative time.
    QTest::newRow("latest representable") << 8u << 1u << quint64(9) << true << qint64(9223372036)
                                          << 854775807u << "2049:9:9223372036854775807" << false;
    QTest::newRow("after 2262") << 8u << 1u << quint64(9) << true << qint64(9223372036)
                                << 854775808u << "unavailable" << false;
    // -9223372037 s is -9223372037000000000 ns, below the smallest signed 64-bit number,
    // -9223372036854775808.
    QTest::newRow("before 1677") << 8u << 1u << quint64(9) << true << qint64(-9223372037) << 0u
                                 << "unavailable" << false;
    // Here the multiplication by 1000000000 alone already overflows, before nanoseconds are added.
    QTest::newRow("far future") << 8u << 1u << quint64(9) << true << qint64(9223372036854775807)
                                << 0u << "unavailable" << false;
}

void SourcesInternalsTest::identityText()
{
    QFETCH(quint32, major);
    QFETCH(quint32, minor);
    QFETCH(quint64, inode);
    QFETCH(bool, birthKnown);
    QFETCH(qint64, seconds);
    QFETCH(quint32, nanoseconds);
    QFETCH(QString, expected);
    QFETCH(bool, volatileIdentity);

    const struct statx status = record(major, minor, inode, birthKnown, seconds, nanoseconds);
    QString identity;
    const QString result =
        outcome([&] { identity = QString::fromStdString(sourceIdentity(status)); });
    // On a refusal the identity stays empty, so the error's name is compared instead. That lets
    // one column hold either kind of expectation.
    QCOMPARE(result == "ok" ? identity : result, expected);
    // Checked for the refused rows too: a birth time that is known but out of range does not make
    // the identity volatile.
    QCOMPARE(hasVolatileIdentity(status), volatileIdentity);
}

void SourcesInternalsTest::fingerprintText()
{
    // The parts expected below are the identity, the size, then the modification and the
    // status-change time. The birth time is folded into one nanosecond count, -1500000000, while
    // the other two times keep seconds and nanoseconds as separate fields.
    struct statx status = record(8, 1, 77, true, -2, 500000000);
    status.stx_size = 52428801;
    // A time before 1970 is printed as the raw pair -5:999999999, not as a combined value. The
    // third number only fills the structure's reserved field.
    status.stx_mtime = {-5, 999999999, 0};
    status.stx_ctime = {1700000000, 0, 0};
    QCOMPARE(SourceDirectory::fingerprint(status),
             std::string("2049:77:-1500000000:52428801:-5:999999999:1700000000:0"));
}

// The device number is the one that the stat command prints, for a real file.
void SourcesInternalsTest::identityMatchesStatCommand()
{
    Scratch dir;
    const QByteArray path = dir.path() + "/f";
    writeFile(path, "x");
    struct statx status;
    QVERIFY(statusAt(AT_FDCWD, path.constData(), status));

    QProcess stat;
    stat.start("stat", {"-c", "%d:%i", QString::fromUtf8(path)});
    // Also false when the command could not be started, so a machine without stat fails here and
    // not with a puzzling comparison below.
    QVERIFY(stat.waitForFinished());
    const QByteArray printed = stat.readAllStandardOutput().trimmed();
    // The added colon makes the whole inode number count: without it, inode 12 would also match an
    // identity with inode 123. Empty output fails as well, since an identity does not start with a
    // colon.
    QVERIFY(QByteArray::fromStdString(sourceIdentity(status)).startsWith(printed + ':'));
    // The stat output covers only device and inode; this compares the complete text, birth time
    // included, with the fixture's own calculation.
    QCOMPARE(QByteArray::fromStdString(sourceIdentity(status)), expectedIdentity(path));
}

void SourcesInternalsTest::requestDecoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("accepted");
    // Operation, root, root identity, relative, identity, pid and nonce, separated by spaces, with
    // "-" for an absent optional field. Rejected rows leave it empty, as it is not compared for
    // them.
    QTest::addColumn<QString>("summary"); // what the decoded request holds

    // The three required members without the surrounding braces, so that with() can add more
    // before closing the object. Extra text must therefore begin with a comma.
    const QByteArray base = R"("operation":"info","root":"/r","rootIdentity":"1:2:3")";
    auto with = [&](const QByteArray &extra) { return '{' + base + extra + '}'; };

    QTest::newRow("minimal") << with("") << true << "info /r 1:2:3 - - - -";
    QTest::newRow("all fields")
        << with(R"(,"relative":"a/b","identity":"4:5:6","pid":42,"nonce":"n")") << true
        << "info /r 1:2:3 a/b 4:5:6 42 n";
    // For an optional field null means the same as leaving it out; for a required one it is an
    // error, as "root null" below shows.
    QTest::newRow("nulls are absent")
        << with(R"(,"relative":null,"identity":null,"pid":null,"nonce":null)") << true
        << "info /r 1:2:3 - - - -";
    QTest::newRow("unknown keys ignored")
        << with(R"(,"extra":[1,{"x":true}])") << true << "info /r 1:2:3 - - - -";
    // An empty text is present, not absent: it adds nothing between its spaces, hence the double
    // space after 1:2:3 and the space at the end.
    QTest::newRow("empty texts present")
        << with(R"(,"relative":"","nonce":"")") << true << "info /r 1:2:3  - - ";
    // What counts is the value, not the notation: 42.0 and 4.2e1 are whole numbers and decode as
    // 42, and -0.0 as plain 0, while 42.5 further down is refused.
    QTest::newRow("pid 42.0") << with(R"(,"pid":42.0)") << true << "info /r 1:2:3 - - 42 -";
    QTest::newRow("pid 4.2e1") << with(R"(,"pid":4.2e1)") << true << "info /r 1:2:3 - - 42 -";
    QTest::newRow("pid -0.0") << with(R"(,"pid":-0.0)") << true << "info /r 1:2:3 - - 0 -";
    // The two ends of the signed 32-bit range are accepted; "pid over" and "pid under" go one step
    // beyond each and must be refused.
    QTest::newRow("pid max") << with(R"(,"pid":2147483647)") << true
                             << "info /r 1:2:3 - - 2147483647 -";
    QTest::newRow("pid min") << with(R"(,"pid":-2147483648)") << true
                             << "info /r 1:2:3 - - -2147483648 -";
    QTest::newRow("NUL in root kept")
        << QByteArray(R"({"operation":"x","root":"a\u0000b","rootIdentity":""})") << true
        << QString("x a") + QChar(0) + "b  - - - -";

    QTest::newRow("pid 42.5") << with(R"(,"pid":42.5)") << false << "";
    QTest::newRow("pid text") << with(R"(,"pid":"42")") << false << "";
    QTest::newRow("pid true") << with(R"(,"pid":true)") << false << "";
    QTest::newRow("pid over") << with(R"(,"pid":2147483648)") << false << "";
    QTest::newRow("pid under") << with(R"(,"pid":-2147483649)") << false << "";
    // A whole number, but far outside the range of an int. Converting such a double is undefined
    // in C++, so the range has to be checked before the conversion.
    QTest::newRow("pid huge") << with(R"(,"pid":1e300)") << false << "";
    QTest::newRow("pid array") << with(R"(,"pid":[42])") << false << "";
    QTest::newRow("relative number") << with(R"(,"relative":5)") << false << "";
    QTest::newRow("identity false") << with(R"(,"identity":false)") << false << "";
    QTest::newRow("nonce object") << with(R"(,"nonce":{})") << false << "";
    QTest::newRow("no operation") << QByteArray(R"({"root":"/r","rootIdentity":"1"})") << false
                                  << "";
    QTest::newRow("no root") << QByteArray(R"({"operation":"info","rootIdentity":"1"})") << false
                             << "";
    QTest::newRow("no rootIdentity")
        << QByteArray(R"({"operation":"info","root":"/r"})") << false << "";
    QTest::newRow("root null") << QByteArray(
                                      R"({"operation":"info","root":null,"rootIdentity":"1"})")
                               << false << "";
    QTest::newRow("operation number")
        << QByteArray(R"({"operation":1,"root":"/r","rootIdentity":"1"})") << false << "";
    QTest::newRow("empty input") << QByteArray() << false << "";
    QTest::newRow("array") << QByteArray(R"([{"operation":"info"}])") << false << "";
    QTest::newRow("null") << QByteArray("null") << false << "";
    // Drops the closing brace, leaving an otherwise complete request.
    QTest::newRow("truncated") << with("").chopped(1) << false << "";
    // From here to "comment" a complete request comes first, so these rows fail only if the
    // decoder insists that the input ends after one object.
    QTest::newRow("trailing text") << with("") + " x" << false << "";
    QTest::newRow("two objects") << with("") + with("") << false << "";
    QTest::newRow("comment") << with("") + "/* c */" << false << "";
    // An ordinary literal, since a raw one would keep \xff as four characters instead of the
    // single byte, which cannot occur in valid UTF-8.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"operation\":\"info\xff\",\"root\":\"/r\",\"rootIdentity\":\"1\"}")
        << false << "";
}

void SourcesInternalsTest::requestDecoding()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, accepted);
    QFETCH(QString, summary);

    const auto request = Request::decode(std::string_view(input.constData(), size_t(input.size())));
    QCOMPARE(request.has_value(), accepted);
    // Nothing was decoded, and the line above has already confirmed that this was expected.
    if (!request)
        return;
    auto text = [](const std::optional<std::string> &value) {
        return value ? QString::fromStdString(*value) : QString("-");
    };
    const QString decoded =
        QString::fromStdString(request->operation) + ' ' + QString::fromStdString(request->root) +
        ' ' + QString::fromStdString(request->rootIdentity) + ' ' + text(request->relative) + ' ' +
        text(request->identity) + ' ' +
        (request->pid ? QString::number(*request->pid) : QString("-")) + ' ' + text(request->nonce);
    QCOMPARE(decoded, summary);
}

void SourcesInternalsTest::jsonEscaping_data()
{
    QTest::addColumn<QByteArray>("text");
    // Built byte by byte because the first of the 32 characters is NUL, where a QByteArray made
    // from a literal would end.
    QByteArray controls;
    for (int c = 0; c < 0x20; ++c)
        controls += char(c);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("path") << QByteArray("a/b/c.md");
    QTest::newRow("quote and backslash") << QByteArray("say \"hi\" \\ there");
    QTest::newRow("every control character") << controls;
    QTest::newRow("delete") << QByteArray("\x7f");
    QTest::newRow("non-ASCII") << QByteArray("Grüße/日本/😀");
    // The bytes of U+2028 and U+2029, which JSON allows unescaped inside strings although
    // JavaScript long treated them as line ends.
    QTest::newRow("line separators") << QByteArray("\xe2\x80\xa8\xe2\x80\xa9");
}

// Our writer must produce exactly what the library's writer gives, with "/" escaped.
void SourcesInternalsTest::jsonEscaping()
{
    QFETCH(QByteArray, text);
    std::string ours;
    appendJsonString(ours, std::string_view(text.constData(), size_t(text.size())));
    // With its default settings dump() leaves non-ASCII text as it is and throws on invalid UTF-8,
    // so every row of the table has to be valid UTF-8.
    std::string reference = nlohmann::json(text.toStdString()).dump();
    // The replacement puts the slash one place further on, so the search resumes two places on;
    // otherwise it would find the same slash for ever. In "a/b" with its quotes the slash moves
    // from index 2 to 3, and the search goes on at 4.
    for (size_t at = reference.find('/'); at != std::string::npos; at = reference.find('/', at + 2))
        reference.replace(at, 1, "\\/");
    QCOMPARE(QByteArray::fromStdString(ours), QByteArray::fromStdString(reference));
    // Reading the text back shows that the escaped slashes, which the library's writer does not
    // produce, still decode to the original.
    QCOMPARE(QByteArray::fromStdString(nlohmann::json::parse(ours).get<std::string>()), text);
}

void SourcesInternalsTest::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ASCII") << QByteArray("plain.md") << true;
    QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << true;
    // U+0800, the first character that needs three bytes. The same lead byte with a lower second
    // byte, as in "overlong three bytes", is a longer spelling of a smaller character.
    QTest::newRow("smallest three bytes") << QByteArray("\xe0\xa0\x80") << true;
    // U+10FFFF, the last code point there is; "beyond U+10FFFF" is the one after it.
    QTest::newRow("largest") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    // Decoded without a check for the shortest form, these two bytes would give 0x2F, a slash,
    // which would be a path separator that a search for the byte "/" misses.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    // Would decode to U+D800, half of a UTF-16 pair, which is not a character of its own.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    // The first two bytes of a three-byte character: the check must not read past the end for the
    // third.
    QTest::newRow("truncated") << QByteArray("ab\xe2\x82") << false;
    QTest::newRow("bad continuation") << QByteArray("\xe2\x28\xa1") << false;
    // In Latin-1 0xE9 is a letter, but in UTF-8 it announces two more bytes, and the dot that
    // follows cannot be one of them.
    QTest::newRow("latin-1") << QByteArray("caf\xe9.md") << false;
    QTest::newRow("FF") << QByteArray("\xff") << false;
}

void SourcesInternalsTest::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))), valid);
}

void SourcesInternalsTest::descriptorsClosed_data()
{
    // Picks both the preparation of the folder and the call made on it, so a new row usually needs
    // a branch in descriptorsClosed().
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("enumerate") << "enumerate"
                               << "ok";
    QTest::newRow("enumerate too deep") << "enumerate deep"
                                        << "tooLarge";
    QTest::newRow("enumerate bad name") << "enumerate badname"
                                        << "ok";
    QTest::newRow("wrong root identity") << "wrong root"
                                         << "unavailable";
    QTest::newRow("info") << "info"
                          << "ok";
    QTest::newRow("digest") << "digest"
                            << "ok";
    QTest::newRow("read") << "read"
                          << "ok";
    QTest::newRow("read wrong identity") << "read wrong"
                                         << "unavailable";
    QTest::newRow("read through link") << "read link"
                                       << "unavailable";
    QTest::newRow("info too large") << "info large"
                                    << "tooLarge";
    QTest::newRow("claim") << "claim"
                           << "ok";
    QTest::newRow("claim busy") << "claim busy"
                                << "busy";
    QTest::newRow("release") << "release"
                             << "ok";
    QTest::newRow("claim without folder") << "claim nofolder"
                                          << "unavailable";
}

void SourcesInternalsTest::descriptorsClosed()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);

    Scratch dir;
    const QByteArray root = dir.path();
    makeFolder(root + "/a");
    writeFile(root + "/a/f.md", "content");
    makeFolder(root + "/.hollet");
    // Sparse, so it has the size that "info large" needs without taking up that much disk space.
    // It is there for every row, and "enumerate" still expects "ok".
    makeSparseFile(root + "/big", 60000000);
    makeSymlink("a", root + "/link");
    if (name == "enumerate deep")
        makeChain(root + "/a", "d", 129);
    // The byte 0xFF makes the name invalid UTF-8. The row expects "ok": one such name must not
    // make the whole listing fail.
    if (name == "enumerate badname")
        writeFile(root + "/a/bad\xff", "");
    // The lock names this very process, which is certainly running. The claim below uses the same
    // pid and nonce and is still expected to be "busy": even the holder cannot claim twice.
    if (name == "claim busy")
        writeFile(root + "/.hollet/owner.lock",
                  "{\"pid\":" + QByteArray::number(qint64(::getpid())) + ",\"nonce\":\"n\"}");
    if (name == "claim nofolder")
        QVERIFY(::rmdir((root + "/.hollet").constData()) == 0);
    const std::string fileIdentity = expectedIdentity(root + "/a/f.md").toStdString();
    const std::string rootIdentity = expectedIdentity(root).toStdString();

    // Counted before the directory is opened. The object lives inside the lambda, so it is gone
    // again, whether by return or by exception, when the count is repeated.
    const int before = openDescriptorCount();
    // For "wrong root" no branch below matches: the constructor itself has to refuse, and must
    // close whatever it had opened by then.
    const QString result = outcome([&] {
        // The extra digit changes only the last part of the identity, so device and inode still
        // match and the birth time alone has to give the mismatch away.
        SourceDirectory directory(root.toStdString(),
                                  name == "wrong root" ? rootIdentity + "1" : rootIdentity);
        if (name.startsWith("enumerate"))
            directory.entries();
        else if (name == "info")
            directory.info("a/f.md", fileIdentity);
        else if (name == "info large")
            directory.info("big", expectedIdentity(root + "/big").toStdString());
        else if (name == "digest")
            directory.digest("a/f.md", fileIdentity);
        else if (name == "read")
            directory.stage("a/f.md", fileIdentity);
        else if (name == "read wrong")
            directory.stage("a/f.md", fileIdentity + "0");
        else if (name == "read link")
            directory.stage("link/f.md", fileIdentity);
        else if (name.startsWith("claim"))
            directory.claimLock(::getpid(), "n");
        else if (name == "release")
            directory.releaseLock(::getpid(), "n");
    });
    QCOMPARE(result, expected);
    // Checked for refusals as well, since the error paths are where a descriptor is most easily
    // left open.
    QCOMPARE(openDescriptorCount(), before);
}

void SourcesInternalsTest::rootReplacedAfterOpening_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("enumerate") << "enumerate"
                               << "unavailable";
    QTest::newRow("info") << "info"
                          << "unavailable";
    QTest::newRow("digest") << "digest"
                            << "unavailable";
    QTest::newRow("read") << "read"
                          << "unavailable";
    // The lock lives in the folder that was opened; its operations do not look at the path.
    QTest::newRow("claim") << "claim"
                           << "ok";
}

// The root is moved away and a look-alike put at its path after it was opened: a result read
// from the old folder must not be reported for the path.
void SourcesInternalsTest::rootReplacedAfterOpening()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    Scratch dir;
    const QByteArray root = dir.path() + "/root";
    makeFolder(root);
    makeFolder(root + "/.hollet");
    writeFile(root + "/f.md", "f");
    const std::string fileIdentity = expectedIdentity(root + "/f.md").toStdString();
    // Must be opened before the rename, so that the object holds the old folder while its path
    // comes to lead to the new one.
    SourceDirectory directory(root.toStdString(), expectedIdentity(root).toStdString());
    QVERIFY(::rename(root.constData(), (dir.path() + "/moved").constData()) == 0);
    makeFolder(root);
    makeFolder(root + "/.hollet");
    // A hard link is the same file with the same identity, so checking the file alone would find
    // nothing wrong. Only comparing the root at the path with the one opened can tell the two
    // folders apart.
    QVERIFY(::link((dir.path() + "/moved/f.md").constData(), (root + "/f.md").constData()) == 0);

    // The directory was opened outside this call, so an error in the result comes from the
    // operation and not from opening the root.
    const QString result = outcome([&] {
        if (name == "enumerate")
            directory.entries();
        else if (name == "info")
            directory.info("f.md", fileIdentity);
        else if (name == "digest")
            directory.digest("f.md", fileIdentity);
        else if (name == "read")
            directory.stage("f.md", fileIdentity);
        else
            directory.claimLock(::getpid(), "n");
    });
    QCOMPARE(result, expected);
}

// Sets up a QCoreApplication without a user interface, so the tests run without a display. The
// .moc file has to be included because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(SourcesInternalsTest)
#include "tst_sourcesinternals.moc"
