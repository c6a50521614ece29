// The inline diagram renderer over a stand-in library (the scripted bundle), the editor host's
// "diagram" exchange, and an early proof with the real library of the application folder.

#include "editor/editordiagramrenderer.h"
#include "editor/mermaidview.h"
#include "editortestsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Moves a manual clock on at about real pace, so that 25 ms polls run and a 10 s guard fires
// within a few real seconds.
struct ClockPump
{
    explicit ClockPump(ManualClock &clock, int everyMs = 10)
    {
        QObject::connect(&timer, &QTimer::timeout, [&clock] { clock.advance(25ms); });
        timer.start(everyMs);
    }
    QTimer timer;
};

// A task that has started; its result, once it has one.
template <class T> struct Started
{
    explicit Started(QCoro::Task<T> task)
    {
        [](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        }(std::move(task), result);
    }
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
};

using Svg = std::optional<QString>;

Svg render(EditorDiagramRenderer &renderer, const QString &source, bool dark = false)
{
    return run(renderer.render(source, dark), 60000).value_or(QStringLiteral("(no answer)"));
}

} // namespace

class TestEditorDiagramRenderer : public QObject
{
    Q_OBJECT

private slots:
    // Drawings are kept for the whole process: each test starts without any.
    void init() { MermaidWebView::forgetDrawings(); }
    void sourceLimit();
    void settingsAndBody();
    void oneRenderAtATime();
    void hangCostsOnePage();
    void resultLimitIsInBytes();
    void drawingAtTheLimit_data();
    void drawingAtTheLimit();
    void missingLibrary();
    void keptDrawingsAnswerAtOnce();
    void hostAnswersDiagrams();
    void realLibrary();
};

void TestEditorDiagramRenderer::sourceLimit()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    QCOMPARE(render(renderer, QString(50001, QLatin1Char('x'))), std::nullopt);
    QCOMPARE(renderer.pagesMade(), 0);
    QCOMPARE(render(renderer, QString(50000, QLatin1Char('x'))),
             Svg("<svg id=\"holletDiagram\" data-theme=\"default\">50000</svg>"));
    QCOMPARE(renderer.pagesMade(), 1);
}

void TestEditorDiagramRenderer::settingsAndBody()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    // Source travels as data, whatever it holds.
    const QString tricky = "a\"); window.__broken = true; (\"</script>\u2028\u2029'\\";
    QCOMPARE(render(renderer, tricky, true),
             Svg(QStringLiteral("<svg id=\"holletDiagram\" data-theme=\"dark\">%1</svg>")
                     .arg(tricky.size())));
    const auto config = run(renderer.page()->evaluate("window.__lastConfig"));
    QVERIFY(config && config->ok);
    const QJsonObject expected{
        {"startOnLoad", false},
        {"securityLevel", "strict"},
        {"theme", "dark"},
        {"maxTextSize", 50000},
        {"maxEdges", 500},
        {"htmlLabels", false},
        {"flowchart", QJsonObject{{"htmlLabels", false}}},
        {"suppressErrorRendering", true},
        {"secure",
         QJsonArray{"secure", "htmlLabels", "flowchart", "securityLevel", "startOnLoad",
                    "maxTextSize", "maxEdges", "suppressErrorRendering", "dompurifyConfig"}},
    };
    QCOMPARE(config->value.toObject(), expected);
    const auto broken = run(renderer.page()->evaluate("window.__broken === undefined"));
    QVERIFY(broken && broken->ok && broken->value.toBool());

    // A throw gives none and leaves the body empty; so does a result that is not text.
    QCOMPARE(render(renderer, "throw"), std::nullopt);
    const auto children = run(renderer.page()->evaluate("document.body.childNodes.length"));
    QVERIFY(children && children->ok);
    QCOMPARE(children->value.toInt(), 0);
    QCOMPARE(render(renderer, "not string"), std::nullopt);
    QCOMPARE(render(renderer, "ok"),
             Svg("<svg id=\"holletDiagram\" data-theme=\"default\">2</svg>"));
    QCOMPARE(renderer.pagesMade(), 1);
}

void TestEditorDiagramRenderer::oneRenderAtATime()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    Started<Svg> first(renderer.render("first", false));
    QVERIFY(renderer.isBusy());
    Started<Svg> second(renderer.render("second", false));
    QVERIFY(second.result->has_value());
    QCOMPARE(**second.result, Svg());
    QVERIFY(QTest::qWaitFor([&] { return first.result->has_value(); }, 30000));
    QCOMPARE(**first.result, Svg("<svg id=\"holletDiagram\" data-theme=\"default\">5</svg>"));
    QVERIFY(!renderer.isBusy());
}

