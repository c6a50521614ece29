// The editor host against a scripted editor page: what it asks the page to do for each show(),
// reading positions, comment marks, passages, the sentences of its failures, undo and replacing
// the text.

#include "editortestsupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <csignal>

namespace {

// Also the first half of a bookmark key: page "p" is kept under "W:p".
const QString workspace = QStringLiteral("W");

// Takes a recorded call of the form {name, args}. If the first argument is missing or not an
// object, the result is an empty object and not an error.
QJsonObject firstArgument(const QJsonValue &call)
{
    return call[QLatin1String("args")][0].toObject();
}

// Keeps the calls in the order they were made. The result is empty when none has that name, so a
// test that takes element 0 relies on the call having happened.
QJsonArray named(const QJsonArray &calls, const QString &name)
{
    QJsonArray out;
    for (const QJsonValue &call : calls) {
        if (call[QLatin1String("name")].toString() == name)
            out.append(call);
    }
    return out;
}

// An empty start stands for a comment with no place in the current text, and a resolved other than
// 0 for a resolved one. For example, comment("c2", 0, 2) quotes "quote c2", starts at 0 and is
// resolved. The revision is fixed at 5, which the tests also use for the page shown.
InlineComment comment(const QString &id, std::optional<qint64> start, qint64 resolved = 0)
{
    InlineComment c;
    c.id = id;
    c.quote = QStringLiteral("quote ") + id;
    c.message = QStringLiteral("message");
    c.actor_name = QStringLiteral("Ann");
    c.actor_kind = QStringLiteral("human");
    c.revision = 5;
    c.resolved = resolved;
    c.current_start = start;
    return c;
}

} // namespace

// The tests follow the same order: load() brings up the scripted page, ready() lets the host start
// asking it, and show() opens a text. The scripted page records the calls it gets, and tests steer
// it through window.__answers and window.__throwOn. Several tests leave out ready() to see what
// the host holds back.
class TestWebEditorController : public QObject
{
    Q_OBJECT
private slots:
    void onlyTheLastShowBeforeReadyOpens();
    void showAgain_data();
    void showAgain();
    void readingPositions_data();
    void readingPositions();
    void commentMarks();
    void passages_data();
    void passages();
    void messagesWithoutKindAreIgnored();
    void failingOpenIsReported();
    void missingPageIsReported();
    void endedProcessStopsTheHost();
    void flushAsksThePageOnceReady();
    void undoFollowsTheFocus_data();
    void undoFollowsTheFocus();
    void replaceBodyOnlyIntoTheShownPage();
};

// Shows three pages before the page is ready and checks that the host kept just the last request:
// one open call, one buffer, nothing of "a" or "b".
void TestWebEditorController::onlyTheLastShowBeforeReadyOpens()
{
    EditorSession s;
    QVERIFY(s.load());
    s.host->show(workspace, "a", "First", 1, true, false, false);
    s.host->show(workspace, "b", "Second", 2, true, true, false);
    s.host->show(workspace, "c", "Third", 3, false, true, true);
    // The page has loaded, but without "ready" the host neither calls it nor creates a buffer.
    QCOMPARE(s.callNames(), QStringList());
    QVERIFY(s.host->current() == nullptr);

    QVERIFY(s.ready());
    const QJsonArray calls = s.calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0][QLatin1String("name")].toString(), QStringLiteral("open"));
    const QJsonObject payload = firstArgument(calls[0]);
    // QJsonObject returns its keys sorted. The full list is compared, so this also shows that no
    // "position" is sent when none was remembered.
    QCOMPARE(payload.keys(), QStringList({"body", "editable", "raw", "token"}));
    QCOMPARE(payload["body"].toString(), QStringLiteral("Third"));
    QCOMPARE(payload["raw"], QJsonValue(true));
    QCOMPARE(payload["editable"], QJsonValue(false));
    EditorTextBuffer *current = s.host->currentBuffer();
    QVERIFY(current);
    // The page gets the token of the buffer made for this opening, so what it reports later can be
    // matched to that buffer.
    QCOMPARE(payload["token"].toString(), current->token());
    // Parsing and printing again must give the same text, which pins the form: a UUID in capitals
    // without braces. Text that is no UUID parses to the null UUID, prints as zeros and fails the
    // comparison.
    QVERIFY(QUuid::fromString(current->token()).toString(QUuid::WithoutBraces).toUpper() ==
            current->token());
    QCOMPARE(current->id(), QStringLiteral("c"));
    QCOMPARE(current->revision(), 3);
    QCOMPARE(current->text, QStringLiteral("Third"));
    // The sequence starts at 0 for a new opening and moves with the change batches from the page.
    QCOMPARE(current->sequence, 0);
    QCOMPARE(s.host->buffers().size(), 1);
}

