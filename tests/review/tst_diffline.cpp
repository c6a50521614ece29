// Line comparison: the walk's row order and markers on the edge cases, the notice at the line
// limit, and random pairs checked against a plain longest-common-subsequence table.

#include "review/diffline.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// The sign is U+2212 and not the ASCII hyphen. With its space it takes two characters, like "+ "
// and the two spaces of an unchanged row, so mid(2) strips any marker.
const QString minus = QString(QChar(0x2212)) + QLatin1Char(' ');
const QString notice =
    QStringLiteral("Select the two versions above to compare this large document.");

DiffLine row(int id, const QString &marker, const QString &line, int change)
{
    return DiffLine{id, marker + line, change};
}

// Makes lines prefix0, prefix1 and so on without a final newline, so the text splits into exactly
// count lines.
QString numbered(const QString &prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(prefix + QString::number(i));
    return lines.join(QLatin1Char('\n'));
}

// table[i][j] holds the longest common length of a from i and b from j. The extra row and column
// stay 0 for the exhausted sides, and filling from the end has the needed cells ready. For x,a,b,y
// and x,c,d,y the result is 2. The cost grows with the product of the lengths, which suits only
// short inputs.
template <typename T> int lcs(const QList<T> &a, const QList<T> &b)
{
    std::vector<std::vector<int>> table(a.size() + 1, std::vector<int>(b.size() + 1, 0));
    for (qsizetype i = a.size() - 1; i >= 0; --i)
        for (qsizetype j = b.size() - 1; j >= 0; --j)
            table[i][j] =
                a[i] == b[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    return table[0][0];
}

} // namespace

Q_DECLARE_METATYPE(QList<DiffLine>)

class TestDiffLine : public QObject
{
    Q_OBJECT

private slots:
    void edgeCases_data();
    void edgeCases();
    void lineLimit();
    void randomPairs();
    void scriptOnSymbols();
};

// Each row gives two texts and the complete list of expected rows: ids count from 0, and change is
// -1 for removed, 0 for kept and 1 for inserted.
void TestDiffLine::edgeCases_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QList<DiffLine>>("rows");

    // An empty text counts as one empty line, so the result is one unchanged row and not an empty
    // list.
    QTest::newRow("two empty texts") << ""
                                     << "" << QList<DiffLine>{row(0, "  ", "", 0)};
    QTest::newRow("equal texts") << "a\nb"
                                 << "a\nb"
                                 << QList<DiffLine>{row(0, "  ", "a", 0), row(1, "  ", "b", 0)};
    QTest::newRow("a,b to a,c") << "a\nb"
                                << "a\nc"
                                << QList<DiffLine>{row(0, "  ", "a", 0), row(1, minus, "b", -1),
                                                   row(2, "+ ", "c", 1)};
    QTest::newRow("a,b,c to a") << "a\nb\nc"
                                << "a"
                                << QList<DiffLine>{row(0, "  ", "a", 0), row(1, minus, "b", -1),
                                                   row(2, minus, "c", -1)};
    // For the same reason the empty line is removed before "x" is inserted.
    QTest::newRow("empty to one line")
        << ""
        << "x" << QList<DiffLine>{row(0, minus, "", -1), row(1, "+ ", "x", 1)};
    // Lines are split at the line feed alone, and the carriage return stays part of its line.
    QTest::newRow("carriage return kept")
        << "a\r\nb"
        << "a\r\nc"
        << QList<DiffLine>{row(0, "  ", "a\r", 0), row(1, minus, "b", -1), row(2, "+ ", "c", 1)};
    // "a" with a newline splits into "a" and "", and the second has no partner.
    QTest::newRow("final newline is an empty line")
        << "a\n"
        << "a" << QList<DiffLine>{row(0, "  ", "a", 0), row(1, minus, "", -1)};
    // Mixing removals and insertions would describe the same change, so this row fixes the order
    // and not just the content.
    QTest::newRow("removals before insertions in a stretch")
        << "x\na\nb\ny"
        << "x\nc\nd\ny"
        << QList<DiffLine>{row(0, "  ", "x", 0), row(1, minus, "a", -1), row(2, minus, "b", -1),
                           row(3, "+ ", "c", 1), row(4, "+ ", "d", 1),   row(5, "  ", "y", 0)};
}

// The sizes are compared first because the loop indexes got by the expected rows. Comparing field
// by field makes a failure show which one differs.
void TestDiffLine::edgeCases()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QList<DiffLine>, rows);
    const QList<DiffLine> got = DiffLine::lines(before, after);
    QCOMPARE(got.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(got[i].id, rows[i].id);
        QCOMPARE(got[i].text, rows[i].text);
        QCOMPARE(got[i].change, rows[i].change);
    }
}

