#include "modeltestsupport.h"

#include "model/outlinecommands.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>

using namespace std::chrono_literals;
using namespace Fixture;

namespace {

// A model over the scripted peer, with a manual clock and its own badge.
struct Scripted
{
    TestBundle bundle{QStringLiteral(HOLLET_SCRIPT_PEER)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;

    void start(bool automaticallyRefresh = false)
    {
        model = std::make_unique<HolletModel>(
            automaticallyRefresh, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment()});
    }
    void script(const QJsonObject &peer) const { bundle.writeData("peer.json", json(peer)); }
    void serve(const QJsonArray &hollets, const QJsonObject &pages = {}) const
    {
        script({{"snapshot", snapshot(hollets)}, {"pages", pages}});
    }
    QStringList requests() const { return bundle.lines("requests.log"); }
    int count(const QString &request) const { return int(requests().count(request)); }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
};

QJsonObject page(const QString &id, qint64 revision, const QString &body)
{
    return {{"id", id}, {"body", body}, {"revision", revision}, {"title", "T"}};
}

} // namespace

class TestHolletModel : public QObject
{
    Q_OBJECT
private slots:
    void dataFolder_data();
    void dataFolder();
    void construction_data();
    void construction();
    void firstRefreshStartsTheCoreAndTicksEveryThreeSeconds();
    void refreshesAskedDuringOneShareTheNext();
    void changeEventRefreshes();
    void deltasLayOverTheHeldSnapshot_data();
    void deltasLayOverTheHeldSnapshot();
    void replacedNodesLeaveListsHeldElsewhere();
    void deltasLayIntoACopyMadeAhead();
    void fallsBackToTheFirstWorkspace();
    void largeWorkspacesAnswerFromTheCurrentSnapshot();
    void failuresBeforeAndAfterTheFirstSnapshot();
    void unreadableSnapshotLinesAreRefusedAndAskedAgain_data();
    void unreadableSnapshotLinesAreRefusedAndAskedAgain();
    void reloadsTheOpenPage_data();
    void reloadsTheOpenPage();
    void derivedValues();
    void coreExitAfterASnapshot();
    void coreExitBeforeAnySnapshot();
    void badge_data();
    void badge();
};

void TestHolletModel::dataFolder_data()
{
    QTest::addColumn<QString>("dataDir"); // "-" leaves the variable out
    QTest::addColumn<QString>("expected");
    const QString fallback = "/home/ann/.local/share/Ondrel Hollet";
    QTest::newRow("absolute") << "/srv/hollet data"
                              << "/srv/hollet data";
    QTest::newRow("unset") << "-" << fallback;
    QTest::newRow("empty") << "" << fallback;
    QTest::newRow("relative") << "data/here" << fallback;
}

void TestHolletModel::dataFolder()
{
    QFETCH(QString, dataDir);
    QFETCH(QString, expected);
    QProcessEnvironment env;
    env.insert("HOME", "/home/ann");
    if (dataDir != "-")
        env.insert("HOLLET_DATA_DIR", dataDir);
    QCOMPARE(HolletModel::dataFolder(env), expected);
}

void TestHolletModel::construction_data()
{
    QTest::addColumn<bool>("refresh");
    QTest::addColumn<std::optional<bool>>("save");
    QTest::addColumn<bool>("saving");
    QTest::newRow("refresh, save follows") << true << std::optional<bool>() << true;
    QTest::newRow("no refresh, save follows") << false << std::optional<bool>() << false;
    QTest::newRow("no refresh, save on") << false << std::optional<bool>(true) << true;
    QTest::newRow("refresh, save off") << true << std::optional<bool>(false) << false;
}