void TestWebEditorController::showAgain_data()
{
    // The page first shows "p" at revision 5, formatted and editable.
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("dirty");
    QTest::addColumn<QString>("expected"); // the page calls, as "name(args)"
    QTest::addColumn<bool>("newBuffer");
    // An empty expectation means that the page is not called at all.
    QTest::newRow("same page, revision and mode")
        << "p" << 5LL << true << false << false << "" << false;
    // A change of mode is passed on to the open text, so the buffer and its token stay.
    QTest::newRow("raw flipped") << "p" << 5LL << true << true << false << "configure(true,true)"
                                 << false;
    QTest::newRow("read-only") << "p" << 5LL << false << false << false << "configure(false,false)"
                               << false;
    QTest::newRow("new revision") << "p" << 6LL << true << false << false << "open" << true;
    // The new revision alone would reopen the page, as in the row above. While there are unsaved
    // edits it must not, since opening puts another text in place of them.
    QTest::newRow("new revision while dirty") << "p" << 6LL << true << false << true << "" << false;
    // A view older than the page (the document before the model's own save) never reopens it.
    QTest::newRow("older revision") << "p" << 4LL << true << false << false << "" << false;
    // Being dirty holds back the reopening but not the mode: revision 6 is passed over and
    // configure is still sent.
    QTest::newRow("dirty, mode changed")
        << "p" << 6LL << true << true << true << "configure(true,true)" << false;
    // The revision is the same as the first page's, so it is the different id that forces a new
    // opening.
    QTest::newRow("another page") << "q" << 5LL << true << false << false << "open" << true;
}

void TestWebEditorController::showAgain()
{
    QFETCH(QString, id);
    QFETCH(qint64, revision);
    QFETCH(bool, editable);
    QFETCH(bool, raw);
    QFETCH(bool, dirty);
    QFETCH(QString, expected);
    QFETCH(bool, newBuffer);

    EditorSession s;
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.host->show(workspace, "p", "Body", 5, true, false, false);
    EditorTextBuffer *first = s.host->currentBuffer();
    QVERIFY(first);
    // Drops the first "open", so that what is recorded from here on belongs to the second show().
    s.clearCalls();

    s.host->show(workspace, id, "Body 2", revision, editable, raw, dirty);
    QStringList seen;
    for (const QJsonValue &call : s.calls()) {
        const QString name = call[QLatin1String("name")].toString();
        // The arguments are spelled out for configure and left off for other calls, to match the
        // expected column: arguments true and true become "configure(true,true)", an opening is
        // plain "open".
        if (name == QLatin1String("configure")) {
            const QJsonArray args = call[QLatin1String("args")].toArray();
            seen.append(
                QStringLiteral("configure(%1,%2)")
                    .arg(args[0].toBool() ? "true" : "false", args[1].toBool() ? "true" : "false"));
        } else {
            seen.append(name);
        }
    }
    QCOMPARE(seen.join(u' '), expected);
    // The buffers are compared by address: a kept opening must be the same object, not an equal
    // one.
    QCOMPARE(s.host->currentBuffer() != first, newBuffer);
    if (newBuffer) {
        EditorTextBuffer *now = s.host->currentBuffer();
        QVERIFY(now->token() != first->token());
        QCOMPARE(now->sequence, 0);
        QCOMPARE(now->revision(), revision);
        // The page must have been told the new token. With the old one, its reports would be taken
        // for the earlier opening.
        QCOMPARE(firstArgument(named(s.calls(), "open")[0])["token"].toString(), now->token());
        // The earlier opening stays, for the page's last reports on it.
        QCOMPARE(s.host->buffers().size(), 2);
        QVERIFY(s.host->buffer(first->token()) == first);
    }
    // Showing the same again sends nothing more.
    const int before = s.calls().size();
    s.host->show(workspace, id, "Body 2", revision, editable, raw, dirty);
    // This holds for the rows where the host passed something over as well: a skipped revision is
    // not made up for by asking twice.
    QCOMPARE(s.calls().size(), before);
}

