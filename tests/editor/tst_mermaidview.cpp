// Diagram views over the real diagram library of the application folder, and the reader's
// default copy buttons and diagram views.

#include "editor/codecopybutton.h"
#include "editor/editordiagramrenderer.h"
#include "editor/markdownreader.h"
#include "editor/mermaidview.h"
#include "editortestsupport.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <csignal>
#include <limits>

namespace {

AppBundle realBundle()
{
    return AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR));
}

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    return palette;
}

QPalette lightPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(245, 245, 245));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return palette;
}

// Waits for the first of the view's reports; "height" or the sentence.
QString nextReport(MermaidView &view, int ms = 30000)
{
    QString report;
    QEventLoop loop;
    QObject::connect(view.webView(), &MermaidWebView::heightReported, &loop, [&] {
        report = QStringLiteral("height");
        loop.quit();
    });
    QObject::connect(view.webView(), &MermaidWebView::errorReported, &loop,
                     [&](const QString &sentence) {
                         report = sentence;
                         loop.quit();
                     });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return report;
}

bool sourceShown(const MermaidView &view)
{
    return !view.findChild<QPlainTextEdit *>("diagramSource")->isHidden();
}

QPushButton *toggle(const MermaidView &view)
{
    for (auto *button : view.findChildren<QPushButton *>()) {
        if (button->text().endsWith(QLatin1String(" source")))
            return button;
    }
    return nullptr;
}

// What a view shows: its image's pixels, drawn on a canvas, as PNG data; "" when it shows none.
QString shownDrawing(MermaidView &view)
{
    const auto shown = run(view.webView()->bridge()->evaluate(
        "(function () { var image = document.querySelector('#diagram img');"
        " if (!image || !image.complete || !image.naturalWidth) return '';"
        " var canvas = document.createElement('canvas');"
        " canvas.width = image.naturalWidth; canvas.height = image.naturalHeight;"
        " canvas.getContext('2d').drawImage(image, 0, 0);"
        " return canvas.toDataURL('image/png'); })()"));
    return shown && shown->ok ? shown->value.toString() : QString();
}

struct Measure
{
    double width = 0, height = 0, naturalWidth = 0, naturalHeight = 0, column = 0;
};

// The drawn and natural size of the first image matching selector, and its column's width.
Measure measure(WebBridge *bridge, const QString &selector, const QString &column)
{
    const auto value = run(bridge->evaluate(
        QStringLiteral("(function () { var i = document.querySelector('%1');"
                       " if (!i || !i.complete || !i.naturalWidth) return null;"
                       " var r = i.getBoundingClientRect();"
                       " return [r.width, r.height, i.naturalWidth, i.naturalHeight,"
                       " document.querySelector('%2').clientWidth]; })()")
            .arg(selector, column)));
    if (!value || !value->ok || !value->value.isArray())
        return {};
    const QJsonArray a = value->value.toArray();
    return {a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble(), a[4].toDouble()};
}

} // namespace

class TestMermaidView : public QObject
{
    Q_OBJECT

private slots:
    // Drawings are kept for the whole process: each test starts without any.
    void init() { MermaidWebView::forgetDrawings(); }
    void sizeLimit();
    void heightsAreBounded();
    void pageTextKeepsSourceAsData();
    void scriptInSourceStaysData();
    void reloadsOnlyWhenKeyChanges();
    void errorsAndSource();
    void missingLibraryAndStoppedRenderer();
    void linksGoNowhere();
    void readerDefaults();
    void renderersAgree_data();
    void renderersAgree();
    void naturalSize();
    void keptDrawingShowsWithoutTheLibrary();
    void largeDrawingIsShown();
    void drawingAtTheLimitIsShown_data();
    void drawingAtTheLimitIsShown();
};

void TestMermaidView::sizeLimit()
{
    MermaidView drawn(QString(50000, QLatin1Char('x')), nullptr, realBundle());
    QVERIFY(drawn.webView());
    QCOMPARE(drawn.findChildren<QWebEngineView *>().size(), 1);
    QCOMPARE(drawn.findChildren<QWebEngineView *>().first()->accessibleName(), "Mermaid diagram");
    QCOMPARE(drawn.webView()->height(), 180);

    QString large;
    for (int i = 0; i < 25000; ++i)
        large += QStringLiteral("😀");
    large += QLatin1Char('x');
    QCOMPARE(large.size(), 50001);
    MermaidView tooLarge(large, nullptr, realBundle());
    QVERIFY(!tooLarge.webView());
    QVERIFY(tooLarge.findChildren<QWebEngineView *>().isEmpty());
    bool notice = false;
    for (auto *label : tooLarge.findChildren<QLabel *>())
        notice |=
            label->text() == "This diagram is too large to render. Its source is available below.";
    QVERIFY(notice);
    QVERIFY(sourceShown(tooLarge));
    QCOMPARE(tooLarge.findChild<QPlainTextEdit *>("diagramSource")->toPlainText(), large);
}

