// Opening, registering, scanning and switching workspaces; the reset when the current workspace
// disappears; search; page links.

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

const QString W1 = "11111111-1111-4111-8111-111111111111";
const QString W2 = "22222222-2222-4222-8222-222222222222";
const QString W3 = "33333333-3333-4333-8333-333333333333";
const QString P1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const QString P2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const QString P3 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

using Opt = std::optional<QString>;

// Builds the result of a search reply. The snippet is derived from the id, so a test can tell that
// each hit kept its own: items({P1}) gives one hit with the snippet "…" + P1.
QJsonObject items(const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{"id", id}, {"title", "Title " + id}, {"snippet", "…" + id}});
    return {{"items", list}};
}

// Reduces hits to their ids in the order shown, so that one comparison checks the number, the
// identity and the order of the results.
QStringList ids(const SearchItems &results)
{
    QStringList out;
    for (const SearchItem &item : results)
        out.append(item.id);
    return out;
}

// Two workspaces: W1 with P1 and a deleted P3, W2 with P2.
void serveTwo(ScriptedModel &s)
{
    // W1 comes first in the list, and the tests rely on that: the first refresh makes it the
    // current workspace. P3 carries the deleted flag, which sends a link to it to the trash.
    s.serve(
        {hollet(W1, {node(P1), node(P3, 2, "page", {{"deleted", 1}})}), hollet(W2, {node(P2)})});
    // Read replies are looked up by page id, so reads of different pages can overlap and still get
    // their own body. The revisions match those of the nodes above.
    s.set("byId",
          QJsonObject{
              {"page.read",
               QJsonObject{{P1, QJsonObject{{"id", P1}, {"body", "one"}, {"revision", 1}}},
                           {P2, QJsonObject{{"id", P2}, {"body", "two"}, {"revision", 1}}},
                           {P3, QJsonObject{{"id", P3}, {"body", "three"}, {"revision", 2}}}}}});
}

// Puts every field that a switch resets away from its reset value.
void dirtyView(HolletModel &m)
{
    // Each value here differs from the one verifyReset expects, for example "inbox" against
    // "document", so a field that the reset forgets is caught. The workspace itself is left alone,
    // as the tests change it.
    HolletModelTestAccess::setDestination(m, "inbox");
    HolletModelTestAccess::setHistoryMode(m, "trash");
    HolletModelTestAccess::setInboxProposalID(m, "proposal-1");
    HolletModelTestAccess::setSourceMode(m, "notes");
    HolletModelTestAccess::setSelection(m, P1);
    m.setSelectedIDs({P1, P3});
    // Page, body and revision agree with what serveTwo answers for P1, so the open document looks
    // like one that was really loaded.
    HolletModelTestAccess::setDocument(m, Document{P1, "one", 1});
    m.setFocusRoot(P1);
    m.setSearch("term");
    m.setResults({SearchItem{P1, "T", "s"}});
}

// The order in which the reset fields announce their changes.
struct ChangeOrder
{
    QStringList names;
    ChangeOrder(HolletModel &m)
    {
        // The model is the context of these connections, so they last as long as the model and not
        // as long as this object. The slots hold the address of this object, which must therefore
        // stay in place and alive while changes can still be announced.
        auto track = [this, &m](auto signal, const char *name) {
            QObject::connect(&m, signal, &m, [this, name] { names.append(name); });
        };
        track(&HolletModel::destinationChanged, "destination");
        track(&HolletModel::historyModeChanged, "historyMode");
        track(&HolletModel::inboxProposalIDChanged, "inboxProposalID");
        track(&HolletModel::holletIDChanged, "holletID");
        track(&HolletModel::sourceModeChanged, "sourceMode");
        track(&HolletModel::selectionChanged, "selection");
        track(&HolletModel::selectedIDsChanged, "selectedIDs");
        track(&HolletModel::documentChanged, "document");
        track(&HolletModel::focusRootChanged, "focusRoot");
        track(&HolletModel::searchChanged, "search");
        track(&HolletModel::resultsChanged, "results");
    }
};