void TestHolletModel::construction()
{
    QFETCH(bool, refresh);
    QFETCH(std::optional<bool>, save);
    QFETCH(bool, saving);

    Scripted s;
    s.serve({hollet("H1")});
    s.model = std::make_unique<HolletModel>(
        refresh, std::nullopt, s.bundle.client(), save,
        HolletModel::Services{&s.clock, &s.badge, s.bundle.environment()});
    HolletModel &m = *s.model;

    QCOMPARE(m.automaticSaving(), saving);
    QCOMPARE(m.draftURL(), s.bundle.dataFile("editor-drafts.json"));
    QCOMPARE(m.bookmarkURL(), s.bundle.dataFile("editor-drafts.json.positions"));
    QCOMPARE(m.propertiesURL(), s.bundle.dataFile("editor-drafts.json.properties"));
    QCOMPARE(m.tabsURL(), s.bundle.dataFile("editor-drafts.json.tabs"));
    QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                .match(m.editorSession())
                .hasMatch());
    QCOMPARE(HolletModelTestAccess::hasTimer(m), refresh);

    // The observable fields start as listed.
    QCOMPARE(m.sourceMode(), QStringLiteral("extracted"));
    QCOMPARE(m.historyMode(), QStringLiteral("outline"));
    QCOMPARE(m.destination(), QStringLiteral("document"));
    QVERIFY(!m.error() && !m.initialLoadError() && !m.holletID() && !m.document());
    QCOMPARE(m.navigationGeneration(), 0);
    QCOMPARE(m.draftState(), 0);
    // 28 observable properties, each with its change signal.
    const QMetaObject *meta = m.metaObject();
    int observable = 0;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        observable += meta->property(i).hasNotifySignal() ? 1 : 0;
    QCOMPARE(observable, 28);

    if (refresh) {
        QTRY_VERIFY(m.snapshot());
        QCOMPARE(m.holletID(), std::optional<QString>("H1"));
    } else {
        // Nothing is asked of the core until a caller refreshes.
        s.clock.advance(10s);
        QVERIFY(settle(m));
        QCOMPARE(s.requests(), QStringList());
        QCOMPARE(s.bundle.lines("starts.log").size(), 1); // started by the barrier
        QVERIFY(!m.snapshot());
    }
}