void TestWebEditorController::readingPositions_data()
{
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<qint64>("savedAt"); // revision of the position
    QTest::addColumn<bool>("restored");
    // 30 days are 30 × 86,400 = 2,592,000 seconds. One second less still counts, exactly 30 days
    // no longer does.
    QTest::newRow("30 days - 1 s, same revision") << 2'591'999LL << 5LL << true;
    QTest::newRow("a second ago, same revision") << 1LL << 5LL << true;
    QTest::newRow("exactly 30 days") << 2'592'000LL << 5LL << false;
    // The position is fresh but was saved at revision 4, while revision 5 is shown; its offsets
    // may not fit the new text.
    QTest::newRow("another revision") << 10LL << 4LL << false;
}

// Remembers a position, moves the session's clock by the row's age and opens the page. The outcome
// shows in two places: the payload of the open call and the model's bookmarks.
void TestWebEditorController::readingPositions()
{
    QFETCH(qint64, ageSeconds);
    QFETCH(qint64, savedAt);
    QFETCH(bool, restored);

    EditorSession s;
    s.model->remember(workspace, "p", savedAt, EditorPosition{3, 9, 120.5});
    // The model prunes old positions when it writes them, half a second after a report: let that
    // write happen before the time moves on, so that only the host judges the age.
    s.clock.advance(std::chrono::seconds(1));
    // Two rounds, so that work queued during the first one gets its turn in the second.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // One second has passed already. For the 30-day row this adds 2,591,999 to it and gives
    // exactly 2,592,000; for the row of one second it adds nothing.
    s.clock.advance(std::chrono::seconds(ageSeconds - 1));
    // Remembered after the clock has moved, so this entry is fresh in every row and has no reason
    // of its own to go.
    s.model->remember(workspace, "other", 5, EditorPosition{1, 1, 0});
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.host->show(workspace, "p", "Body", 5, true, false, false);

    const QJsonObject payload = firstArgument(named(s.calls(), "open")[0]);
    QCOMPARE(payload.contains("position"), restored);
    const QString key = workspace + QStringLiteral(":p");
    // A position that is not restored is also dropped from the bookmarks, so it is not judged
    // again at the next opening.
    QCOMPARE(s.model->bookmarks().contains(key), restored);
    if (restored) {
        QCOMPARE(payload["position"].toObject(),
                 QJsonObject({{"anchor", 3}, {"head", 9}, {"scrollTop", 120.5}}));
    }
    // Only the opened page's entry is judged.
    QVERIFY(s.model->bookmarks().contains(workspace + QStringLiteral(":other")));
}

// Goes through three cases in turn: a draft that gets no marks, a list that arrives ahead of its
// revision, and a list for the page already on screen.
void TestWebEditorController::commentMarks()
{
    EditorSession s;
    QVERIFY(s.load());
    QVERIFY(s.ready());
    // Covers the cases that are easy to mix up: "gone" has no start and must be left out, while
    // "c2" starts at 0, which is a valid place.
    const QList<InlineComment> comments = {comment("c1", 4), comment("gone", std::nullopt),
                                           comment("c2", 0, 2), comment("c3", 10, 1)};

    // A page with an unsaved draft gets no marks: their offsets belong to the saved text.
    s.model->setEditorBody("Edited", workspace, "d", 5);
    s.host->show(workspace, "d", "Edited", 5, true, false, true);
    s.clearCalls();
    s.host->showComments(comments, workspace, "d", 5);
    QCOMPARE(s.callNames(), QStringList());

    // A list for a revision the page does not show waits for that revision's opening.
    s.host->show(workspace, "p", "Body", 4, true, false, false);
    s.clearCalls();
    // The list belongs to revision 5 while 4 is on screen. The host has to keep it, as it is not
    // handed over again below.
    s.host->showComments(comments, workspace, "p", 5);
    QCOMPARE(s.callNames(), QStringList());
    s.host->show(workspace, "p", "Body saved", 5, true, false, false);
    const QJsonArray calls = s.calls();
    // The order matters: the offsets refer to the text of revision 5, so the page must have that
    // text before the marks.
    QCOMPARE(s.callNames(), QStringList({"open", "comments"}));
    const QJsonObject marks = firstArgument(calls[1]);
    QCOMPARE(marks["token"].toString(), s.host->currentBuffer()->token());
    // Sequence 0 ties the offsets to the text as it was opened, before any change batch.
    QCOMPARE(marks["sequence"], QJsonValue(0));
    // The marks keep the order of the list and are not sorted by start: 4, 0, 10. The count in
    // resolved, 2 or 1, becomes a plain true.
    const QJsonArray expected = {
        QJsonObject{{"id", "c1"}, {"start", 4}, {"quote", "quote c1"}, {"resolved", false}},
        QJsonObject{{"id", "c2"}, {"start", 0}, {"quote", "quote c2"}, {"resolved", true}},
        QJsonObject{{"id", "c3"}, {"start", 10}, {"quote", "quote c3"}, {"resolved", true}},
    };
    QCOMPARE(marks["marks"].toArray(), expected);

    // Shown at once when the list is for the page on screen.
    s.clearCalls();
    s.host->showComments({comment("c4", 1)}, workspace, "p", 5);
    // The page already shows revision 5, so the marks go out without another "open".
    QCOMPARE(s.callNames(), QStringList({"comments"}));
}

