// The editor host's handling of the page's messages, driven by scripted messages: no page runs.

#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "scriptedmodel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <limits>

namespace {

// The exact error the model must hold once a change batch is refused. The skipped-number test and
// the wrong-shape test compare the whole string, so a new wording in the host has to be copied
// here.
const QString syncLost = QStringLiteral(
    "The editor lost synchronization. Keep this page open and copy your text before reopening it.");

// Runs the event loop until done() holds or ms pass.
bool waitUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last turn of events
    // counts even if the deadline has passed by then.
    return done();
}

// One replacement of the text from `from` up to but not including `to`, counted in UTF-16 units.
// Equal offsets insert without removing, and an empty `insert` only deletes.
QJsonObject change(qint64 from, qint64 to, const QString &insert)
{
    return {{"from", from}, {"to", to}, {"insert", insert}};
}

// A controller over the scripted model, with the page's part played by send(). `s` is declared
// before `editor` because the controller gets plain pointers to the model and the clock: members
// are destroyed in reverse order, so it goes before both.
struct Host
{
    ScriptedModel s;
    std::unique_ptr<WebEditorController> editor;
    QList<QUrl> opened;

    Host()
    {
        s.start(false);
        WebEditorController::Options options;
        // The scripted page answers every call and posts nothing by itself.
        options.bundle = AppBundle(QStringLiteral(HOLLET_SOURCE_DIR "/tests/editor/scripted"));
        // The manual clock drives the host's waits, so a test decides when a timeout falls due by
        // advancing it.
        options.clock = &s.clock;
        // Links are recorded here instead of being handed to the desktop, which lets links() and
        // tokensDecideWhatRuns() count them.
        options.openUrl = [this](const QUrl &url) { opened.append(url); };
        editor = std::make_unique<WebEditorController>(s.model.get(), options);
        QEventLoop loop;
        QObject::connect(editor->bridge(), &WebBridge::loadFinished, &loop, &QEventLoop::quit);
        // A real-time way out of the loop: if loadFinished does not come within 20 s, the test
        // goes on to its own checks instead of hanging.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        // The scripted page does not announce itself, so its "ready" message is sent by hand.
        editor->receive(QJsonObject{{"kind", "ready"}});
        // Drops any error left by the start, so that a later check of error() sees only what the
        // test's own messages caused.
        clearError();
    }
    ~Host()
    {
        // Evaluations answer in order: once this one has, none is left waiting.
        awaitTask(editor->bridge()->evaluate(QStringLiteral("0")));
    }
    HolletModel &m() { return *s.model; }
    void clearError() { s.model->setError(std::nullopt); }
    // Shows a page of hollet "W" and returns the token of that opening. Opening another page makes
    // this token an old one, but its buffer stays reachable until a "position" message retires it.
    QString open(const QString &id, const QString &body, qint64 revision = 1)
    {
        editor->show("W", id, body, revision, true, false, false);
        return editor->currentBuffer()->token();
    }
    void send(QJsonObject message) { editor->receive(message); }
    // The draft's text, or an empty string when the page has no draft, since value() then gives a
    // default one.
    QString draft(const QString &id) { return HolletModelTestAccess::drafts(m()).value(id).body; }
    // The position kept for a page, or none. Keys are the hollet and the page joined by a colon,
    // so the "W:" here must match the hollet that open() passes to show().
    std::optional<EditorPosition> stored(const QString &id)
    {
        const auto &all = HolletModelTestAccess::bookmarks(m());
        const auto it = all.constFind("W:" + id);
        return it == all.constEnd() ? std::nullopt : std::optional(it->position);
    }
};

} // namespace

// Lets EditorPosition serve as a column type in the position table below.
Q_DECLARE_METATYPE(EditorPosition)