// The workspace id is fourth: listeners hear of the destination, the history mode and the inbox
// proposal before it, and of the other seven fields after it. A new field in the reset needs a
// place both here and in ChangeOrder.
const QStringList resetOrder{"destination", "historyMode", "inboxProposalID", "holletID",
                             "sourceMode",  "selection",   "selectedIDs",     "document",
                             "focusRoot",   "search",      "results"};

// An empty hollet stands for a view without any workspace. By default a failing QCOMPARE leaves
// only this helper: the test is marked as failed, but the caller goes on with its next line.
void verifyReset(const HolletModel &m, const Opt &hollet)
{
    QCOMPARE(m.holletID(), hollet);
    QCOMPARE(m.destination(), QStringLiteral("document"));
    QCOMPARE(m.historyMode(), QStringLiteral("outline"));
    QCOMPARE(m.inboxProposalID(), Opt());
    QCOMPARE(m.sourceMode(), QStringLiteral("extracted"));
    QCOMPARE(m.selection(), Opt());
    QVERIFY(m.selectedIDs().isEmpty());
    QVERIFY(!m.document());
    QCOMPARE(m.focusRoot(), Opt());
    QCOMPARE(m.search(), QString());
    QVERIFY(m.results().isEmpty());
}

} // namespace

class TestWorkspaces : public QObject
{
    Q_OBJECT
private slots:
    void createRegistersTheNewFolderByItsName();
    void openSendsNoName();
    void refusedOpenKeepsTheWorkspace();
    void cancelledPanelsDoNothing();
    void folderThatCannotBeCreated();
    void scan();
    void switchSavesThenResetsInOrder();
    void onlyTheLatestSwitchApplies();
    void loadOfTheOldWorkspaceIsDropped();
    void vanishedWorkspaceResetsLikeASwitch();

    // Qt Test calls the slot ending in _data first and then runs its namesake once for each row.
    void searchEmptiness_data();
    void searchEmptiness();
    void searchWithoutWorkspaceOrWithFailure();
    void overlappingSearchesShowTheLatest();
    void searchOfALeftWorkspaceIsDropped();
    void clearedSearchDropsItsAnswer();

    void refusedLinks_data();
    void refusedLinks();
    void linkIntoTheOpenWorkspace();
    void linkIntoAnotherWorkspace();
    void linkToADeletedPage();
    void linkToAPageMadeMomentsAgo();
    void refreshSetsOnlyAChangedReply();
};

void TestWorkspaces::createRegistersTheNewFolderByItsName()
{
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    // Neither "Chosen" nor "Field Notes" exists yet, so the model has to create the whole path
    // before it asks the core to register it.
    const QString folder = s.bundle.dir.filePath("Chosen/Field Notes");
    s.panels.answers = {folder};
    s.set("replies", QJsonObject{{"hollet.open", QJsonObject{{"id", W2}}}});
    // Served before the call, so that the refresh which follows the registration already finds W2.
    // The model itself still holds the old snapshot with W1 alone.
    s.serve({hollet(W1), hollet(W2)});
    // An old error is put in place to show that a successful creation clears it, unlike a
    // successful scan.
    s.model->setError("earlier");

    s.model->openHollet(true);
    // The panel and the creation of the folder are checked without running the event loop, so both
    // must be done by the time openHollet returns.
    QCOMPARE(s.panels.saveRequests.size(), 1);
    const PanelService::SaveRequest panel = s.panels.saveRequests.first();
    QCOMPARE(panel.title, QStringLiteral("Create a workspace"));
    QCOMPARE(panel.prompt, QStringLiteral("Create Workspace"));
    QCOMPARE(panel.proposedName, QStringLiteral("My Workspace"));
    QVERIFY(panel.canCreateFolders);
    QVERIFY(QFileInfo(folder).isDir()); // with its missing parent

    // Registration, refresh and switch go on after openHollet has returned, so the result has to
    // be polled for.
    QTRY_COMPARE(s.model->holletID(), Opt(W2));
    // The name is the last component of the chosen path, not the name proposed in the panel.
    QCOMPARE(s.requests("hollet.open"),
             (QList<QJsonObject>{{{"path", folder}, {"name", "Field Notes"}}}));
    // Registered, then refreshed so that the snapshot lists it, then switched.
    QCOMPARE(s.methods(), (QStringList{"snapshot", "hollet.open", "snapshot"}));
    QCOMPARE(s.model->error(), Opt());
}

