// Navigation: selections that leave and save the open page, the newest navigation winning, page
// loads that arrive late, notes standing for their sources, the trash, the main pane and the
// symbols of nodes.

#include "holletmodeltestaccess.h"
#include "recordedcore.h"

#include "model/nodesymbol.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

// Builds a page text as the scripted peer hands it out, with just three keys. The revision is
// passed in by the caller, so it can be kept equal to that of the matching node in the workspace.
QJsonObject page(const QString &id, qint64 revision, const QString &body)
{
    return {{"id", id}, {"body", body}, {"revision", revision}};
}

// A workspace H1 of the scripted peer: pages P1 and P2, a page in the trash, a source with a
// notes page, a source without one, a folder and a note whose source is in the trash.
QJsonArray peerWorkspace()
{
    // S1 and N1 point at each other through notes_id and source_id, so the pair can be reached
    // from either end. N3 names S3 while S3 names no notes page, and N4 names no source at all;
    // the tests on notes and on the trash depend on these differences.
    return {hollet("H1", {node("P1", 3), node("P2", 4), node("T1", 2, "page", {{"deleted", 1}}),
                          node("S1", 5, "source", {{"notes_id", "N1"}}),
                          node("N1", 6, "note", {{"source_id", "S1"}}), node("S2", 1, "source"),
                          node("F1", 1, "folder"), node("S3", 1, "source", {{"deleted", 1}}),
                          node("N3", 1, "note", {{"source_id", "S3"}}), node("N4", 1, "note")})};
}

QJsonObject peerPages()
{
    QJsonObject pages;
    // The revisions repeat those in peerWorkspace, for example 3 for P1 and 6 for N1, so a change
    // in one list needs the same change in the other. The element type is spelled out because
    // nested braces alone give the loop no type to deduce.
    for (const auto &[id, revision] : std::vector<std::pair<QString, qint64>>{{"P1", 3},
                                                                              {"P2", 4},
                                                                              {"T1", 2},
                                                                              {"S1", 5},
                                                                              {"N1", 6},
                                                                              {"S2", 1},
                                                                              {"F1", 1},
                                                                              {"S3", 1},
                                                                              {"N3", 1},
                                                                              {"N4", 1}})
        pages.insert(id, page(id, revision, "Text of " + id));
    return pages;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named after a test with _data added first
// fills that test's rows. Tests that need a model build their own as a local, so none depends on
// what another left behind. Recorded logs requests and replies and can hold or fail a call, while
// PeerModel answers from a workspace and page texts given as JSON.
class TestSelection : public QObject
{
    Q_OBJECT
private slots:
    void leavingSavesBeforeTheSelectionChanges();
    void twoQuickSelectionsBothLeaveOnlyTheLastApplies();
    void leavingHandsOverTheEditorsLastBatch();
    void lateReadAfterASwitchIsDropped_data();
    void lateReadAfterASwitchIsDropped();
    void notesStandForTheirSource();
    void sourceModeSwitchesWhatASourceShows();
    void trashFollowsTheDeletedFlag_data();
    void trashFollowsTheDeletedFlag();
    void selectingNothingClears();
    void failedReadShowsItsSentence();
    void foldersReadNothing();
    void showTrashTogglesAndClears();
    void showDestination_data();
    void showDestination();
    void showDestinationKeepsThePane();
    void symbols_data();
    void symbols();
};

// Puts an unsaved edit on page A, moves to B, and looks at the drafts at the very moment the
// selection signal fires. Checking only at the end would not show which of the two came first.
void TestSelection::leavingSavesBeforeTheSelectionChanges()
{
    Recorded r(Recorded::standIn());
    r.start(false);
    const auto ids = r.seed({"A", "B"});
    QVERIFY(awaitTask(r.m().select(ids["A"])).ok());
    // The task of select can finish before the page's text has been read, so the document has to
    // be polled for instead of being checked straight away.
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["A"]);
    const qint64 base = r.m().document()->revision;
    r.m().setEditorBody("Edited A", *r.m().holletID(), ids["A"], base);
    // Loading A has already left entries in the log. Clearing them here means that the counts
    // below cover only what leaving A sends.
    r.clearLog();

    // When the selection moves on, the old page is already saved.
    std::optional<bool> draftWhenSelected;
    // The lambda refers to locals of this test and overwrites its value at each signal. That is
    // why the connection is cut right after the awaited selection, before later signals or the end
    // of the scope can matter.
    const auto watch = connect(r.model.get(), &HolletModel::selectionChanged, r.model.get(),
                               [&] { draftWhenSelected = r.m().drafts().contains(ids["A"]); });
    QVERIFY(awaitTask(r.m().select(ids["B"])).ok());
    disconnect(watch);
    // Comparing with an optional that holds false checks two things at once: the signal did fire,
    // since otherwise the value would be empty, and A had no draft left when it did.
    QCOMPARE(draftWhenSelected, std::optional<bool>(false));
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["B"]);

    const auto updates = r.requests("page.update");
    QCOMPARE(updates.size(), 1);
    const QJsonObject sent = updates.first().params;
    QCOMPARE(sent.value("body").toString(), QStringLiteral("Edited A"));
    // The save names the revision the edit was based on, taken before typing, not one looked up
    // while leaving.
    QCOMPARE(sent.value("expectedRevision").toInteger(), base);
    // Leaving is a finishing save.
    QVERIFY(!sent.contains("autosaveSession"));
    QVERIFY(!r.m().error());
}

