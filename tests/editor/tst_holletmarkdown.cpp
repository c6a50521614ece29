/*
 * Compares what HolletMarkdown makes of Markdown sources with expected values. A source is parsed
 * into a flat list of blocks; describe() folds a block's derived values into one line of text, so
 * blockShapes can compare a whole document as a string list. Inline formats are looked up by the
 * text they cover, and table cells by the identities they share. Further tests cover which link
 * targets may be followed and sources nested 100000 levels deep. A slot ending in _data fills the
 * rows of the slot it is named after, so column names and types must match the QFETCH calls there.
 */
#include "editor/holletmarkdown.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSet>
#include <QTest>

namespace {

QString kindName(const MarkdownBlock &block)
{
    // first() needs a non-empty list, so this test has to come before the switch. No expected row
    // starts with "plain", so a parsed block without intents fails the comparison.
    if (block.intents.isEmpty())
        return QStringLiteral("plain");
    switch (block.intents.first().kind) {
    case MarkdownIntent::Kind::Paragraph:
        return QStringLiteral("paragraph");
    case MarkdownIntent::Kind::Header:
        return QStringLiteral("header");
    case MarkdownIntent::Kind::CodeBlock:
        return QStringLiteral("code");
    case MarkdownIntent::Kind::ThematicBreak:
        return QStringLiteral("rule");
    case MarkdownIntent::Kind::TableCell:
        return QStringLiteral("cell");
    // Kinds without a word of their own share "other". No row expects it either, so a container
    // kind placed in front of the paragraph or cell would show up as a failure.
    default:
        return QStringLiteral("other");
    }
}

// One line per block: its innermost kind, its display text and every derived value that is set.
QString describe(const MarkdownBlock &block)
{
    // The order of the additions below is part of the expected strings: marker, task, depth, lang,
    // h, quote, rule, header, col. "- [X] done" becomes "paragraph:done", then " marker=•", "
    // task=☑" and " depth=1". A value added in the middle would change the existing rows that have
    // it.
    QString s = kindName(block) + QLatin1Char(':') + block.displayText().characters;
    if (auto marker = block.listMarker())
        s += QStringLiteral(" marker=") + *marker;
    if (auto task = block.taskMarker())
        s += QStringLiteral(" task=") + *task;
    // Depth is a plain number, and 0 stands for a block outside any list, which prints nothing.
    if (block.listDepth())
        s += QStringLiteral(" depth=") + QString::number(block.listDepth());
    // Tests whether a language is set, not whether it has text: a code block without one prints "
    // lang=" with nothing after it, while a paragraph prints no lang at all.
    if (auto language = block.codeLanguage())
        s += QStringLiteral(" lang=") + *language;
    if (auto level = block.headingLevel())
        s += QStringLiteral(" h=") + QString::number(*level);
    if (block.isBlockQuote())
        s += QStringLiteral(" quote");
    if (block.isThematicBreak())
        s += QStringLiteral(" rule");
    if (block.isTableHeader())
        s += QStringLiteral(" header");
    // The column is tested for presence, so column 0 still prints as " col=0".
    if (auto column = block.columnIndex())
        s += QStringLiteral(" col=") + QString::number(*column);
    return s;
}

QStringList describeAll(const QString &source)
{
    QStringList lines;
    for (const auto &block : HolletMarkdown::blocks(source))
        lines << describe(block);
    return lines;
}

// The format covering the first occurrence of `part` in a block's text, when one covers it whole.
std::optional<QTextCharFormat> formatOf(const MarkdownText &text, const QString &part)
{
    // Searches the plain characters, so `part` should not occur earlier in the text than the run
    // that is meant.
    const qsizetype at = text.characters.indexOf(part);
    if (at < 0)
        return std::nullopt;
    for (const auto &range : text.formats) {
        // Offsets count UTF-16 units. In "Plain em strong", "em" starts at 6 with size 2, so a
        // range with start 6 and length 2 fits (6 <= 6 and 8 >= 8), while one that ends at 7 does
        // not. When several ranges cover the part, the first in the list wins.
        if (range.start <= at && range.start + range.length >= at + part.size())
            return range.format;
    }
    return std::nullopt;
}

} // namespace

class TestHolletMarkdown : public QObject
{
    Q_OBJECT

private slots:
    void blockShapes_data();
    void blockShapes();
    void inlineFormats();
    void links_data();
    void links();
    void tablesShareIdentities();
    void tableCells();
    void destination_data();
    void destination();
    void deepNesting_data();
    void deepNesting();
};