void TestMermaidView::heightsAreBounded()
{
    MermaidView view("graph TD; A-->B", nullptr, realBundle());
    MermaidWebView *web = view.webView();
    web->receive(QJsonObject{{"error", "old"}});
    QCOMPARE(view.error(), std::optional<QString>("old"));
    struct Case
    {
        QJsonValue height;
        int expected;
    } cases[] = {
        {20, 80},
        {2000, 900},
        {400.4, 408},
        {std::numeric_limits<double>::quiet_NaN(), 408},
        {std::numeric_limits<double>::infinity(), 408},
        {"12", 408},
        {QJsonValue(), 408},
    };
    for (const Case &c : cases) {
        web->receive(QJsonObject{{"height", c.height}});
        QCOMPARE(view.diagramHeight(), c.expected);
        QCOMPARE(web->height(), c.expected);
    }
    QCOMPARE(view.error(), std::nullopt);
    // A body that is not an object changes nothing.
    for (const QJsonValue &body :
         {QJsonValue("height"), QJsonValue(QJsonArray{50}), QJsonValue(12), QJsonValue()}) {
        web->receive(body);
        QCOMPARE(view.diagramHeight(), 408);
        QCOMPARE(view.error(), std::nullopt);
    }
}

void TestMermaidView::pageTextKeepsSourceAsData()
{
    const QString html = MermaidWebView::html("graph TD; A[\"</script><b>x</b>\"]-->B", true);
    QCOMPARE(html.count("</script>"), 1);
    QVERIFY(html.contains("\\u003c/script>\\u003cb>x\\u003c/b>"));
    QVERIFY(html.contains("window.holletDrawDiagram(\"graph TD;"));
    QVERIFY(html.contains(":root{color-scheme:dark}"));
    QVERIFY(html.contains("font:14px system-ui"));
    QVERIFY(html.contains("<div id=\"diagram\" aria-label=\"Diagram\"></div>"));
    QVERIFY(html.contains("content=\"default-src 'none'; script-src 'unsafe-inline'; style-src "
                          "'unsafe-inline'; img-src blob:; font-src data:; connect-src 'none'; "
                          "frame-src 'none'\""));
    QVERIFY(html.contains(", true);"));
    const QString light = MermaidWebView::html("a\u2028b", false);
    QVERIFY(light.contains(", false);") && light.contains("color-scheme:light"));
    QVERIFY(light.contains("\"a\\u2028b\""));
    // A kept drawing travels as data too.
    const QString kept =
        MermaidWebView::html("x", false, QStringLiteral("<svg>\u2028</script></svg>"));
    QCOMPARE(kept.count("</script>"), 1);
    QVERIFY(kept.contains("\"\\u003csvg>\\u2028\\u003c/script>\\u003c/svg>\""));
}

void TestMermaidView::scriptInSourceStaysData()
{
    MermaidView view("graph TD; A[\"</script><b>x</b>\"]-->B", nullptr, realBundle());
    view.resize(600, 400);
    view.show();
    const QString report = nextReport(view);
    QVERIFY2(report == "height" || report == MermaidWebView::failedSentence, qPrintable(report));
    if (report == "height") {
        // The page is whole: it goes on reporting as its size changes.
        QSignalSpy heights(view.webView(), &MermaidWebView::heightReported);
        view.resize(300, 400);
        QVERIFY(heights.wait(20000));
        const auto svg = run(
            view.webView()->bridge()->evaluate("document.querySelectorAll('#diagram img').length"));
        QVERIFY(svg && svg->ok);
        QCOMPARE(svg->value.toInt(), 1);
        QVERIFY(!view.error());
    }
}