// Starts two selections without waiting between them, with an unsaved edit on the open page. The
// edit must be saved once, and only the page of the second selection may be read.
void TestSelection::twoQuickSelectionsBothLeaveOnlyTheLastApplies()
{
    Recorded r(Recorded::standIn());
    r.start(false);
    const auto ids = r.seed({"A", "B", "C"});
    const QString workspace = *r.m().holletID();
    QVERIFY(awaitTask(r.m().select(ids["A"])).ok());
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["A"]);
    r.m().setEditorBody("Edited A", workspace, ids["A"], r.m().document()->revision);
    r.clearLog();
    const qint64 generation = r.m().navigationGeneration();

    StartedTask<void> first(r.m().select(ids["B"]));
    StartedTask<void> second(r.m().select(ids["C"]));
    QVERIFY(first.wait().ok());
    QVERIFY(second.wait().ok());
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["C"]);
    QVERIFY(settle(r.m()));

    QCOMPARE(r.m().selection(), std::optional<QString>(ids["C"]));
    QCOMPARE(r.m().selectedIDs(), TextSet{ids["C"]});
    // Two selections were started but the generation rises by one, because the first is overtaken
    // before it applies and so doesn't count as a navigation of its own.
    QCOMPARE(r.m().navigationGeneration(), generation + 1);
    QVERIFY(r.m().drafts().isEmpty());

    // Both left page A, one after the other: one saved the draft, the other found none and
    // ended the page's editing. B was never read; C only after A was saved. (A refresh after
    // the save may read A again.)
    const auto updates = r.requests("page.update");
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.first().id(), ids["A"]);
    const auto checkpoints = r.requests("page.checkpoint");
    QCOMPARE(checkpoints.size(), 1);
    QCOMPARE(checkpoints.first().params, (QJsonObject{{"holletId", workspace}, {"id", ids["A"]}}));
    // Both positions start at -1 for "not seen". With the save's reply at index 5 and the first
    // read of C at index 7, the final check holds; a missing save fails its first half, and a
    // missing read fails the second because -1 is never above a found position.
    qsizetype saved = -1, firstRead = -1;
    const QList<LogEntry> log = r.log();
    for (qsizetype i = 0; i < log.size(); ++i) {
        // The reply is looked for, not the request: a request in the log shows only that the save
        // was sent, while C must wait until it was answered.
        if (log[i].reply == "page.update")
            saved = i;
        if (log[i].request == "page.read" && log[i].id() == ids["C"] && firstRead < 0)
            firstRead = i;
        QVERIFY(!(log[i].request == "page.read" && log[i].id() == ids["B"]));
    }
    QVERIFY(saved >= 0 && firstRead > saved);
}