void TestHolletMarkdown::blockShapes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty source") << "" << QStringList();
    QTest::newRow("one space") << " " << QStringList();
    // Delimiters and the link's address leave the text, and inline formatting never splits the
    // paragraph into several blocks.
    QTest::newRow("mixed paragraph is one block")
        << "Plain *em* **strong** `code` ~~gone~~ [l](https://x.org)"
        << QStringList{"paragraph:Plain em strong code gone l"};
    // Two spaces before the line end, and a backslash before it, are hard breaks and give "\n".
    // The plain line end between b and c is a soft break and gives a space.
    QTest::newRow("soft and hard breaks") << "a  \nb\nc\\\nd" << QStringList{"paragraph:a\nb c\nd"};
    // The source's start number is kept, and the second item counts on from it.
    QTest::newRow("ordered list from 3")
        << "3. x\n4. y"
        << QStringList{"paragraph:x marker=3. depth=1", "paragraph:y marker=4. depth=1"};
    // The marker comes from the innermost list, here the bullet, while the depth counts the
    // ordered list around it as well.
    QTest::newRow("bullet in an ordered item")
        << "1. a\n   - b"
        << QStringList{"paragraph:a marker=1. depth=1", "paragraph:b marker=• depth=2"};
    QTest::newRow("depth three") << "- a\n  - b\n    - c"
                                 << QStringList{"paragraph:a marker=• depth=1",
                                                "paragraph:b marker=• depth=2",
                                                "paragraph:c marker=• depth=3"};
    // A task keeps its list marker beside the box; which of the two is drawn is left to whoever
    // shows the block.
    QTest::newRow("task checked, capital X")
        << "- [X] done" << QStringList{"paragraph:done marker=• task=☑ depth=1"};
    QTest::newRow("task checked") << "1. [x] done"
                                  << QStringList{"paragraph:done marker=1. task=☑ depth=1"};
    QTest::newRow("task open") << "- [ ] open"
                               << QStringList{"paragraph:open marker=• task=☐ depth=1"};
    // Without the space the box is ordinary text: it stays in the display text and no task is
    // reported.
    QTest::newRow("no space after the box")
        << "- [x]done" << QStringList{"paragraph:[x]done marker=• depth=1"};
    QTest::newRow("box outside a list")
        << "[x] not a task" << QStringList{"paragraph:[x] not a task"};
    // Both paragraphs report the item's marker, since a block does not know whether it is the
    // first of its item. MarkdownReader draws the marker beside the first one alone.
    QTest::newRow("two paragraphs in one item")
        << "- first\n\n  second\n"
        << QStringList{"paragraph:first marker=• depth=1", "paragraph:second marker=• depth=1"};
    // The line end before the closing fence is not part of the text, but those between code lines
    // are.
    QTest::newRow("code without language")
        << "```\nline 1\nline 2\n```" << QStringList{"code:line 1\nline 2 lang="};
    // The language is the first word after the fence; the words behind it are dropped.
    QTest::newRow("language keeps capitals")
        << "```Python extra words\nprint()\n```" << QStringList{"code:print() lang=Python"};
    // A fence with nothing in it still yields a block, unlike an empty source.
    QTest::newRow("empty code block") << "```\n```" << QStringList{"code: lang="};
    QTest::newRow("indented code") << "    x = 1\n" << QStringList{"code:x = 1 lang="};
    QTest::newRow("code in a list item")
        << "- item\n\n  ```sh\n  ls\n  ```"
        << QStringList{"paragraph:item marker=• depth=1", "code:ls marker=• depth=1 lang=sh"};
    // A rule has no text. The first "rule" is its kind, the second the isThematicBreak flag.
    QTest::newRow("rule") << "a\n\n---\n\nb"
                          << QStringList{"paragraph:a", "rule: rule", "paragraph:b"};
    QTest::newRow("headings") << "# One\n## Two\n### Three\n###### Six"
                              << QStringList{"header:One h=1", "header:Two h=2", "header:Three h=3",
                                             "header:Six h=6"};
    QTest::newRow("quote with a list")
        << "> - quoted" << QStringList{"paragraph:quoted marker=• depth=1 quote"};
    // Raw HTML is shown as the characters typed, so tags neither format the text nor disappear
    // from it.
    QTest::newRow("inline html stays")
        << "say <b>x</b> and <script>alert(1)</script>"
        << QStringList{"paragraph:say <b>x</b> and <script>alert(1)</script>"};
    // Inside an HTML block Markdown is not read, so the stars around a remain. The blank line ends
    // the block, and "after" is a paragraph of its own.
    QTest::newRow("html block is a paragraph")
        << "<div>\n*a*\n</div>\n\nafter"
        << QStringList{"paragraph:<div>\n*a*\n</div>", "paragraph:after"};
    QTest::newRow("image tag loads nothing")
        << "<img src=\"file:///etc/passwd\">"
        << QStringList{"paragraph:<img src=\"file:///etc/passwd\">"};
    QTest::newRow("script block") << "<script>\nalert(1)\n</script>"
                                  << QStringList{"paragraph:<script>\nalert(1)\n</script>"};
    // The alt text stands in for the image, and the image's address does not appear in the text.
    QTest::newRow("markdown image shows its alt text")
        << "![a diagram](file:///etc/passwd)" << QStringList{"paragraph:a diagram"};
    QTest::newRow("br outside a cell stays") << "a<br>b" << QStringList{"paragraph:a<br>b"};
    // Inside a table cell the tag becomes a line break, because a Markdown table row has to stay
    // on one source line.
    QTest::newRow("br in a cell breaks the line")
        << "| h |\n|---|\n| a<br>b |" << QStringList{"cell:h header col=0", "cell:a\nb col=0"};
    // Cells that are missing or empty yield no block at all. So d comes right after c in the list
    // yet has col=1, and code that lays out rows must go by the column index and not by position.
    QTest::newRow("short row and empty cells")
        << "| a | b |\n|---|---|\n| c |\n|  | d |"
        << QStringList{"cell:a header col=0", "cell:b header col=1", "cell:c col=0",
                       "cell:d col=1"};
}