void TestHolletModel::firstRefreshStartsTheCoreAndTicksEveryThreeSeconds()
{
    // Only the manual clock moves the refresh timer. Each tick's refresh is awaited to its end
    // before the clock moves on: a tick during a refresh joins it and sends nothing, so on a slow
    // machine a fixed wait would count one snapshot too few.
    constexpr int slowMachineMs = 60000;
    Scripted s;
    s.serve({hollet("H1"), hollet("H2")});
    s.start(true);
    QSignalSpy ticks(s.model.get(), &HolletModel::ticked);
    QTRY_VERIFY_WITH_TIMEOUT(s.model->snapshot(), slowMachineMs);
    QTRY_VERIFY_WITH_TIMEOUT(!s.model->isRefreshing(), slowMachineMs);
    QCOMPARE(s.bundle.lines("starts.log").size(), 1);
    QCOMPARE(s.requests(), QStringList{"snapshot"});
    QCOMPARE(s.model->holletID(), std::optional<QString>("H1"));

    s.clock.advance(2999ms);
    QCOMPARE(ticks.count(), 0);
    s.clock.advance(1ms);
    QCOMPARE(ticks.count(), 1);
    // The tick's refresh may already be over when advance returns: on a loaded machine the reply
    // can arrive before the refresh first waits for it. Its snapshot request shows it ran.
    QTRY_VERIFY_WITH_TIMEOUT(!s.model->isRefreshing() && s.count("snapshot") == 2,
                             slowMachineMs);
    s.clock.advance(2999ms);
    QCOMPARE(ticks.count(), 1);
    s.clock.advance(1ms);
    QCOMPARE(ticks.count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(!s.model->isRefreshing() && s.count("snapshot") == 3,
                             slowMachineMs);
    QCOMPARE(s.bundle.lines("starts.log").size(), 1);
}

void TestHolletModel::refreshesAskedDuringOneShareTheNext()
{
    // The first snapshot is answered slowly; the calls made meanwhile may follow a change that
    // reply doesn't hold, so they are served by one more snapshot, which they share.
    Scripted s;
    s.script({{"snapshot", snapshot({hollet("H1")})}, {"delays", QJsonObject{{"snapshot", 300}}}});
    s.start();
    QList<int> finished;
    QList<int> workspaces;
    auto track = [&](QCoro::Task<> task, int n) -> QCoro::Task<> {
        co_await std::move(task);
        finished.append(n);
        workspaces.append(int(s.model->snapshot()->hollets.size()));
    };
    StartedTask<void> first(track(s.model->refresh(), 1));
    QTRY_COMPARE(s.count("snapshot"), 1);
    s.serve({hollet("H1"), hollet("H2")});
    StartedTask<void> second(track(s.model->refresh(), 2));
    StartedTask<void> third(track(s.model->refresh(), 3));
    QVERIFY(first.wait().ok() && second.wait().ok() && third.wait().ok());
    QCOMPARE(s.count("snapshot"), 2);
    QCOMPARE(finished, (QList<int>{1, 2, 3}));
    QCOMPARE(workspaces, (QList<int>{1, 2, 2}));
    QVERIFY(!s.model->isRefreshing());

    // Once they have ended, the next call sends again.
    QVERIFY(s.refresh());
    QCOMPARE(s.count("snapshot"), 3);
}

void TestHolletModel::changeEventRefreshes()
{
    Scripted s;
    s.serve({hollet("H1")});
    s.start();
    QVERIFY(s.refresh());
    QVERIFY(awaitTask(s.model->core()->request("peer.event")).ok());
    QTRY_COMPARE(s.count("snapshot"), 2);
}

void TestHolletModel::largeWorkspacesAnswerFromTheCurrentSnapshot()
{
    // Workspaces large enough to be read off the window's thread, where the node index comes
    // ready with the snapshot: lookups must always answer from the workspace shown, as it is now.
    const auto nodes = [](const QString &prefix, const QString &renamed = {}) {
        QJsonArray out;
        for (int i = 0; i < 600; ++i) {
            const QString id = prefix + QString::number(i);
            out.append(node(id, 1, "page",
                            i == 5 && !renamed.isEmpty() ? QJsonObject{{"title", renamed}}
                                                         : QJsonObject{{"position", i}}));
        }
        return out;
    };
    Scripted s;
    s.serve({hollet("H1", nodes("A")), hollet("H2", nodes("B"))});
    s.start();
    QVERIFY(s.refresh());
    QCOMPARE(s.model->holletID(), std::optional<QString>("H1"));
    QCOMPARE(s.model->node("A5")->title, QStringLiteral("Title A5"));
    QVERIFY(!s.model->node("B5"));
    QCOMPARE(s.model->orderedChildren(std::nullopt).size(), 600);

    // Another workspace shown: its own nodes.
    HolletModelTestAccess::setHolletID(*s.model, "H2");
    QCOMPARE(s.model->node("B5")->title, QStringLiteral("Title B5"));
    QVERIFY(!s.model->node("A5"));

    // A changed reply: the new title, in both the shown workspace and the other one.
    s.serve({hollet("H1", nodes("A", "New A")), hollet("H2", nodes("B", "New B"))});
    QVERIFY(s.refresh());
    QCOMPARE(s.model->node("B5")->title, QStringLiteral("New B"));
    QCOMPARE(s.model->orderedChildren(std::nullopt).size(), 600);
    HolletModelTestAccess::setHolletID(*s.model, "H1");
    QCOMPARE(s.model->node("A5")->title, QStringLiteral("New A"));
}

void TestHolletModel::deltasLayOverTheHeldSnapshot_data()
{
    QTest::addColumn<QString>("base");    // "SEEN": the digest the model asked with
    QTest::addColumn<QJsonArray>("nodes"); // the delta's nodes of H1
    QTest::addColumn<bool>("applied");    // false: the model asks for the whole instead
    const QJsonObject renamed = node("B", 2, "page", {{"title", "Renamed"}});
    const QJsonObject added = node("N");
    QTest::newRow("over the held snapshot") << "SEEN" << QJsonArray{renamed, added} << true;
    QTest::newRow("over another snapshot") << QString(64, u'0') << QJsonArray{renamed, added}
                                           << false;
    QTest::newRow("a changed node the held snapshot lacks")
        << "SEEN" << QJsonArray{renamed, added, node("Z")} << false;
}

void TestHolletModel::deltasLayOverTheHeldSnapshot()
{
    QFETCH(QString, base);
    QFETCH(QJsonArray, nodes);
    QFETCH(bool, applied);
    Scripted s;
    s.serve({hollet("H1", {node("A"), node("B"), node("C")}), hollet("H2", {node("D")})});
    s.start();
    QVERIFY(s.refresh());

    // The whole as it now is: B renamed, N new after A, H2 as it was, a conflict added.
    const QJsonArray whole{node("A"), node("N"), node("B", 2, "page", {{"title", "Renamed"}}),
                           node("C")};
    const QJsonArray conflicts{QJsonObject{{"id", "c1"}, {"node_id", "C"}, {"path", "C.md"}}};
    const QString digest(64, u'a');
    QJsonObject delta = snapshot({hollet("H1", nodes, {{"conflicts", conflicts}}), hollet("H2")});
    delta.insert("delta", QJsonObject{{"base", base},
                                      {"digest", digest},
                                      {"hollets", QJsonArray{QJsonObject{{"removed", QJsonArray()},
                                                                         {"added", QJsonArray{QJsonArray{"N", "A"}}}},
                                                             QJsonObject{{"removed", QJsonArray()},
                                                                         {"added", QJsonArray()}}}}});
    const QJsonObject wholeSnapshot = snapshot(
        {hollet("H1", whole, {{"conflicts", conflicts}}), hollet("H2", {node("D")})});
    s.script({{"snapshot", wholeSnapshot}, {"snapshotDelta", delta}});
    QFile::remove(s.bundle.dataFile("requests.jsonl"));
    QVERIFY(s.refresh());

    // Either way the model holds the whole snapshot, in its order.
    const QList<HolletNode> expected = Wire::decode<QList<HolletNode>>(whole);
    QCOMPARE(s.model->snapshot()->hollets.at(0).nodes, expected);
    QCOMPARE(s.model->snapshot()->hollets.at(0).conflicts.size(), 1);
    QCOMPARE(s.model->snapshot()->hollets.at(1).nodes.size(), 1);
    QCOMPARE(s.model->node("B")->title, QStringLiteral("Renamed"));
    QCOMPARE(s.model->orderedChildren(std::nullopt).size(), 4);

    // The delta asked for with the digest held; the whole asked for without one when the delta
    // doesn't go over the snapshot held. The next refresh names the delta's digest.
    s.script({{"snapshot", wholeSnapshot}});
    QVERIFY(s.refresh());
    QList<QJsonObject> asked;
    for (const QString &line : s.bundle.lines("requests.jsonl")) {
        const QJsonObject request = QJsonDocument::fromJson(line.toUtf8()).object();
        if (request.value("method") == "snapshot")
            asked.append(request.value("params").toObject());
    }
    QCOMPARE(asked.size(), applied ? 2 : 3);
    QVERIFY(asked.at(0).value("delta").toBool());
    QVERIFY(!asked.at(0).value("seen").toString().isEmpty());
    if (!applied)
        QVERIFY(!asked.at(1).contains("seen"));
    QCOMPARE(asked.last().value("seen").toString() == digest, applied);
}

// Deltas that only replace nodes are laid into the list an earlier one went over once nothing
// else holds it: a snapshot someone still holds stays as it was, and the list shown is the
// whole every time.
void TestHolletModel::replacedNodesLeaveListsHeldElsewhere()
{
    Scripted s;
    s.serve({hollet("H1", {node("A"), node("B"), node("C")})});
    s.start();
    QVERIFY(s.refresh());
    const auto titles = [](const std::optional<Snapshot> &snapshot) {
        QStringList out;
        for (const HolletNode &node : snapshot->hollets.at(0).nodes)
            out.append(node.title);
        return out.join(u',');
    };
    // Each delta retitles one node, at the next revision.
    int revision = 1;
    const auto retitle = [&](const QString &id, const QString &title) {
        ++revision;
        QJsonObject delta =
            snapshot({hollet("H1", {node(id, revision, "page", {{"title", title}})})});
        delta.insert("delta",
                     QJsonObject{{"base", "SEEN"},
                                 {"digest", QString::number(revision, 16).repeated(64)},
                                 {"hollets", QJsonArray{QJsonObject{{"removed", QJsonArray()},
                                                                    {"added", QJsonArray()}}}}});
        // (A whole snapshot asked for instead would fail.)
        s.script({{"snapshot", QJsonObject()}, {"snapshotDelta", delta}});
        // (The shown workspace's index is what finds the replaced places.)
        QVERIFY(s.model->node(id));
        QVERIFY(s.refresh());
    };

    std::optional<Snapshot> first = s.model->snapshot();
    retitle("B", "B2");
    std::optional<Snapshot> second = s.model->snapshot();
    retitle("C", "C2");
    std::optional<Snapshot> third = s.model->snapshot();
    retitle("A", "A2");
    QCOMPARE(titles(first), QStringLiteral("Title A,Title B,Title C"));
    QCOMPARE(titles(second), QStringLiteral("Title A,B2,Title C"));
    QCOMPARE(titles(third), QStringLiteral("Title A,B2,C2"));
    QCOMPARE(titles(s.model->snapshot()), QStringLiteral("A2,B2,C2"));

    // Let go of, the list two deltas back takes the next one in place.
    const HolletNode *place = third->hollets.at(0).nodes.constData();
    first.reset();
    second.reset();
    third.reset();
    // The spare let go of is freed on the copying threads, and the last delta's reading task
    // (which holds the index of that list) on the pool's; until then they hold that list too.
    if (OutlineCommands *commands = s.model->findChild<OutlineCommands *>())
        commands->waitForCopies();
    QThreadPool::globalInstance()->waitForDone();
    retitle("B", "B3");
    QCOMPARE(titles(s.model->snapshot()), QStringLiteral("A2,B3,C2"));
    QCOMPARE(s.model->snapshot()->hollets.at(0).nodes.constData(), place);
    retitle("C", "C3");
    QCOMPARE(titles(s.model->snapshot()), QStringLiteral("A2,B3,C3"));
    QCOMPARE(s.model->node("C")->revision, revision);
}

// A change that leaves no spare (a whole snapshot) has the list shown copied ahead, into the room
// made for it; the next delta that only replaces nodes is laid into that copy, and the snapshot
// held elsewhere stays as it was.
void TestHolletModel::deltasLayIntoACopyMadeAhead()
{
    Scripted s;
    QJsonArray nodes;
    for (qsizetype i = 0; i < OutlineCommands::copyAheadNodes; ++i)
        nodes.append(node(QStringLiteral("N%1").arg(i)));
    s.serve({hollet("H1", nodes)});
    s.start();
    QVERIFY(s.refresh());
    OutlineCommands *commands = s.model->findChild<OutlineCommands *>();
    QVERIFY(commands);
    QTRY_VERIFY_WITH_TIMEOUT(commands->roomReady(), OutlineCommands::roomAfterMs + 5000);

    nodes.append(node("X"));
    s.serve({hollet("H1", nodes)});
    QVERIFY(s.refresh());
    const std::optional<Snapshot> held = s.model->snapshot();
    const QList<HolletNode> &heldNodes = held->hollets.at(0).nodes;
    QTRY_VERIFY(commands->copiedAhead(heldNodes));
    // The copy took the room: no second list is kept beside it.
    QVERIFY(!commands->roomReady());

    QJsonObject delta = snapshot({hollet("H1", {node("N5", 2, "page", {{"title", "Five"}})})});
    delta.insert("delta", QJsonObject{{"base", "SEEN"},
                                      {"digest", QString(64, u'a')},
                                      {"hollets", QJsonArray{QJsonObject{{"removed", QJsonArray()},
                                                                         {"added", QJsonArray()}}}}});
    // (A whole snapshot asked for instead would fail.)
    s.script({{"snapshot", QJsonObject()}, {"snapshotDelta", delta}});
    QVERIFY(s.refresh());
    QVERIFY(!commands->copiedAhead(heldNodes));
    const QList<HolletNode> shown = s.model->snapshot()->hollets.at(0).nodes;
    QCOMPARE(shown.size(), heldNodes.size());
    QVERIFY(shown.constData() != heldNodes.constData());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown.at(i).id, heldNodes.at(i).id);
        QCOMPARE(shown.at(i).title, shown.at(i).id == u"N5" ? QStringLiteral("Five")
                                                             : heldNodes.at(i).title);
    }
    QCOMPARE(heldNodes.at(5).title, QStringLiteral("Title N5"));
    QCOMPARE(s.model->node("N5")->revision, 2);
}