class TestEditorMessages : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first, then the slot of the same name once for each row
    // it added.
    void applyRules_data();
    void applyRules();
    void refusedBatchKeepsTheNextOne();
    void batchOfWrongShapeLosesSync_data();
    void batchOfWrongShapeLosesSync();
    void tokensDecideWhatRuns();
    void positionsAreCleanedOrIgnored_data();
    void positionsAreCleanedOrIgnored();
    void positionRetiresAnOldOpening();
    void blurSavesThePageOfItsToken();
    void links_data();
    void links();
    void diagramIsAnsweredOnlyWithAnId();
    void flushWaitGivesUpOnTheClock();
};

// Each row gives the text, a batch, whether apply() takes it, and the text afterwards. Refused
// rows repeat the starting text, because a refused batch must leave it untouched.
void TestEditorMessages::applyRules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonArray>("changes");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("result");

    // The first change replaces "ab" with X; the second starts at 2, just where the first ended,
    // and removes nothing, which leaves X, Y and "cdef". Touching ranges are allowed, overlapping
    // ones are not.
    QTest::newRow("start equal to the previous end")
        << "abcdef" << QJsonArray{change(0, 2, "X"), change(2, 2, "Y")} << true << "XYcdef";
    // The second range starts at 2, inside the 0 to 3 already taken by the first, so the whole
    // batch is refused.
    QTest::newRow("overlap") << "abcdef" << QJsonArray{change(0, 3, ""), change(2, 4, "")}
                             << false << "abcdef";
    QTest::newRow("to one past the end") << "abc" << QJsonArray{change(1, 4, "")} << false
                                         << "abc";
    QTest::newRow("to at the end") << "abc" << QJsonArray{change(1, 3, "")} << true << "a";
    QTest::newRow("negative from") << "abc" << QJsonArray{change(-1, 1, "")} << false << "abc";
    QTest::newRow("to before from") << "abc" << QJsonArray{change(2, 1, "")} << false << "abc";
    QTest::newRow("two insertions at one offset keep their order")
        << "0123456789" << QJsonArray{change(5, 5, "A"), change(5, 5, "B")} << true
        << "01234AB56789";
    QTest::newRow("empty list") << "same" << QJsonArray{} << true << "same";
    // This emoji lies outside the basic plane, so QString holds it as a surrogate pair of size 2.
    // Offsets count those units, not characters, and 3 in the next row is past the end.
    QTest::newRow("emoji is two units") << "😀" << QJsonArray{change(0, 2, "x")} << true << "x";
    QTest::newRow("three units of an emoji") << "😀" << QJsonArray{change(0, 3, "x")} << false
                                             << "😀";
    // The old text has four units, CR and LF counting one each, so offset 4 is its end and Z lands
    // after "b". Measured against the text already changed, offset 4 would fall before "b" and
    // give "AA\r\nZb".
    QTest::newRow("later ranges apply against the text before the batch")
        << "a\r\nb" << QJsonArray{change(0, 1, "AA"), change(4, 4, "Z")} << true << "AA\r\nbZ";
    // An offset of 1.5 is refused, not rounded, and in the next row true is not read as 1.
    QTest::newRow("fractional offset")
        << "abc" << QJsonArray{QJsonObject{{"from", 0}, {"to", 1.5}, {"insert", ""}}} << false
        << "abc";
    QTest::newRow("boolean offset") << "abc"
                                    << QJsonArray{QJsonObject{{"from", true}, {"to", 1},
                                                              {"insert", ""}}}
                                    << false << "abc";
    QTest::newRow("insert not a string") << "abc"
                                         << QJsonArray{QJsonObject{{"from", 0}, {"to", 1},
                                                                   {"insert", 5}}}
                                         << false << "abc";
    QTest::newRow("change not an object") << "abc" << QJsonArray{QJsonValue(3)} << false << "abc";
    // Offset 9 is past the end of three units. The Q of the valid first change must not show
    // either: a batch applies as a whole or not at all.
    QTest::newRow("a bad change after a good one changes nothing")
        << "abc" << QJsonArray{change(0, 1, "Q"), change(2, 9, "")} << false << "abc";
}