void TestMermaidView::reloadsOnlyWhenKeyChanges()
{
    MermaidView view("graph LR; A-->B", nullptr, realBundle());
    view.setPalette(lightPalette());
    view.show();
    QVERIFY(!view.isDark());
    QWebEnginePage *page = view.webView()->bridge()->page();
    QSignalSpy loads(page, &QWebEnginePage::loadStarted);
    QSignalSpy finishes(page, &QWebEnginePage::loadFinished);
    QCOMPARE(nextReport(view), "height");
    // A load that is still running would swallow the next one's start.
    QTRY_VERIFY(!finishes.isEmpty());
    const int before = loads.size();
    QCOMPARE(view.webView()->identity(), "false:graph LR; A-->B");

    view.setPalette(darkPalette());
    QVERIFY(view.isDark());
    QCOMPARE(view.webView()->identity(), "true:graph LR; A-->B");
    QTRY_COMPARE(loads.size(), before + 1);
    QSignalSpy heights(view.webView(), &MermaidWebView::heightReported);
    QVERIFY(heights.wait(20000));
    // While a load runs, the next one tells no start of its own: let this one finish first.
    QTRY_COMPARE_WITH_TIMEOUT(finishes.size(), loads.size(), 20000);

    // The same source and appearance again: no reload. A load starts at once in the browser,
    // and tells its address and its start before the next events have run.
    const QUrl address = page->requestedUrl();
    view.webView()->setDiagram("graph LR; A-->B", true);
    view.setPalette(darkPalette());
    QVERIFY2(page->requestedUrl() == address, "the view loaded its page again");
    for (int round = 0; round < 8; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCOMPARE(loads.size(), before + 1);
    const auto theme = run(view.webView()->bridge()->evaluate(
        "getComputedStyle(document.documentElement).colorScheme"));
    QVERIFY(theme && theme->ok);
    QCOMPARE(theme->value.toString(), "dark");
}

void TestMermaidView::errorsAndSource()
{
    MermaidView view("graph TD; A-->", nullptr, realBundle());
    view.setPalette(lightPalette());
    view.show();
    QCOMPARE(nextReport(view), MermaidWebView::failedSentence);
    QCOMPARE(view.error(), std::optional(MermaidWebView::failedSentence));
    // During an error the source shows whatever the toggle says; the toggle keeps its title.
    QVERIFY(sourceShown(view));
    QPushButton *button = toggle(view);
    QCOMPARE(button->text(), "Show source");
    button->click();
    QCOMPARE(button->text(), "Hide source");
    QVERIFY(sourceShown(view));
    button->click();
    QCOMPARE(button->text(), "Show source");
    QVERIFY(sourceShown(view));
    // The old error stays through a reload until a height report clears it.
    view.setPalette(darkPalette());
    QCOMPARE(view.error(), std::optional(MermaidWebView::failedSentence));
    view.webView()->receive(QJsonObject{{"height", 100}});
    QCOMPARE(view.error(), std::nullopt);
    QVERIFY(!sourceShown(view));
    button->click();
    QVERIFY(sourceShown(view));
    // The header's copy button copies the source.
    auto *copy = view.findChild<CodeCopyButton *>();
    QVERIFY(copy);
    QCOMPARE(copy->copyText(), "graph TD; A-->");
}

void TestMermaidView::missingLibraryAndStoppedRenderer()
{
    QTemporaryDir empty;
    MermaidView missing("graph TD; A-->B", nullptr, AppBundle(empty.path()));
    QVERIFY(!missing.error());
    QTRY_COMPARE(missing.error(), std::optional(MermaidWebView::unavailableSentence));
    QVERIFY(sourceShown(missing));

    MermaidView view("graph TD; A-->B", nullptr, realBundle());
    view.show();
    QCOMPARE(nextReport(view), "height");
    const qint64 pid = view.webView()->bridge()->renderProcessPid();
    QVERIFY(pid > 0);
    QSignalSpy ended(view.webView()->bridge(), &WebBridge::renderProcessTerminated);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY(ended.wait(20000));
    QCOMPARE(view.error(), std::optional(MermaidWebView::stoppedSentence));
    QVERIFY(sourceShown(view));
}

void TestMermaidView::linksGoNowhere()
{
    MermaidView view("graph TD; A-->B", nullptr, realBundle());
    view.show();
    QCOMPARE(nextReport(view), "height");
    WebBridge *bridge = view.webView()->bridge();
    const QUrl before = bridge->page()->url();
    const auto clicked = run(bridge->evaluate(
        "(function () { var a = document.createElement('a'); a.href = 'https://example.org/';"
        " document.getElementById('diagram').appendChild(a); a.click();"
        " var b = document.createElement('a'); b.href = 'data:text/html,<p>away</p>';"
        " document.body.appendChild(b); b.click(); return true; })()"));
    QVERIFY(clicked && clicked->ok);
    // No barrier proves a navigation will not commit later: a let-through one would have
    // committed well within this wait.
    QTest::qWait(500);
    QCOMPARE(bridge->page()->url(), before);
    const auto still = run(bridge->evaluate("document.querySelectorAll('#diagram img').length"));
    QVERIFY(still && still->ok);
    QCOMPARE(still->value.toInt(), 1);
    QVERIFY(!bridge->page()->acceptNavigationRequest(
        QUrl("https://example.org/"), QWebEnginePage::NavigationTypeLinkClicked, true));
}

void TestMermaidView::readerDefaults()
{
    MarkdownReader reader;
    reader.resize(700, 600);
    reader.setText("```sh\nls\n```\n\n```mermaid\ngraph TD; A-->B\n```\n");
    reader.show();
    QTRY_VERIFY(reader.findChild<MermaidView *>());
    QCOMPARE(reader.findChild<MermaidView *>()->source(), "graph TD; A-->B");
    QStringList copies;
    for (auto *button : reader.findChildren<CodeCopyButton *>())
        copies << button->copyText();
    copies.sort();
    QCOMPARE(copies, (QStringList{"graph TD; A-->B", "ls"}));
}

void TestMermaidView::renderersAgree_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("words"); // shown as text in the drawing

    QTest::newRow("html in labels")
        << "graph TD\n  A[\"<b>bold</b>\"] --> B[\"<img src=x onerror=alert(1)> image\"]\n"
           "  B --> C[\"<a href='https://example.org/'>link</a>\"]"
        << QStringList{"bold", "image", "link"};
    QTest::newRow("click lines")
        << "graph TD\n  A[Start] --> B[End]\n  click A \"https://example.org/\" _blank\n"
           "  click B callback \"tip\""
        << QStringList{"Start", "End"};
    QTest::newRow("click after a semicolon")
        << "graph LR; A[One] --> B[Two]; click A href \"https://example.org/\"; B --> C[Three]"
        << QStringList{"One", "Two", "Three"};
    QTest::newRow("init directive loosening the rules")
        << "%%{init: {\"securityLevel\": \"loose\", \"htmlLabels\": true, \"flowchart\": "
           "{\"htmlLabels\": true}, \"dompurifyConfig\": {\"ADD_TAGS\": [\"img\"]}}}%%\n"
           "graph TD\n  A[\"<b>x</b><img src='https://example.org/i.png'> loose\"] --> B[Next]"
        << QStringList{"loose", "Next"};
    QTest::newRow("init directive with a theme")
        << "%%{init: {\"theme\": \"forest\"}}%%\ngraph LR\n  A[Green] --> B[Trees]"
        << QStringList{"Green", "Trees"};
    QTest::newRow("sequence with html")
        << "sequenceDiagram\n  Alice->>Bob: <b>hello</b> <img src=x>\n  Bob-->>Alice: fine"
        << QStringList{"Alice", "Bob", "hello", "fine"};
}