void TestHolletMarkdown::blockShapes()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    QCOMPARE(describeAll(source), expected);

    // Identities are never 0 for parsed blocks and never repeat.
    QSet<int> ids;
    // Parses the source a second time. The set holds the identities of this one call, so they are
    // required to be unique within a document, not between calls.
    for (const auto &block : HolletMarkdown::blocks(source)) {
        QVERIFY(block.id != 0);
        QVERIFY(!ids.contains(block.id));
        ids.insert(block.id);
        // A block's id is the identity of its innermost intent, which sets cells of one row apart
        // although they share the row and the table.
        QCOMPARE(block.id, block.intents.first().identity);
    }
}

void TestHolletMarkdown::inlineFormats()
{
    const auto blocks =
        HolletMarkdown::blocks("Plain *em* **strong** `code` ~~gone~~ [link](https://x.org/a)");
    QCOMPARE(blocks.size(), 1);
    const MarkdownText &text = blocks.first().text;

    // Plain text must have no range covering it, not even one with an empty format.
    QVERIFY(!formatOf(text, "Plain"));
    QVERIFY(formatOf(text, "em")->fontItalic());
    QCOMPARE(formatOf(text, "strong")->fontWeight(), int(QFont::Bold));
    QVERIFY(formatOf(text, "code")->fontFixedPitch());
    // The fixed pitch flag is not enough on its own; font families must be named too.
    QVERIFY(!formatOf(text, "code")->fontFamilies().toStringList().isEmpty());
    QVERIFY(formatOf(text, "gone")->fontStrikeOut());
    const auto link = *formatOf(text, "link");
    QVERIFY(link.isAnchor());
    QCOMPARE(link.anchorHref(), "https://x.org/a");
    QCOMPARE(link.underlineStyle(), QTextCharFormat::SingleUnderline);
    QCOMPARE(link.foreground().color(), QGuiApplication::palette().color(QPalette::Link));

    // The box prefix is cut by characters, and the formats after it move with the text.
    const auto task = HolletMarkdown::blocks("- [x] 👍🏽 *done*").first();
    const MarkdownText shown = task.displayText();
    QCOMPARE(shown.characters, "👍🏽 done");
    // In the shown text the emoji takes four UTF-16 units and the space one, so "done" starts at
    // 5. A range left where it was before the four characters of "[x] " were cut would miss it.
    QVERIFY(formatOf(shown, "done")->fontItalic());
    // Counts characters as a reader sees them: the thumb with its skin tone is one, the space one
    // and "done" four, together 6. The string's size() would be 9.
    QCOMPARE(shown.characterCount(), 6);
}