// The draft known to the model says "Typed" while the editor still holds a longer text. Since
// exactly one update may be sent, the model has to collect the editor's batch before it saves, not
// save twice.
void TestSelection::leavingHandsOverTheEditorsLastBatch()
{
    Recorded r(Recorded::standIn());
    r.start(false);
    const auto ids = r.seed({"A", "B"});
    const QString workspace = *r.m().holletID();
    auto *editor = new FakeEditor(r.model.get());
    r.m().adoptEditor(editor);
    QVERIFY(awaitTask(r.m().select(ids["A"])).ok());
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["A"]);
    const qint64 base = r.m().document()->revision;
    r.m().setEditorBody("Typed", workspace, ids["A"], base);
    // The last keystrokes are still in the editor page when the user clicks away.
    editor->pending = FakeEditor::Batch{"Typed and more", workspace, ids["A"], base};
    r.clearLog();

    QVERIFY(awaitTask(r.m().select(ids["B"])).ok());
    const auto updates = r.requests("page.update");
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.first().params.value("body").toString(), QStringLiteral("Typed and more"));
    QVERIFY(r.m().drafts().isEmpty());
    // The recovery file held the complete text before the core was asked.
    QVERIFY(editor->flushes >= 1);
    // The file is read after the drafts in memory are gone, so this check relies on the saved
    // page's entry still being in the file at this point.
    const QJsonObject written =
        QJsonDocument::fromJson(r.bundle.readData("editor-drafts.json")).object();
    QCOMPARE(written.value(ids["A"]).toObject().value("body").toString(),
             QStringLiteral("Typed and more"));
}

void TestSelection::lateReadAfterASwitchIsDropped_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("late reply") << false;
    QTest::newRow("late failure") << true;
}

void TestSelection::lateReadAfterASwitchIsDropped()
{
    QFETCH(bool, fails);
    Recorded r(Recorded::standIn());
    r.start(false);
    const auto ids = r.seed({"A", "B"});
    // Only the read of A is held back. The read of B passes, so B can be open and complete while
    // the older answer is still on its way.
    r.hold("page.read", ids["A"]);
    QVERIFY(awaitTask(r.m().select(ids["A"])).ok());
    QVERIFY(r.waitForRequests("page.read", 1));
    QVERIFY(!r.m().document());

    QVERIFY(awaitTask(r.m().select(ids["B"])).ok());
    QTRY_VERIFY(r.m().document() && r.m().document()->id == ids["B"]);

    QSignalSpy documents(r.model.get(), &HolletModel::documentChanged);
    // The failure names no page, so it is set only once B has been loaded. From here on the held
    // read of A is the one left for it to hit.
    if (fails)
        r.fail("page.read", "The page couldn’t be read.");
    r.release();
    // The second reply is A's late one. Without waiting for it and then letting the model settle,
    // the zero count below would pass simply because nothing had arrived yet.
    QTRY_COMPARE(r.replies("page.read").size(), 2);
    QVERIFY(settle(r.m()));
    // Counting signals also catches a document that changed to A and back again, which a look at
    // the final id would miss.
    QCOMPARE(documents.count(), 0);
    QCOMPARE(r.m().document()->id, ids["B"]);
    QVERIFY(!r.m().error());
}

void TestSelection::notesStandForTheirSource()
{
    PeerModel p(peerWorkspace(), peerPages());
    // N1 has a source, so the selection becomes S1 in notes mode while the content, the text read
    // and the tab all stay N1. Selection and content are therefore two different nodes here.
    QVERIFY(p.select("N1"));
    QCOMPARE(p.m().selection(), std::optional<QString>("S1"));
    QCOMPARE(p.m().sourceMode(), QStringLiteral("notes"));
    QCOMPARE(p.m().selectedIDs(), TextSet{"S1"});
    QCOMPARE(p.m().contentNode()->id, QStringLiteral("N1"));
    QVERIFY(p.loaded("N1"));
    QCOMPARE(p.m().tabs().ids, QStringList{"N1"});

    // A note without a source is a page like any other.
    QVERIFY(p.select("N4"));
    QCOMPARE(p.m().selection(), std::optional<QString>("N4"));
    // The step before left the mode at "notes", so this also shows that selecting another node
    // resets it.
    QCOMPARE(p.m().sourceMode(), QStringLiteral("extracted"));
    QVERIFY(p.loaded("N4"));

    // Selecting the source itself shows its extracted text.
    QVERIFY(p.select("S1"));
    QCOMPARE(p.m().sourceMode(), QStringLiteral("extracted"));
    QCOMPARE(p.m().contentNode()->id, QStringLiteral("S1"));
    QVERIFY(p.loaded("S1"));
    // One read for each selection, in order. S1 is absent from the first step although it was the
    // selected node then, because only the content node's text is asked for.
    QCOMPARE(p.reads(), (QStringList{"N1", "N4", "S1"}));
}