// The reader's view and the editor's renderer follow one rule and draw the same text: labels as
// text, no element made from a label, no click statement, nothing that loads.
void TestMermaidView::renderersAgree()
{
    QFETCH(QString, source);
    QFETCH(QStringList, words);

    MermaidView view(source, nullptr, realBundle());
    view.setPalette(lightPalette());
    view.resize(900, 600);
    view.show();
    QCOMPARE(nextReport(view, 60000), "height");
    QVERIFY(!shownDrawing(view).isEmpty());
    // The view keeps the very text it shows.
    const QString reader = MermaidWebView::keptDrawing(source, false).value_or(QString());
    QVERIFY(reader.startsWith("<svg"));

    // The editor's renderer draws on its own, not from what the reader kept.
    MermaidWebView::forgetDrawings();
    PatientClock clock;
    EditorDiagramRenderer renderer(&clock, realBundle());
    const auto editor = run(renderer.render(source, false), 180000);
    QVERIFY(editor && *editor);
    QCOMPARE(**editor, reader);

    for (const char *element : {"<foreignObject", "<img", "<b>", "<a ", "<a>", "<script", "<image",
                                "example.org", "callback"})
        QVERIFY2(!reader.contains(QLatin1String(element), Qt::CaseInsensitive), element);
    for (const QString &word : words)
        QVERIFY2(reader.contains(word), qPrintable(word));
}