void TestHolletModel::fallsBackToTheFirstWorkspace()
{
    Scripted s;
    const QJsonArray nodes{node("P1", 3)};
    s.serve({hollet("H1"), hollet("H2", nodes)}, {{"P1", page("P1", 3, "Text")}});
    s.start();
    QVERIFY(s.refresh());
    QCOMPARE(s.model->holletID(), std::optional<QString>("H1"));

    HolletModelTestAccess::setHolletID(*s.model, "H2");
    HolletModelTestAccess::setSelection(*s.model, "P1");
    QVERIFY(awaitTask(s.model->loadDocument()).ok());
    QCOMPARE(s.model->document()->body, QStringLiteral("Text"));

    // H2 is still reported: nothing changes.
    QVERIFY(s.refresh());
    QCOMPARE(s.model->holletID(), std::optional<QString>("H2"));
    QCOMPARE(s.model->selection(), std::optional<QString>("P1"));

    // H2 vanished: the first remaining one takes over, without selection or page.
    s.serve({hollet("H3"), hollet("H1")});
    QVERIFY(s.refresh());
    QCOMPARE(s.model->holletID(), std::optional<QString>("H3"));
    QVERIFY(!s.model->selection());
    QVERIFY(!s.model->document());

    // None left: everything is empty.
    s.serve({});
    QVERIFY(s.refresh());
    QVERIFY(!s.model->holletID());
    QVERIFY(s.model->snapshot());
}