void TestSelection::sourceModeSwitchesWhatASourceShows()
{
    PeerModel p(peerWorkspace(), peerPages());
    QVERIFY(p.select("S1"));
    QVERIFY(p.loaded("S1"));
    // Changing the mode swaps the content under an unchanged selection, so it must not count as a
    // navigation. The number kept here is compared after the switch to N1.
    const qint64 navigation = p.m().navigationGeneration();
    QVERIFY(awaitTask(p.m().showSourceMode("notes")).ok());
    QCOMPARE(p.m().document()->id, QStringLiteral("N1"));
    QCOMPARE(p.m().tabs().ids, QStringList{"N1"});
    QCOMPARE(p.m().navigationGeneration(), navigation);

    // A source without a notes page shows nothing in notes mode, and asks for nothing.
    QVERIFY(p.select("S2"));
    QVERIFY(p.loaded("S2"));
    // Taken once S2 is loaded. Switching S2 to notes leaves no content node, and that must neither
    // add a tab nor take one away.
    const DocumentTabs before = p.m().tabs();
    p.clearLog();
    QVERIFY(awaitTask(p.m().showSourceMode("notes")).ok());
    QVERIFY(!p.m().contentNode());
    QVERIFY(!p.m().document());
    QCOMPARE(p.m().tabs(), before);
    QVERIFY(settle(p.m()));
    QVERIFY(p.reads().isEmpty());
}

void TestSelection::trashFollowsTheDeletedFlag_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // The first three rows start in the opposite mode to the one expected, so a selection that
    // left the mode alone would fail. The unknown id has no flag to follow and keeps the mode it
    // found.
    QTest::newRow("live page") << "P1"
                               << "trash"
                               << "outline";
    QTest::newRow("page in the trash") << "T1"
                                       << "outline"
                                       << "trash";
    // N3 isn't deleted itself. Its source_id leads to S3, which is, and the flag of the source
    // decides.
    QTest::newRow("note of a source in the trash") << "N3"
                                                   << "outline"
                                                   << "trash";
    QTest::newRow("unknown id") << "X9"
                                << "trash"
                                << "trash";
}

void TestSelection::trashFollowsTheDeletedFlag()
{
    QFETCH(QString, id);
    QFETCH(QString, before);
    QFETCH(QString, after);
    PeerModel p(peerWorkspace(), peerPages());
    HolletModelTestAccess::setHistoryMode(p.m(), before);
    QVERIFY(p.select(id));
    QCOMPARE(p.m().historyMode(), after);
    QCOMPARE(p.m().destination(), QStringLiteral("document"));
    // Nothing in the trash, and no unknown node, becomes a tab.
    QCOMPARE(p.m().tabs().ids.isEmpty(), after == "trash");
}

void TestSelection::selectingNothingClears()
{
    PeerModel p(peerWorkspace(), peerPages());
    QVERIFY(p.select("P1"));
    QVERIFY(p.loaded("P1"));
    // Moves to another pane first, so that the return to "document" is seen to come from the empty
    // selection.
    HolletModelTestAccess::setDestination(p.m(), "inbox");
    QVERIFY(p.select(std::nullopt));
    QVERIFY(!p.m().selection());
    QVERIFY(p.m().selectedIDs().isEmpty());
    QVERIFY(!p.m().document());
    QCOMPARE(p.m().destination(), QStringLiteral("document"));

    // The outline's multiple selection replaces the one-element set.
    QVERIFY(awaitTask(p.m().select("P1", TextSet{"P1", "P2"})).ok());
    QCOMPARE(p.m().selectedIDs(), (TextSet{"P1", "P2"}));
}

void TestSelection::failedReadShowsItsSentence()
{
    PeerModel p(peerWorkspace(), peerPages());
    // The nodes stay known but every page text is gone. Selecting P1 is thus still accepted, and
    // it is the read afterwards that fails and sets the error.
    p.serve(peerWorkspace(), {});
    QVERIFY(p.select("P1"));
    QTRY_COMPARE(p.m().error(), std::optional<QString>("This page doesn’t exist."));
    QVERIFY(!p.m().document());
}

