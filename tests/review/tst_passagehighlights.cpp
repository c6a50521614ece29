// Word highlights of a passage pair: the tokens, the edit script over them, the size limits, and
// the rendered document.

#include "review/passagehighlights.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using Runs = QList<PassageHighlights::Run>;
// Checks how PassageHighlights splits text into tokens, marks the runs that differ between two
// passages, and paints those runs into a text document. A slot ending in _data supplies the rows
// for the test of the same name, and its column names must match the QFETCH names. Two helpers
// turn a run list into comparable text: one joins all of it, which must equal the input, the other
// joins only the changed parts. Fixed cases cover the wording and the size limits, random strings
// the joining.
Q_DECLARE_METATYPE(Runs)

namespace {

QString joinedRuns(const Runs &runs)
{
    QString out;
    for (const auto &run : runs)
        out += run.text;
    return out;
}

// The changed runs, separated by "|".
QString changed(const Runs &runs)
{
    // The separator shows the run boundaries: changed runs "a" and "b" give "a|b", a single run
    // "ab" gives "ab". With nothing changed the result is an empty string.
    QStringList out;
    for (const auto &run : runs)
        if (run.changed)
            out.append(run.text);
    return out.join(QLatin1Char('|'));
}

} // namespace

class TestPassageHighlights : public QObject
{
    Q_OBJECT

private slots:
    // Letters, digits, underscores and combining marks are expected to form one word token, and a
    // stretch of whitespace one token, line breaks included. Signs stand alone, so "a+=b" gives
    // four tokens.
    void tokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("words and spaces")
            << "the quick fox" << QStringList{"the", " ", "quick", " ", "fox"};
        QTest::newRow("underscore and digit") << "snake_case1" << QStringList{"snake_case1"};
        QTest::newRow("apostrophe") << "don't" << QStringList{"don", "'", "t"};
        QTest::newRow("combining accent")
            << QStringLiteral("e\u0301\u0302x") << QStringList{QStringLiteral("e\u0301\u0302x")};
        QTest::newRow("spaces then line break") << "  \n" << QStringList{"  \n"};
        QTest::newRow("no-break space is whitespace")
            << QStringLiteral("a\u00a0b") << QStringList{"a", QStringLiteral("\u00a0"), "b"};
        QTest::newRow("other numbers")
            << QStringLiteral("x\u00bd\u0663") << QStringList{QStringLiteral("x\u00bd\u0663")};
        QTest::newRow("signs one by one") << "a+=b" << QStringList{"a", "+", "=", "b"};
        // Empty text gives an empty list, not a list with one empty token.
        QTest::newRow("empty") << "" << QStringList{};
    }

    void tokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QCOMPARE(PassageHighlights::tokens(text), tokens);
    }

    void pairs_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("red");
        QTest::addColumn<QString>("green");
        QTest::newRow("one word") << "the quick fox"
                                  << "the slow fox"
                                  << "quick"
                                  << "slow";
        // The proposal's five tokens, three words and two spaces, are expected as one run, hence
        // no "|" between them.
        QTest::newRow("empty current") << ""
                                       << "new words here"
                                       << ""
                                       << "new words here";
        QTest::newRow("empty proposal") << "old words"
                                        << ""
                                        << "old words"
                                        << "";
        QTest::newRow("identical") << "same text\nhere"
                                   << "same text\nhere"
                                   << ""
                                   << "";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << ""
                                    << "";
        QTest::newRow("changed spaces") << "a  b"
                                        << "a b"
                                        << "  "
                                        << " ";
        QTest::newRow("changed line break") << "a\nb"
                                            << "a b"
                                            << "\n"
                                            << " ";
    }

    void pairs()
    {
        QFETCH(QString, current);
        QFETCH(QString, proposed);
        QFETCH(QString, red);
        QFETCH(QString, green);
        const PassageHighlights h(current, proposed);
        // The changed runs alone would not reveal a loss in the unchanged text, so the full join
        // is checked too.
        QCOMPARE(joinedRuns(h.current), current);
        QCOMPARE(joinedRuns(h.proposed), proposed);
        QCOMPARE(changed(h.current), red);
        QCOMPARE(changed(h.proposed), green);
    }

    // Above either limit each side is marked whole: a shared first word then stays marked too.
    void limits_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<bool>("compared");
        // "é" is two UTF-8 bytes: 2 + 4,999 × 2 = 10,000 bytes, in 5,001 UTF-16 units.
        const QString tenThousand = QStringLiteral("x ") + QString(4999, QChar(0xe9));
        // Both sides count together: 10,000 + 2 + 6,382 = 16,384 bytes, which is still compared.
        // Counted in UTF-16 units the pair would be only 5,001 + 6,384 = 11,385, so the next row
        // fails if units are counted instead of bytes.
        QTest::newRow("16,384 bytes")
            << tenThousand << QStringLiteral("x ") + QString(6382, u'b') << true;
        QTest::newRow("16,385 bytes")
            << tenThousand << QStringLiteral("x ") + QString(6383, u'b') << false;
        // "a " is two tokens.
        const QString thousand = QStringLiteral("a ").repeated(500);
        // Tokens are summed as well: 1,000 + 499 × 2 + 1 = 1,999. The trailing space in the next
        // row adds one more, and 2,000 is already too many.
        QTest::newRow("1,999 tokens")
            << thousand << QStringLiteral("a ").repeated(499) + "b" << true;
        QTest::newRow("2,000 tokens")
            << thousand << QStringLiteral("a ").repeated(499) + "b " << false;
    }

    void limits()
    {
        QFETCH(QString, current);
        QFETCH(QString, proposed);
        QFETCH(bool, compared);
        const PassageHighlights h(current, proposed);
        QCOMPARE(joinedRuns(h.current), current);
        QCOMPARE(joinedRuns(h.proposed), proposed);
        if (compared) {
            // Both sides begin with the same word, so a real comparison leaves the first run
            // unmarked. The joins above have shown that the lists are not empty, which first()
            // needs.
            QVERIFY(!h.current.first().changed);
            QVERIFY(!h.proposed.first().changed);
        } else {
            // The extra parentheses keep the macro from splitting the braces at the comma.
            QCOMPARE(h.current, (Runs{{current, true}}));
            QCOMPARE(h.proposed, (Runs{{proposed, true}}));
        }
    }

    // Whatever the input, lone surrogates included, nothing is lost or doubled.
    void runsJoinBack()
    {
        // Surrogate halves are drawn one unit at a time: 0xd83d followed by 0xde00 forms a pair,
        // but a half can also end up alone.
        const QList<char16_t> alphabet{u'a',  u'Z',   u'_',   u'1',   u' ',   u'\n',
                                       u'\t', 0x00a0, 0x2003, 0x0301, 0x00e9, u'\'',
                                       u'.',  0x0663, 0xd83d, 0xde00, 0xdc00, 0x4e2d};
        // The fixed seed yields the same 300 pairs on each run, so a failure can be repeated.
        QRandomGenerator random(39);
        for (int round = 0; round < 300; ++round) {
            auto make = [&] {
                QString s;
                const int length = int(random.bounded(40));
                for (int i = 0; i < length; ++i)
                    s.append(QChar(alphabet[random.bounded(int(alphabet.size()))]));
                return s;
            };
            const QString current = make();
            const QString proposed = make();
            QCOMPARE(PassageHighlights::tokens(current).join(QString()), current);
            const PassageHighlights h(current, proposed);
            QCOMPARE(joinedRuns(h.current), current);
            QCOMPARE(joinedRuns(h.proposed), proposed);
            if (current == proposed)
                QCOMPARE(changed(h.current), QString());
        }
    }

    // The document reads like the input; only the changed words carry the colour at 0.18.
    void render()
    {
        const PassageHighlights h(QStringLiteral("the quick\nfox"),
                                  QStringLiteral("the slow\nfox"));
        QTextDocument document;
        QTextCursor cursor(&document);
        PassageHighlights::render(cursor, h.current, Qt::red);
        QCOMPARE(document.toPlainText(), QStringLiteral("the quick\nfox"));
        QStringList marked;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFormat format = it.fragment().charFormat();
                // An unset background would still be returned as a default brush, so unmarked
                // fragments are skipped before the colour is read.
                if (!format.hasProperty(QTextFormat::BackgroundBrush))
                    continue;
                const QColor colour = it.fragment().charFormat().background().color();
                // rgb() leaves out the alpha, so the opacity needs its own check, with a tolerance
                // for rounding.
                QCOMPARE(colour.rgb(), QColor(Qt::red).rgb());
                QVERIFY(qAbs(colour.alphaF() - 0.18) < 0.01);
                marked.append(it.fragment().text());
            }
        }
        QCOMPARE(marked, QStringList{"quick"});
    }
};

// The class is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestPassageHighlights)
#include "tst_passagehighlights.moc"
