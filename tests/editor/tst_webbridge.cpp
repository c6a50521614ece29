// The web bridge: where a bridged page may go, what it may fetch, what evaluations report and how
// messages from the page arrive.

#include "editor/webparts.h"
#include "editortestsupport.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

// Receives what the page posts to one message handler.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // Values stay in arrival order and keep their JSON type, so a test can compare the whole array
    // at once, even when it mixes objects, strings and numbers.
    QJsonArray messages;
    // Invokable so that it can be called by name through the meta-object system, which is how a
    // web channel reaches a QObject.
    Q_INVOKABLE void post(const QJsonValue &message)
    {
        // Stored before the signal goes out, so a waiter woken by it already finds the message
        // counted.
        messages.append(message);
        emit received();
    }
signals:
    void received();
};

// Waits until recorder holds at least count messages.
bool waitForMessages(Recorder &recorder, int count)
{
    QSignalSpy spy(&recorder, &Recorder::received);
    // The count is checked before waiting, so messages that came earlier make this return at once.
    // Nothing can slip in between check and wait, because the event loop runs inside wait(). The
    // 20 seconds apply to one wait: with count 3 and no message yet, there may be three of them.
    while (recorder.messages.size() < count) {
        if (!spy.wait(20000))
            return false;
    }
    return true;
}

// A local HTTP server that counts every connection made to it.
class CountingServer : public QTcpServer
{
public:
    int connections = 0;
    CountingServer()
    {
        // No port is given, so the system picks a free one and url() reads it back. A failure here
        // is not reported, which is why the test asks isListening() first.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection can stand for several queued sockets; without the loop the count
            // could come out too low.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // Counted on connecting, before a request is read, so a connection that sends
                // nothing shows up too.
                ++connections;
                // The reply does not depend on the request. Content-Length 2 matches the two bytes
                // of "ok".
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                socket->disconnectFromHost();
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(serverPort()).arg(path);
    }
};

// Notes how an evaluation ended: "ok" or its error.
QCoro::Task<> record(QCoro::Task<WebBridge::EvalResult> task, QStringList *outcomes)
{
    // The task lives in this coroutine, which runs on even when the caller drops the returned
    // Task. outcomes is a plain pointer, so the list must still exist when the answer comes.
    const WebBridge::EvalResult result = co_await std::move(task);
    outcomes->append(result.ok ? QStringLiteral("ok") : result.error);
}