void TestDiffLine::lineLimit()
{
    // 12,000 lines in all: one notice row, no marker, no colour.
    const QList<DiffLine> large = DiffLine::lines(numbered("a", 6000), numbered("b", 6000));
    // The limit counts both sides together: 6,000 and 6,000 reach it although neither does alone.
    QCOMPARE(large.size(), 1);
    QCOMPARE(large[0].id, 0);
    QCOMPARE(large[0].text, notice);
    QCOMPARE(large[0].change, 0);

    // 11,999 are compared: the last line of before is removed, the rest unchanged.
    const QList<DiffLine> compared = DiffLine::lines(numbered("a", 6000), numbered("a", 5999));
    // 5,999 kept rows and one removal make 6,000.
    QCOMPARE(compared.size(), 6000);
    QCOMPARE(compared.last().text, minus + "a5999");
    QCOMPARE(compared.last().change, -1);
    QCOMPARE(compared.first().text, QStringLiteral("  a0"));
    QCOMPARE(compared[5998].change, 0);
}

// Checks properties that must hold for any pair and needs no stored results. The fixed seed gives
// the same pairs on every run, so a failure can be repeated.
void TestDiffLine::randomPairs()
{
    QRandomGenerator random(35);
    for (int round = 0; round < 3000; ++round) {
        // Only 3 or 4 different lines, so repeats are common and many alignments compete.
        const int alphabet = 3 + int(random.bounded(2));
        auto text = [&] {
            QStringList lines;
            // From 1 to 40 lines. An empty list would join to "", which comes back as one empty
            // line and would not match the input.
            const int count = 1 + int(random.bounded(40));
            for (int i = 0; i < count; ++i)
                lines.append(QString(QChar('a' + int(random.bounded(alphabet)))));
            return lines;
        };
        const QStringList before = text();
        const QStringList after = text();
        const QList<DiffLine> rows =
            DiffLine::lines(before.join(QLatin1Char('\n')), after.join(QLatin1Char('\n')));

        QStringList rebuiltBefore;
        QStringList rebuiltAfter;
        int changed = 0;
        int lastChange = 0;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const DiffLine &line = rows[i];
            QCOMPARE(line.id, int(i));
            const QString marker = line.change < 0 ? minus : line.change > 0 ? "+ " : "  ";
            QVERIFY(line.text.startsWith(marker));
            // A kept row goes into both rebuilt texts, a changed one into one of them; together
            // they must give back both inputs in full.
            if (line.change >= 0)
                rebuiltAfter.append(line.text.mid(2));
            if (line.change <= 0)
                rebuiltBefore.append(line.text.mid(2));
            if (line.change != 0)
                ++changed;
            // Within a changed stretch every removal comes before every insertion.
            QVERIFY2(!(lastChange > 0 && line.change < 0),
                     qPrintable(before.join(',') + " / " + after.join(',')));
            // An unchanged row sets this to 0 and so ends the stretch, after which removals may
            // come again.
            lastChange = line.change;
        }
        QCOMPARE(rebuiltBefore, before);
        QCOMPARE(rebuiltAfter, after);
        // Each kept line saves one removal and one insertion. "a,b" to "a,c" keeps 1 line, so 2 +
        // 2 - 2 = 2 rows are changed; a higher count would mean a longer diff than needed.
        QCOMPARE(changed, int(before.size() + after.size() - 2 * lcs(before, after)));
    }
}

// Checks script() without text or markers: it flags the removed symbols of a and the inserted ones
// of b, and what is unflagged is kept.
void TestDiffLine::scriptOnSymbols()
{
    // Longer integer sequences, as word tokens would be: the kept symbols form a common
    // subsequence, and it is a longest one.
    QRandomGenerator random(202);
    for (int round = 0; round < 400; ++round) {
        const int alphabet = 2 + int(random.bounded(8));
        auto sequence = [&] {
            // Lengths run from 0 to 299, so empty sequences can occur on either side.
            std::vector<int> out(random.bounded(300));
            for (int &symbol : out)
                symbol = int(random.bounded(alphabet));
            return out;
        };
        const std::vector<int> a = sequence();
        const std::vector<int> b = sequence();
        const DiffLine::Script script = DiffLine::script(a, b);
        QCOMPARE(script.removed.size(), a.size());
        QCOMPARE(script.inserted.size(), b.size());
        QList<int> keptA;
        QList<int> keptB;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!script.removed[i])
                keptA.append(a[i]);
        for (std::size_t j = 0; j < b.size(); ++j)
            if (!script.inserted[j])
                keptB.append(b[j]);
        // Equal kept lists prove a common subsequence; the length check after it proves that no
        // longer one exists.
        QCOMPARE(keptA, keptB);
        QCOMPARE(keptA.size(), lcs(QList<int>(a.begin(), a.end()), QList<int>(b.begin(), b.end())));
    }
}

QTEST_APPLESS_MAIN(TestDiffLine)
#include "tst_diffline.moc"