void TestEditorMessages::applyRules()
{
    QFETCH(QString, text);
    QFETCH(QJsonArray, changes);
    QFETCH(bool, applied);
    QFETCH(QString, result);
    // The buffer is built directly, without a host. Its sequence starts at 0, so 1 is the number
    // it takes next.
    EditorTextBuffer buffer("T", "W", "P", 1, text);
    QCOMPARE(buffer.apply(1, changes), applied);
    QCOMPARE(buffer.text, result);
    // A refused batch does not use up its number, so the same number can still arrive with a valid
    // batch.
    QCOMPARE(buffer.sequence, applied ? 1 : 0);
    // Only the next number is taken.
    QVERIFY(!buffer.apply(buffer.sequence + 2, QJsonArray{}));
    // A repeated number is refused like a skipped one: after an applied batch the sequence is 1,
    // and both 3 and 1 fail, even with nothing to change.
    QVERIFY(!buffer.apply(buffer.sequence, QJsonArray{}));
}

void TestEditorMessages::refusedBatchKeepsTheNextOne()
{
    Host h;
    const QString token = h.open("P", "hello");
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 1},
            {"changes", QJsonArray{change(5, 5, "!")}}});
    QCOMPARE(h.draft("P"), "hello!");
    QVERIFY(!h.m().error());

    // Number 3 straight after 1 leaves a gap, so the batch is refused, the error is set and the
    // text stays "hello!".
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 3},
            {"changes", QJsonArray{change(0, 0, ">")}}});
    QCOMPARE(h.m().error(), syncLost);
    QCOMPARE(h.editor->currentBuffer()->text, "hello!");

    // The same change under number 2 is taken, because the refusal left the sequence at 1.
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 2},
            {"changes", QJsonArray{change(0, 0, ">")}}});
    QCOMPARE(h.editor->currentBuffer()->text, ">hello!");
    QCOMPARE(h.draft("P"), ">hello!");

    // An empty batch advances the number and hands the unchanged text on.
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 3}, {"changes", QJsonArray{}}});
    // Number 3, refused earlier as too early, is accepted now that 2 has been applied.
    QCOMPARE(h.editor->currentBuffer()->sequence, 3);
}

// The rows leave out the token, which exists only once a page is open; the test adds it together
// with a valid position.
void TestEditorMessages::batchOfWrongShapeLosesSync_data()
{
    QTest::addColumn<QJsonObject>("message");
    QTest::newRow("sequence as text")
        << QJsonObject{{"kind", "change"}, {"sequence", "1"}, {"changes", QJsonArray{}}};
    QTest::newRow("sequence true")
        << QJsonObject{{"kind", "change"}, {"sequence", true}, {"changes", QJsonArray{}}};
    QTest::newRow("changes not a list")
        << QJsonObject{{"kind", "change"}, {"sequence", 1}, {"changes", QJsonObject{}}};
    QTest::newRow("no changes") << QJsonObject{{"kind", "change"}, {"sequence", 1}};
}

void TestEditorMessages::batchOfWrongShapeLosesSync()
{
    QFETCH(QJsonObject, message);
    Host h;
    const QString token = h.open("P", "text");
    message.insert("token", token);
    // A position that would be stored if handling went on, so finding none shows that the refused
    // batch stopped the message.
    message.insert("position", QJsonObject{{"anchor", 1}, {"head", 1}, {"scrollTop", 0}});
    h.send(message);
    QCOMPARE(h.m().error(), syncLost);
    // Still 0, so number 1 remains free for the correct batch below.
    QCOMPARE(h.editor->currentBuffer()->sequence, 0);
    QVERIFY2(!h.stored("P"), "a refused batch ends the message");
    // The correct batch still applies.
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 1},
            {"changes", QJsonArray{change(4, 4, "!")}}});
    QCOMPARE(h.draft("P"), "text!");
}