void TestWorkspaces::openSendsNoName()
{
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    const QString folder = s.bundle.dir.filePath("Existing");
    QDir().mkpath(folder);
    s.panels.answers = {folder};
    s.set("replies", QJsonObject{{"hollet.open", QJsonObject{{"id", W2}}}});
    s.serve({hollet(W1), hollet(W2)});

    s.model->openHollet(false);
    // Opening asks through the folder panel, whereas creating asks through the save panel; the
    // argument of openHollet chooses between them.
    QCOMPARE(s.panels.folderRequests.size(), 1);
    QCOMPARE(s.panels.folderRequests.first().prompt, QStringLiteral("Open Workspace"));
    QTRY_COMPARE(s.model->holletID(), Opt(W2));
    // "name" is not sent at all, not even as null: the core names the workspace.
    QCOMPARE(s.requests("hollet.open"), (QList<QJsonObject>{{{"path", folder}}}));
}

void TestWorkspaces::refusedOpenKeepsTheWorkspace()
{
    ScriptedModel s;
    s.serve({hollet(W1, {node(P1)})});
    s.start();
    QVERIFY(s.refresh());
    // A selection is made so that an unwanted reset would show: the workspace id alone could look
    // right after a reset around W1.
    HolletModelTestAccess::setSelection(*s.model, P1);
    const QString refusal = "“/srv/x” isn’t a folder. Choose a folder to open as a workspace.";
    s.setIn("errors", "hollet.open", refusal);
    s.panels.answers = {QStringLiteral("/srv/x")};

    s.model->openHollet(false);
    QTRY_COMPARE(s.model->error(), Opt(refusal));
    QCOMPARE(s.model->holletID(), Opt(W1));
    QCOMPARE(s.model->selection(), Opt(P1));
    // No refresh and no switch after a refusal.
    QCOMPARE(s.methods(), (QStringList{"snapshot", "hollet.open"}));
}

void TestWorkspaces::cancelledPanelsDoNothing()
{
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    s.model->openHollet(true);
    s.model->openHollet(false);
    // The two calls above find no scripted answer at all, while the next one gets an empty path.
    // Both forms must count as a cancelled panel.
    s.panels.answers = {QString()};
    s.model->openHollet(false);
    // Lets work that was started by mistake reach the log before the log is compared.
    QVERIFY(settle(*s.model));
    QCOMPARE(s.panels.saveRequests.size(), 1);
    QCOMPARE(s.panels.folderRequests.size(), 2);
    QCOMPARE(s.methods(), QStringList{"snapshot"});
    QCOMPARE(s.model->error(), Opt());
}

