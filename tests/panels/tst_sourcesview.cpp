// The sources sheet over the stand-in core: loading after the page's save, browsing and searching
// with the 0.2 s wait and the generation rule, the limit of 100, and saving the sorted set.

#include "holletmodeltestaccess.h"
#include "panels/sourcesview.h"
#include "panelstestsupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace std::chrono_literals;
using Seed::node;

namespace {

// Builds the stored source list of a page. The "Stored " prefix lets a test tell a title kept with
// the page from the title of the node itself.
QJsonArray sourcesOf(const QStringList &ids)
{
    QJsonArray list;
    for (const QString &id : ids)
        list.append(QJsonObject{{"document_id", id}, {"title", "Stored " + id}});
    return list;
}

// Plan (sources: Beta, a vanished "gone") / Beta; Folder / {Beta source, Docs}; Zeta; Pile /
// 120 pages; Many (sources: the 120 pages).
QJsonArray workspace()
{
    QJsonArray nodes{
        node("plan", "Plan", {{"revision", 3}, {"sources", sourcesOf({"beta", "gone"})}}),
        node("beta", "Beta", {{"parent_id", "plan"}}),
        node("folder", "Folder", {{"kind", "folder"}, {"position", 2}}),
        node("src", "Beta source",
             {{"kind", "source"}, {"parent_id", "folder"}, {"status", "missing"}}),
        node("docs", "Docs", {{"kind", "folder"}, {"parent_id", "folder"}, {"position", 2}}),
        node("zeta", "Zeta", {{"position", 4}}),
        node("pile", "Pile", {{"position", 5}})};
    QStringList pile;
    for (int i = 0; i < 120; ++i) {
        // Pads the number to three digits, so 7 gives "p007" and the ids sort in the same order as
        // the numbers. The titles are not padded: the same page is "Item 7".
        const QString id = QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        nodes.append(
            node(id, "Item " + QString::number(i), {{"parent_id", "pile"}, {"position", i}}));
        pile.append(id);
    }
    // With 120 stored sources this page starts above the limit of 100, a state that cannot be
    // reached by ticking boxes.
    nodes.append(node("many", "Many", {{"position", 6}, {"sources", sourcesOf(pile)}}));
    return nodes;
}

// Polls until no load is running. The tests call it after waitForReplies, so that their checks
// look at a reply that has been applied and not merely sent.
bool settled(SourcesView &view)
{
    return SeededStandIn::until([&] { return !view.sources()->busy(); });
}

// Gives null when no check box has this title. The checks that folders and the page itself are
// plain labels rely on that.
QCheckBox *box(SourcesView &view, const QString &title)
{
    return named<QCheckBox>(&view, title);
}

QStringList titles(const QList<SourceCandidate> &candidates)
{
    QStringList out;
    for (const SourceCandidate &c : candidates)
        out.append(c.title);
    return out;
}

} // namespace

class SourcesViewTest : public QObject
{
    Q_OBJECT
private slots:
    void loadsChoosesAndSavesTheSortedSet()
    {
        SeededStandIn s({workspace()});
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        // "gone" has no node in the workspace, yet it is part of the selection, because the stored
        // list is taken as it is.
        QCOMPARE(view.sources()->selected(), (QSet<QString>{"beta", "gone"}));
        QCOMPARE(view.sources()->revision(), 3);
        QCOMPARE(s.requests("sources.status").first().params,
                 (QJsonObject{{"holletId", s.hollets[0]}, {"id", "plan"}}));
        QCOMPARE(view.sources()->orderedSelection(), (QStringList{"beta", "gone"}));
        // With no node to ask, the title stored with the page is used. An id that is in neither
        // place gets the fixed unavailable title.
        QCOMPARE(view.sources()->title("gone"), QString("Stored gone"));
        QCOMPARE(view.sources()->title("nothing"), Sources::unavailableTitle);
        QPushButton *save = named<QPushButton>(&view, "Save sources");
        // Saving is offered only for a selection that differs from the loaded one, and nothing has
        // been changed yet.
        QVERIFY(!save->isEnabled());
        QCOMPARE(named<QLabel>(&view, "Selected sources")->text(), QString("Selected sources (2)"));

        view.sources()->setBrowsing(true);
        // Opening the browser sends one request at once and another when the delay has run out, so
        // two replies are awaited below.
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForReplies("sources.candidates", 2));
        QVERIFY(settled(view));
        // Only the top level is listed: Beta lies under Plan, and Beta source and Docs lie under
        // Folder.
        QCOMPARE(titles(view.sources()->candidates()),
                 (QStringList{"Plan", "Folder", "Zeta", "Pile", "Many"}));
        // The page itself and folders are labels; documents are boxes.
        QVERIFY(!box(view, "Plan") && named<QLabel>(&view, "Plan"));
        QVERIFY(!box(view, "Folder") && named<QLabel>(&view, "Folder"));
        QVERIFY(named<QToolButton>(&view, "Browse Folder"));
        QVERIFY(!named<QToolButton>(&view, "Browse Zeta"));
        box(view, "Zeta")->click();
        QVERIFY(save->isEnabled());
        box(view, "Zeta")->click();
        QVERIFY(!save->isEnabled()); // back at the loaded set
        // The third click leaves Zeta chosen, which the saved set further down depends on.
        box(view, "Zeta")->click();

