/*
 * Shows Markdown in a real MarkdownReader and inspects the widgets it builds: their text,
 * position, size and links. Tests call show() to get a fresh reader, then find a text view by its
 * exact words with textOf() and measure it against the viewport. The reader builds and lays out
 * through the event loop, so settle() has to run before widgets are looked up or measured. Links
 * that leave the reader end up in one SystemOpener, registered for the whole run, whose list the
 * link test reads and clears.
 */
#include "editor/markdownreader.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

namespace {

// Catches what would go to the system's URL handlers.
class SystemOpener : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival; links() compares the sequence and empties it before its last part.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name "open" through the meta-object system, so it must
    // remain a slot with that name and a single QUrl parameter.
    void open(const QUrl &url) { opened.append(url); }
};

// Runs pending layout, then delivers deferred deletions, which processEvents() alone may hold
// back, then handles what those caused. Without the middle step, widgets the reader has dropped
// could still be found as its children.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Leaves out views hidden inside the reader, whether or not the reader itself is on screen. The
// order is that of the child tree, which need not be the order on the page.
QList<QTextBrowser *> texts(const MarkdownReader &reader)
{
    QList<QTextBrowser *> list;
    for (auto *view : reader.findChildren<QTextBrowser *>()) {
        if (view->isVisibleTo(&reader))
            list.append(view);
    }
    return list;
}

// The text must match exactly, and the first match is returned. The result is null when no visible
// view has it, so texts in a test page should be unique.
QTextBrowser *textOf(const MarkdownReader &reader, const QString &plain)
{
    for (auto *view : texts(reader)) {
        if (view->toPlainText() == plain)
            return view;
    }
    return nullptr;
}

QLabel *markerBeside(QTextBrowser *text)
{
    // Marker and text share one entry widget. Looking at its direct children alone keeps markers
    // of widgets deeper down out of the answer.
    return text->parentWidget()->findChild<QLabel *>("marker", Qt::FindDirectChildrenOnly);
}

int xIn(const MarkdownReader &reader, QWidget *w)
{
    // Positions relative to the viewport can be compared between entries, however deep their
    // widgets are nested.
    return w->mapTo(reader.viewport(), QPoint(0, 0)).x();
}

QStringList labels(const MarkdownReader &reader)
{
    QStringList list;
    for (auto *label : reader.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&reader))
            list << label->text();
    }
    return list;
}

// Clicks the first character of `linkText` inside a reader text.
void clickLink(QTextBrowser *view, const QString &linkText)
{
    const int at = int(view->toPlainText().indexOf(linkText));
    QVERIFY(at >= 0);
    QTextCursor cursor(view->document());
    // One past the start is the boundary between the link's first two characters, which lies
    // inside the link. The start itself borders on the text before it.
    cursor.setPosition(at + 1);
    const QPoint point = view->cursorRect(cursor).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
}

} // namespace

class TestMarkdownReader : public QObject
{
    Q_OBJECT

    std::unique_ptr<MarkdownReader> reader;
    // A member of the test object, so it outlives every reader and stays valid for as long as the
    // URL handlers point to it.
    SystemOpener system;