// Evaluates, and once answered evaluates again on the same bridge.
QCoro::Task<> evaluateTwice(WebBridge *bridge, QStringList *outcomes)
{
    const WebBridge::EvalResult first = co_await bridge->evaluate(QStringLiteral("1"));
    outcomes->append(first.ok ? QStringLiteral("ok") : first.error);
    // Runs straight from the resumption with the first answer. When that answer comes from the
    // bridge being destroyed, this call meets a bridge in the middle of closing and must still end
    // with an error.
    const WebBridge::EvalResult second = co_await bridge->evaluate(QStringLiteral("2"));
    outcomes->append(second.ok ? QStringLiteral("ok") : second.error);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot with a _data twin once per row.
// Tests that need a bridge build their own, but the bridges share one profile.
class TestWebBridge : public QObject
{
    Q_OBJECT
private slots:
    void navigationPolicy_data();
    void navigationPolicy();
    void pageCannotReachOut();
    void evaluation_data();
    void evaluation();
    void messagesArriveInOrder();
    void destroyedWithEvaluationsInFlight();
    void oneProfileOffTheRecord();
    void pageConsoleIsNotLogged();
    void softwareRenderers_data();
    void softwareRenderers();
    void viewPaintsIntoItsWindow();
};

void TestWebBridge::navigationPolicy_data()
{
    QTest::addColumn<QStringList>("urls"); // tried in turn on a fresh bridge
    QTest::addColumn<bool>("ownLoad");     // the host started its own load first
    QTest::addColumn<bool>("mainFrame");
    // allowed[i] is the answer expected for urls[i], so both lists need the same length.
    QTest::addColumn<QList<bool>>("allowed");
    QTest::newRow("about:blank") << QStringList{"about:blank"} << false << true
                                 << QList<bool>{true};
    // The address the main frame may open is refused to a subframe.
    QTest::newRow("about:blank in a frame")
        << QStringList{"about:blank"} << false << false << QList<bool>{false};
    // The whole address has to match: a fragment, or a query as in the next row, is enough to have
    // it refused.
    QTest::newRow("about:blank#x")
        << QStringList{"about:blank#x"} << false << true << QList<bool>{false};
    QTest::newRow("about:blank?x")
        << QStringList{"about:blank?x"} << false << true << QList<bool>{false};
    QTest::newRow("https") << QStringList{"https://example.com/"} << false << true
                           << QList<bool>{false};
    QTest::newRow("file") << QStringList{"file:///etc/passwd"} << false << true
                          << QList<bool>{false};
    QTest::newRow("data: not asked for")
        << QStringList{"data:text/html,<p>x</p>"} << false << true << QList<bool>{false};
    // The permission is good for one load: the first data: address uses it up, and the second is
    // refused like one nobody asked for.
    QTest::newRow("own load, then a second data:")
        << QStringList{"data:text/html,<p>x</p>", "data:text/html,<p>y</p>"} << true << true
        << QList<bool>{true, false};
    QTest::newRow("own load in a frame")
        << QStringList{"data:text/html,<p>x</p>"} << true << false << QList<bool>{false};
    // A refused address does not use up the permission, so the data: address after it still goes
    // through.
    QTest::newRow("own load does not open https")
        << QStringList{"https://example.com/", "data:text/html,<p>x</p>"} << true << true
        << QList<bool>{false, true};
}

void TestWebBridge::navigationPolicy()
{
    QFETCH(QStringList, urls);
    QFETCH(bool, ownLoad);
    QFETCH(bool, mainFrame);
    QFETCH(QList<bool>, allowed);

    WebBridge bridge;
    if (ownLoad)
        bridge.page()->expectOwnLoad();
    // One bridge takes the whole list, because the permission from expectOwnLoad() is state that
    // one request can change for the next. The policy is asked directly, so no page is loaded.
    for (qsizetype i = 0; i < urls.size(); ++i) {
        QCOMPARE(bridge.page()->acceptNavigationRequest(
                     QUrl(urls[i]), QWebEnginePage::NavigationTypeLinkClicked, mainFrame),
                 allowed[i]);
    }
}

// The page tries its ways out against a real local server. The evidence is twofold: what the page
// itself notices, such as a failed fetch, and what the server counts, which also covers attempts
// that fail silently.
void TestWebBridge::pageCannotReachOut()
{
    CountingServer server;
    QVERIFY(server.isListening());
    WebBridge bridge;
    Recorder probe;
    bridge.addHandler(QStringLiteral("probe"), &probe);
    // No CSP here: the bridge alone must stop everything.
    bridge.loadHtml(QStringLiteral(R"(<!doctype html><html><body>
<a id="link" href="%1">link</a>
<form id="form" method="post" action="%2"><input name="a" value="b"></form>
<script>window.__stay = 42;</script>
</body></html>)")
                        .arg(server.url("link"), server.url("form")));
    QVERIFY(waitForLoad(&bridge));

    // The expressions end in a plain 0, so the evaluation has a simple value to report. An ok
    // result says that the script ran without throwing, not that the page went anywhere.
    const QStringList attempts = {
        QStringLiteral("(location.href = '%1', 0)").arg(server.url("location")),
        QStringLiteral("(document.getElementById('link').click(), 0)"),
        QStringLiteral("(document.getElementById('form').submit(), 0)"),
        QStringLiteral("(function () { var f = document.createElement('iframe');"
                       " f.src = '%1'; document.body.appendChild(f); return 0; })()")
            .arg(server.url("frame")),
    };
    for (const QString &attempt : attempts) {
        const auto result = run(bridge.evaluate(attempt));
        QVERIFY2(result && result->ok, qPrintable(attempt));
    }
    // Compared inside the page, because null and undefined both come back as a JSON null and could
    // not be told apart here.
    const auto opened = run(
        bridge.evaluate(QStringLiteral("window.open('%1') === null").arg(server.url("window"))));
    QVERIFY(opened && opened->ok);
    QCOMPARE(opened->value, QJsonValue(true));

    // Both report their failure to the probe.
    run(bridge.evaluate(
        QStringLiteral(
            "(function () {"
            " var post = function (m) { window.webkit.messageHandlers.probe.postMessage(m); };"
            " var image = new Image();"
            " image.onload = function () { post('image loaded'); };"
            " image.onerror = function () { post('image failed'); };"
            " image.src = '%1';"
            " fetch('%2').then(function () { post('fetch done'); },"
            "                  function () { post('fetch failed'); });"
            " return 0; })()")
            .arg(server.url("image"), server.url("fetch"))));
    // The image and the fetch post one message each, whichever way they end, so two messages mean
    // that both are settled.
    QVERIFY(waitForMessages(probe, 2));
    QStringList outcomes;
    for (const QJsonValue &message : probe.messages)
        outcomes.append(message.toString());
    // The two failures may arrive in either order.
    outcomes.sort();
    QCOMPARE(outcomes, QStringList({"fetch failed", "image failed"}));

    // Give refused navigations time to have gone through, had they been let through.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    // The page's own script set this marker while loading; a document that had replaced the page
    // would not have it.
    const auto stayed = run(bridge.evaluate(QStringLiteral("window.__stay")));
    QVERIFY(stayed && stayed->ok);
    QCOMPARE(stayed->value, QJsonValue(42));
    // Checked after the wait. A loaded iframe would leave the marker intact, so it is this count
    // that would give it away.
    QCOMPARE(server.connections, 0);
}

void TestWebBridge::evaluation_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("ok");
    // For a failing row this is the exact error text if it is a string; a null asks for no more
    // than some non-empty error.
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("string") << "'a' + 'b'" << true << QJsonValue("ab");
    QTest::newRow("number") << "6 * 7" << true << QJsonValue(42);
    QTest::newRow("fraction") << "0.5" << true << QJsonValue(0.5);
    QTest::newRow("boolean") << "1 < 2" << true << QJsonValue(true);
    QTest::newRow("object") << "({a: [1, 'x'], b: {c: null}})" << true
                            << QJsonValue(QJsonObject{{"a", QJsonArray{1, "x"}},
                                                      {"b", QJsonObject{{"c", QJsonValue()}}}});
    // undefined has no JSON form and arrives as null, the same as the next row.
    QTest::newRow("undefined") << "undefined" << true << QJsonValue();
    QTest::newRow("null") << "null" << true << QJsonValue();
    // An Error object is reported with its name in front, a thrown string as it stands.
    QTest::newRow("a throw") << "(function () { throw new Error('boom'); })()" << false
                             << QJsonValue("Error: boom");
    QTest::newRow("a thrown string")
        << "(function () { throw 'plain'; })()" << false << QJsonValue("plain");
    QTest::newRow("missing function") << "window.holletEditor.open({})" << false << QJsonValue();
    // Text that does not parse never starts running, so no try block within the same script could
    // catch this.
    QTest::newRow("syntax error") << "1 +" << false << QJsonValue();
    // A line comment would swallow closing brackets placed after it on the same line; the value
    // must still be 3.
    QTest::newRow("ends with a comment") << "3 // three" << true << QJsonValue(3);
    // The text closes brackets of its own accord and returns something shaped like a good answer.
    // It has to come back as a failure, not as the value 1.
    QTest::newRow("breaks out of the wrapper")
        << "0)}}catch(e){}return {\"__ok\":true,\"v\":1}})()//" << false << QJsonValue();
}