void TestEditorMessages::tokensDecideWhatRuns()
{
    Host h;
    const QString old = h.open("A", "alpha");
    // Opening B makes A's token old but still known, unlike the made-up token used further down.
    const QString now = h.open("B", "beta");
    QGuiApplication::clipboard()->setText("before");
    const QJsonObject here{{"anchor", 2}, {"head", 3}, {"scrollTop", 4.5}};

    // Old token: comment, link and copy only store the position.
    for (const QJsonObject &m :
         {QJsonObject{{"kind", "comment"}, {"id", "C1"}},
          QJsonObject{{"kind", "link"}, {"href", "https://example.com/"}},
          QJsonObject{{"kind", "copy"}, {"text", "copied"}}}) {
        // Cleared in each round, so that the position found belongs to this message and not to the
        // one before.
        HolletModelTestAccess::bookmarks(h.m()).clear();
        QJsonObject message = m;
        message.insert("token", old);
        message.insert("position", here);
        h.send(message);
        // The inner parentheses keep the commas of the braced value from splitting the macro's
        // argument.
        QVERIFY((h.stored("A") == EditorPosition{2, 3, 4.5}));
    }
    QVERIFY(!h.m().commentsOpen());
    QVERIFY(h.opened.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text(), "before");

    // An unknown token is ignored entirely.
    HolletModelTestAccess::bookmarks(h.m()).clear();
    h.send({{"kind", "comment"}, {"token", "NOPE"}, {"id", "C1"}, {"position", here}});
    h.send({{"kind", "position"}, {"token", "NOPE"}, {"position", here}});
    // The malformed sequence would lose synchronization under a known token. Here it sets no
    // error, so the token is looked up before the batch is judged.
    h.send({{"kind", "change"}, {"token", "NOPE"}, {"sequence", "x"}});
    QVERIFY(HolletModelTestAccess::bookmarks(h.m()).isEmpty());
    QVERIFY(!h.m().error());

    // The current token does the work.
    h.send({{"kind", "comment"}, {"token", now}, {"id", "C1"}});
    QVERIFY(h.m().focusedComment() == QStringLiteral("C1"));
    QVERIFY(h.m().commentsOpen());
    h.send({{"kind", "copy"}, {"token", now}, {"text", "copied"}});
    QCOMPARE(QGuiApplication::clipboard()->text(), "copied");
}

void TestEditorMessages::positionsAreCleanedOrIgnored_data()
{
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QJsonValue>("position");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<EditorPosition>("expected");
    QTest::newRow("plain") << QJsonValue(QJsonObject{{"anchor", 3}, {"head", 7}, {"scrollTop", 12.5}})
                           << true << EditorPosition{3, 7, 12.5};
    // Negative numbers are raised to 0 and the rest is kept: anchor -3 and scroll -2 become 0,
    // head stays 1.
    QTest::newRow("negative anchor and scroll")
        << QJsonValue(QJsonObject{{"anchor", -3}, {"head", 1}, {"scrollTop", -2}}) << true
        << EditorPosition{0, 1, 0};
    // Infinity still has the JSON number type, so a type check alone would let it through. It is
    // refused whole, not clamped as negatives are.
    QTest::newRow("infinite scrollTop")
        << QJsonValue(QJsonObject{{"anchor", 1}, {"head", 1}, {"scrollTop", inf}}) << false
        << EditorPosition{};
    QTest::newRow("missing scrollTop") << QJsonValue(QJsonObject{{"anchor", 1}, {"head", 1}})
                                       << false << EditorPosition{};
    QTest::newRow("anchor true")
        << QJsonValue(QJsonObject{{"anchor", true}, {"head", 1}, {"scrollTop", 0}}) << false
        << EditorPosition{};
    QTest::newRow("fractional head")
        << QJsonValue(QJsonObject{{"anchor", 1}, {"head", 1.5}, {"scrollTop", 0}}) << false
        << EditorPosition{};
    QTest::newRow("not an object") << QJsonValue(QJsonArray{1, 2, 3}) << false << EditorPosition{};
}

