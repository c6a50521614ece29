// Page drafts and saving against the stand-in core: the autosave's timing, one save per page,
// edits made during a save, failures that keep the draft, finishing and non-finishing saves, and
// what moves to the saved revision.

#include "holletmodeltestaccess.h"
#include "recordedcore.h"

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

// Workspace with pages A and B in the stand-in core; A is open.
struct Saving : Recorded
{
    QMap<QString, QString> ids;
    QString workspace;
    QString a, b;
    qint64 base = 0;    // A's revision when opened
    int saveStarts = 0; // saves registered so far

    explicit Saving(bool autosave = true) : Recorded(Recorded::standIn())
    {
        start(autosave);
        ids = seed({"A", "B"});
        workspace = model->holletID().value_or(QString());
        a = ids.value("A");
        b = ids.value("B");
        awaitTask(model->select(a));
        QDeadlineTimer deadline(10000);
        while (!(model->document() && model->document()->id == a) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        base = model->document() ? model->document()->revision : -1;
        QObject::connect(model.get(), &HolletModel::savingChanged, model.get(), [this] {
            if (model->saving())
                ++saveStarts;
        });
        clearLog();
    }
    void type(const QString &body, std::optional<qint64> revision = std::nullopt)
    {
        model->setEditorBody(body, workspace, a, revision.value_or(base));
    }
    // Moves the clock; a sleep that ended resumes its task through the event loop.
    void tick(std::chrono::milliseconds by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    bool idle(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (model->saving() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !model->saving();
    }
    QStringList keys(const LogEntry &e) const
    {
        QStringList k = e.params.keys();
        k.sort();
        return k;
    }
};

QString typed(int keystroke)
{
    return QString(keystroke + 1, u'x');
}

const QStringList finishingKeys{"body", "expectedRevision", "holletId", "id"};
const QStringList autosaveKeys{"autosaveSession", "body", "expectedRevision", "holletId", "id"};

} // namespace

class TestSaving : public QObject
{
    Q_OBJECT
private slots:
    void typingForSixSeconds_data();
    void typingForSixSeconds();
    void failedSaveKeepsTheDraft();
    void refusedSaveNamesItsPage_data();
    void refusedSaveNamesItsPage();
    void waitersBehindAFailedSaveSendNothing();
    void twoSavesAtOnce_data();
    void twoSavesAtOnce();
    void sessionOnlyWithoutFinishing_data();
    void sessionOnlyWithoutFinishing();
    void editorBodyRules();
    void buffersAndPositionsFollowTheSave();
    void derivedValuesAndNothingToSave();
};

void TestSaving::typingForSixSeconds_data()
{
    QTest::addColumn<int>("releaseAt"); // when the core answers the first save, in ms
    QTest::newRow("answer while typing") << 5500;
    QTest::newRow("answer after the next save is due") << 7500;
}

void TestSaving::typingForSixSeconds()
{
    QFETCH(int, releaseAt);
    Saving s;
    s.hold("page.update");

    // A keystroke every 100 ms from 0.0 s to 6.0 s.
    for (int k = 0; k <= 60; ++k) {
        if (k > 0)
            s.tick(100ms);
        if (k == 50) {
            // Due 5.0 s after the first keystroke, with the text typed until then.
            QTRY_COMPARE(s.saveStarts, 1);
            QVERIFY(s.waitForRequests("page.update", 1));
        } else if (k < 50) {
            QCOMPARE(s.saveStarts, 0);
        }
        if (k * 100 == releaseAt) {
            s.release();
            QVERIFY(s.idle());
            // Typed during the save: kept, now based on the saved revision.
            QCOMPARE(s.m().drafts().value(s.a).body, typed(k - 1));
            QCOMPARE(s.m().drafts().value(s.a).baseRevision, s.m().document()->revision);
            QVERIFY(s.m().document()->revision > s.base);
        }
        s.type(typed(k));
    }

    if (releaseAt < 6000) {
        // One second after the last keystroke, not before.
        s.tick(900ms);
        s.call<ResultOK>("snapshot", {});
        QCOMPARE(s.saveStarts, 1);
        QCOMPARE(s.requests("page.update").size(), 1);
        s.tick(100ms);
        QTRY_COMPARE(s.saveStarts, 2);
    } else {
        // Due at 7.0 s, the next save waits for the first instead of sending.
        s.tick(1000ms);
        s.call<ResultOK>("snapshot", {});
        QCOMPARE(s.requests("page.update").size(), 1);
        s.tick(500ms);
        s.release();
    }
    QVERIFY(s.waitForRequests("page.update", 2));
    QVERIFY(s.idle());
    QTRY_VERIFY(s.m().drafts().isEmpty());

    const auto updates = s.requests("page.update");
    QCOMPARE(updates.size(), 2);
    QCOMPARE(updates[0].params.value("body").toString(), typed(49));
    QCOMPARE(updates[0].params.value("expectedRevision").toInteger(), s.base);
    QCOMPARE(updates[1].params.value("body").toString(), typed(60));
    QCOMPARE(updates[1].params.value("expectedRevision").toInteger(), s.base + 1);
    for (const LogEntry &e : updates)
        QCOMPARE(e.params.value("autosaveSession").toString(), s.m().editorSession());
    QCOMPARE(s.mostInFlight("page.update", s.a), 1);
    QCOMPARE(s.m().document()->body, typed(60));
    QCOMPARE(s.m().document()->revision, s.base + 2);
    QVERIFY(!s.m().error() && !s.m().saveError());
    for (const LogEntry &e : s.replies("page.update"))
        QVERIFY(!e.error);
}

void TestSaving::failedSaveKeepsTheDraft()
{
    Saving s;
    s.fail("page.update", "The disk is full.");
    s.type("one");
    s.tick(1000ms);
    QTRY_COMPARE(s.m().saveError(), std::optional<QString>("Couldn’t save"));
    QVERIFY(s.idle());
    QCOMPARE(s.m().error(), std::optional<QString>("The disk is full."));
    QCOMPARE(s.m().drafts().value(s.a), (Draft{"one", s.base, s.workspace}));
    // The draft is in the recovery file too.
    s.tick(2000ms);
    awaitTask(HolletModelTestAccess::writer(s.m()).flush(s.m().draftURL()));
    const QJsonObject file =
        QJsonDocument::fromJson(s.bundle.readData("editor-drafts.json")).object();
    QCOMPARE(file.value(s.a).toObject().value("body").toString(), QStringLiteral("one"));

    // The next edit clears the save state and saves again.
    s.stopFailing();
    s.type("one two");
    QVERIFY(!s.m().saveError());
    s.tick(1000ms);
    QVERIFY(s.waitForRequests("page.update", 2));
    QTRY_VERIFY(s.m().drafts().isEmpty());
    QCOMPARE(s.requests("page.update").last().params.value("body").toString(), "one two");
    QVERIFY(!s.m().saveError());
}

void TestSaving::refusedSaveNamesItsPage_data()
{
    QTest::addColumn<bool>("savedElsewhere");
    QTest::addColumn<QString>("error");
    QTest::newRow("another writer saved first")
        << true
        << "“A” was changed elsewhere, so your draft wasn’t saved over it. Your draft is kept: "
           "compare it in the page’s history or save it as a separate page.";
    QTest::newRow("refused for another reason") << false << "The disk is full.";
}

// The core's refusal of a save behind another writer's asks for a reload the window does not
// have: the error line names the page and the ways out on it, and goes once the draft is saved
// aside, as does the page's "Couldn’t save". Any other refusal keeps the core's sentence, which
// is not this draft's to clear.
void TestSaving::refusedSaveNamesItsPage()
{
    QFETCH(bool, savedElsewhere);
    QFETCH(QString, error);
    Saving s;
    if (savedElsewhere) {
        QVERIFY(s.call<Document>("page.update", {{"holletId", s.workspace},
                                                 {"id", s.a},
                                                 {"expectedRevision", s.base},
                                                 {"body", "Theirs"}}));
    } else {
        s.fail("page.update", "The disk is full.");
    }
    s.type("Mine");
    s.tick(1000ms);
    QTRY_COMPARE(s.m().saveError(), std::optional<QString>("Couldn’t save"));
    QTRY_COMPARE(s.m().error(), std::optional<QString>(error));
    QCOMPARE(s.m().drafts().value(s.a).body, QStringLiteral("Mine"));

    s.stopFailing();
    QVERIFY(awaitTask(s.m().saveDraftAsPage()).ok());
    QVERIFY(!s.m().drafts().contains(s.a));
    QCOMPARE(s.m().error(), savedElsewhere ? std::nullopt : std::optional<QString>(error));
    // Nothing of the page is left unsaved: its failed save is over.
    QCOMPARE(s.m().saveError(), std::nullopt);
}

void TestSaving::waitersBehindAFailedSaveSendNothing()
{
    Saving s(false);
    s.hold("page.update");
    s.fail("page.update", "This page was changed elsewhere. Reload it before saving again.");
    s.type("one");
    StartedTask<bool> first(s.m().saveDocument(s.workspace, s.a, false));
    QVERIFY(s.waitForRequests("page.update", 1));
    StartedTask<bool> finishing(s.m().saveDocument(s.workspace, s.a, true));
    StartedTask<bool> page(s.m().savePage());
    s.release();
    QCOMPARE(first.wait().value, std::optional<bool>(false));
    QCOMPARE(finishing.wait().value, std::optional<bool>(false));
    QCOMPARE(page.wait().value, std::optional<bool>(false));
    s.call<ResultOK>("snapshot", {});
    QCOMPARE(s.requests("page.update").size(), 1);
    QVERIFY(s.requests("page.checkpoint").isEmpty());
    QCOMPARE(s.m().drafts().value(s.a).body, QStringLiteral("one"));
    QVERIFY(!s.m().saving());
}

void TestSaving::twoSavesAtOnce_data()
{
    QTest::addColumn<bool>("finalize");
    QTest::newRow("second without finishing") << false;
    QTest::newRow("second finishing") << true;
}

void TestSaving::twoSavesAtOnce()
{
    QFETCH(bool, finalize);
    Saving s(false);
    s.hold("page.update");
    s.type("one");
    StartedTask<bool> first(s.m().saveDocument(s.workspace, s.a, false));
    QVERIFY(s.waitForRequests("page.update", 1));
    StartedTask<bool> second(s.m().saveDocument(s.workspace, s.a, finalize));
    s.release();
    QCOMPARE(first.wait().value, std::optional<bool>(true));
    QCOMPARE(second.wait().value, std::optional<bool>(true));
    s.call<ResultOK>("snapshot", {});
    QCOMPARE(s.requests("page.update").size(), 1);
    // With the draft saved, only a finishing save has something left to say.
    const auto checkpoints = s.requests("page.checkpoint");
    QCOMPARE(checkpoints.size(), finalize ? 1 : 0);
    if (finalize)
        QCOMPARE(checkpoints.first().params, (QJsonObject{{"holletId", s.workspace}, {"id", s.a}}));
    QVERIFY(!s.m().saving());
}

void TestSaving::sessionOnlyWithoutFinishing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("session");
    QTest::newRow("autosave") << "autosave" << true;
    QTest::newRow("editor blur") << "blur" << true;
    QTest::newRow("save") << "save" << false;
    QTest::newRow("Save Page") << "savePage" << false;
}

void TestSaving::sessionOnlyWithoutFinishing()
{
    QFETCH(QString, how);
    QFETCH(bool, session);
    Saving s(how == "autosave");
    s.type("new text");
    if (how == "autosave") {
        s.tick(1000ms);
        QVERIFY(s.idle());
    } else if (how == "blur") {
        QCOMPARE(awaitTask(s.m().saveDocument(s.workspace, s.a, false)).value, true);
    } else if (how == "save") {
        QCOMPARE(awaitTask(s.m().save()).value, true);
    } else {
        QCOMPARE(awaitTask(s.m().savePage()).value, true);
    }
    QVERIFY(s.waitForRequests("page.update", 1));
    const LogEntry sent = s.requests("page.update").first();
    QCOMPARE(s.keys(sent), session ? autosaveKeys : finishingKeys);
    QCOMPARE(sent.params.value("holletId").toString(), s.workspace);
    QCOMPARE(sent.params.value("body").toString(), QStringLiteral("new text"));
    QTRY_VERIFY(s.m().drafts().isEmpty());
    QVERIFY(s.requests("page.checkpoint").isEmpty());
}

void TestSaving::editorBodyRules()
{
    Saving s;
    const qint64 state = s.m().draftState();
    // Another page's failed save is that page's to show; this page's own is cleared by its edit.
    HolletModelTestAccess::setSaveError(s.m(), PageDrafts::saveFailedText, s.b);
    s.type("a", 7);
    QCOMPARE(s.m().draftState(), state + 1);
    QCOMPARE(s.m().saveErrorOf(s.b), std::optional<QString>(PageDrafts::saveFailedText));
    QVERIFY(!s.m().saveErrorOf(s.a));
    HolletModelTestAccess::setSaveError(s.m(), PageDrafts::saveFailedText, s.a);
    s.type("a ", 7);
    QVERIFY(!s.m().saveError());
    s.type("a", 7);
    // Later batches keep the first revision, whatever the editor reports.
    s.type("ab", 9);
    QCOMPARE(s.m().drafts().value(s.a), (Draft{"ab", 7, s.workspace}));
    QCOMPARE(s.m().draftState(), state + 1);

    // A batch that leaves the body as it is changes nothing: no tab, no new autosave time.
    s.tick(900ms);
    HolletModelTestAccess::setTabSets(s.m(), {{s.workspace, DocumentTabs{{s.a}, s.a}}});
    s.type("ab", 9);
    QCOMPARE(s.m().tabs().preview, std::optional<QString>(s.a));
    s.tick(100ms);
    QTRY_COMPARE(s.saveStarts, 1);
    QVERIFY(s.idle());
    // The stale revision 7 is refused by the core: the draft stays.
    QCOMPARE(s.m().saveError(), std::optional<QString>("Couldn’t save"));
    QCOMPARE(s.m().drafts().value(s.a).body, QStringLiteral("ab"));

    // Without automatic saving nothing is sent by itself.
    Saving manual(false);
    manual.type("typed");
    manual.tick(10s);
    manual.call<ResultOK>("snapshot", {});
    QVERIFY(manual.requests("page.update").isEmpty());
    QVERIFY(!manual.m().tabs().preview);
}

void TestSaving::buffersAndPositionsFollowTheSave()
{
    Saving s(false);
    auto *editor = new FakeEditor(s.model.get());
    s.m().adoptEditor(editor);
    EditorBuffer *open = editor->addBuffer(s.workspace, s.a, s.base);
    EditorBuffer *older = editor->addBuffer(s.workspace, s.a, s.base - 1);
    EditorBuffer *other = editor->addBuffer(s.workspace, s.b, s.base);
    EditorBuffer *elsewhere = editor->addBuffer("another-workspace", s.a, s.base);
    s.m().remember(s.workspace, s.a, s.base, EditorPosition{3, 5, 10});
    s.m().remember(s.workspace, s.b, s.base, EditorPosition{1, 1, 0});

    s.type("saved");
    QCOMPARE(awaitTask(s.m().save()).value, true);
    const qint64 saved = s.base + 1;
    QCOMPARE(open->revision(), saved);
    QCOMPARE(older->revision(), s.base - 1);
    QCOMPARE(other->revision(), s.base);
    QCOMPARE(elsewhere->revision(), s.base);
    const QString keyA = s.workspace + ":" + s.a;
    QCOMPARE(s.m().bookmarks().value(keyA).revision, saved);
    QCOMPARE(s.m().bookmarks().value(keyA).position, (EditorPosition{3, 5, 10}));
    QCOMPARE(s.m().bookmarks().value(s.workspace + ":" + s.b).revision, s.base);
    // The positions file was written at once.
    awaitTask(HolletModelTestAccess::writer(s.m()).flush(s.m().bookmarkURL()));
    const QJsonObject positions =
        QJsonDocument::fromJson(s.bundle.readData("editor-drafts.json.positions")).object();
    QCOMPARE(positions.value(keyA).toObject().value("revision").toInteger(), saved);

    // A position at another revision stays, and the file is still written.
    s.m().remember(s.workspace, s.a, 99, EditorPosition{});
    QFile::remove(s.m().bookmarkURL());
    s.type("saved again", saved);
    QCOMPARE(awaitTask(s.m().save()).value, true);
    QCOMPARE(s.m().bookmarks().value(keyA).revision, qint64(99));
    awaitTask(HolletModelTestAccess::writer(s.m()).flush(s.m().bookmarkURL()));
    QVERIFY(QFileInfo::exists(s.m().bookmarkURL()));

    // Saving a page that is not on screen leaves the open document alone.
    const Document shown = *s.m().document();
    const qint64 revisionB = s.revision(s.b);
    s.m().setEditorBody("B's text", s.workspace, s.b, revisionB);
    QCOMPARE(awaitTask(s.m().saveDocument(s.workspace, s.b, true)).value, true);
    QCOMPARE(s.m().document()->id, shown.id);
    QCOMPARE(s.m().document()->body, shown.body);
    QCOMPARE(s.revision(s.b), revisionB + 1);
    QVERIFY(!s.m().error());
}

void TestSaving::derivedValuesAndNothingToSave()
{
    PeerModel p({hollet("H1", {node("P1", 3), node("P2", 4)})},
                {{"P1", QJsonObject{{"id", "P1"}, {"body", "One"}, {"revision", 3}}},
                 {"P2", QJsonObject{{"id", "P2"}, {"body", "Two"}, {"revision", 4}}}});
    // Nothing open: nothing to save, nothing sent.
    QCOMPARE(awaitTask(p.m().save()).value, true);
    QCOMPARE(awaitTask(p.m().savePage()).value, true);
    QCOMPARE(p.m().body(), QString());
    QVERIFY(!p.m().dirty() && !p.m().currentDraft());

    QVERIFY(p.select("P1"));
    QVERIFY(p.loaded("P1"));
    QCOMPARE(p.m().body(), QStringLiteral("One"));
    QVERIFY(!p.m().dirty());
    p.m().setEditorBody("One more", "H1", "P1", 3);
    QCOMPARE(p.m().body(), QStringLiteral("One more"));
    QVERIFY(p.m().dirty());
    QCOMPARE(p.m().currentDraft(), std::optional<Draft>(Draft{"One more", 3, "H1"}));

    // A loaded document of another page shows nothing.
    HolletModelTestAccess::drafts(p.m()).clear();
    HolletModelTestAccess::setDocument(p.m(), Document{"P2", "Two", 4});
    QCOMPARE(p.m().body(), QString());
    p.clearLog();
    HolletModelTestAccess::setSelection(p.m(), std::nullopt);
    QCOMPARE(awaitTask(p.m().save()).value, true);
    p.call<ResultOK>("snapshot", {});
    QVERIFY(p.requests("page.update").isEmpty() && p.requests("page.checkpoint").isEmpty());
}

QTEST_GUILESS_MAIN(TestSaving)
#include "tst_saving.moc"