void TestHolletMarkdown::links_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("href"); // "" when the link must be plain text

    QTest::newRow("https") << "[t](https://example.org/p?q=1)"
                           << "https://example.org/p?q=1";
    // The scheme is matched without regard to case, but the address is stored as it was written.
    QTest::newRow("HTTPS as written") << "[t](HTTPS://Example.org)"
                                      << "HTTPS://Example.org";
    QTest::newRow("http") << "[t](http://example.org)"
                          << "http://example.org";
    QTest::newRow("mailto") << "[t](mailto:a@example.org)"
                            << "mailto:a@example.org";
    QTest::newRow("hollet page link") << "[t](hollet://ws/page)"
                                      << "hollet://ws/page";
    QTest::newRow("autolink") << "<https://example.org>"
                              << "https://example.org";
    // A refused target loses its link, not its words: links() still demands text in the block.
    QTest::newRow("javascript") << "[t](javascript:alert(1))"
                                << "";
    QTest::newRow("JavaScript capitals") << "[t](JavaScript:alert(1))"
                                         << "";
    QTest::newRow("file") << "[t](file:///etc/passwd)"
                          << "";
    // Schemes are accepted from a fixed set, so a harmless one outside it is refused as well.
    QTest::newRow("ftp") << "[t](ftp://example.org)"
                         << "";
    QTest::newRow("relative file") << "[t](a.md)"
                                   << "";
    QTest::newRow("fragment") << "[t](#x)"
                              << "";
    // The colon comes after a slash, so "dir/https" is no scheme and the whole is a relative path.
    QTest::newRow("colon later in a relative path") << "[t](dir/https:x)"
                                                    << "";
    // The alt text of the image carries the link that surrounds it; the image's own address is no
    // anchor.
    QTest::newRow("link around an image") << "[![t](x.png)](https://e.org)"
                                          << "https://e.org";
}

void TestHolletMarkdown::links()
{
    QFETCH(QString, source);
    QFETCH(QString, href);
    const auto blocks = HolletMarkdown::blocks(source);
    QCOMPARE(blocks.size(), 1);
    const MarkdownText &text = blocks.first().text;
    QVERIFY(!text.characters.isEmpty());
    QStringList anchors;
    for (const auto &range : text.formats) {
        // Ranges that are no anchors must not be underlined, or a refused link would still look
        // like one that can be clicked.
        if (range.format.isAnchor())
            anchors << range.format.anchorHref();
        else
            QVERIFY(!range.format.fontUnderline());
    }
    // Compares the full list, so a link split into two ranges would fail just as a missing one
    // does.
    QCOMPARE(anchors, href.isEmpty() ? QStringList() : QStringList{href});
}

void TestHolletMarkdown::tablesShareIdentities()
{
    const auto blocks = HolletMarkdown::blocks("| a | b | c |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n\n"
                                               "between\n\n| x |\n|---|\n| y |");
    // Three header cells, three body cells, the paragraph between, then one header and one body
    // cell of the second table: 3 + 3 + 1 + 1 + 1.
    QCOMPARE(blocks.size(), 9);
    const auto &first = blocks.at(0);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(blocks.at(i).tableID(), first.tableID());
        // Blocks 0 to 2 must share the row of block 0, and blocks 3 to 5 that of block 3. The
        // column restarts with each row: block 4 is column 4 % 3 = 1.
        QCOMPARE(blocks.at(i).rowID(), blocks.at(i < 3 ? 0 : 3).rowID());
        QCOMPARE(blocks.at(i).columnIndex(), i % 3);
    }
    QVERIFY(blocks.at(0).rowID() != blocks.at(3).rowID());
    QVERIFY(!blocks.at(6).tableID());
    QVERIFY(blocks.at(7).tableID() && blocks.at(7).tableID() != first.tableID());
    using A = MarkdownIntent::Alignment;
    QCOMPARE(first.tableColumns(), (QList<A>{A::Left, A::Center, A::Right}));
    // A delimiter without colons counts as left aligned.
    QCOMPARE(blocks.at(7).tableColumns(), QList<A>{A::Left});
}

void TestHolletMarkdown::tableCells()
{
    auto texts = [](const QList<MarkdownText> &cells) {
        QStringList list;
        for (const auto &cell : cells)
            list << cell.characters;
        return list;
    };
    const auto blocks = HolletMarkdown::blocks("| h1 | h2 |\n|---|---|\n| only |");
    QCOMPARE(blocks.size(), 3);
    // The result is as long as the table's declared columns, not the list passed in: one block of
    // a two-column table gives two cells, the missing one empty.
    QCOMPARE(texts(HolletMarkdown::tableCells({blocks.at(2)})), (QStringList{"only", ""}));
    QCOMPARE(texts(HolletMarkdown::tableCells({blocks.at(0), blocks.at(1)})),
             (QStringList{"h1", "h2"}));
    // Cells are found by column, not by position in the list.
    QCOMPARE(texts(HolletMarkdown::tableCells({blocks.at(1)})), (QStringList{"", "h2"}));
    QCOMPARE(HolletMarkdown::tableCells({}).size(), 0);
    // A block outside any table declares no columns.
    QCOMPARE(HolletMarkdown::tableCells(HolletMarkdown::blocks("text")).size(), 0);
}