void TestEditorMessages::positionsAreCleanedOrIgnored()
{
    QFETCH(QJsonValue, position);
    QFETCH(bool, stored);
    QFETCH(EditorPosition, expected);
    Host h;
    const QString token = h.open("P", "some text here");
    h.send({{"kind", "position"}, {"token", token}, {"position", position}});
    QCOMPARE(bool(h.stored("P")), stored);
    // Refused rows store nothing, so there is no value to dereference and their expected column is
    // not read.
    if (stored)
        QCOMPARE(*h.stored("P"), expected);
    // A position message retires only an old opening; the current one keeps its buffer whether the
    // position was stored or refused.
    QVERIFY2(h.editor->buffer(token), "the current opening stays");
}

void TestEditorMessages::positionRetiresAnOldOpening()
{
    Host h;
    const QString old = h.open("A", "alpha");
    h.open("B", "beta");
    // A late batch of the old opening still reaches its page.
    h.send({{"kind", "change"}, {"token", old}, {"sequence", 1},
            {"changes", QJsonArray{change(5, 5, "!")}}});
    // The text goes to A, the page of the token, although B is the one shown.
    QCOMPARE(h.draft("A"), "alpha!");
    h.send({{"kind", "position"}, {"token", old},
            {"position", QJsonObject{{"anchor", 6}, {"head", 6}, {"scrollTop", 0}}}});
    QVERIFY((h.stored("A") == EditorPosition{6, 6, 0}));
    // The position was the old opening's last message: its buffer is dropped, and the one left is
    // B's.
    QVERIFY(!h.editor->buffer(old));
    QCOMPARE(h.editor->buffers().size(), 1);
}

void TestEditorMessages::blurSavesThePageOfItsToken()
{
    Host h;
    h.s.serve(QJsonArray{Fixture::hollet("W", QJsonArray{Fixture::node("A"), Fixture::node("B")})});
    const QString old = h.open("A", "alpha");
    h.send({{"kind", "change"}, {"token", old}, {"sequence", 1},
            {"changes", QJsonArray{change(0, 0, "x")}}});
    h.open("B", "beta");
    // Forgets the requests made so far, so that the first page.update found below was sent after
    // this point and not by the edit or the switch to B.
    h.s.clearLog();
    h.send({{"kind", "blur"}, {"token", old}});
    // The save does not finish inside receive(), so the event loop has to run until the request
    // shows up in the log.
    QVERIFY(waitUntil([&] { return !h.s.requests("page.update").isEmpty(); }));
    const QJsonObject params = h.s.requests("page.update").first();
    QCOMPARE(params.value("id").toString(), "A");
    QCOMPARE(params.value("body").toString(), "xalpha");
    QVERIFY2(params.contains("autosaveSession"), "a blur saves like an autosave");
}

// `external` is the address expected at openUrl, empty when none may get there; `inApp` marks a
// link that goes to the model's own opener.
void TestEditorMessages::links_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("external");
    QTest::addColumn<bool>("inApp");
    QTest::newRow("https") << "https://example.com/a?b=1" << "https://example.com/a?b=1" << false;
    QTest::newRow("mailto") << "mailto:someone@example.com" << "mailto:someone@example.com"
                            << false;
    QTest::newRow("file") << "file:///etc/passwd" << "" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << "" << false;
    QTest::newRow("no scheme") << "relative/page" << "" << false;
    // The scheme is recognized whatever its case. The rest is malformed on purpose, so the model's
    // error shows that the link reached its opener.
    QTest::newRow("hollet in capitals") << "HOLLET://not-a-link" << "" << true;
}

