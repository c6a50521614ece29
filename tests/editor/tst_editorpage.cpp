// The real editor page in a web view, its host and the model, against the stand-in core.

#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "modeltestsupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineView>

using namespace std::chrono_literals;

namespace {

// Runs a real event loop until done() holds or ms pass.
bool waitUntil(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

QString jsonText(const QJsonValue &value)
{
    const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(list.mid(1, list.size() - 2));
}

// The editor's view of the page, reached through the DOM; for tests only.
const QString viewHook = QStringLiteral(
    "(window.__view = () => document.querySelector('.cm-content').cmTile.root.view,"
    "window.__doc = () => window.__view().state.doc.toString(), true)");

struct Page
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;
    WebEditorController *editor = nullptr;
    QString hollet;

    ~Page()
    {
        // Evaluations answer in order: once this one has, none is left waiting.
        if (editor)
            awaitTask(editor->bridge()->evaluate(QStringLiteral("0")));
    }

    QJsonValue core(const QString &method, const QJsonObject &params)
    {
        const auto outcome = awaitTask(model->core()->request(method, params));
        if (!outcome.ok())
            qWarning("%s failed: %s", qPrintable(method), qPrintable(outcome.error.value_or("")));
        return outcome.value.value_or(QJsonValue());
    }
    QJsonValue eval(const QString &script)
    {
        const auto outcome = awaitTask(editor->bridge()->evaluate(script));
        return outcome.value ? outcome.value->value : QJsonValue();
    }

    // A workspace and the host with the page loaded; false when a step failed. The limits are
    // generous: on a loaded machine the core and the web engine can take tens of seconds to start.
    bool start()
    {
        constexpr int startLimitMs = 90000;
        model = std::make_unique<HolletModel>(
            true, std::nullopt, bundle.client(), true,
            HolletModel::Services{&clock, &badge, bundle.environment()});
        if (!waitUntil([&] { return bool(model->snapshot()); }, startLimitMs))
            return false;
        const QString folder = bundle.dir.filePath("Notes");
        QDir().mkpath(folder);
        hollet = core("hollet.open", {{"path", folder}}).toObject().value("id").toString();
        if (!waitUntil([&] { return model->holletID() == hollet; }, startLimitMs))
            return false;

        WebEditorController::Options options;
        options.bundle = AppBundle(bundle.root());
        options.clock = &clock;
        editor = new WebEditorController(model.get(), options);
        model->adoptEditor(editor);
        if (!editor->isReady()) {
            QEventLoop loop;
            QObject::connect(editor, &WebEditorController::readyChanged, &loop, &QEventLoop::quit);
            QTimer::singleShot(startLimitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        editor->view()->resize(900, 700);
        editor->view()->show();
        return editor->isReady();
    }

    // Draws diagrams with the stand-in library of tests/editor/scripted; call before start().
    void useScriptedDiagrams()
    {
        const QString folder =
            bundle.root() + QStringLiteral("/Contents/Resources/OndrelHollet_OndrelHollet.bundle");
        const QString real = QFileInfo(folder).symLinkTarget();
        QFile::remove(folder);
        QDir().mkpath(folder);
        QFile::link(real + QStringLiteral("/EditorResources"),
                    folder + QStringLiteral("/EditorResources"));
        QFile::link(QStringLiteral(HOLLET_SOURCE_DIR "/tests/editor/scripted/"
                                   "OndrelHollet_OndrelHollet.bundle/DiagramResources"),
                    folder + QStringLiteral("/DiagramResources"));
    }

    // A new page with body, selected in the model and shown in the editor.
    QString open(const QString &body, bool raw = false)
    {
        const QString id = create(body);
        awaitTask(model->select(id));
        waitUntil([&] { return model->document() && model->document()->id == id; });
        editor->show(hollet, id, model->body(), model->document()->revision, true, raw, false);
        // Evaluations run in order: once this one answers, the page has opened the text.
        eval("(document.querySelector('.cm-content').focus(), true)");
        editor->view()->setFocus();
        return id;
    }
    QString create(const QString &body)
    {
        const QString id = core("page.create", {{"holletId", hollet},
                                                {"parentId", QJsonValue()},
                                                {"title", "Page"}})
                               .toObject()
                               .value("id")
                               .toString();
        if (!body.isEmpty())
            core("page.update", {{"holletId", hollet}, {"id", id}, {"expectedRevision", 1},
                                 {"body", body}});
        awaitTask(model->refresh());
        return id;
    }
    QWidget *keys() { return editor->view()->focusProxy(); }
    // Puts the cursor at the end of the page and scrolls there.
    void toTheEnd()
    {
        eval(viewHook);
        eval("(() => { const v = window.__view(); v.dispatch({selection: {anchor: v.state.doc.length},"
             "scrollIntoView: true}); return true; })()");
    }
    QString pageText() { return eval("window.__doc()").toString(); }
    // Whether the background parse has reached the end of the text and the view shows that tree
    // (the language's state is the field value with a parse context).
    bool parsed()
    {
        return eval("(() => { const s = window.__view().state;"
                    " const l = s.values.find((v) => v && v.context && v.context.isDone);"
                    " return !!l && l.tree === l.context.tree && l.context.isDone(s.doc.length); })()")
            .toBool();
    }
    // The page's text as its length and a hash of its UTF-16 units: lone surrogates do not
    // survive the way back from an evaluation, so the texts are compared this way.
    QString pageDigest()
    {
        return eval("(() => { const t = window.__doc(); let h = 2166136261;"
                    "for (let i = 0; i < t.length; i++) h = Math.imul(h ^ t.charCodeAt(i), 16777619) >>> 0;"
                    "return t.length + ':' + h; })()")
            .toString();
    }
    static QString digest(const QString &text)
    {
        quint32 h = 2166136261u;
        for (const QChar c : text)
            h = (h ^ c.unicode()) * 16777619u;
        return QString::number(text.size()) + u':' + QString::number(h);
    }
    // The core's stored text of a page.
    QString stored(const QString &id)
    {
        return core("page.read", {{"holletId", hollet}, {"id", id}}).toObject().value("body")
            .toString();
    }
    QStringList reasons(const QString &id)
    {
        QStringList out;
        const QJsonArray list =
            core("page.history", {{"holletId", hollet}, {"id", id}, {"offset", 0}}).toArray();
        for (const QJsonValue &entry : list)
            out.append(entry.toObject().value("reason").toString());
        return out;
    }
};

} // namespace

class TestEditorPage : public QObject
{
    Q_OBJECT

private slots:
    void keysReachTheCore();
    void randomEditsKeepTheMirror();
    void carriageReturnsSurvive();
    void switchingPagesKeepsTheEdits();
    void warmUpAfterOpeningLeavesThePageAlone();
    void finishingRightAfterAKeySavesIt();
    void nothingReachesTheNetwork();
    void longPageEndsUpFullyParsed();
    void typingAtTheEndKeepsTheCopyButtons();
    void diagramsAtTheirNaturalSize();
    void largeDrawingIsShown();
    void drawingsUpToTheLimitAreShown();
    void tooLargeSourceIsSaid();
};

void TestEditorPage::keysReachTheCore()
{
    Page p;
    QVERIFY(p.start());
    const QString id = p.open("");
    QTest::keyClicks(p.keys(), "Hello");
    QVERIFY(waitUntil([&] { return p.model->body() == "Hello"; }));
    // The autosave, one second after the edit on the model's clock.
    p.clock.advance(1000ms);
    QVERIFY(waitUntil([&] { return p.stored(id) == "Hello"; }));
    QCOMPARE(p.reasons(id).value(0), "Autosaved");

    QTest::keyClicks(p.keys(), " world");
    QTest::keyClick(p.keys(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return p.stored(id) == "Hello world"; }));
    QCOMPARE(p.reasons(id).value(0), "Saved");
    QVERIFY(!p.model->error());
}

void TestEditorPage::randomEditsKeepTheMirror()
{
    Page p;
    QVERIFY(p.start());
    p.open("start\r\nline 😀\rend");
    p.eval(viewHook);
    QRandomGenerator random(20261214);
    const QStringList pieces{"a", "Z", "\n", "\r\n", "\r", "😀", "é", "# ", "  ", ""};
    for (int step = 0; step < 400; ++step) {
        const int kind = random.bounded(10);
        QString script;
        if (kind == 0) {
            script = "(window.holletEditor.undo(), true)";
        } else if (kind == 1) {
            script = "(window.holletEditor.redo(), true)";
        } else if (kind == 2 && step % 50 == 2) {
            script = "(window.holletEditor.replace(window.__doc().slice(3) + " +
                     jsonText(pieces.at(random.bounded(pieces.size()))) + "), true)";
        } else {
            // One transaction of one to three ranges, ascending and apart.
            script = QStringLiteral(
                         "(() => { const v = window.__view(); const len = v.state.doc.length;"
                         "const r = %1; const changes = []; let at = 0;"
                         "for (const [a, b, ins] of r) { if (at > len) break;"
                         "const from = Math.min(len, at + Math.floor(a * (len - at + 1) / 2));"
                         "const to = Math.min(len, from + b); changes.push({from, to, insert: ins});"
                         "at = to + 1; }"
                         "v.dispatch({changes}); return true; })()")
                         .arg(QString::fromUtf8(QJsonDocument([&] {
                                                    QJsonArray ranges;
                                                    const int n = 1 + random.bounded(3);
                                                    for (int i = 0; i < n; ++i)
                                                        ranges.append(QJsonArray{
                                                            random.generateDouble(),
                                                            random.bounded(3),
                                                            pieces.at(random.bounded(
                                                                pieces.size()))});
                                                    return ranges;
                                                }())
                                                    .toJson(QJsonDocument::Compact)));
        }
        p.eval(script);
        if (step % 20 == 19) {
            awaitTask(p.editor->flush());
            QCOMPARE(Page::digest(p.editor->currentBuffer()->text), p.pageDigest());
        }
    }
    awaitTask(p.editor->flush());
    QCOMPARE(Page::digest(p.editor->currentBuffer()->text), p.pageDigest());
    QCOMPARE(Page::digest(p.model->body()), p.pageDigest());
    QVERIFY(!p.model->error());
}

void TestEditorPage::carriageReturnsSurvive()
{
    Page p;
    QVERIFY(p.start());
    const QString id = p.open("x\r\ny");
    QTest::keyClick(p.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(p.keys(), "Z");
    QTest::keyClick(p.keys(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(waitUntil([&] { return p.stored(id) == "x\r\nyZ"; }));
}

void TestEditorPage::switchingPagesKeepsTheEdits()
{
    Page p;
    QVERIFY(p.start());
    const QString second = p.create("second");
    const QString first = p.open("first");
    p.eval(viewHook);
    QTest::keyClick(p.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(p.keys(), " edited");
    QVERIFY(waitUntil([&] { return p.pageText() == "first edited"; }));
    // Most likely within the page's batch delay: opening the next page posts the batch first.
    p.editor->show(p.hollet, second, "second", 1, true, false, false);
    QVERIFY(waitUntil([&] {
        return HolletModelTestAccess::drafts(*p.model).value(first).body == "first edited";
    }));
    QCOMPARE(p.editor->currentBuffer()->id(), second);
    QCOMPARE(p.pageText(), "second");
    QVERIFY(!HolletModelTestAccess::drafts(*p.model).contains(second));
}

// After the first page opens, a hidden view of the page's own edits a sample: none of that reaches
// the page, its host or the focus, and keys typed meanwhile all arrive.
void TestEditorPage::warmUpAfterOpeningLeavesThePageAlone()
{
    Page p;
    QVERIFY(p.start());
    const QString id = p.open("first");
    p.eval(viewHook);
    const auto elements = [&] {
        return p.eval("document.body.childElementCount").toInt();
    };
    QVERIFY(waitUntil([&] { return elements() == 2; }));
    QTest::keyClick(p.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(p.keys(), " edited");
    QVERIFY(waitUntil([&] { return elements() == 1; }, 30000));
    awaitTask(p.editor->flush());
    QCOMPARE(p.pageText(), "first edited");
    QCOMPARE(p.editor->currentBuffer()->text, "first edited");
    QCOMPARE(HolletModelTestAccess::drafts(*p.model).value(id).body, "first edited");
    QVERIFY(p.eval("document.activeElement === document.querySelector('.cm-content')").toBool());
    QCOMPARE(p.eval("document.querySelectorAll('.cm-editor').length").toInt(), 1);
    QVERIFY(!p.model->error());
}

void TestEditorPage::finishingRightAfterAKeySavesIt()
{
    Page p;
    QVERIFY(p.start());
    const QString id = p.open("abc");
    QTest::keyClick(p.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(p.keys(), "d");
    // The key has reached the page; its batch most likely still waits for the batch delay.
    p.eval(viewHook);
    QVERIFY(waitUntil([&] { return p.pageText() == "abcd"; }));
    const auto finished = awaitTask(p.model->finishEditing());
    QVERIFY(finished.ok());
    QCOMPARE(p.stored(id), "abcd");
}

void TestEditorPage::nothingReachesTheNetwork()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        ++connections;
        while (QTcpSocket *s = server.nextPendingConnection())
            s->close();
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    const QString body = "![pic](" + base + "a.png)\n\n<img src=\"" + base +
                         "b.png\">\n\n<b>bold</b> [link](" + base + "c)\n";
    Page p;
    QVERIFY(p.start());
    p.open(body, false);
    p.eval(viewHook);
    QCOMPARE(p.pageText(), body);
    p.editor->show(p.hollet, p.editor->currentBuffer()->id(), body,
                   p.editor->currentBuffer()->revision(), true, true, false);
    // Raw HTML stays text: no element was made from it.
    QCOMPARE(p.eval("document.querySelectorAll('.cm-content img, .cm-content b').length").toInt(), 0);
    // Long enough for any image load to have started.
    QVERIFY(!waitUntil([&] { return connections > 0; }, 1500));
}

void TestEditorPage::longPageEndsUpFullyParsed()
{
    // Typing at the end of a long page right after opening it: each key parses only a little and
    // the rest of the parse goes on in slices, which must still reach the end and the view.
    QString body;
    for (int n = 1; body.size() < 400'000; ++n)
        body += QStringLiteral("## Part %1\n\nSome *text* and [a link](https://example.com/%1).\n\n"
                               "```js\nlet x = %1;\n```\n\n")
                    .arg(n);
    body += QStringLiteral("The [last link](https://example.org/end).\n\n```sh\necho end\n```\n");
    Page p;
    QVERIFY(p.start());
    p.open(body);
    p.toTheEnd();
    QTest::keyClicks(p.keys(), "typed");
    QVERIFY(waitUntil([&] { return p.model->body() == body + "typed"; }));
    const QString lastLinkUnderlined = QStringLiteral(
        "[...document.querySelectorAll('.cm-content span')].some((e) => e.textContent === "
        "'https://example.org/end' && getComputedStyle(e).textDecorationLine === 'underline')");
    QVERIFY(waitUntil([&] { return p.eval(lastLinkUnderlined).toBool(); }));
    // The last fence has its Copy button.
    QVERIFY(waitUntil([&] {
        return p
            .eval("[...document.querySelectorAll('.cm-line')].some((l) =>"
                  " l.textContent.startsWith('```sh') && l.querySelector('.hl-copy') !== null)")
            .toBool();
    }));
}

void TestEditorPage::typingAtTheEndKeepsTheCopyButtons()
{
    // Each key leaves the chunk it edits to the background parse. The Copy buttons in that chunk
    // must stay meanwhile, not vanish with every key and come back with the next parse.
    QString body;
    for (int n = 1; body.size() < 30'000; ++n)
        body += QStringLiteral("## Part %1\n\nSome *text*.\n\n```js\nlet x = %1;\n```\n\n").arg(n);
    Page p;
    QVERIFY(p.start());
    p.open(body);
    p.toTheEnd();
    const QString buttons = QStringLiteral("document.querySelectorAll('.hl-copy').length");
    QVERIFY(waitUntil([&] { return p.eval(buttons).toInt() >= 3; }));
    QVERIFY(waitUntil([&] { return p.parsed(); }));
    const int shown = p.eval(buttons).toInt();
    p.eval("(window.__buttonsRedrawn = 0, new MutationObserver((records) => { for (const r of records)"
           " for (const n of [...r.addedNodes, ...r.removedNodes]) if (n.nodeName === 'BUTTON')"
           " ++window.__buttonsRedrawn; }).observe(document.querySelector('.cm-content'),"
           " {childList: true, subtree: true}), true)");
    QTest::keyClicks(p.keys(), "typed");
    QVERIFY(waitUntil([&] { return p.model->body() == body + "typed"; }));
    QVERIFY(waitUntil([&] { return p.parsed(); }));
    QCOMPARE(p.eval("window.__buttonsRedrawn").toInt(), 0);
    QCOMPARE(p.eval(buttons).toInt(), shown);
}

void TestEditorPage::diagramsAtTheirNaturalSize()
{
    Page p;
    QVERIFY(p.start());
    // The inline renderer polls on the model's clock: it moves at a quarter of real pace or
    // less here, so that the real diagram library's first load on a loaded machine stays within
    // the renderer's limits (which tst_editordiagramrenderer checks).
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { p.clock.advance(25ms); });
    pump.start(100);
    p.open("Before\n\n```mermaid\ngraph LR\n  A[Start here] --> B[Read the notes]\n"
           "  B --> C[Think it over] --> D[Done at last]\n```\n\nAfter\n");
    // The drawn and natural size of the diagram, and the width of its column.
    const QString size = QStringLiteral(
        "(() => { const i = document.querySelector('.hl-diagram img');"
        " if (!i || !i.complete || !i.naturalWidth) return null;"
        " const r = i.getBoundingClientRect();"
        " return [r.width, r.height, i.naturalWidth, i.naturalHeight, i.parentElement.clientWidth];"
        " })()");
    QVERIFY(waitUntil([&] { return p.eval(size).isArray(); }, 180000));
    QJsonArray wide = p.eval(size).toArray();
    QVERIFY2(wide[2].toDouble() < wide[4].toDouble(), "the drawing fits the wide column");
    QCOMPARE(qRound(wide[0].toDouble()), qRound(wide[2].toDouble()));
    QCOMPARE(qRound(wide[1].toDouble()), qRound(wide[3].toDouble()));

    p.editor->view()->resize(int(wide[2].toDouble() / 2), 700);
    QJsonArray narrow;
    QVERIFY(waitUntil([&] {
        narrow = p.eval(size).toArray();
        return !narrow.isEmpty() && narrow[0].toDouble() < wide[0].toDouble();
    }, 60000));
    QVERIFY(narrow[4].toDouble() < narrow[2].toDouble());
    QCOMPARE(qRound(narrow[0].toDouble()), qRound(narrow[4].toDouble()));
    QVERIFY(qAbs(narrow[1].toDouble() -
                 narrow[3].toDouble() * narrow[0].toDouble() / narrow[2].toDouble()) < 1.5);
}

// A drawing near the renderer's 2,000,000-byte limit, over 2 MiB once in base64, shows all the
// same.
void TestEditorPage::largeDrawingIsShown()
{
    Page p;
    p.useScriptedDiagrams();
    QVERIFY(p.start());
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { p.clock.advance(25ms); });
    pump.start(20);
    p.open("Before\n\n```mermaid\nbig 1800000\n```\n\nAfter\n");
    const QString shown = QStringLiteral(
        "(() => { const box = document.querySelector('.hl-diagram'); if (!box) return null;"
        " const i = box.querySelector('img');"
        " if (box.classList.contains('hl-diagram-failed')) return box.textContent;"
        " return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null;"
        " })()");
    QVERIFY(waitUntil([&] { return !p.eval(shown).isNull(); }, 60000));
    QCOMPARE(p.eval(shown), QJsonValue(QJsonArray{120, 40}));
}

namespace {

// What stands where the page's diagram is drawn, once it stands: the drawing's natural size, or
// the caption shown instead. The page is scrolled to its end, where the diagram is.
const QString diagramShown = QStringLiteral(
    "(() => { const s = document.querySelector('.cm-scroller'); s.scrollTop = s.scrollHeight;"
    " const box = document.querySelector('.hl-diagram'); if (!box) return null;"
    " if (box.classList.contains('hl-diagram-failed')) return box.textContent;"
    " const i = box.querySelector('img');"
    " return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null;"
    " })()");

// A source for the stand-in library of exactly `units` UTF-16 units, in lines of 80, that draws
// the small blue drawing.
QString drawingSource(int units)
{
    QString source = QStringLiteral("drawing");
    while (source.size() + 80 <= units)
        source += QStringLiteral("\n%% ") + QString(76, QLatin1Char('x'));
    return source + QString(units - source.size(), QLatin1Char('x'));
}

} // namespace

// The inline renderer's limit is 2,000,000 UTF-8 bytes: a drawing of exactly that many, most of
// them three-byte characters, is shown; one byte more gives the caption.
void TestEditorPage::drawingsUpToTheLimitAreShown()
{
    Page p;
    p.useScriptedDiagrams();
    QVERIFY(p.start());
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { p.clock.advance(25ms); });
    pump.start(20);
    const QJsonValue drawn = QJsonArray{120, 40};
    const QList<std::pair<QString, QJsonValue>> cases = {
        {"comment 2000000", drawn},
        {"comment 2000000 fluid", drawn},
        {"comment 2000001", "The diagram could not be drawn."},
    };
    for (const auto &[source, expected] : cases) {
        p.open("Before\n\n```mermaid\n" + source + "\n```\n");
        QVERIFY2(waitUntil([&] { return !p.eval(diagramShown).isNull(); }, 60000),
                 qPrintable(source));
        QVERIFY2(p.eval(diagramShown) == expected, qPrintable(source));
    }
}

// A source the host would not take is not left blank: the page says why, where the drawing would
// stand. One unit less is drawn.
void TestEditorPage::tooLargeSourceIsSaid()
{
    Page p;
    p.useScriptedDiagrams();
    QVERIFY(p.start());
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { p.clock.advance(25ms); });
    pump.start(20);
    const QList<std::pair<int, QJsonValue>> cases = {
        {50000, QJsonArray{120, 40}},
        {50001, "This diagram is too large to render. Its source is available below."},
    };
    for (const auto &[units, expected] : cases) {
        const QString source = drawingSource(units);
        QCOMPARE(source.size(), units);
        p.open("Before\n\n```mermaid\n" + source + "\n```\n");
        QVERIFY2(waitUntil([&] { return !p.eval(diagramShown).isNull(); }, 60000),
                 qPrintable(QString::number(units)));
        QCOMPARE(p.eval(diagramShown), expected);
    }
}

QTEST_MAIN(TestEditorPage)
#include "tst_editorpage.moc"