void TestWebEditorController::passages_data()
{
    QTest::addColumn<QString>("answer"); // a script; TOKEN is the shown opening's token
    QTest::addColumn<QString>("askedFor");
    QTest::addColumn<bool>("found");
    QTest::newRow("selected passage") << R"({token: "TOKEN", start: 3, quote: "lazy dog"})"
                                      << "p" << true;
    // A well-formed token that belongs to no opening here, so the answer is about some other text.
    QTest::newRow("another opening's token")
        << R"({token: "0F0E0D0C-0000-4000-8000-000000000000", start: 3, quote: "lazy dog"})"
        << "p" << false;
    // The number must be a JSON number; text that merely looks like one is not converted.
    QTest::newRow("start as text") << R"({token: "TOKEN", start: "3", quote: "lazy dog"})"
                                   << "p" << false;
    // An offset into text has to be whole, and 3.5 is refused rather than rounded.
    QTest::newRow("fractional start") << R"({token: "TOKEN", start: 3.5, quote: "lazy dog"})"
                                      << "p" << false;
    QTest::newRow("empty quote") << R"({token: "TOKEN", start: 3, quote: ""})"
                                 << "p" << false;
    QTest::newRow("no quote") << R"({token: "TOKEN", start: 3})"
                              << "p" << false;
    QTest::newRow("not an object") << R"("lazy dog")"
                                   << "p" << false;
    QTest::newRow("nothing selected") << "null"
                                      << "p" << false;
    // The answer itself is good. It is refused because "q" was asked for while "p" is shown.
    QTest::newRow("asked for a page not shown")
        << R"({token: "TOKEN", start: 3, quote: "lazy dog"})"
        << "q" << false;
}

void TestWebEditorController::passages()
{
    QFETCH(QString, answer);
    QFETCH(QString, askedFor);
    QFETCH(bool, found);

    EditorSession s;
    // Without a shown page there is nothing to ask.
    QVERIFY(!run(s.host->passage(workspace, "p")).value_or(std::nullopt));
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.host->show(workspace, "p", "The quick brown fox jumps over the lazy dog", 5, true, false,
                 false);
    const QString token = s.host->currentBuffer()->token();
    // The row's text is put in as script, so it can stand for an answer of any shape, even one
    // that is no object. The copy made by QString(answer) is what replace() changes in place.
    s.eval(QStringLiteral("(window.__answers.selectedPassage = %1, 0)")
               .arg(QString(answer).replace(QStringLiteral("TOKEN"), token)));
    const auto passage = run(s.host->passage(workspace, askedFor));
    // There are two optionals here: the outer one tells whether the call came to an end, the inner
    // one whether it found a passage.
    QVERIFY(passage);
    QCOMPARE(passage->has_value(), found);
    // In the shown text "lazy dog" begins at 35, not at 3. The host is expected to pass on the
    // page's own start and quote without looking them up.
    if (found)
        QCOMPARE(**passage, (EditorController::Passage{3, QStringLiteral("lazy dog")}));
}