void TestSelection::foldersReadNothing()
{
    // The peer knows no text for the folders: a read of one would put its failure on screen.
    PeerModel p({hollet("H1", {node("P1", 3), node("A1", 2, "attachment"),
                               node("F2", 1, "folder", {{"attachment_id", "A1"}})})},
                QJsonObject{{"P1", page("P1", 3, "Text of P1")}});
    // A loaded page comes first, so that the loop has a document to clear. Otherwise the missing
    // document would prove nothing.
    QVERIFY(p.select("P1"));
    QVERIFY(p.loaded("P1"));
    p.clearLog();
    for (const QString id : {"A1", "F2"}) {
        QVERIFY(p.select(id));
        QCOMPARE(p.m().selection(), std::optional<QString>(id));
        QVERIFY(!p.m().document());
    }
    QVERIFY(settle(p.m()));
    QVERIFY(p.reads().isEmpty());
    QVERIFY(!p.m().error());
}

void TestSelection::showTrashTogglesAndClears()
{
    PeerModel p(peerWorkspace(), peerPages());
    QVERIFY(p.select("P1"));
    QVERIFY(p.loaded("P1"));
    // Sets a focus root and another pane on top of the open page, so each thing that showTrash has
    // to reset starts with a value.
    p.m().setFocusRoot("P2");
    HolletModelTestAccess::setDestination(p.m(), "audit");
    QVERIFY(awaitTask(p.m().showTrash()).ok());
    QCOMPARE(p.m().historyMode(), QStringLiteral("trash"));
    QCOMPARE(p.m().destination(), QStringLiteral("document"));
    QVERIFY(!p.m().focusRoot() && !p.m().selection() && !p.m().document());
    QVERIFY(p.m().selectedIDs().isEmpty());
    // Leaving P1 without a draft ended its editing (not waited for).
    QTRY_COMPARE(p.requests("page.checkpoint").size(), 1);

    QVERIFY(awaitTask(p.m().showTrash()).ok());
    QCOMPARE(p.m().historyMode(), QStringLiteral("outline"));

    // A selection started right after the toggle wins.
    StartedTask<void> trash(p.m().showTrash());
    StartedTask<void> select(p.m().select("P2"));
    QVERIFY(trash.wait().ok() && select.wait().ok());
    QCOMPARE(p.m().historyMode(), QStringLiteral("outline"));
    QCOMPARE(p.m().selection(), std::optional<QString>("P2"));
}

void TestSelection::showDestination_data()
{
    QTest::addColumn<bool>("editor");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("draft");
    QTest::addColumn<bool>("propertyDraft");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("finishes");
    // Finishing is expected when there is a draft of either kind, whichever pane is open, or when
    // an editor sits on the document pane. An editor behind "processing" without drafts needs
    // none. In each row "from" and "to" differ, which the check right after the start relies on.
    QTest::newRow("nothing unsaved") << false << "document" << false << false << "inbox" << false;
    QTest::newRow("editor on the document")
        << true << "document" << false << false << "inbox" << true;
    QTest::newRow("editor behind another pane")
        << true << "processing" << false << false << "audit" << false;
    QTest::newRow("page draft") << false << "inbox" << true << false << "document" << true;
    QTest::newRow("property draft") << false << "document" << false << true << "audit" << true;
}

