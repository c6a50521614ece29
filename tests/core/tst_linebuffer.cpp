#include "core/linebuffer.h"

#include <QSet>
#include <QTest>

class TestLineBuffer : public QObject
{
    Q_OBJECT
private slots:
    void splitsLines_data();
    void splitsLines();
    void legalLargeLineFollowedByNextLineStart();
    void oversizeRemainderStopsGrowing();
    void takenLinesKeepTheirBytes_data();
    void takenLinesKeepTheirBytes();
    void longLineAfterLongLineGrowsOnce_data();
    void longLineAfterLongLineGrowsOnce();
};

void TestLineBuffer::splitsLines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<qsizetype>("rest");

    QTest::newRow("two lines in one chunk") << QList<QByteArray>{"a\nbb\n"}
                                            << QList<QByteArray>{"a", "bb"} << qsizetype(0);
    QTest::newRow("one line over three chunks")
        << QList<QByteArray>{"{\"id\"", ":\"x\",", "\"result\":1}\n"}
        << QList<QByteArray>{"{\"id\":\"x\",\"result\":1}"} << qsizetype(0);
    QTest::newRow("last line never ends") << QList<QByteArray>{"a\nunfinished"}
                                          << QList<QByteArray>{"a"} << qsizetype(10);
    QTest::newRow("empty lines are lines") << QList<QByteArray>{"\n\nx\n"}
                                           << QList<QByteArray>{"", "", "x"} << qsizetype(0);
}

void TestLineBuffer::splitsLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(qsizetype, rest);

    LineBuffer buffer;
    QList<QByteArray> seen;
    for (const QByteArray &chunk : chunks)
        QVERIFY(buffer.feed(chunk, [&](QByteArrayView line) { seen.append(line.toByteArray()); }));
    QCOMPARE(seen, lines);
    QCOMPARE(buffer.pendingSize(), rest);
}

void TestLineBuffer::legalLargeLineFollowedByNextLineStart()
{
    // A line of exactly the limit, its line feed and the start of the next line, all in one
    // chunk: the line is handed on and only the short rest counts against the limit.
    const qsizetype limit = LineBuffer::defaultLimit;
    QByteArray chunk(limit, 'x');
    chunk.append("\n{\"id\":\"next");
    LineBuffer buffer;
    qsizetype handed = 0;
    QVERIFY(buffer.feed(chunk.first(1000), [&](QByteArrayView) { ++handed; }));
    QVERIFY(buffer.feed(QByteArrayView(chunk).sliced(1000),
                        [&](QByteArrayView line) { handed += line.size(); }));
    QCOMPARE(handed, limit);
    QVERIFY(!buffer.overflowed());
    QCOMPARE(buffer.pendingSize(), qsizetype(11));
}

void TestLineBuffer::oversizeRemainderStopsGrowing()
{
    LineBuffer buffer(16);
    int lines = 0;
    auto count = [&](QByteArrayView) { ++lines; };
    QVERIFY(buffer.feed("0123456789abcdef", count)); // exactly the limit is still accepted
    QVERIFY(!buffer.feed("g", count));
    QVERIFY(buffer.overflowed());
    QCOMPARE(buffer.pendingSize(), qsizetype(17));
    // Nothing more is taken in, not even a line feed that would complete the line.
    QVERIFY(!buffer.feed(QByteArray(1000, 'y') + "\nz\n", count));
    QCOMPARE(buffer.pendingSize(), qsizetype(17));
    QCOMPARE(lines, 0);
}