    // Replaces the previous reader, so references and widget pointers from an earlier call are
    // invalid afterwards.
    MarkdownReader &show(const QString &text)
    {
        reader = std::make_unique<MarkdownReader>();
        // The reader on its own: its default copy buttons and diagram views are tested with
        // those widgets (tst_mermaidview).
        reader->setCopyButtonFactory({});
        reader->setDiagramFactory({});
        reader->resize(900, 700);
        reader->setText(text);
        reader->show();
        // Returns once pending events are done, so callers can measure straight away.
        settle();
        return *reader;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs this after each test function, so no reader is left over for the next one.
    void cleanup() { reader.reset(); }
    void placeholder();
    void markers();
    void indents();
    void quoteBesideMarker();
    void codeBlocks();
    void factories();
    void tables();
    void columnWidths();
    void links();
    void onlyFollowableAnchors();
    void largePageIsLazy();
    void deepNesting();
};

void TestMarkdownReader::initTestCase()
{
    // The file and javascript schemes are registered too. If the reader let such a link through,
    // it would be recorded here rather than passed to the desktop.
    for (const char *scheme : {"http", "https", "mailto", "hollet", "file", "javascript"})
        QDesktopServices::setUrlHandler(scheme, &system, "open");
}

void TestMarkdownReader::cleanupTestCase()
{
    // The handlers refer to `system`, so they are removed before it goes away with the test
    // object.
    for (const char *scheme : {"http", "https", "mailto", "hollet", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestMarkdownReader::placeholder()
{
    const QString sentence = "This page is ready for your ideas.";
    QCOMPARE(labels(show("")), QStringList{sentence});
    QVERIFY(texts(*reader).isEmpty());
    // A single space parses to no blocks, yet it is not the empty text and must not bring up the
    // placeholder.
    QVERIFY(!labels(show(" ")).contains(sentence));
    QVERIFY(!labels(show("text")).contains(sentence));
}

void TestMarkdownReader::markers()
{
    show("- first\n\n  second\n\n  - nested\n\n  again\n\n"
         "1. [x] done\n2. [ ] open\n3. [x]whole\n");
    auto marker = [this](const QString &text) {
        QTextBrowser *view = textOf(*reader, text);
        // "(none)" stands for a missing marker and also for a missing text; the position checks
        // below need the text "second" to exist.
        return view && markerBeside(view) ? markerBeside(view)->text() : QString("(none)");
    };
    QCOMPARE(marker("first"), "•");
    QCOMPARE(marker("second"), "(none)");
    QCOMPARE(marker("nested"), "•");
    QCOMPARE(marker("again"), "•"); // the block before it belongs to the nested item
    // The box takes the place of the number. The third item has no real box, so it shows "3." and
    // keeps its brackets as text.
    QCOMPARE(marker("done"), "☑");
    QCOMPARE(marker("open"), "☐");
    QCOMPARE(marker("[x]whole"), "3.");
    // A later paragraph of an item has no marker but still lines up with the first one's text.
    QCOMPARE(xIn(*reader, textOf(*reader, "second")), xIn(*reader, textOf(*reader, "first")));
    QCOMPARE(xIn(*reader, textOf(*reader, "again")), xIn(*reader, textOf(*reader, "first")));
    QVERIFY(xIn(*reader, textOf(*reader, "nested")) > xIn(*reader, textOf(*reader, "first")));
}

void TestMarkdownReader::indents()
{
    show("top\n\n- one\n  - two\n    - three\n");
    QCOMPARE(xIn(*reader, textOf(*reader, "top")), 0);
    QCOMPARE(xIn(*reader, markerBeside(textOf(*reader, "one"))), 0);
    // Each list level moves the marker by 18: depth 1 sits at 0, depth 2 at 18 and depth 3 at 36.
    QCOMPARE(xIn(*reader, markerBeside(textOf(*reader, "two"))), 18);
    QCOMPARE(xIn(*reader, markerBeside(textOf(*reader, "three"))), 36);
}

void TestMarkdownReader::quoteBesideMarker()
{
    show("> - quoted item\n");
    QTextBrowser *text = textOf(*reader, "quoted item");
    QVERIFY(text);
    QWidget *bar = text->parentWidget()->findChild<QWidget *>("quoteBar");
    QLabel *marker = markerBeside(text);
    QVERIFY(bar && marker);
    QCOMPARE(bar->width(), 3);
    // The bar spans the whole entry, so that it also runs beside text of several lines.
    QCOMPARE(bar->height(), text->parentWidget()->height());
    QCOMPARE(bar->y(), marker->y());
    // From left to right come bar, marker and text, with no overlap. All three have the same
    // parent, so their coordinates can be compared directly.
    QVERIFY(bar->geometry().right() < marker->x());
    QVERIFY(marker->geometry().right() < text->x());
}

void TestMarkdownReader::codeBlocks()
{
    show("- item\n  - nested\n\n    ```\n    plain code\n    ```\n\n```sh\nls -l\n```\n\n"
         "```MerMaid\ngraph TD\n```\n");
    QTextBrowser *code = textOf(*reader, "plain code");
    QVERIFY(code);
    QWidget *entry = code->parentWidget();
    // This block sits in a list two levels deep, yet code ignores the indent and the marker and
    // takes the full width.
    QCOMPARE(entry->x(), 0);
    QCOMPARE(entry->width(), reader->viewport()->width());
    QVERIFY(!markerBeside(code));
    // "Code" is the caption for a block without a language; otherwise the language is shown.
    QCOMPARE(entry->findChild<QLabel *>("codeLanguage")->text(), "Code");
    QCOMPARE(textOf(*reader, "ls -l")->parentWidget()->findChild<QLabel *>("codeLanguage")->text(),
             "sh");
    // Code keeps its lines.
    QCOMPARE(textOf(*reader, "ls -l")->lineWrapMode(), QTextEdit::NoWrap);
    // Without factories the diagram shows as code, and no code block has a button.
    QVERIFY(textOf(*reader, "graph TD"));
    // A copy button placed in the entry would be a third direct child.
    QCOMPARE(entry->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 2);
}

void TestMarkdownReader::factories()
{
    QStringList diagrams;
    QList<QPair<QString, QClipboard *>> copies;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Built by hand because show() clears both factories, which are what is tested here.
    reader = std::make_unique<MarkdownReader>();
    reader->resize(900, 700);
    reader->setClipboard(clipboard);
    reader->setDiagramFactory([&](const QString &source, QWidget *parent) {
        diagrams << source;
        auto *view = new QWidget(parent);
        view->setObjectName("diagram");
        return view;
    });
    reader->setCopyButtonFactory([&](const QString &text, QClipboard *board, QWidget *parent) {
        copies.append({text, board});
        return new QWidget(parent);
    });
    reader->setText("```mermaid\ngraph TD\n  A-->B\n```\n\n```MERMAID\npie\n```\n\n"
                    "```python\nprint(1)\n```\n\n```Mermaidish\nx\n```\n");
    reader->show();
    settle();
    // The language matches mermaid in any case but only as a whole word, so "Mermaidish" is
    // ordinary code.
    QCOMPARE(diagrams, (QStringList{"graph TD\n  A-->B", "pie"}));
    // Diagrams get no copy button, so two of the four blocks ask for one.
    QCOMPARE(copies.size(), 2);
    QCOMPARE(copies.at(0).first, "print(1)");
    QCOMPARE(copies.at(0).second, clipboard);
    QCOMPARE(copies.at(1).first, "x");
    // A view without a size of its own starts at 180; when it settles on a height, what
    // follows moves down with it.
    const auto views = reader->findChildren<QWidget *>("diagram");
    QCOMPARE(views.size(), 2);
    for (auto *view : views) {
        QCOMPARE(view->height(), 180);
        QCOMPARE(view->width(), reader->viewport()->width());
    }
    QTextBrowser *after = textOf(*reader, "print(1)");
    const int before = after->mapTo(reader->viewport(), QPoint()).y();
    views.at(1)->setMinimumHeight(260);
    // The height grows from 180 to 260, so the text below moves by 80. The relayout comes through
    // the event loop, hence the retrying comparison.
    QTRY_COMPARE(after->mapTo(reader->viewport(), QPoint()).y(), before + 80);
}

void TestMarkdownReader::tables()
{
    show("| h1 | h2 |\n|---|---|\n| a | b |\n\nbetween\n\n| x |\n|:-:|\n| y |\n");
    QStringList cells;
    for (auto *view : reader->findChildren<QTextBrowser *>("tableCell"))
        cells << view->toPlainText();
    // The order of findChildren is not the order on the page, so both sides are compared sorted.
    cells.sort();
    QCOMPARE(cells, (QStringList{"a", "b", "h1", "h2", "x", "y"}));
    QVERIFY(textOf(*reader, "between"));
    // Header cells are semibold; a centred column is centred.
    QCOMPARE(textOf(*reader, "h1")->font().weight(), QFont::DemiBold);
    QCOMPARE(textOf(*reader, "a")->font().weight(), reader->font().weight());
    // The alignment is set on the cell's document, where it applies to all its lines.
    QCOMPARE(textOf(*reader, "y")->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
    // The first table sits above the paragraph, the second below it.
    const int between = textOf(*reader, "between")->mapTo(reader->viewport(), QPoint()).y();
    QVERIFY(textOf(*reader, "b")->mapTo(reader->viewport(), QPoint()).y() < between);
    QVERIFY(textOf(*reader, "y")->mapTo(reader->viewport(), QPoint()).y() > between);
}

void TestMarkdownReader::columnWidths()
{
    // These lengths probe the column rule. The widths below fit 7 per character held between 100
    // and 300: 10 characters give 70, raised to 100; 30 give 210; 60 give 420, cut to 300.
    const QString ten(10, 'a'), thirty(30, 'b'), sixty(60, 'c');
    QString emoji;
    for (int i = 0; i < 30; ++i)
        emoji += QStringLiteral("👍🏽");
    show(QStringLiteral("| %1 | %2 | %3 | %4 | |\n|---|---|---|---|---|\n| x | y | z | w | |\n")
             .arg(ten, thirty, sixty, emoji));
    QCOMPARE(textOf(*reader, ten)->width(), 100);
    QCOMPARE(textOf(*reader, thirty)->width(), 210);
    QTextBrowser *wide = textOf(*reader, sixty);
    QCOMPARE(wide->width(), 300);
    // Either reading shows that the text wrapped. One and a half line heights lie between one line
    // and two.
    QVERIFY(wide->document()->lineCount() > 1 ||
            wide->document()
                    ->documentLayout()
                    ->blockBoundingRect(wide->document()->firstBlock())
                    .height() > wide->fontMetrics().lineSpacing() * 1.5);
    // The 30 emoji are 120 UTF-16 units. Counted as units they would reach the limit of 300, so
    // 210 shows that whole characters are counted.
    QCOMPARE(textOf(*reader, emoji)->width(), 210);
    // The fifth column has no cell at all: 100 wide, so the grid is the four widths and it.
    QWidget *grid = textOf(*reader, ten)->parentWidget();
    // The columns add up to 920, and each of the five has 20 more around it, so the grid is 1020
    // wide.
    QCOMPARE(grid->width(), 100 + 210 + 300 + 210 + 100 + 5 * 20);
}

void TestMarkdownReader::links()
{
    QList<QUrl> pageLinks;
    show("[page](hollet://ws/page) [web](https://example.org/a) [mail](mailto:a@example.org) "
         "[caps](HTTPS://example.org/b)");
    QTextBrowser *view = texts(*reader).first();

    // Without an owner's callback a page link does nothing, and nothing goes to the system.
    clickLink(view, "page");
    QVERIFY(system.opened.isEmpty());

    // The texts are looked up again afterwards, so the test does not depend on the old view
    // surviving this change.
    reader->setOpenHolletLink([&](const QUrl &url) { pageLinks.append(url); });
    settle();
    view = texts(*reader).first();
    clickLink(view, "page");
    QCOMPARE(pageLinks, QList<QUrl>{QUrl("hollet://ws/page")});
    QVERIFY(system.opened.isEmpty());

    clickLink(view, "web");
    clickLink(view, "mail");
    clickLink(view, "caps");
    // QUrl lowercases the scheme while parsing, so the last entry equals the link whichever case
    // the reader passes on.
    QCOMPARE(system.opened,
             (QList<QUrl>{QUrl("https://example.org/a"), QUrl("mailto:a@example.org"),
                          QUrl("HTTPS://example.org/b")}));

    // Keyboard activation follows a link too: Tab reaches the first one, Return follows it.
    QApplication::setActiveWindow(reader.get());
    view->setFocus();
    // From the start of the text, Tab moves to the first link, which is the page link, so the
    // callback's count goes from 1 to 2.
    view->moveCursor(QTextCursor::Start);
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(pageLinks.size(), 2);

    // Links that reach the reader by other ways are tested again.
    system.opened.clear();
    // The parser drops such links before they are shown, so the signal is emitted by hand to reach
    // the check made at the moment of a click.
    for (const QString url : {"file:///etc/passwd", "javascript:alert(1)", "a.md", "#x"})
        emit view->anchorClicked(QUrl(url));
    QVERIFY(system.opened.isEmpty());
    QCOMPARE(pageLinks.size(), 2);
}

void TestMarkdownReader::onlyFollowableAnchors()
{
    // Pairs a followable link with a refused one in a heading, a task item, a quote and a table
    // header. The raw anchor tag in the last row must come out as text.
    show("# [h](https://a.org) [f](file:///etc/passwd)\n\n"
         "- [x] [t](hollet://w/p) [j](javascript:alert(1))\n\n"
         "> [m](mailto:a@b.org) [r](a.md) [#](#x)\n\n"
         "| [c](http://c.org) | [d](ftp://d.org) |\n|---|---|\n| <a href=\"https://e\">e</a> | x "
         "|\n");
    QStringList anchors;
    // Searches all text views, hidden ones included, so an anchor cannot escape the check by being
    // out of sight.
    for (auto *view : reader->findChildren<QTextBrowser *>()) {
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isAnchor())
                    anchors << format.anchorHref();
            }
        }
    }
    anchors.sort();
    QCOMPARE(anchors,
             (QStringList{"hollet://w/p", "http://c.org", "https://a.org", "mailto:a@b.org"}));
    QVERIFY(textOf(*reader, "<a href=\"https://e\">e</a>"));
}

void TestMarkdownReader::largePageIsLazy()
{
    QString page;
    for (int i = 0; i < 5000; ++i)
        page += QStringLiteral("Paragraph %1 with *some* words.\n\n").arg(i);
    show(page);
    const int built = int(reader->findChildren<QTextBrowser *>().size());
    // Far fewer views than the 5000 paragraphs, but enough to fill the window. The bounds are
    // loose because the exact number depends on fonts and sizes.
    QVERIFY2(built > 10 && built < 200, qPrintable(QString::number(built)));
    QVERIFY(textOf(*reader, "Paragraph 0 with some words."));

    // Scrolling a little moves what is on screen by exactly that much, even as the estimates
    // of newly built entries are corrected.
    QScrollBar *bar = reader->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle();
    QTextBrowser *visible = texts(*reader).at(texts(*reader).size() / 2);
    const int before = visible->mapTo(reader->viewport(), QPoint()).y();
    const int from = bar->value();
    bar->setValue(from + 90);
    settle();
    // Compares with the distance the bar really moved, not with 90, since correcting estimated
    // heights may shift its value as well.
    QCOMPARE(visible->mapTo(reader->viewport(), QPoint()).y(), before - (bar->value() - from));

    bar->setValue(bar->maximum());
    settle();
    // The first jump builds the last entries, and their true heights can change the maximum. The
    // second jump then reaches the real end.
    bar->setValue(bar->maximum());
    settle();
    QTextBrowser *last = textOf(*reader, "Paragraph 4999 with some words.");
    QVERIFY(last);
    const QRect onScreen(last->mapTo(reader->viewport(), QPoint()), last->size());
    QVERIFY(reader->viewport()->rect().contains(onScreen));
    // The limit still holds after the top, middle and end have been visited, so built views must
    // not pile up while scrolling.
    QVERIFY(reader->findChildren<QTextBrowser *>().size() < 200);
}

void TestMarkdownReader::deepNesting()
{
    // Nesting deeper than the reader shows reads as the deepest level it shows: every word is
    // there, and the text keeps a readable width.
    MarkdownReader &r = show(QStringLiteral("- ").repeated(100000) + "deep words\n\n" +
                             QString(100000, QLatin1Char('>')) + " quoted words");
    QTextBrowser *item = textOf(r, "deep words");
    QVERIFY(item);
    QVERIFY(markerBeside(item));
    // At 18 per level, 100000 levels would put the text 1.8 million pixels to the right, so the
    // indent has to stop growing.
    QVERIFY(xIn(r, item) < r.viewport()->width() / 2);
    QTextBrowser *quote = textOf(r, "quoted words");
    QVERIFY(quote);
    QVERIFY(quote->width() > r.viewport()->width() / 2);
    QCOMPARE(quote->document()->defaultTextOption().wrapMode(),
             QTextOption::WrapAtWordBoundaryOrAnywhere);

    // Brackets nested as deep leave a run of text far longer than any word: it breaks anywhere,
    // which Qt lays out in time that grows with its length, not its square.
    const QString brackets = QString(100000, QLatin1Char('['));
    // Builds a new reader, so r, item and quote must not be used past this point.
    show(brackets + "word" + QStringLiteral("](https://x.org)").repeated(100000));
    const QList<QTextBrowser *> shown = texts(*reader);
    QCOMPARE(shown.size(), 1);
    // The innermost bracket pair becomes the link and loses its brackets, so the text starts with
    // one bracket fewer, followed by the outer pairs' endings as plain text.
    QVERIFY(shown.first()->toPlainText().startsWith(brackets.mid(1) + "word](https://x.org)"));
    QCOMPARE(shown.first()->document()->defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
}

// The tests create widgets, which need a QApplication; the macro provides it when Qt Widgets is
// linked.
QTEST_MAIN(TestMarkdownReader)
#include "tst_markdownreader.moc"