void TestHolletModel::failuresBeforeAndAfterTheFirstSnapshot()
{
    Scripted s;
    s.script({{"snapshotError", "The store is locked."}});
    s.start();
    QVERIFY(s.refresh());
    QCOMPARE(s.model->initialLoadError(), std::optional<QString>("The store is locked."));
    QVERIFY(!s.model->error());
    QVERIFY(!s.model->snapshot());

    s.serve({hollet("H1")});
    QVERIFY(s.refresh());
    QVERIFY(!s.model->initialLoadError());
    QVERIFY(s.model->snapshot());

    s.script({{"snapshotError", "The store is busy."}});
    QVERIFY(s.refresh());
    QCOMPARE(s.model->error(), std::optional<QString>("The store is busy."));
    QVERIFY(!s.model->initialLoadError());
    QCOMPARE(s.model->snapshot()->hollets.size(), 1); // the old snapshot stays

    // A later success leaves the error line alone.
    s.serve({hollet("H1"), hollet("H2")});
    QVERIFY(s.refresh());
    QCOMPARE(s.model->error(), std::optional<QString>("The store is busy."));
    QCOMPARE(s.model->snapshot()->hollets.size(), 2);

    // A reply that is not a snapshot fails like any other.
    s.script({{"snapshot", QJsonObject{{"version", "x"}}}});
    QVERIFY(s.refresh());
    QVERIFY(s.model->error() != std::optional<QString>("The store is busy."));
    QCOMPARE(s.model->snapshot()->hollets.size(), 2);
}