// Hands messages straight to receive() and watches isReady(). The session is loaded but not made
// ready, so a message wrongly taken for "ready" would show up at once as an "open" call.
void TestWebEditorController::messagesWithoutKindAreIgnored()
{
    EditorSession s;
    QVERIFY(s.load());
    s.host->show(workspace, "p", "Body", 5, true, false, false);
    for (const QJsonValue &body :
         {QJsonValue("ready"), QJsonValue(QJsonArray{"ready"}), QJsonValue(),
          QJsonValue(QJsonObject{{"kind", 1}}), QJsonValue(QJsonObject{{"type", "ready"}})}) {
        // The bodies are a bare string, an array, a null, a kind that is no string and an object
        // with the wrong key. The word "ready" in three of them must not be enough.
        s.host->receive(body);
        QVERIFY(!s.host->isReady());
    }
    QCOMPARE(s.callNames(), QStringList());
    // A kind the host does not act on here leaves it as it was.
    s.host->receive(QJsonObject{{"kind", "position"}});
    QVERIFY(!s.host->isReady());
    s.host->receive(QJsonObject{{"kind", "ready"}});
    QVERIFY(s.host->isReady());
    // The show() from the start was kept through all the ignored messages and is carried out now.
    QCOMPARE(s.callNames(), QStringList({"open"}));
    // A second "ready" with the page already shown sends nothing new.
    s.host->receive(QJsonObject{{"kind", "ready"}});
    QCOMPARE(s.callNames(), QStringList({"open"}));
}

void TestWebEditorController::failingOpenIsReported()
{
    EditorSession s;
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.eval(QStringLiteral("(window.__throwOn.open = true, 0)"));
    // Set up before show(), so that the change cannot be missed; the failure comes back from the
    // page later, through the event loop.
    QSignalSpy errors(s.model.get(), &HolletModel::errorChanged);
    s.host->show(workspace, "p", "Body", 5, true, false, false);
    QVERIFY(errors.wait(20000));
    // Compared with the constant and then with the full sentence: the first shows which message
    // was chosen, the second pins its wording.
    QCOMPARE(s.model->error(), std::optional(WebEditorController::loadFailedSentence));
    QCOMPARE(s.model->error(), std::optional(QStringLiteral(
                                   "The editor could not load this page. Your saved text and "
                                   "recovery draft are preserved.")));
}