void TestWorkspaces::folderThatCannotBeCreated()
{
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    // A plain file stands where the parent folder would have to be, so creating the path fails.
    QFile blocker(s.bundle.dir.filePath("plain file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString folder = blocker.fileName() + "/My Workspace";
    s.panels.answers = {folder};

    s.model->openHollet(true);
    // Read without running the event loop: the failure must be reported before openHollet returns.
    const QString error = s.model->error().value_or(QString());
    // The text is fixed up to the colon, and the next check asks for a final full stop. The reason
    // between them is left open.
    QVERIFY2(error.startsWith("Corvel couldn’t create the folder “" + folder + "”: "),
             qPrintable(error));
    QVERIFY(error.endsWith('.'));
    QVERIFY(settle(*s.model));
    // A folder that could not be made is never offered to the core for registration.
    QCOMPARE(s.methods(), QStringList{"snapshot"});
}

void TestWorkspaces::scan()
{
    ScriptedModel s;
    s.serve({});
    s.start();
    QVERIFY(s.refresh());
    QVERIFY(!s.model->holletID());
    // No workspace: nothing is sent.
    QVERIFY(awaitTask(s.model->scanHollet()).ok());
    QCOMPARE(s.methods(), QStringList{"snapshot"});

    s.serve({hollet(W1)});
    QVERIFY(s.refresh());
    s.model->setError("earlier");
    QVERIFY(awaitTask(s.model->scanHollet()).ok());
    QCOMPARE(s.requests("hollet.scan"), (QList<QJsonObject>{{{"holletId", W1}}}));
    // The first two entries are the snapshots of the two refreshes above. What remains belongs to
    // the scan, which refreshes after it succeeds.
    QCOMPARE(s.methods().mid(2), (QStringList{"hollet.scan", "snapshot"}));
    QCOMPARE(s.model->error(), Opt("earlier")); // a successful scan leaves the error line alone

    s.setIn("errors", "hollet.scan", "The workspace folder is missing.");
    s.clearLog();
    // The task ends normally even though the core refused: the failure is told through the error
    // line, and no refresh follows it.
    QVERIFY(awaitTask(s.model->scanHollet()).ok());
    QCOMPARE(s.model->error(), Opt("The workspace folder is missing."));
    QCOMPARE(s.methods(), QStringList{"hollet.scan"});
}

void TestWorkspaces::switchSavesThenResetsInOrder()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;
    dirtyView(m);
    // This and the next line put two fields back to the values a reset gives them. The expected
    // order still names both, so the reset has to announce them even where the value stays the
    // same.
    HolletModelTestAccess::setHistoryMode(m, "outline");
    HolletModelTestAccess::setSourceMode(m, "extracted");
    // The draft names W1 as its workspace and 1 as its revision, which makes the page something to
    // save when the view leaves it.
    HolletModelTestAccess::drafts(m).insert(P1, Draft{"edited", 1, W1});
    const QString tabs = Fixture::json({});
    s.clearLog();

    ChangeOrder order(m);
    // Holds the number of requests sent at the moment the workspace changed. The start value of -1
    // can't equal the size of a log, so the last check also fails if the signal never came.
    qsizetype sentBeforeSwitch = -1;
    QObject::connect(&m, &HolletModel::holletIDChanged, &m,
                     [&] { sentBeforeSwitch = s.methods().size(); });
    QVERIFY(awaitTask(m.switchHollet(W2)).ok());
    // The open page was saved under its own workspace before the switch.
    QCOMPARE(s.requests("page.update").size(), 1);
    QCOMPARE(s.requests("page.update").first().value("holletId").toString(), W1);
    QVERIFY(!m.drafts().contains(P1));
    // The save comes before the reset and may announce changes of its own, so the comparison
    // starts at the first field of the reset.
    QCOMPARE(order.names.mid(order.names.indexOf("destination")), resetOrder);
    verifyReset(m, W2);
    // The switch itself reads nothing: the next refresh brings the tree.
    QVERIFY(settle(m));
    // Equal counts mean that no request was sent after the workspace id changed, even once the
    // model had settled.
    QCOMPARE(s.methods().size(), sentBeforeSwitch);
}

void TestWorkspaces::onlyTheLatestSwitchApplies()
{
    ScriptedModel s;
    s.serve({hollet(W1), hollet(W2), hollet(W3)});
    s.start();
    QVERIFY(s.refresh());
    QSignalSpy changes(s.model.get(), &HolletModel::holletIDChanged);
    // Both switches are started before either is waited for, so the second overtakes the first.
    StartedTask<void> first(s.model->switchHollet(W2));
    StartedTask<void> second(s.model->switchHollet(W3));
    QVERIFY(first.wait().ok() && second.wait().ok());
    QCOMPARE(s.model->holletID(), Opt(W3));
    // One change means the view went from W1 straight to W3. Applying the overtaken switch as well
    // would give two.
    QCOMPARE(changes.count(), 1);
}

void TestWorkspaces::loadOfTheOldWorkspaceIsDropped()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModelTestAccess::setSelection(*s.model, P1);
    // The delay keeps the reply for P1 on its way until the switch is over.
    s.setIn("delays", "page.read", 300);
    StartedTask<void> load(s.model->loadDocument());
    QVERIFY(awaitTask(s.model->switchHollet(W2)).ok());
    QVERIFY(load.wait().ok());
    // The late body belongs to W1 and must not become the document of W2. The load still ends
    // normally and leaves no error, since being overtaken is not a failure.
    QVERIFY(!s.model->document());
    QCOMPARE(s.model->error(), Opt());
}