void TestHolletModel::reloadsTheOpenPage_data()
{
    QTest::addColumn<qint64>("loaded"); // 0: nothing loaded
    QTest::addColumn<qint64>("current");
    QTest::addColumn<bool>("reads");
    QTest::newRow("newer revision") << qint64(4) << qint64(5) << true;
    QTest::newRow("same revision") << qint64(4) << qint64(4) << false;
    QTest::newRow("nothing loaded") << qint64(0) << qint64(4) << true;
}

void TestHolletModel::reloadsTheOpenPage()
{
    QFETCH(qint64, loaded);
    QFETCH(qint64, current);
    QFETCH(bool, reads);

    Scripted s;
    s.serve({hollet("H1", {node("P1", current)})},
            {{"P1", page("P1", current, QString("at %1").arg(current))}});
    s.start();
    QVERIFY(s.refresh());
    HolletModelTestAccess::setSelection(*s.model, "P1");
    if (loaded)
        HolletModelTestAccess::setDocument(*s.model, Document{"P1", "old", loaded});
    QVERIFY(s.refresh());
    QCOMPARE(s.count("page.read P1"), reads ? 1 : 0);
    QCOMPARE(s.model->document()->revision, reads ? current : loaded);
}

void TestHolletModel::derivedValues()
{
    Scripted s;
    const QJsonObject noted{{"source_id", "S1"}};
    s.serve({hollet("H1", {node("P1"), node("S1", 1, "source"), node("N1", 1, "note", noted)}),
             hollet("H2", {node("Q1")})},
            {{"N1", page("N1", 1, "Notes")}});
    s.start();
    QVERIFY(s.refresh());
    HolletModel &m = *s.model;

    QCOMPARE(m.hollet()->id, QStringLiteral("H1"));
    HolletModelTestAccess::setHolletID(m, "H9");
    QVERIFY(!m.hollet());
    HolletModelTestAccess::setHolletID(m, "H1");

    HolletModelTestAccess::setSelection(m, "Q1"); // in another workspace
    QVERIFY(!m.selected());
    QVERIFY(!m.contentNode());
    HolletModelTestAccess::setSelection(m, "P1");
    QCOMPARE(m.contentNode()->id, QStringLiteral("P1"));

    // A source shows itself, or its notes page in the notes mode.
    HolletModelTestAccess::setSelection(m, "S1");
    QCOMPARE(m.contentNode()->id, QStringLiteral("S1"));
    HolletModelTestAccess::setSourceMode(m, "notes");
    QCOMPARE(m.contentNode()->id, QStringLiteral("N1"));
    QVERIFY(awaitTask(m.loadDocument()).ok());
    QCOMPARE(m.document()->body, QStringLiteral("Notes"));

    // A failed load reaches the error line; a load with nothing to show empties the document.
    HolletModelTestAccess::setSourceMode(m, "extracted");
    QVERIFY(awaitTask(m.loadDocument()).ok());
    QCOMPARE(m.error(), std::optional<QString>("This page doesn’t exist."));
    HolletModelTestAccess::setSelection(m, std::nullopt);
    QVERIFY(awaitTask(m.loadDocument()).ok());
    QVERIFY(!m.document());
}

