/*
 * Tests reading from and writing to descriptors, and the writing of JSON text. The write loop gets
 * `scriptedWrite` in place of the system call, so short writes and errors can be produced at will;
 * its script and the bytes it took are globals that `writeAll()` sets before each row. Reading
 * uses a real temporary file. The JSON rows are tried both as a value and as an object key.
 */
#include "helperio.h"
#include "jsontext.h"

#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Scripted writers: how many bytes each call accepts.
std::vector<ssize_t> accepted;
std::string written;

// Takes the next answer off the script. Once the script is empty it accepts everything but records
// nothing, which is why `writeAll()` compares the bytes only for rows with answers.
ssize_t scriptedWrite(int, const void *data, std::size_t size)
{
    if (accepted.empty())
        return ssize_t(size);
    const ssize_t n = accepted.front();
    accepted.erase(accepted.begin());
    // A negative entry carries the error number: -EINTR sets `errno` to EINTR and returns -1, as
    // `write` does.
    if (n < 0) {
        errno = int(-n);
        return -1;
    }
    const std::size_t taken = std::min(std::size_t(n), size);
    written.append(static_cast<const char *>(data), taken);
    return ssize_t(taken);
}

} // namespace

class TestHelperIO : public QObject
{
    Q_OBJECT
private slots:
    void writeAll_data();
    void writeAll();
    void readAllKeepsTheLimit_data();
    void readAllKeepsTheLimit();
    void invalidTextIsRefused_data();
    void invalidTextIsRefused();
};

void TestHelperIO::writeAll_data()
{
    // Each call's answer: a byte count, or -errno.
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("written");
    QTest::newRow("one call") << QList<int>{} << true << "abcdef";
    // The calls take "ab", "c" and "def", so each must continue where the last one stopped.
    QTest::newRow("short writes") << QList<int>{2, 1, 3} << true << "abcdef";
    // An interrupted call has written nothing and is repeated, unlike EPIPE below, which ends the
    // loop.
    QTest::newRow("interrupted, then on") << QList<int>{-EINTR, 6} << true << "abcdef";
    QTest::newRow("accepts nothing") << QList<int>{2, 0} << false << "ab";
    QTest::newRow("fails") << QList<int>{-EPIPE} << false << "";
}

void TestHelperIO::writeAll()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, whole);
    QFETCH(QString, written);
    accepted.assign(answers.begin(), answers.end());
    ::written.clear();
    // An answer of 0 must end the loop, not spin on it.
    QCOMPARE(helperio::writeAll(-1, "abcdef", scriptedWrite), whole);
    if (!answers.isEmpty())
        QCOMPARE(QString::fromStdString(::written), written);
}

void TestHelperIO::readAllKeepsTheLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("empty") << 0 << 10 << 0 << false;
    QTest::newRow("exactly the limit") << 10 << 10 << 10 << false;
    // One byte more than the limit is kept; it is what tells 11 bytes of input from exactly 10.
    QTest::newRow("one over") << 11 << 10 << 11 << true;
    QTest::newRow("far over, drained") << 300'000 << 10 << 11 << true;
}

void TestHelperIO::readAllKeepsTheLimit()
{
    QFETCH(int, size);
    QFETCH(int, limit);
    QFETCH(int, kept);
    QFETCH(bool, tooLarge);
    char name[] = "/tmp/helperio-XXXXXX";
    const int fd = ::mkstemp(name);
    QVERIFY(fd >= 0);
    ::unlink(name);
    const std::string bytes(std::size_t(size), 'x');
    // Leaves the file offset at the end. Without going back to the start, `readAll` would find
    // nothing to read.
    QVERIFY(helperio::writeAll(fd, bytes));
    ::lseek(fd, 0, SEEK_SET);
    const helperio::Input input = helperio::readAll(fd, std::size_t(limit));
    ::close(fd);
    QCOMPARE(int(input.bytes.size()), kept);
    QCOMPARE(input.tooLarge, tooLarge);
    QVERIFY(!input.failed);

    // A descriptor that cannot be read says so.
    QVERIFY(helperio::readAll(-1, 10).failed);
}

void TestHelperIO::invalidTextIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("encoded"); // empty: refused
    QTest::newRow("plain, slash, control")
        << QByteArray("a/b\x01\"") << QByteArray(R"("a\/b\u0001\"")");
    QTest::newRow("four-byte scalar")
        << QByteArray("\xF0\x9F\x99\x82") << QByteArray("\"\xF0\x9F\x99\x82\"");
    QTest::newRow("lone continuation") << QByteArray("\x80") << QByteArray();
    // 0xC0 0xAF would decode to "/", which UTF-8 allows only as one byte.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QByteArray();
    // Encodes U+D800.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray();
    // Encodes U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QByteArray();
    QTest::newRow("cut short") << QByteArray("\xE2\x82") << QByteArray();
}

void TestHelperIO::invalidTextIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, encoded);
    for (const bool asKey : {false, true}) {
        const nlohmann::json value = asKey ? nlohmann::json::object({{text.toStdString(), 1}})
                                           : nlohmann::json(text.toStdString());
        std::string out;
        try {
            helperio::appendJson(out, value);
        } catch (const std::invalid_argument &) {
            // Refusal is right only for rows without an expected text; `continue` then goes on to
            // the key case.
            QVERIFY(encoded.isEmpty());
            continue;
        }
        QVERIFY(!encoded.isEmpty());
        const QByteArray expected = asKey ? "{" + encoded + ":1}" : encoded;
        QCOMPARE(QByteArray::fromStdString(out), expected);
    }
}

QTEST_GUILESS_MAIN(TestHelperIO)
#include "tst_helperio.moc"