// Builds app bundles by hand in temporary folders and looks at the error the session has right
// after it is made, without any load(). The last part asks resource() directly which of two copies
// it finds.
void TestWebEditorController::missingPageIsReported()
{
    // A bundle with the script but without the document.
    QTemporaryDir bundle;
    const QString folder =
        bundle.filePath(QStringLiteral("OndrelHollet_OndrelHollet.bundle/EditorResources"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(scriptedBundle().bundleDir() +
                            "/OndrelHollet_OndrelHollet.bundle/EditorResources/editor.js",
                        folder + "/editor.js"));
    // Constructing the session is enough for the error to appear. The script is in place, so the
    // missing document is the one thing that can cause it.
    EditorSession s{AppBundle(bundle.path())};
    QCOMPARE(s.model->error(),
             std::optional(QStringLiteral(
                 "The bundled editor is unavailable. Replace Corvel with a complete app copy.")));

    // A document that is not UTF-8 is as good as missing.
    QFile html(folder + "/editor.html");
    QVERIFY(html.open(QIODevice::WriteOnly));
    // The bytes FF and FE occur nowhere in valid UTF-8, so decoding this document has to fail.
    html.write("<html>\xff\xfe</html>");
    html.close();
    EditorSession t{AppBundle(bundle.path())};
    QCOMPARE(t.model->error(), std::optional(WebEditorController::unavailableSentence));

    // The bundle inside Contents/Resources comes first.
    QTemporaryDir both;
    const QString inner = both.filePath(
        QStringLiteral("Contents/Resources/OndrelHollet_OndrelHollet.bundle/EditorResources"));
    const QString outer =
        both.filePath(QStringLiteral("OndrelHollet_OndrelHollet.bundle/EditorResources"));
    // Both copies get an HTML document and neither gets a script. That allows two checks below:
    // the inner copy wins, and a file found in neither place gives no path.
    QVERIFY(QDir().mkpath(inner) && QDir().mkpath(outer));
    for (const QString &dir : {inner, outer}) {
        QFile f(dir + "/editor.html");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<p></p>");
    }
    QCOMPARE(WebEditorController::resource(AppBundle(both.path()), "html"),
             std::optional(inner + "/editor.html"));
    QCOMPARE(WebEditorController::resource(AppBundle(both.path()), "js"), std::nullopt);
}

// Kills the page's real render process and checks that the host stops using the page: flush()
// returns, show() just notes the request and replaceBody() answers false.
void TestWebEditorController::endedProcessStopsTheHost()
{
    EditorSession s;
    QVERIFY(s.load());
    QVERIFY(s.ready());
    s.host->show(workspace, "p", "Body", 5, true, false, false);
    EditorTextBuffer *shown = s.host->currentBuffer();
    const qint64 pid = s.bridge()->renderProcessPid();
    // kill() with 0 or a negative number would signal a whole process group, the test itself
    // included, so the pid is checked first.
    QVERIFY(pid > 0);

    QSignalSpy ended(s.bridge(), &WebBridge::renderProcessTerminated);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY(ended.wait(20000));
    QCOMPARE(s.model->error(), std::optional(QStringLiteral(
                                   "The editor stopped. Your saved text and recovery drafts are "
                                   "preserved. Reopen Corvel to continue.")));
    QVERIFY(!s.host->isReady());

    // flush() returns without waiting for anything.
    bool flushed = false;
    // The lambda object is gone at the end of this statement, while a coroutine could outlive it.
    // The values are therefore passed as parameters, which the coroutine keeps, and not captured.
    auto flush = [](WebEditorController *host, bool &flushed) -> QCoro::Task<> {
        co_await host->flush();
        flushed = true;
    }(s.host, flushed);
    // The event loop has not run since the call, so flush() must have finished without suspending.
    QVERIFY(flushed);

    // show() only remembers; the buffers stay as they were.
    s.host->show(workspace, "q", "Other", 1, true, false, false);
    QVERIFY(s.host->currentBuffer() == shown);
    // desired() holds the latest request even though the buffer on screen is still that of "p".
    QCOMPARE(s.host->desired()->id, QStringLiteral("q"));
    QCOMPARE(s.model->error(), std::optional(WebEditorController::stoppedSentence));
    // An unfinished call would count as true through value_or() and fail the check, so the answer
    // must really be false.
    QVERIFY(!run(s.host->replaceBody(workspace, "p", "New")).value_or(true));
}

// Takes flush() through its stages: before "ready", ready without a page, and with a page shown.
// The page is asked in the last of them alone.
void TestWebEditorController::flushAsksThePageOnceReady()
{
    EditorSession s;
    QVERIFY(s.load());
    QVERIFY(run(s.host->flush()));
    QCOMPARE(s.callNames(), QStringList());
    QVERIFY(s.ready());
    // Before a page was shown there is nothing to wait for: a start's first navigation doesn't
    // ask the page.
    QVERIFY(run(s.host->flush()));
    QCOMPARE(s.callNames(), QStringList());
    s.host->show(workspace, "a", "First", 1, true, false, false);
    // A throwing flush is no failure of the caller.
    s.eval(QStringLiteral("(window.__throwOn.flush = true, 0)"));
    QVERIFY(run(s.host->flush()));
    // The scripted page records the call even though it throws, so this shows that the page was
    // asked and its failure was absorbed.
    QCOMPARE(s.callNames(), QStringList({"open", "flush"}));
}

void TestWebEditorController::undoFollowsTheFocus_data()
{
    QTest::addColumn<bool>("inPage");
    QTest::addColumn<bool>("redo");
    QTest::newRow("text field, undo") << false << false;
    QTest::newRow("text field, redo") << false << true;
    QTest::newRow("page, undo") << true << false;
    QTest::newRow("page, redo") << true << true;
}

// Gives the text field a history of its own, puts the focus in the field or in the page and calls
// undoOrRedo(). One of the two must react and the other stay untouched.
void TestWebEditorController::undoFollowsTheFocus()
{
    QFETCH(bool, inPage);
    QFETCH(bool, redo);

    EditorSession s;
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    layout->addWidget(field);
    layout->addWidget(s.host->view());
    window.resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Keyboard focus needs an active window, and without this the platform may not make the window
    // active by itself.
    QApplication::setActiveWindow(&window);
    QVERIFY(s.load());

    field->setFocus();
    // insert() can be undone, whereas setText() would clear the field's history and leave nothing
    // to test with.
    field->insert(QStringLiteral("typed"));
    field->undo();
    QCOMPARE(field->text(), QString());
    // The field's own history now holds one redo step.
    if (!redo)
        field->redo();
    // "typed" in the undo rows, where the step was redone, and empty in the redo rows. Either way
    // the field has a step to take if it were wrongly chosen.
    const QString before = field->text();
    if (inPage) {
        s.host->view()->setFocus();
        QVERIFY(QApplication::focusWidget() != field);
    }
    s.host->undoOrRedo(redo);
    const QStringList names = s.callNames();
    if (inPage) {
        // The page has loaded but not reported "ready"; undo and redo reach it all the same,
        // unlike replaceBody().
        QCOMPARE(names, QStringList({redo ? "redo" : "undo"}));
        QCOMPARE(field->text(), before);
    } else {
        QCOMPARE(names, QStringList());
        // Undo takes "typed" away again and redo brings it back, each from the state prepared
        // above.
        QCOMPARE(field->text(), redo ? QStringLiteral("typed") : QString());
    }
    // The window goes out of scope before the session and would delete its child widgets, the
    // host's view among them. Taking the view out leaves it to the host.
    layout->removeWidget(s.host->view());
    s.host->view()->setParent(nullptr);
}

void TestWebEditorController::replaceBodyOnlyIntoTheShownPage()
{
    EditorSession s;
    QVERIFY(s.load());
    // Before "ready" the page is not asked, even though its functions exist.
    s.host->show(workspace, "p", "Body", 5, true, false, false);
    // An optional holding false means that the call ended with a refusal; an empty one would mean
    // that it did not end.
    QCOMPARE(run(s.host->replaceBody(workspace, "p", "New")), std::optional(false));
    QCOMPARE(s.callNames(), QStringList());

    QVERIFY(s.ready());
    s.clearCalls();
    QCOMPARE(run(s.host->replaceBody(workspace, "q", "New")), std::optional(false));
    // The page id matches here and the workspace does not; both have to be the shown ones.
    QCOMPARE(run(s.host->replaceBody("V", "p", "New")), std::optional(false));
    QCOMPARE(s.callNames(), QStringList());

    // Characters that tend to break when text is carried into a script: quotes, a line break, a
    // closing script tag, U+2028, a character of two UTF-16 units and a final backslash.
    const QString text = QStringLiteral("Line \"one\"\n</script>\u2028 ✓ 𝄞 \\");
    // The page answers with the batch it posted for the new text; the host's mirror changes
    // only through that batch, and the replacement counts once the batch is applied.
    const QString token = s.host->currentBuffer()->token();
    // The change covers 0 to 4, the whole of "Body", and puts the new text in its place. Sequence
    // 1 is the one that follows the 0 of a new opening.
    const QJsonObject batch{{"kind", "change"},
                            {"token", token},
                            {"sequence", 1},
                            {"changes", QJsonArray{QJsonObject{
                                            {"from", 0}, {"to", 4}, {"insert", text}}}}};
    // The answer names token and sequence of the batch that is posted alongside, which is how the
    // host knows what to wait for. Both values go into one arg() call, so a percent sign in the
    // JSON would not be taken for a placeholder.
    s.eval(QStringLiteral("(window.__answers.replace = {token: '%1', sequence: 1}, "
                          "window.__post(%2), 0)")
               .arg(token, QString::fromUtf8(QJsonDocument(batch).toJson(QJsonDocument::Compact))));
    QCOMPARE(run(s.host->replaceBody(workspace, "p", text)), std::optional(true));
    const QJsonArray replaced = named(s.calls(), "replace");
    QCOMPARE(replaced.size(), 1);
    // Compared with the original text, so the awkward characters must have reached the page
    // unchanged.
    QCOMPARE(replaced[0][QLatin1String("args")].toArray(), QJsonArray({text}));
    QCOMPARE(s.host->currentBuffer()->text, text);

    // A page that names no batch (read-only) has replaced nothing.
    s.eval(QStringLiteral("(window.__answers.replace = null, 0)"));
    // The call itself succeeds here; it is the missing batch in the answer that makes the result
    // false.
    QCOMPARE(run(s.host->replaceBody(workspace, "p", "Other")), std::optional(false));

    // A page that fails to take the text does not count as replaced.
    s.eval(QStringLiteral("(window.__throwOn.replace = true, 0)"));
    QCOMPARE(run(s.host->replaceBody(workspace, "p", "Again")), std::optional(false));
}

QTEST_MAIN(TestWebEditorController)
#include "tst_webeditorcontroller.moc"