void TestWorkspaces::vanishedWorkspaceResetsLikeASwitch()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;
    dirtyView(m);
    HolletModelTestAccess::drafts(m).insert(P1, Draft{"unsaved", 1, W1});
    s.clearLog();

    // W1 is gone: the first remaining workspace takes its place with a fresh view.
    s.serve({hollet(W2, {node(P2)})});
    ChangeOrder order(m);
    QVERIFY(s.refresh());
    // The whole list is compared here, without skipping a beginning as after a switch: no save
    // comes first, so the reset must be the only source of tracked changes.
    QCOMPARE(order.names, resetOrder);
    verifyReset(m, W2);
    // Nothing was left or saved: the draft waits under its own workspace.
    QCOMPARE(s.methods(), QStringList{"snapshot"});
    // The draft outlives the snapshot entry of its workspace, so text the user has not saved is
    // not lost when the workspace disappears.
    QCOMPARE(m.drafts().value(P1).holletID, Opt(W1));

    // With no workspace left at all, the view is reset around none.
    dirtyView(m);
    // The view is dirtied again first, because the earlier reset already left the fields at the
    // expected values and would hide a reset that did not happen.
    s.serve({});
    QVERIFY(s.refresh());
    verifyReset(m, Opt());
}

void TestWorkspaces::searchEmptiness_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only spaces") << "   " << false;
    // A tab, a no-break space, an em space and an ideographic space: blankness reaches beyond the
    // plain space.
    QTest::newRow("tabs and other space separators") << "\t\u00A0\u2003\u3000" << false;
    QTest::newRow("spaces around a term") << "  x\n" << true;
    // QString::trimmed() would strip this line break and the line separator of the next row, so
    // using it for the blank check would wrongly hold both searches back.
    QTest::newRow("a line break is not white space") << "\n" << true;
    QTest::newRow("line separator") << " \u2028 " << true;
}

void TestWorkspaces::searchEmptiness()
{
    QFETCH(QString, text);
    QFETCH(bool, sent);
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    // The reply is filed under the exact text, so a query that was trimmed before sending would
    // not match it.
    s.setIn("searches", text, QJsonObject{{"result", items({P1, P2})}});
    // An old hit shows that both branches replace the results: a search that is sent brings new
    // ones, a blank one clears them.
    s.model->setResults({SearchItem{P3, "old", "old"}});
    s.model->setSearch(text);
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    if (sent) {
        // The text goes out as typed; trimming only decides whether to ask.
        QCOMPARE(s.requests("search"), (QList<QJsonObject>{{{"holletId", W1}, {"query", text}}}));
        QCOMPARE(ids(s.model->results()), (QStringList{P1, P2}));
        QCOMPARE(s.model->results().first().snippet, "…" + P1);
    } else {
        // A blank search is answered on the spot: the hits go, and the core is not asked.
        QVERIFY(s.requests("search").isEmpty());
        QVERIFY(s.model->results().isEmpty());
    }
}

void TestWorkspaces::searchWithoutWorkspaceOrWithFailure()
{
    ScriptedModel s;
    s.serve({});
    s.start();
    QVERIFY(s.refresh());
    s.model->setResults({SearchItem{P3, "old", "old"}});
    s.model->setSearch("term");
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    QVERIFY(s.requests("search").isEmpty());
    // Without a workspace there is nothing to search, so the old hits are cleared just as for a
    // blank text. A failed search, below, treats them differently.
    QVERIFY(s.model->results().isEmpty());

    // A failure shows its sentence and leaves the previous hits.
    s.serve({hollet(W1)});
    QVERIFY(s.refresh());
    s.model->setResults({SearchItem{P3, "old", "old"}});
    s.model->setSearch("term");
    s.setIn("errors", "search", "The search index is busy.");
    // The task ends normally although the core answered with an error; callers learn of it from
    // the error line.
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    QCOMPARE(s.model->error(), Opt("The search index is busy."));
    QCOMPARE(ids(s.model->results()), QStringList{P3});
}