// A snapshot line that is not well-formed JSON (the core never sends one) is refused at once with
// the sentence of an invalid response, never shown, and asked for again at the next tick, as a
// reply that fails to decode is.
void TestHolletModel::unreadableSnapshotLinesAreRefusedAndAskedAgain_data()
{
    QTest::addColumn<QJsonObject>("lines"); // method -> its reply line, "{id}" for the request's
    const auto reply = [](const QJsonObject &result) {
        return "{\"id\":\"{id}\",\"result\":" + json(result) + '}';
    };
    const auto titled = [](const QString &id, const QString &title) {
        return node(id, 1, "page", {{"title", title}});
    };
    const auto first = [&](const QString &title, int more = 0) {
        QJsonArray nodes{titled("N1", title)};
        for (int i = 0; i < more; ++i)
            nodes.append(titled(QStringLiteral("M%1").arg(i), QStringLiteral("More %1").arg(i)));
        return QString::fromUtf8(reply(snapshot({hollet("H1", nodes)})));
    };
    const QString marked = QStringLiteral("MARK");
    const auto with = [&](const QString &raw, int more = 0) {
        return QJsonObject{{"snapshot", first(marked, more).replace(marked, raw)}};
    };
    QTest::newRow("unknown escape") << with(R"(Ancient \q chapter saddle)");
    QTest::newRow("raw control character") << with(QStringLiteral("a\x01" "b"));
    QTest::newRow("lone surrogate") << with(R"(a\ud800b)");
    // Large enough to be read on a pool thread.
    QTest::newRow("unknown escape in a large line") << with(R"(Ancient \q chapter saddle)", 2000);
    QTest::newRow("cut short") << QJsonObject{{"snapshot", first("Top").chopped(12)}};
    QTest::newRow("bytes after the last brace")
        << QJsonObject{{"snapshot", first("Top") + " xyz"}};
    const QString sliced = QString::fromUtf8(
        reply(snapshot({hollet("H1", {titled("N1", "Top")}, {{"nodesNext", "t1"}})})));
    const QString slice = QString::fromUtf8(reply({{"nodes", QJsonArray{titled("N2", marked)}}}));
    QTest::newRow("a slice cut short")
        << QJsonObject{{"snapshot", sliced}, {"snapshot.nodes", slice.chopped(20)}};
    QTest::newRow("a slice with an unknown escape")
        << QJsonObject{{"snapshot", sliced},
                       {"snapshot.nodes", QString(slice).replace(marked, R"(Ancient \q)")}};
}