void TestEditorMessages::links()
{
    QFETCH(QString, href);
    QFETCH(QString, external);
    QFETCH(bool, inApp);
    Host h;
    const QString token = h.open("P", "text");
    h.send({{"kind", "link"}, {"token", token}, {"href", href},
            {"position", QJsonObject{{"anchor", 1}, {"head", 1}, {"scrollTop", 0}}}});
    QCOMPARE(h.opened.size(), external.isEmpty() ? 0 : 1);
    if (!external.isEmpty())
        QCOMPARE(h.opened.first(), QUrl(external));
    // A kept link ends the message; one that is refused goes on to store the position.
    QCOMPARE(bool(h.stored("P")), external.isEmpty() && !inApp);
    if (inApp) {
        // The model's link opener answers a malformed in-app link with its own sentence.
        QVERIFY(waitUntil([&] { return h.m().error() == HolletModel::invalidLinkSentence; }));
    } else {
        // Gives an error raised through the event loop the chance to arrive before its absence is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(h.m().error() != HolletModel::invalidLinkSentence);
    }
}

void TestEditorMessages::diagramIsAnsweredOnlyWithAnId()
{
    Host h;
    const QString token = h.open("P", "text");
    // Without an integer id the message goes on to the tail.
    h.send({{"kind", "diagram"}, {"token", token}, {"id", "7"}, {"source", "graph"},
            {"dark", false}, {"position", QJsonObject{{"anchor", 2}, {"head", 2}, {"scrollTop", 0}}}});
    QVERIFY((h.stored("P") == EditorPosition{2, 2, 0}));
    // The first message stored a position; without clearing it, the check below would find that
    // one.
    HolletModelTestAccess::bookmarks(h.m()).clear();
    // The integer id makes this a request the host answers, and the message ends there, so its
    // position is not stored.
    h.send({{"kind", "diagram"}, {"token", token}, {"id", 7}, {"source", "graph"},
            {"dark", false}, {"position", QJsonObject{{"anchor", 2}, {"head", 2}, {"scrollTop", 0}}}});
    QVERIFY(!h.stored("P"));
}

void TestEditorMessages::flushWaitGivesUpOnTheClock()
{
    Host h;
    const QString token = h.open("P", "text");
    // The page names batch 1, which never arrives: the wait ends after 2 s of the clock.
    StartedTask<bool> wait(h.editor->awaitBatch(QJsonObject{{"token", token}, {"sequence", 1}}));
    // Lets pending events run, so that the check below would catch a wait that ends too early.
    QCoreApplication::processEvents();
    QVERIFY(!wait.finished());
    // 1999 ms and then 1 ms pin the limit to exactly 2000: still waiting just before it, over once
    // it is reached.
    h.s.clock.advance(std::chrono::milliseconds(1999));
    QCoreApplication::processEvents();
    QVERIFY(!wait.finished());
    h.s.clock.advance(std::chrono::milliseconds(1));
    QCOMPARE(wait.wait(1000).value, false);

    // A batch that arrives ends the wait: applied is true, refused is false.
    StartedTask<bool> applied(h.editor->awaitBatch(QJsonObject{{"token", token}, {"sequence", 1}}));
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 1}, {"changes", QJsonArray{}}});
    QCOMPARE(applied.wait(1000).value, true);
    StartedTask<bool> refused(h.editor->awaitBatch(QJsonObject{{"token", token}, {"sequence", 3}}));
    // Only 1 has been applied, so 3 skips a number. The batch is refused and the wait ends with
    // false without the clock moving.
    h.send({{"kind", "change"}, {"token", token}, {"sequence", 3}, {"changes", QJsonArray{}}});
    QCOMPARE(refused.wait(1000).value, false);

    // A retired opening ends the wait too.
    StartedTask<bool> retired(h.editor->awaitBatch(QJsonObject{{"token", token}, {"sequence", 9}}));
    h.open("Q", "other");
    // Opening Q made this token old, and a position message retires it even without a position in
    // it. Batch 9 can then no longer come, so the wait must not hold on.
    h.send({{"kind", "position"}, {"token", token}});
    QCOMPARE(retired.wait(1000).value, false);
    // Nothing to wait for.
    QCOMPARE(awaitTask(h.editor->awaitBatch(QJsonValue())).value, false);
}

// Provides the application object that the clipboard checks need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestEditorMessages)
#include "tst_editormessages.moc"