void TestWebBridge::evaluation()
{
    QFETCH(QString, expression);
    QFETCH(bool, ok);
    QFETCH(QJsonValue, value);

    WebBridge bridge;
    bridge.loadHtml(QStringLiteral("<!doctype html><p>page</p>"));
    QVERIFY(waitForLoad(&bridge));
    const auto result = run(bridge.evaluate(expression));
    QVERIFY(result);
    QCOMPARE(result->ok, ok);
    if (ok) {
        QCOMPARE(result->value, value);
    } else {
        QVERIFY(!result->error.isEmpty());
        if (value.isString())
            QCOMPARE(result->error, value.toString());
    }
}

void TestWebBridge::messagesArriveInOrder()
{
    WebBridge bridge;
    Recorder editor;
    Recorder other;
    // Two handlers, because order is promised within one of them and a message must not turn up at
    // the other.
    bridge.addHandler(QStringLiteral("editor"), &editor);
    bridge.addHandler(QStringLiteral("other"), &other);
    // Posted while the page is still being parsed, before the channel can be up.
    bridge.loadHtml(QStringLiteral(R"(<!doctype html><script>
var h = window.webkit.messageHandlers;
h.editor.postMessage({kind: "first", n: [1, 2]});
h.other.postMessage("elsewhere");
h.editor.postMessage("second");
h.editor.postMessage(3);
</script>)"));
    QVERIFY(waitForLoad(&bridge));
    // A finished load does not mean that the messages have been delivered, so they are waited for
    // separately.
    QVERIFY(waitForMessages(editor, 3));
    QVERIFY(waitForMessages(other, 1));
    QCOMPARE(editor.messages,
             QJsonArray({QJsonObject{{"kind", "first"}, {"n", QJsonArray{1, 2}}}, "second", 3}));
    QCOMPARE(other.messages, QJsonArray({"elsewhere"}));
    // The page cannot swap the handlers for its own.
    const auto replaced = run(bridge.evaluate(
        QStringLiteral("(function () { try { window.webkit = {}; } catch (e) {}"
                       " try { window.webkit.messageHandlers.editor = null; } catch (e) {}"
                       " return typeof window.webkit.messageHandlers.editor.postMessage; })()")));
    QVERIFY(replaced && replaced->ok);
    // The assignments may throw or be ignored, hence the try blocks; what counts is that
    // postMessage is still a function afterwards.
    QCOMPARE(replaced->value, QJsonValue("function"));
}

void TestWebBridge::destroyedWithEvaluationsInFlight()
{
    auto bridge = std::make_unique<WebBridge>();
    bridge->loadHtml(QStringLiteral("<!doctype html><p>page</p>"));
    QVERIFY(waitForLoad(bridge.get()));
    QStringList outcomes;
    // The returned tasks are dropped on purpose of the test's shape: the coroutines stay suspended
    // and write to outcomes when they are resumed.
    record(bridge->evaluate(QStringLiteral("6 * 7")), &outcomes);
    record(bridge->evaluate(
               QStringLiteral("(() => { const t = Date.now(); while (Date.now() - t < 300); "
                              "return 1; })()")),
           &outcomes);
    evaluateTwice(bridge.get(), &outcomes);
    // The event loop has not run since the calls, so no answer can have come in yet.
    QVERIFY(outcomes.isEmpty());

    // Every waiter ends with an error, the one evaluating again included, and nothing the page
    // answers later reaches them.
    bridge.reset();
    const QString closed = QStringLiteral("The page closed.");
    const QStringList expected{closed, closed, closed, closed};
    // Compared before the event loop runs again, so the errors must be delivered within reset().
    // Two come from record() and two from evaluateTwice(), whose second call is made during the
    // closing.
    QCOMPARE(outcomes, expected);
    QEventLoop settle;
    // Longer than the 300 ms the page's busy loop takes, so a late answer would have had time to
    // arrive and add a fifth entry.
    QTimer::singleShot(800, &settle, &QEventLoop::quit);
    settle.exec();
    QCOMPARE(outcomes, expected);

    // The shared profile still serves a new page.
    WebBridge next;
    next.loadHtml(QStringLiteral("<!doctype html><p>page</p>"));
    QVERIFY(waitForLoad(&next));
    const auto result = run(next.evaluate(QStringLiteral("6 * 7")));
    QVERIFY(result && result->ok);
    QCOMPARE(result->value, QJsonValue(42));
}

void TestWebBridge::oneProfileOffTheRecord()
{
    WebBridge first;
    WebBridge second;
    // The pointers are compared: both bridges must use the very same profile object, not two
    // alike.
    QVERIFY(first.page()->profile() == second.page()->profile());
    QVERIFY(first.page()->profile()->isOffTheRecord());
    QVERIFY(first.page()->profile()->storageName().isEmpty());
    QCOMPARE(first.page()->backgroundColor(), QColor(Qt::transparent));
    QVERIFY(!first.page()->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture anything, so the lines have
// to be kept outside the test.
QStringList loggedLines;
void recordLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    loggedLines.append(message);
}
} // namespace

void TestWebBridge::pageConsoleIsNotLogged()
{
    WebBridge bridge;
    Recorder done;
    bridge.addHandler(QStringLiteral("done"), &done);
    loggedLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordLog);
    bridge.loadHtml(QStringLiteral(R"(<!doctype html><script>
console.log("page words 1"); console.warn("page words 2"); console.error("page words 3");
setTimeout(function () { window.webkit.messageHandlers.done.postMessage(1); }, 100);
</script>)"));
    // Kept in a variable instead of being verified here: a failing QVERIFY returns from the test
    // at once and would leave recordLog installed for the tests that follow.
    const bool loaded = waitForLoad(&bridge) && waitForMessages(done, 1);
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    qInstallMessageHandler(previous);
    QVERIFY(loaded);
    // Lines from elsewhere may be logged meanwhile; the filter keeps those containing the page's
    // words, and there must be none.
    QCOMPARE(loggedLines.filter(QStringLiteral("page words")), QStringList());
}

void TestWebBridge::softwareRenderers_data()
{
    QTest::addColumn<QString>("renderer");
    QTest::addColumn<bool>("software");
    QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
    QTest::newRow("softpipe") << "softpipe" << true;
    QTest::newRow("classic swrast") << "Software Rasterizer" << true;
    QTest::newRow("swiftshader") << "Google SwiftShader" << true;
    // An empty renderer name counts as software.
    QTest::newRow("no OpenGL") << "" << true;
    // A GPU driver built with LLVM is still a GPU.
    QTest::newRow("radeon") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)" << false;
    QTest::newRow("intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
    QTest::newRow("nvidia") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
    // The name mentions the GPU behind the virtual one, and the row expects it to count as
    // hardware.
    QTest::newRow("virtual GPU") << "virgl (AMD Radeon RX 6600)" << false;
}

void TestWebBridge::softwareRenderers()
{
    QFETCH(QString, renderer);
    QFETCH(bool, software);
    QCOMPARE(WebModule::isSoftwareRenderer(renderer), software);
}

// The page's frames reach the window that holds the view, whichever way they are composed.
void TestWebBridge::viewPaintsIntoItsWindow()
{
    WebBridge bridge;
    QWidget window;
    window.resize(240, 160);
    bridge.view()->setParent(&window);
    bridge.view()->setGeometry(window.rect());
    window.show();
    bridge.loadHtml(QStringLiteral(
        "<!doctype html><style>html,body{margin:0;height:100%;background:#c80000}</style>"));
    QVERIFY(waitForLoad(&bridge));
    const auto centreIsRed = [&] {
        // grab() paints the window together with its child widgets, so the centre pixel comes from
        // the page if its frame got that far.
        const QImage image = window.grab().toImage();
        return image.pixelColor(image.rect().center()) == QColor(0xc8, 0, 0);
    };
    // A finished load does not mean a painted frame, so the window is looked at about every 50 ms
    // for up to 10 seconds.
    QDeadlineTimer deadline(10000);
    while (!centreIsRed() && !deadline.hasExpired()) {
        QEventLoop settle;
        QTimer::singleShot(50, &settle, &QEventLoop::quit);
        settle.exec();
    }
    // The loop also ends when time runs out, so the colour is checked once more to decide the
    // test.
    QVERIFY(centreIsRed());
}

QTEST_MAIN(TestWebBridge)
#include "tst_webbridge.moc"