void TestWorkspaces::overlappingSearchesShowTheLatest()
{
    ScriptedModel s;
    s.serve({hollet(W1)});
    s.start();
    QVERIFY(s.refresh());
    // The older query answers last.
    s.setIn("searches", "older", QJsonObject{{"result", items({P1})}, {"delayMs", 400}});
    s.setIn("searches", "newer", QJsonObject{{"result", items({P2})}});
    // The text changes while the first query is still running, so the model has two answers to
    // expect and must know which one is current.
    s.model->setSearch("older");
    StartedTask<void> older(s.model->performSearch());
    s.model->setSearch("newer");
    StartedTask<void> newer(s.model->performSearch());
    QVERIFY(newer.wait().ok());
    // Checked twice on purpose: here the newer answer has arrived, and after the next wait the
    // older one has too, some 400 ms after it was sent. The second check fails if the last reply
    // to arrive wins.
    QCOMPARE(ids(s.model->results()), QStringList{P2});
    QVERIFY(older.wait().ok());
    QCOMPARE(ids(s.model->results()), QStringList{P2});

    // A blank submission supersedes a search in flight too.
    s.model->setSearch("older");
    StartedTask<void> pending(s.model->performSearch());
    // Blank text sends nothing, so no reply can mark the older search as outdated; submitting it
    // has to do so by itself.
    s.model->setSearch(" ");
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    QVERIFY(pending.wait().ok());
    QVERIFY(s.model->results().isEmpty());

    // So does a failure that arrives late: an old query's error is not shown.
    s.setIn("errors", "search", "The search index is busy.");
    // The delay makes the refusal arrive after the empty search below has already finished.
    s.setIn("delays", "search", 300);
    s.model->setSearch("x");
    StartedTask<void> failing(s.model->performSearch());
    s.model->setSearch("");
    QVERIFY(awaitTask(s.model->performSearch()).ok());
    QVERIFY(failing.wait().ok());
    QCOMPARE(s.model->error(), Opt());
}

void TestWorkspaces::searchOfALeftWorkspaceIsDropped()
{
    ScriptedModel s;
    s.serve({hollet(W1), hollet(W2)});
    s.start();
    QVERIFY(s.refresh());
    // The hits arrive after 300 ms, long enough for the switch, and later the refresh, to come
    // first.
    s.setIn("searches", "term", QJsonObject{{"result", items({P1})}, {"delayMs", 300}});
    s.model->setSearch("term");
    StartedTask<void> search(s.model->performSearch());
    QVERIFY(awaitTask(s.model->switchHollet(W2)).ok());
    QVERIFY(search.wait().ok());
    // P1 is a page of the workspace that was left, so showing the hit in W2 would offer a page
    // that is not there.
    QVERIFY(s.model->results().isEmpty());

    // The same when the workspace vanished and the refresh fell back to another one.
    QVERIFY(awaitTask(s.model->switchHollet(W1)).ok());
    s.model->setSearch("term");
    StartedTask<void> again(s.model->performSearch());
    // From here W1 is no longer listed, so the refresh moves the view to W2 while the search in W1
    // is still running. No switchHollet call is involved, so dropping the answer can't depend on
    // one.
    s.serve({hollet(W2)});
    QVERIFY(s.refresh());
    QCOMPARE(s.model->holletID(), Opt(W2));
    QVERIFY(again.wait().ok());
    QVERIFY(s.model->results().isEmpty());
}

void TestWorkspaces::clearedSearchDropsItsAnswer()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    s.setIn("searches", "term", QJsonObject{{"result", items({P1})}, {"delayMs", 300}});
    // A tab click clears the search while it runs: its hits must not come back later.
    s.model->setSearch("term");
    StartedTask<void> search(s.model->performSearch());
    // The workspace stays the same here, so comparing workspaces is not enough to recognise the
    // late answer as outdated: clearing the search must count as well.
    s.model->activateTab(P1);
    QVERIFY(search.wait().ok());
    QVERIFY(s.model->results().isEmpty());

    // So does a link opened in the same workspace.
    s.model->setSearch("term");
    StartedTask<void> again(s.model->performSearch());
    QVERIFY(awaitTask(s.model->openLink(QUrl("hollet://" + W1 + "/" + P1))).ok());
    QVERIFY(again.wait().ok());
    QVERIFY(s.model->results().isEmpty());
}