        // The spaces and the capitals must not matter. A search also reaches below the top level:
        // both matches are children, one of Plan and one of Folder.
        view.sources()->setQuery(" BET ");
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForReplies("sources.candidates", 3));
        QVERIFY(settled(view));
        QCOMPARE(titles(view.sources()->candidates()), (QStringList{"Beta", "Beta source"}));
        // This sentence comes from Beta source, which is seeded with the status "missing".
        QVERIFY(named<QLabel>(&view, "Original unavailable; retained text is still available."));
        // Beta is ticked without a click, because the selection is kept by id and outlives each
        // change of the list.
        QVERIFY(box(view, "Beta")->isChecked());
        box(view, "Beta source")->click();
        QTest::mouseClick(named<QToolButton>(&view, "Remove source Stored gone"), Qt::LeftButton);
        // The loaded beta and gone, plus zeta and src, minus gone, in sorted order and not in the
        // order of clicking.
        QCOMPARE(view.sources()->orderedSelection(), (QStringList{"beta", "src", "zeta"}));

        // Set up before the click, so that the signal cannot be missed.
        QSignalSpy finished(&view, &QDialog::finished);
        save->click();
        QVERIFY(SeededStandIn::until([&] { return finished.size() == 1; }));
        QCOMPARE(view.result(), int(QDialog::Accepted));
        const QJsonObject change = s.requests("workflow.apply").first().params["change"].toObject();
        // The expected revision is the 3 that came with the loaded sources, which lets the core
        // notice a page that has changed since. The ids go out in the sorted order.
        QCOMPARE(change, (QJsonObject{{"kind", "sources"},
                                      {"document_id", "plan"},
                                      {"expected_revision", 3},
                                      {"source_ids", QJsonArray{"beta", "src", "zeta"}},
                                      {"reason", "Sources selected by owner"}}));
        QCOMPARE(s.revision("plan"), 4);

        // A fresh sheet has to load the set from the core again, so this shows what was stored and
        // not what the first sheet remembered.
        SourcesView again(&s.m(), "plan");
        QVERIFY(settled(again));
        QCOMPARE(again.sources()->selected(), (QSet<QString>{"beta", "src", "zeta"}));
        QCOMPARE(again.sources()->revision(), 4);
    }

    void withoutAWorkspaceEveryRequestSaysSo()
    {
        SeededStandIn s({workspace()});
        // With no workspace chosen the requests still go out, carrying an empty workspace id, and
        // it is the failed replies that put the error on the sheet.
        HolletModelTestAccess::setHolletID(s.m(), std::nullopt);
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForReplies("sources.candidates", 1));
        QCOMPARE(s.requests("sources.status").first().params["holletId"], QJsonValue(""));
        QCOMPARE(s.requests("sources.candidates").first().params["holletId"], QJsonValue(""));
        QVERIFY(view.sources()->error());
        // Without a loaded revision there is nothing a save could name as expected.
        QVERIFY(!view.sources()->revision());
    }

    void aPageThatCannotBeSavedBlocksSavingButNotBrowsing()
    {
        SeededStandIn s({workspace()});
        QVERIFY(awaitTask(s.m().select(QStringLiteral("plan"))).ok());
        // An unsaved body makes the sheet save the page before it loads the sources, and the
        // failure set on the next line stops that save.
        s.m().setEditorBody("changed", s.hollets[0], "plan", 3);
        s.fail("page.update", "The disk is full.");
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        QCOMPARE(view.sources()->error(), Sources::saveBlockedSentence);
        QCOMPARE(named<QLabel>(&view, "Error")->text(), Sources::saveBlockedSentence);
        // The status is never asked for, which is why the selection is empty although "plan" has
        // stored sources.
        QVERIFY(s.requests("sources.status").isEmpty());
        QVERIFY(view.sources()->selected().isEmpty());
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForReplies("sources.candidates", 1));
        QVERIFY(settled(view));
        QVERIFY(!view.sources()->candidates().isEmpty());
        box(view, "Zeta")->click();
        // A changed selection would normally enable the button; after a blocked load it must stay
        // disabled.
        QVERIFY(!named<QPushButton>(&view, "Save sources")->isEnabled());
    }

    void queriesWaitAndOnlyTheNewestBrowseIsApplied()
    {
        SeededStandIn s({workspace()});
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForRequests("sources.candidates", 1));
        // Lets everything under way finish while the clock stands still, which shows that the
        // second request waits for the clock.
        QVERIFY(settle(s.m()));
        QCOMPARE(s.requests("sources.candidates").size(), 1);
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForRequests("sources.candidates", 2));
        QVERIFY(s.waitForReplies("sources.candidates", 2));

        // Three keys 0.1 s apart: one request, 0.2 s after the last.
        QLineEdit *field = named<QLineEdit>(&view, "Find a source by title");
        // Each key starts the wait again. With keys at 0, 100 and 200 ms the clock stands at 300
        // ms after the loop; 99 ms more is 199 ms after the last key, and the final 1 ms makes the
        // full 200.
        for (const char *key : {"z", "e", "t"}) {
            QTest::keyClicks(field, key);
            s.clock.advance(100ms);
        }
        s.clock.advance(99ms);
        QVERIFY(settle(s.m()));
        QCOMPARE(s.requests("sources.candidates").size(), 2);
        s.clock.advance(1ms);
        QVERIFY(s.waitForRequests("sources.candidates", 3));
        // The search carries the complete text "zet", and a null parent stands for the workspace's
        // top level. The offset starts at 0 because a new query begins a new list.
        QCOMPARE(s.requests("sources.candidates").last().params,
                 (QJsonObject{{"holletId", s.hollets[0]},
                              {"id", "plan"},
                              {"query", "zet"},
                              {"parentId", QJsonValue()},
                              {"offset", 0}}));
        QVERIFY(s.waitForReplies("sources.candidates", 3));

        // An older reply arriving after a newer request started changes nothing.
        s.hold("sources.candidates");
        view.sources()->setQuery("Item 1");
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForRequests("sources.candidates", 4));
        view.sources()->setQuery("Zeta");
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForRequests("sources.candidates", 5));
        s.release();
        // Waits for both replies, the outdated one included; otherwise the check below could run
        // before the old reply had a chance to do harm.
        QVERIFY(s.waitForReplies("sources.candidates", 5));
        QVERIFY(settled(view));
        QCOMPARE(titles(view.sources()->candidates()), QStringList{"Zeta"});
    }

    void loadMoreAppendsAndNavigationEmptiesTheQuery()
    {
        // Pages of two make the five top-level entries span several replies: Plan and Folder, then
        // Zeta and Pile, with Many left over.
        SeededStandIn s({workspace()}, {{"candidatesPageSize", 2}});
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForReplies("sources.candidates", 1));
        QVERIFY(settled(view));
        QCOMPARE(titles(view.sources()->candidates()), (QStringList{"Plan", "Folder"}));
        QCOMPARE(view.sources()->nextOffset(), 2);
        QPushButton *more = named<QPushButton>(&view, "Load more", true);
        QVERIFY(!more->isHidden());
        more->click();
        QVERIFY(s.waitForReplies("sources.candidates", 2));
        QVERIFY(settled(view));
        // The offset sent is the nextOffset of the page before, and the new entries are appended
        // to the list instead of replacing it.
        QCOMPARE(s.requests("sources.candidates").last().params["offset"], QJsonValue(2));
        QCOMPARE(titles(view.sources()->candidates()),
                 (QStringList{"Plan", "Folder", "Zeta", "Pile"}));

        // Leaves a query waiting for its delay, so that the click on the folder has something to
        // clear.
        view.sources()->setQuery("Do");
        named<QToolButton>(&view, "Browse Folder")->click();
        QCOMPARE(view.sources()->query(), QString());
        // Opening a folder asks at once, without the delay, and already with the emptied query.
        QVERIFY(s.waitForRequests("sources.candidates", 3));
        QCOMPARE(s.requests("sources.candidates").last().params["parentId"], QJsonValue("folder"));
        QCOMPARE(s.requests("sources.candidates").last().params["query"], QJsonValue(""));
        // Changing the query also leaves a delayed request behind. It is let through here, and the
        // folder's list must still be the one shown.
        s.clock.advance(Sources::queryDelay);
        QVERIFY(s.waitForReplies("sources.candidates", 4));
        QVERIFY(settled(view));
        QCOMPARE(titles(view.sources()->candidates()), (QStringList{"Beta source", "Docs"}));
        // The folder holds exactly two entries. A full page alone must not offer another one.
        QVERIFY(!view.sources()->nextOffset());
        QVERIFY(more->isHidden());

        view.sources()->setQuery("x");
        named<QPushButton>(&view, "Workspace")->click();
        QCOMPARE(view.sources()->query(), QString());
        QVERIFY(view.sources()->path().isEmpty());
        QVERIFY(s.waitForRequests("sources.candidates", 5));
        // Picks the fifth request by its index, so that one sent later could not take its place.
        // The null parent shows that browsing is back at the top level.
        QCOMPARE(s.requests("sources.candidates")[4].params["parentId"], QJsonValue());
    }

    void theLimitDisablesOnlyEmptyBoxes()
    {
        SeededStandIn s({workspace()});
        SourcesView view(&s.m(), "many");
        QVERIFY(settled(view));
        // A stored set above the limit is loaded whole and not cut down to 100.
        QCOMPARE(view.sources()->selected().size(), 120);
        QCOMPARE(named<QLabel>(&view, "Source count")->text(), QString("120 of 100 sources"));
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForReplies("sources.candidates", 1));
        QVERIFY(settled(view));
        named<QToolButton>(&view, "Browse Pile")->click();
        QVERIFY(s.waitForReplies("sources.candidates", 2));
        QVERIFY(settled(view));
        QCheckBox *chosen = box(view, "Item 0");
        // A ticked box stays enabled above the limit, as unticking is a way to get back under it.
        QVERIFY(chosen->isChecked() && chosen->isEnabled());
        view.sources()->showWorkspace();
        QVERIFY(s.waitForReplies("sources.candidates", 3));
        QVERIFY(settled(view));
        QVERIFY(!box(view, "Zeta")->isEnabled());
        // Taken once before the loop, because each removal changes the ordered selection and would
        // shift the indexes.
        const QStringList ids = view.sources()->orderedSelection();
        for (int i = 0; i < 20; ++i)
            view.sources()->remove(ids[i]);
        // 120 less 20 is exactly 100, which still counts as full, so Zeta stays disabled. Only the
        // next removal, down to 99, makes room for one more.
        QCOMPARE(view.sources()->selected().size(), 100);
        QVERIFY(!box(view, "Zeta")->isEnabled());
        view.sources()->remove(ids[20]);
        QVERIFY(box(view, "Zeta")->isEnabled());
        // The 99 left differ from the 120 loaded and are within the limit, so they can be saved.
        QVERIFY(named<QPushButton>(&view, "Save sources")->isEnabled());
    }

    void anErrorStaysAfterALaterGoodBrowse()
    {
        SeededStandIn s({workspace()});
        SourcesView view(&s.m(), "plan");
        QVERIFY(settled(view));
        s.fail("sources.candidates", "The core is busy.");
        view.sources()->setBrowsing(true);
        QVERIFY(s.waitForReplies("sources.candidates", 1));
        QVERIFY(settled(view));
        QCOMPARE(view.sources()->error(), QString("The core is busy."));
        s.stopFailing();
        // Going to the top level sends a new request, which succeeds now that the failure is
        // lifted.
        view.sources()->showWorkspace();
        QVERIFY(s.waitForReplies("sources.candidates", 2));
        QVERIFY(settled(view));
        QVERIFY(!view.sources()->candidates().isEmpty());
        // The good reply fills the list but does not clear the earlier message, so a person can
        // still read what went wrong.
        QCOMPARE(named<QLabel>(&view, "Error")->text(), QString("The core is busy."));
        QVERIFY(!named<QLabel>(&view, "Error")->isHidden());
    }

    void aStatusWithoutRevisionTakesTheSnapshots()
    {
        // A status reply with no revision in it, so the sheet has to find one elsewhere.
        const QJsonObject status{{"document_id", "P1"},
                                 {"title", "P"},
                                 {"status", "checked"},
                                 {"sources", QJsonArray()}};
        const QJsonArray hollets{Fixture::hollet("H1", {Fixture::node("P1", 7)})};
        PeerModel s(hollets, {});
        // The peer gives this same canned reply whichever page is asked about, so both sheets
        // below get it and differ only in what the snapshot knows of their page.
        s.bundle.writeData("peer.json", Fixture::json(QJsonObject{
                                            {"snapshot", Fixture::snapshot(hollets)},
                                            {"replies", QJsonObject{{"sources.status", status}}}}));
        SourcesView known(&s.m(), "P1");
        QVERIFY(settled(known));
        // The 7 comes from the node P1 in the snapshot.
        QCOMPARE(known.sources()->revision(), 7);
        SourcesView unknown(&s.m(), "P9");
        // P9 is not in the snapshot, so no revision can be found. That alone is not an error: the
        // sheet shows an empty selection.
        QVERIFY(settled(unknown));
        QVERIFY(!unknown.sources()->revision());
        QVERIFY(!unknown.sources()->error());
        QCOMPARE(unknown.sources()->selected().size(), 0);
        QCOMPARE(named<QLabel>(&unknown, "Selected sources")->text(),
                 QString("Selected sources (0)"));
    }
};

QTEST_MAIN(SourcesViewTest)
#include "tst_sourcesview.moc"