// The drawing keeps its own size in a wide column and is scaled down, in proportion, in a narrow
// one: measured in the page.
void TestMermaidView::naturalSize()
{
    const QString source = "graph LR\n  A[Start here] --> B[Read the notes]\n"
                           "  B --> C[Think it over] --> D[Done at last]";
    MermaidView view(source, nullptr, realBundle());
    view.resize(1200, 500);
    view.show();
    QCOMPARE(nextReport(view, 60000), "height");
    WebBridge *bridge = view.webView()->bridge();
    Measure wide;
    QVERIFY(QTest::qWaitFor(
        [&] { return (wide = measure(bridge, "#diagram img", "#diagram")).width > 0; }, 10000));
    QVERIFY2(wide.naturalWidth < wide.column, "the drawing fits the wide column");
    QCOMPARE(qRound(wide.width), qRound(wide.naturalWidth));
    QCOMPARE(qRound(wide.height), qRound(wide.naturalHeight));

    QSignalSpy heights(view.webView(), &MermaidWebView::heightReported);
    view.resize(int(wide.naturalWidth / 2) + 24, 500);
    QVERIFY(heights.wait(20000));
    // The drawing is loaded from an object URL: it is measured once it is laid out again.
    Measure narrow;
    QVERIFY(QTest::qWaitFor(
        [&] {
            narrow = measure(bridge, "#diagram img", "#diagram");
            return narrow.naturalWidth > 0 && narrow.column < wide.column;
        },
        10000));
    QVERIFY(narrow.column < narrow.naturalWidth);
    QCOMPARE(qRound(narrow.width), qRound(narrow.column));
    QVERIFY(qAbs(narrow.height - narrow.naturalHeight * narrow.width / narrow.naturalWidth) < 1.5);
    QCOMPARE(view.diagramHeight(), std::clamp(int(std::lround(narrow.height)) + 8, 80, 900));
}

// A diagram drawn once shows again from what was kept: the new page has no library to load.
void TestMermaidView::keptDrawingShowsWithoutTheLibrary()
{
    const QString source = "graph TD; A[Kept] --> B[Shown]";
    MermaidView first(source, nullptr, realBundle());
    first.setPalette(lightPalette());
    first.show();
    QCOMPARE(nextReport(first, 60000), "height");
    const QString drawn = shownDrawing(first);
    QVERIFY(!drawn.isEmpty());

    MermaidView again(source, nullptr, realBundle());
    again.setPalette(lightPalette());
    again.show();
    QCOMPARE(nextReport(again), "height");
    QCOMPARE(shownDrawing(again), drawn);
    const auto library = run(again.webView()->bridge()->evaluate("typeof window.mermaid"));
    QVERIFY(library && library->ok);
    QCOMPARE(library->value.toString(), "undefined");

    // The other appearance is drawn afresh.
    again.setPalette(darkPalette());
    QCOMPARE(nextReport(again, 60000), "height");
    // (On a loaded machine the new drawing can land a moment after its height is told.)
    QString dark;
    QTRY_VERIFY_WITH_TIMEOUT((dark = shownDrawing(again), !dark.isEmpty() && dark != drawn), 30000);
    QVERIFY(MermaidWebView::keptDrawing(source, true));
}

// A drawing over 2 MiB once in base64 shows all the same; it is too long to keep.
void TestMermaidView::largeDrawingIsShown()
{
    MermaidView view("big 1800000", nullptr, scriptedBundle());
    view.setPalette(lightPalette());
    view.resize(600, 300);
    view.show();
    QCOMPARE(nextReport(view), "height");
    QCOMPARE(view.error(), std::nullopt);
    const Measure shown = measure(view.webView()->bridge(), "#diagram img", "#diagram");
    QCOMPARE(shown.naturalWidth, 120.0);
    QCOMPARE(shown.naturalHeight, 40.0);
    QCOMPARE(view.diagramHeight(), 80);
    QVERIFY(!MermaidWebView::keptDrawing("big 1800000", false));
}

void TestMermaidView::drawingAtTheLimitIsShown_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("sized") << "comment 2000000";
    QTest::newRow("fluid") << "comment 2000000 fluid";
}

// The editor's renderer takes drawings of up to 2,000,000 UTF-8 bytes; the reader shows those too,
// here one padded with three-byte characters.
void TestMermaidView::drawingAtTheLimitIsShown()
{
    QFETCH(QString, source);
    MermaidView view(source, nullptr, scriptedBundle());
    view.setPalette(lightPalette());
    view.resize(600, 300);
    view.show();
    QCOMPARE(nextReport(view), "height");
    QCOMPARE(view.error(), std::nullopt);
    const Measure shown = measure(view.webView()->bridge(), "#diagram img", "#diagram");
    QCOMPARE(shown.naturalWidth, 120.0);
    QCOMPARE(shown.naturalHeight, 40.0);
}

QTEST_MAIN(TestMermaidView)
#include "tst_mermaidview.moc"