void TestHolletMarkdown::destination_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("followable");

    QTest::newRow("https") << "https://example.org" << true;
    QTest::newRow("HTTP") << "HTTP://example.org" << true;
    QTest::newRow("mailto") << "mailto:a@example.org" << true;
    QTest::newRow("HOLLET") << "HOLLET://ws/page" << true;
    QTest::newRow("ftp") << "ftp://example.org" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "a.md" << false;
    QTest::newRow("fragment") << "#x" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHolletMarkdown::destination()
{
    QFETCH(QString, url);
    QFETCH(bool, followable);
    const QUrl given(url);
    const auto result = HolletMarkdown::destination(given);
    // Both entry points must agree: destination() takes a parsed QUrl and isFollowable(), tested
    // below, takes the string. An accepted URL comes back unchanged.
    QCOMPARE(result.has_value(), followable);
    if (result)
        QCOMPARE(*result, given);
    QCOMPARE(HolletMarkdown::isFollowable(url), followable);
}

void TestHolletMarkdown::deepNesting_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected"); // each block's display text
    QTest::addColumn<bool>("listItem");        // the innermost text still shows as a list item

    constexpr int levels = 100000;
    const auto times = [](const QString &s, int n) { return s.repeated(n); };
    const QString quotes = times(">", levels);
    QTest::newRow("quotes") << quotes + " word" << QStringList{"word"} << false;
    // The middle line has quote signs and no words. It ends the first paragraph without leaving
    // the quotes, so two blocks come out at the same depth.
    QTest::newRow("paragraphs deep in a quote")
        << quotes + " first\n" + quotes + "\n" + quotes + " second"
        << QStringList{"first", "second"} << false;
    QTest::newRow("bullet lists") << times("- ", levels) + "word" << QStringList{"word"} << true;
    QTest::newRow("ordered lists") << times("1. ", levels) + "word" << QStringList{"word"} << true;
    // Each repeat opens a quote and a list, so half as many repeats reach the same depth.
    QTest::newRow("quotes and lists")
        << times("> - ", levels / 2) + "word" << QStringList{"word"} << true;
    // Two stars make one level of strong emphasis, hence twice as many stars on either side.
    QTest::newRow("emphasis") << times("*", 2 * levels) + "word" + times("*", 2 * levels)
                              << QStringList{"word"} << false;
    // A Markdown link cannot contain another link, so just the innermost pair becomes one and the
    // rest stays as text. With two levels, "[[word](u)](u)" would show "[word](u)".
    QTest::newRow("links") << times("[", levels) + "word" + times("](https://x.org)", levels)
                           << QStringList{times("[", levels - 1) + "word" +
                                          times("](https://x.org)", levels - 1)}
                           << false;
    // Images, unlike links, may nest in each other's alt text, so all the brackets disappear.
    QTest::newRow("images") << times("![", levels) + "word" + times("](x.png)", levels)
                            << QStringList{"word"} << false;
    QTest::newRow("open brackets")
        << times("[", levels) + "word" << QStringList{times("[", levels) + "word"} << false;
}

// Input can nest without bound; the blocks come out whole, and each carries a bounded structure.
void TestHolletMarkdown::deepNesting()
{
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    QFETCH(bool, listItem);

    const QList<MarkdownBlock> blocks = HolletMarkdown::blocks(source);
    QStringList shown;
    for (const auto &block : blocks) {
        shown << block.displayText().characters;
        // This cap keeps work that walks a block's intents from growing with the depth of the
        // source.
        QVERIFY(block.intents.size() <= 64);
    }
    QCOMPARE(shown, expected);
    // first() relies on the comparison above: it leaves the test on a mismatch, and no row expects
    // an empty list.
    QCOMPARE(blocks.first().listMarker().has_value(), listItem);
    // Levels have to be dropped to stay under the cap. Which ones is left open, as long as the
    // marker and at least eight list levels remain.
    if (listItem)
        QVERIFY(blocks.first().listDepth() >= 8);
}

// inlineFormats reads the application's palette, so a GUI application has to exist; this macro
// creates one when Qt Gui is linked.
QTEST_MAIN(TestHolletMarkdown)
#include "tst_holletmarkdown.moc"