void TestSelection::showDestination()
{
    QFETCH(bool, editor);
    QFETCH(QString, from);
    QFETCH(bool, draft);
    QFETCH(bool, propertyDraft);
    QFETCH(QString, to);
    QFETCH(bool, finishes);
    PeerModel p(peerWorkspace(), peerPages());
    auto *host = editor ? new FakeEditor(p.model.get()) : nullptr;
    if (host)
        p.m().adoptEditor(host);
    HolletModelTestAccess::setDestination(p.m(), from);
    HolletModelTestAccess::setHistoryMode(p.m(), "trash");
    // P9 and H9 don't occur in the peer's workspace: unsaved work counts even when it belongs to
    // neither the open page nor the open workspace.
    if (draft)
        HolletModelTestAccess::drafts(p.m()).insert("P9", Draft{"unsaved", 1, "H9"});
    if (propertyDraft)
        HolletModelTestAccess::setPropertyDrafts(p.m(), {{"P9", PropertyDraft{{}, {}, "H9"}}});

    StartedTask<void> shown(p.m().showDestination(to));
    // Without unsaved work the pane switches at once; otherwise only after finishing.
    QCOMPARE(p.m().destination() == to, !finishes);
    QVERIFY(shown.wait().ok());
    QCOMPARE(p.m().destination(), to);
    // The mode was set to "trash" before. Going to the document pane keeps it, and going to
    // another pane puts it back to "outline".
    QCOMPARE(p.m().historyMode(), to == "document" ? QStringLiteral("trash") : "outline");
    // Finishing wrote the recovery files and flushed the editor.
    QCOMPARE(QFileInfo::exists(p.bundle.dataFile("editor-drafts.json")), finishes);
    if (host)
        QCOMPARE(host->flushes > 0, finishes);
}

void TestSelection::showDestinationKeepsThePane()
{
    // Finishing fails: the draft could not be written anywhere, so the pane stays.
    {
        // A plain file stands where the path needs a directory, so nothing can be created below
        // it, whatever rights the test runs with. The directory is declared before the model and
        // so outlives it.
        QTemporaryDir outside;
        QFile blocker(outside.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        PeerModel p(peerWorkspace(), peerPages(),
                    outside.filePath("blocked/data/editor-drafts.json"));
        HolletModelTestAccess::drafts(p.m()).insert("P1", Draft{"unsaved", 3, "H1"});
        // The task itself still ends well. That finishing failed shows only in the unchanged pane
        // and in the draft that is kept in memory.
        QVERIFY(awaitTask(p.m().showDestination("inbox")).ok());
        QCOMPARE(p.m().destination(), QStringLiteral("document"));
        QCOMPARE(p.m().drafts().value("P1").body, QStringLiteral("unsaved"));
    }
    // A navigation started while finishing runs wins.
    {
        PeerModel p(peerWorkspace(), peerPages());
        HolletModelTestAccess::drafts(p.m()).insert("P9", Draft{"unsaved", 1, "H9"});
        // The draft makes the pane wait for finishing, which gives the selection time to start.
        // When finishing ends, the pane must notice the newer navigation and give up its switch to
        // "inbox".
        StartedTask<void> pane(p.m().showDestination("inbox"));
        StartedTask<void> select(p.m().select("P2"));
        QVERIFY(pane.wait().ok() && select.wait().ok());
        QCOMPARE(p.m().destination(), QStringLiteral("document"));
        QCOMPARE(p.m().selection(), std::optional<QString>("P2"));
    }
}

void TestSelection::symbols_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("symbol");
    // The status matters only for attachments. The plain folder is given "detached" and the note
    // "archived" to show that neither changes their symbol, and an unknown kind falls back to that
    // of a page.
    QTest::newRow("archived folder") << "attachment"
                                     << "archived"
                                     << "folder";
    QTest::newRow("detached folder") << "attachment"
                                     << "detached"
                                     << "folder.badge.minus";
    QTest::newRow("watched folder") << "attachment"
                                    << "ready"
                                    << "folder.badge.gearshape";
    QTest::newRow("folder") << "folder"
                            << "detached"
                            << "folder";
    QTest::newRow("source") << "source"
                            << "failed"
                            << "doc.text.magnifyingglass";
    QTest::newRow("page") << "page"
                          << "ready"
                          << "doc.text";
    QTest::newRow("note") << "note"
                          << "archived"
                          << "doc.text";
    QTest::newRow("unknown kind") << "map"
                                  << "ready"
                                  << "doc.text";
}

void TestSelection::symbols()
{
    QFETCH(QString, kind);
    QFETCH(QString, status);
    QFETCH(QString, symbol);
    HolletNode n;
    n.kind = kind;
    n.status = status;
    // The leading colons are needed because the fetched column is a local variable of the same
    // name and hides the function.
    QCOMPARE(::symbol(n), symbol);
}

// Runs the tests with an event loop but without a GUI, so no display is needed. The moc output is
// included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"