void TestWorkspaces::refusedLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sentence");
    // Tells whether the model asks for a new snapshot before refusing. It does so for a
    // well-formed link whose target it does not know, since the target may be new, but not for a
    // link it can't read.
    QTest::addColumn<bool>("refreshes");
    const QString invalid = "This Corvel page link is invalid.";
    // Both ids are valid and known; the fragment alone makes the link invalid.
    QTest::newRow("invalid") << "hollet://" + W1 + "/" + P1 + "#x" << invalid << false;
    QTest::newRow("other scheme") << "corvel://" + W1 + "/" + P1 << invalid << false;
    QTest::newRow("workspace not open")
        << "hollet://" + W3 + "/" + P1
        << "This link points to a workspace that is not open. Open that workspace and try the "
           "link again."
        << true;
    // P1 does exist, but in W1. A page is looked up only in the workspace the link names.
    QTest::newRow("page not in the workspace")
        << "hollet://" + W2 + "/" + P1 << "The linked page could not be found in this workspace."
        << true;
}

void TestWorkspaces::refusedLinks()
{
    QFETCH(QString, url);
    QFETCH(QString, sentence);
    QFETCH(bool, refreshes);
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    // A page is open before the link is followed, so that a refused link can be shown to leave it
    // in place.
    HolletModelTestAccess::setSelection(*s.model, P1);
    HolletModelTestAccess::setDocument(*s.model, Document{P1, "one", 1});
    s.clearLog();
    QVERIFY(awaitTask(s.model->openLink(QUrl(url))).ok());
    QCOMPARE(s.model->error(), Opt(sentence));
    // This matters most for the row that names W2: the workspace is known but the page is not, and
    // the model must not switch before it has found both.
    QCOMPARE(s.model->holletID(), Opt(W1));
    QCOMPARE(s.model->selection(), Opt(P1));
    // The exact list also rules out saving or reading a page on behalf of a refused link.
    QCOMPARE(s.methods(), refreshes ? QStringList{"snapshot"} : QStringList{});
}

void TestWorkspaces::linkIntoTheOpenWorkspace()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;
    // Focus, search text and hits are all set to something else first, to show that the link
    // clears them even without a change of workspace.
    m.setFocusRoot(P3);
    m.setSearch("term");
    m.setResults({SearchItem{P3, "old", "old"}});
    QSignalSpy switches(&m, &HolletModel::holletIDChanged);
    // Capital letters in both ids still find the page.
    QVERIFY(awaitTask(m.openLink(QUrl("HOLLET://" + W1.toUpper() + "/" + P1.toUpper()))).ok());
    // The linked workspace is already open, so the link must not pass through a switch, which
    // would reset the whole view.
    QCOMPARE(switches.count(), 0);
    QCOMPARE(m.selection(), Opt(P1));
    QCOMPARE(m.historyMode(), QStringLiteral("outline"));
    QCOMPARE(m.focusRoot(), Opt());
    QCOMPARE(m.search(), QString());
    QVERIFY(m.results().isEmpty());
    QCOMPARE(m.error(), Opt());
}

void TestWorkspaces::linkIntoAnotherWorkspace()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;
    HolletModelTestAccess::setSelection(m, P1);
    // An unsaved draft in the page being left gives the link something to save on its way out.
    HolletModelTestAccess::drafts(m).insert(P1, Draft{"edited", 1, W1});
    s.clearLog();
    QVERIFY(awaitTask(m.openLink(QUrl("hollet://" + W2 + "/" + P2))).ok());
    QCOMPARE(m.holletID(), Opt(W2));
    QCOMPARE(m.selection(), Opt(P2));
    // The body may arrive after openLink has finished, so the document is polled for while the
    // selection is checked at once.
    QTRY_VERIFY(m.document());
    QCOMPARE(m.document()->id, P2);
    // The snapshot knows the page, so no refresh comes first: the open page is saved in its own
    // workspace, then the linked page read.
    const QStringList methods = s.methods();
    // Only the first request is checked, so refreshes later on are allowed.
    QVERIFY(methods.first() != QStringLiteral("snapshot"));
    QVERIFY(methods.indexOf("page.update") < methods.lastIndexOf("page.read"));
    QCOMPARE(s.requests("page.update").first().value("holletId").toString(), W1);
}