void TestEditorDiagramRenderer::hangCostsOnePage()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    QCOMPARE(render(renderer, "warm"),
             Svg("<svg id=\"holletDiagram\" data-theme=\"default\">4</svg>"));
    const QPointer<WebBridge> hung = renderer.page();
    const qint64 started = clock.nowMs();
    QCOMPARE(render(renderer, "hang"), std::nullopt);
    QVERIFY(clock.nowMs() - started >= EditorDiagramRenderer::timeoutMs);
    QVERIFY(!renderer.page());
    QVERIFY(QTest::qWaitFor([&] { return hung.isNull(); }, 5000));
    // The next render makes a new page and gets its own result.
    QCOMPARE(render(renderer, "after"),
             Svg("<svg id=\"holletDiagram\" data-theme=\"default\">5</svg>"));
    QCOMPARE(renderer.pagesMade(), 2);
}

void TestEditorDiagramRenderer::resultLimitIsInBytes()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    // 666,666 "€" are 1,999,998 bytes in UTF-8 but only 666,666 UTF-16 units.
    const Svg exact = render(renderer, "euro 666666 2");
    QVERIFY(exact);
    QCOMPARE(exact->toUtf8().size(), 2000000);
    QCOMPARE(exact->size(), 666668);
    QCOMPARE(render(renderer, "euro 666666 3"), std::nullopt);
}

void TestEditorDiagramRenderer::drawingAtTheLimit_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("returned");
    QTest::newRow("at the limit") << "comment 2000000" << true;
    QTest::newRow("one byte over") << "comment 2000001" << false;
    QTest::newRow("sized by the library, at the limit") << "comment 2000000 fluid" << true;
    QTest::newRow("sized by the library, one byte over") << "comment 2000001 fluid" << false;
}

// A drawing the library gives at 2,000,000 UTF-8 bytes, padded with three-byte characters in an
// XML comment, comes back whole and well-formed; one byte more does not come back.
void TestEditorDiagramRenderer::drawingAtTheLimit()
{
    QFETCH(QString, source);
    QFETCH(bool, returned);
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    const Svg svg = render(renderer, source);
    QCOMPARE(svg.has_value(), returned);
    if (!returned)
        return;
    QVERIFY(svg->toUtf8().size() <= EditorDiagramRenderer::resultLimitBytes);
    QVERIFY(svg->contains(QLatin1String("width=\"120\"")));
    QVERIFY(svg->endsWith(QLatin1String("--></svg>")));
    QVERIFY(svg->count(QChar(0x20AC)) > 666000);
}

void TestEditorDiagramRenderer::missingLibrary()
{
    ManualClock clock;
    QTemporaryDir empty;
    EditorDiagramRenderer renderer(&clock, AppBundle(empty.path()));
    QCOMPARE(render(renderer, "graph TD; A-->B"), std::nullopt);
    QCOMPARE(renderer.pagesMade(), 0);
    QVERIFY(!renderer.isBusy());
}

void TestEditorDiagramRenderer::keptDrawingsAnswerAtOnce()
{
    ManualClock clock;
    ClockPump pump(clock);
    EditorDiagramRenderer renderer(&clock, scriptedBundle());
    const Svg drawn = Svg("<svg id=\"holletDiagram\" data-theme=\"dark\">4</svg>");
    QCOMPARE(render(renderer, "kept", true), drawn);
    QCOMPARE(MermaidWebView::keptDrawing("kept", true), drawn);
    QCOMPARE(MermaidWebView::keptDrawing("kept", false), std::nullopt);
    // While another diagram is being drawn, one drawn before is still answered, at once.
    Started<Svg> hanging(renderer.render("hang", false));
    QVERIFY(renderer.isBusy());
    Started<Svg> again(renderer.render("kept", true));
    QVERIFY(again.result->has_value());
    QCOMPARE(**again.result, drawn);
    // Failures are not kept.
    QVERIFY(QTest::qWaitFor([&] { return hanging.result->has_value(); }, 30000));
    QCOMPARE(MermaidWebView::keptDrawing("hang", false), std::nullopt);
    QCOMPARE(render(renderer, "throw"), std::nullopt);
    QCOMPARE(MermaidWebView::keptDrawing("throw", false), std::nullopt);

    // A few dozen are kept, the least recently used going first; very long ones are not kept.
    MermaidWebView::forgetDrawings();
    for (int i = 0; i < MermaidWebView::keptCount; ++i)
        MermaidWebView::keepDrawing(QString::number(i), false, "<svg/>");
    QVERIFY(MermaidWebView::keptDrawing("0", false));
    MermaidWebView::keepDrawing("new", false, "<svg/>");
    QVERIFY(MermaidWebView::keptDrawing("0", false));
    QVERIFY(!MermaidWebView::keptDrawing("1", false));
    QVERIFY(MermaidWebView::keptDrawing("new", false));
    MermaidWebView::keepDrawing("long", false, QString(MermaidWebView::keptLimit + 1, u'x'));
    QVERIFY(!MermaidWebView::keptDrawing("long", false));
}