void TestHolletModel::unreadableSnapshotLinesAreRefusedAndAskedAgain()
{
    QFETCH(QJsonObject, lines);
    Scripted s;
    s.script({{"lines", lines}});
    s.start(true);
    const std::optional<QString> invalid = CoreSentence::invalidResponse;
    QTRY_COMPARE(s.model->initialLoadError(), invalid);
    QVERIFY(!s.model->snapshot());
    QCOMPARE(s.count("snapshot"), 1);

    s.serve({hollet("H1", {node("N1")})});
    s.clock.advance(3s);
    QTRY_VERIFY(s.model->snapshot());
    QVERIFY(!s.model->initialLoadError());
    QCOMPARE(s.model->snapshot()->hollets.at(0).nodes.at(0).title, QStringLiteral("Title N1"));
}

void TestHolletModel::coreExitAfterASnapshot()
{
    Scripted s;
    s.serve({hollet("H1")});
    s.start(true);
    QTRY_VERIFY(s.model->snapshot());
    QTRY_VERIFY(!s.model->isRefreshing());
    QSignalSpy errors(s.model.get(), &HolletModel::errorChanged);

    StartedTask<QJsonValue> exit(s.model->core()->request("peer.exit"));
    QTRY_COMPARE(s.model->error(), std::optional<QString>(HolletModel::coreExitSentence));
    QCOMPARE(errors.count(), 1);
    QVERIFY(!s.model->initialLoadError());

    // Nothing restarts the core; the next tick's refresh fails.
    s.clock.advance(3s);
    QTRY_COMPARE(s.model->error(), std::optional<QString>(CoreSentence::coreStopped));
    QCOMPARE(s.bundle.lines("starts.log").size(), 1);
    QVERIFY(s.model->snapshot());
}

void TestHolletModel::coreExitBeforeAnySnapshot()
{
    Scripted s;
    s.script({{"exitOnSnapshot", true}});
    s.start(true);
    QTRY_COMPARE(s.model->initialLoadError(),
                 std::optional<QString>(HolletModel::coreExitSentence));
    QVERIFY(!s.model->error());
    s.clock.advance(3s);
    QTRY_COMPARE(s.model->initialLoadError(), std::optional<QString>(CoreSentence::coreStopped));
    QVERIFY(!s.model->error());
}

void TestHolletModel::badge_data()
{
    QTest::addColumn<QJsonValue>("pendingReviews"); // undefined: key left out
    QTest::addColumn<QString>("label");
    QTest::newRow("three") << QJsonValue(3) << "3";
    QTest::newRow("one") << QJsonValue(1) << "1";
    QTest::newRow("zero") << QJsonValue(0) << "";
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "";
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "";
}

void TestHolletModel::badge()
{
    QFETCH(QJsonValue, pendingReviews);
    QFETCH(QString, label);

    Scripted s;
    QJsonObject extra;
    if (!pendingReviews.isUndefined())
        extra.insert("pendingReviews", pendingReviews);
    s.serve({hollet("H0", {}, {{"pendingReviews", 7}}), hollet("H1", {}, extra)});
    s.start();
    QVERIFY(s.refresh());
    QCOMPARE(s.badge.label(), QStringLiteral("7"));

    HolletModelTestAccess::setHolletID(*s.model, "H1");
    QCOMPARE(s.badge.label(), label);

    // The snapshot's own changes count too.
    s.serve({hollet("H0"), hollet("H1", {}, {{"pendingReviews", 12}})});
    QVERIFY(s.refresh());
    QCOMPARE(s.badge.label(), QStringLiteral("12"));

    // No current workspace clears it.
    HolletModelTestAccess::setHolletID(*s.model, std::nullopt);
    QCOMPARE(s.badge.label(), QString());
    HolletModelTestAccess::setHolletID(*s.model, "H1");
    QCOMPARE(s.badge.label(), QStringLiteral("12"));
    s.serve({});
    QVERIFY(s.refresh());
    QCOMPARE(s.badge.label(), QString());
}

QTEST_GUILESS_MAIN(TestHolletModel)
#include "tst_holletmodel.moc"