void TestLineBuffer::takenLinesKeepTheirBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("a line that is all the buffer holds")
        << QList<QByteArray>{"{\"id\"", ":\"x\"}\n"} << QList<QByteArray>{"{\"id\":\"x\"}"}
        << QByteArray();
    QTest::newRow("and the next line after it")
        << QList<QByteArray>{"first", "\n", "second\n"} << QList<QByteArray>{"first", "second"}
        << QByteArray();
    QTest::newRow("a line followed by the start of the next")
        << QList<QByteArray>{"whole\nhal", "f\n"} << QList<QByteArray>{"whole", "half"}
        << QByteArray();
    QTest::newRow("two lines in one chunk, a rest behind")
        << QList<QByteArray>{"a\nbb\nc"} << QList<QByteArray>{"a", "bb"} << QByteArray("c");
    QTest::newRow("an empty line") << QList<QByteArray>{"\n"} << QList<QByteArray>{""}
                                   << QByteArray();
}

void TestLineBuffer::takenLinesKeepTheirBytes()
{
    // A line taken from inside the callback is its own, whether the buffer went with it or it
    // was copied; the lines after it and the unfinished rest are unaffected.
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, rest);

    LineBuffer buffer;
    QList<QByteArray> taken;
    for (const QByteArray &chunk : chunks)
        QVERIFY(buffer.feed(chunk, [&](QByteArrayView line) { taken.append(buffer.take(line)); }));
    QCOMPARE(taken, lines);
    QCOMPARE(buffer.pendingSize(), rest.size());
    QList<QByteArray> more;
    QVERIFY(buffer.feed("z\n", [&](QByteArrayView line) { more.append(line.toByteArray()); }));
    QCOMPARE(more, QList<QByteArray>{rest + "z"});
}

// A long line read in pipe-sized pieces, after a long line: the buffer makes room for it once
// instead of moving to new memory at every doubling, and the lines keep their bytes.
void TestLineBuffer::longLineAfterLongLineGrowsOnce_data()
{
    QTest::addColumn<qsizetype>("first");
    QTest::addColumn<qsizetype>("second");
    QTest::addColumn<bool>("taken"); // each line handed over whole, as a large reply is

    const qsizetype mb = 1024 * 1024;
    QTest::newRow("same size, taken") << 2 * mb << 2 * mb << true;
    QTest::newRow("a little longer, taken") << 2 * mb << 2 * mb + 100'000 << true;
    QTest::newRow("shorter, taken") << 3 * mb << mb << true;
    QTest::newRow("same size, read in place") << 2 * mb << 2 * mb << false;
}

void TestLineBuffer::longLineAfterLongLineGrowsOnce()
{
    QFETCH(qsizetype, first);
    QFETCH(qsizetype, second);
    QFETCH(bool, taken);

    const qsizetype piece = 65536;
    const auto lineOf = [](qsizetype size, char fill) {
        QByteArray line(size, fill);
        line.append('\n');
        return line;
    };
    const QByteArray stream = lineOf(first, 'a') + lineOf(second, 'b') + "{\"id\":\"ne";
    LineBuffer buffer;
    QList<QByteArray> lines;
    const auto onLine = [&](QByteArrayView line) {
        lines.append(taken ? buffer.take(line) : line.toByteArray());
    };
    // The pieces end where the first line does, as a reply ends its write.
    qsizetype at = 0;
    const auto feedTo = [&](qsizetype end, const std::function<void()> &after) {
        while (at < end) {
            const qsizetype size = std::min(piece, end - at);
            QVERIFY(buffer.feed(QByteArrayView(stream).sliced(at, size), onLine));
            at += size;
            after();
        }
    };
    feedTo(first + 1, [] {});
    QCOMPARE(lines.size(), 1);
    // The room the buffer has while the line in it is a long one.
    QSet<qsizetype> capacities;
    feedTo(stream.size(), [&] {
        if (buffer.pendingSize() > LineBuffer::longLine)
            capacities.insert(buffer.capacity());
    });
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QByteArray(first, 'a'));
    QCOMPARE(lines.at(1), QByteArray(second, 'b'));
    QCOMPARE(buffer.pendingSize(), qsizetype(9));
    QCOMPARE(capacities.size(), 1);
}

QTEST_APPLESS_MAIN(TestLineBuffer)
#include "tst_linebuffer.moc"