void TestWorkspaces::linkToAPageMadeMomentsAgo()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    // The page exists in the core, not yet in the model's snapshot: the link refreshes first.
    const QString made = QStringLiteral("5d3e8e0c-4f43-4c7b-9b2b-0a9f1e2d3c4b");
    // Served but not fetched: the model still holds the tree without the new page when the link is
    // opened.
    s.serve({hollet(W1, {node(P1), node(made), node(P3, 2, "page", {{"deleted", 1}})}),
             hollet(W2, {node(P2)})});
    s.set("byId",
          QJsonObject{
              {"page.read",
               QJsonObject{{made, QJsonObject{{"id", made}, {"body", "new"}, {"revision", 1}}}}}});
    s.clearLog();
    QVERIFY(awaitTask(s.model->openLink(QUrl("hollet://" + W1 + "/" + made))).ok());
    QCOMPARE(s.model->error(), Opt());
    QCOMPARE(s.model->selection(), Opt(made));
    // Compare linkIntoAnotherWorkspace, where the page is already known and the first request must
    // not be a snapshot.
    QCOMPARE(s.methods().first(), QStringLiteral("snapshot"));
}

void TestWorkspaces::linkToADeletedPage()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    QVERIFY(awaitTask(s.model->openLink(QUrl("hollet://" + W1 + "/" + P3))).ok());
    QCOMPARE(s.model->selection(), Opt(P3));
    // A deleted page is still found and selected, but the history mode becomes "trash", where a
    // link to a live page gives "outline".
    QCOMPARE(s.model->historyMode(), QStringLiteral("trash"));
}

void TestWorkspaces::refreshSetsOnlyAChangedReply()
{
    ScriptedModel s;
    serveTwo(s);
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;
    // Connected after the first refresh, so that the initial snapshot is not counted.
    QSignalSpy changes(&m, &HolletModel::snapshotChanged);

    // The same reply again: nothing is set or announced.
    QVERIFY(s.refresh());
    QCOMPARE(changes.count(), 0);
    QCOMPARE(m.snapshot()->hollets.size(), 2);

    // Another reply is applied.
    s.serve({hollet(W1, {node(P1, 2)}), hollet(W2, {node(P2)})});
    QVERIFY(s.refresh());
    QCOMPARE(changes.count(), 1);
    // W1 had two nodes before, P1 and the deleted P3. One node now shows that the new tree
    // replaced the old one and was not merged into it.
    QCOMPARE(m.snapshot()->hollets.first().nodes.size(), 1);
    QCOMPARE(m.snapshot()->hollets.first().nodes.first().revision, 2);

    // A snapshot set some other way is never taken for the reply last seen: the same reply
    // brings the core's state back.
    Snapshot other = *m.snapshot();
    // Drops W2 from the model while the core goes on serving the reply already seen. Comparing
    // that reply only with the one before it would find no difference and leave W2 missing.
    other.hollets.removeLast();
    HolletModelTestAccess::setSnapshot(m, other);
    // Setting the snapshot may announce a change itself; only the one from the refresh is to be
    // counted.
    changes.clear();
    QVERIFY(s.refresh());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(m.snapshot()->hollets.size(), 2);

    // A reply that can't be decoded keeps the snapshot and says so.
    s.set("snapshot", QJsonObject{{"hollets", "not a list"}});
    changes.clear();
    // The refresh still reports success, so a reply that can't be decoded shows only in the error
    // line and in the snapshot staying as it was.
    QVERIFY(s.refresh());
    QCOMPARE(changes.count(), 0);
    QVERIFY(m.error());
    QCOMPARE(m.snapshot()->hollets.size(), 2);
}

QTEST_GUILESS_MAIN(TestWorkspaces)
#include "tst_workspaces.moc"