void TestEditorDiagramRenderer::hostAnswersDiagrams()
{
    EditorSession s;
    ClockPump pump(s.clock);
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.host->show("W", "p", "Body", 1, true, false, false);
    const QString token = s.host->currentBuffer()->token();
    s.clearCalls();
    const auto diagramCalls = [&] {
        QJsonArray answers;
        for (const QJsonValue &call : s.calls()) {
            if (call["name"].toString() == "diagram")
                answers.append(call["args"][0]);
        }
        return answers;
    };
    const auto send = [&](QJsonObject message) {
        message.insert("kind", "diagram");
        message.insert("token", token);
        s.host->receive(message);
    };

    // A render runs; a second request meanwhile is answered at once without a picture.
    send({{"id", 1}, {"source", "hang"}, {"dark", false}});
    QVERIFY(s.host->isRenderingDiagram());
    send({{"id", 2}, {"source", "graph"}, {"dark", true}});
    // Requests the host cannot take are answered at once too.
    send({{"id", 3}, {"source", QString(50001, QLatin1Char('x'))}, {"dark", true}});
    send({{"id", 4}, {"source", "graph"}});
    send({{"id", 5}, {"source", 12}, {"dark", true}});
    // Without an integer id there is no answer.
    send({{"id", "6"}, {"source", "graph"}, {"dark", true}});
    send({{"id", 6.5}, {"source", "graph"}, {"dark", true}});
    QVERIFY(QTest::qWaitFor([&] { return diagramCalls().size() >= 4; }, 20000));
    QCOMPARE(diagramCalls(), (QJsonArray{QJsonObject{{"id", 2}}, QJsonObject{{"id", 3}},
                                         QJsonObject{{"id", 4}}, QJsonObject{{"id", 5}}}));
    // The hang ends after 10 s of the clock without a picture; the next render draws.
    QVERIFY(QTest::qWaitFor([&] { return !s.host->isRenderingDiagram(); }, 30000));
    send({{"id", 7}, {"source", "graph"}, {"dark", true}});
    QVERIFY(QTest::qWaitFor([&] { return diagramCalls().size() >= 6; }, 30000));
    const QJsonArray answers = diagramCalls();
    QCOMPARE(answers.at(4), (QJsonObject{{"id", 1}}));
    QCOMPARE(
        answers.at(5),
        (QJsonObject{{"id", 7}, {"svg", "<svg id=\"holletDiagram\" data-theme=\"dark\">5</svg>"}}));
}

void TestEditorDiagramRenderer::realLibrary()
{
    ManualClock clock;
    // Slower than real time: the first page parses 3.5 MB of library, which takes a busy
    // machine many seconds, and the 10 s guard is not what this test is about.
    ClockPump pump(clock, 100);
    EditorDiagramRenderer renderer(&clock, AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    const Svg flowchart = render(renderer, "graph TD; A[Start] --> B{Choice}; B -->|yes| C[Done]");
    QVERIFY(flowchart);
    QVERIFY(flowchart->startsWith("<svg"));
    QVERIFY(flowchart->contains("Start") && flowchart->contains("Choice"));
    const Svg sequence =
        render(renderer, "sequenceDiagram\n  Alice->>Bob: Hello\n  Bob-->>Alice: Hi", true);
    QVERIFY(sequence);
    QVERIFY(sequence->contains("Alice"));
    QCOMPARE(render(renderer, "graph TD; A-->"), std::nullopt);
    const auto children = run(renderer.page()->evaluate("document.body.childNodes.length"));
    QVERIFY(children && children->ok);
    QCOMPARE(children->value.toInt(), 0);
}

QTEST_MAIN(TestEditorDiagramRenderer)
#include "tst_editordiagramrenderer.moc"
