/*
 * Checks what the window's detail pane puts in its middle for a given state of the model, and what
 * it stacks around that content: banners above, the tab strip below and the comment panel of the
 * shown page. A test starts a WindowFixture, gives it a snapshot, moves the model with
 * HolletModelTestAccess or showSelected, and then reads the pane's widgets back. The order
 * matters, since a selection only means something once the snapshot holding its workspace is set.
 * The retry test differs: there the snapshot comes from the scripted core, so that its requests
 * can be counted.
 */
#include "connections/audit.h"
#include "connections/auditworkspace.h"
#include "editor/documenttabbar.h"
#include "holletmodeltestaccess.h"
#include "panels/commentpanel.h"
#include "platform/notbuiltview.h"
#include "platform/workspaceloading.h"
#include "processing/processingworkspace.h"
#include "review/inbox.h"
#include "review/inboxworkspace.h"
#include "windowtestsupport.h"

#include <QPushButton>
#include <QTest>

using namespace Fixture;

namespace {

// H1 has a node for each case the pane treats apart, among them T1, which is deleted, and the pair
// S1 and N1, which name each other through notes_id and source_id. H2 exists so that a test can
// switch to another workspace. The extra keys go to H1 alone.
QJsonArray workspaces(const QJsonObject &extra = {})
{
    return {hollet("H1",
                   {node("P1"), node("F1", 1, "folder"), node("A1", 1, "attachment"),
                    node("T1", 1, "page", {{"deleted", 1}}),
                    node("S1", 1, "source", {{"notes_id", "N1"}}),
                    node("N1", 1, "note", {{"source_id", "S1"}})},
                   extra),
            hollet("H2", {node("Q1")})};
}

// Turns the content widget into a short text that a table row can name. Content that matches
// nothing gives "?", which no test expects, so an unforeseen widget fails the comparison instead
// of passing unnoticed.
QString describe(QWidget *content)
{
    if (auto *view = qobject_cast<NotBuiltView *>(content))
        return view->title();
    if (qobject_cast<ProcessingWorkspace *>(content))
        return QStringLiteral("Document processing");
    if (qobject_cast<InboxWorkspace *>(content))
        return QStringLiteral("Inbox");
    if (qobject_cast<AuditWorkspace *>(content))
        return QStringLiteral("Audit log");
    if (auto *loading = qobject_cast<WorkspaceLoading *>(content))
        return loading->label();
    if (qobject_cast<DocumentArea *>(content))
        return QStringLiteral("document");
    // The remaining contents are known by their wording. A label must equal one of the four texts
    // in full, so a change of wording in the pane has to be made here as well. The curly
    // apostrophe is why the texts are read as UTF-8.
    for (QLabel *label : content->findChildren<QLabel *>()) {
        for (const char *text :
             {"Couldn’t load workspaces", "Select an item in Trash to inspect or restore it.",
              "Build your knowledge, one page at a time.", "A place for what you know."})
            if (label->text() == QString::fromUtf8(text))
                return label->text();
    }
    return QStringLiteral("?");
}

} // namespace

// The class has no members, so nothing carries over from one test to the next and each can run
// alone. A slot ending in _data fills the table for the slot it is named after, which then runs
// once for each row.
class TestDetailPane : public QObject
{
    Q_OBJECT

private slots:
    // The rows follow the order in which the pane decides: without a snapshot it shows the loading
    // text or the load error, then a known destination wins, and only after that do the history
    // mode and the selection count. Several rows set a lower-ranking value too, to show that it is
    // ignored.
    void mainContent_data()
    {
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<QString>("loadError");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("shows");
        QTest::newRow("loading") << false << ""
                                 << "document"
                                 << "outline"
                                 << ""
                                 << "Loading workspaces…";
        QTest::newRow("loading, whatever the destination") << false << ""
                                                           << "inbox"
                                                           << "outline"
                                                           << "P1"
                                                           << "Loading workspaces…";
        QTest::newRow("load error") << false << "No core."
                                    << "audit"
                                    << "trash"
                                    << ""
                                    << "Couldn’t load workspaces";
        QTest::newRow("inbox over a selection") << true << ""
                                                << "inbox"
                                                << "outline"
                                                << "P1"
                                                << "Inbox";
        // Trash mode with nothing selected would give the Trash prompt by itself, so this row also
        // shows that the destination is looked at first.
        QTest::newRow("processing") << true << ""
                                    << "processing"
                                    << "trash"
                                    << ""
                                    << "Document processing";
        QTest::newRow("audit") << true << ""
                               << "audit"
                               << "outline"
                               << ""
                               << "Audit log";
        QTest::newRow("trash empty") << true << ""
                                     << "document"
                                     << "trash"
                                     << ""
                                     << "Select an item in Trash to inspect or restore it.";
        QTest::newRow("welcome") << true << ""
                                 << "document"
                                 << "outline"
                                 << ""
                                 << "Build your knowledge, one page at a time.";
        // Destinations are matched with their case: "Inbox" is not "inbox", so the pane goes on to
        // the selection and shows P1.
        QTest::newRow("unknown destination falls through") << true << ""
                                                           << "Inbox"
                                                           << "outline"
                                                           << "P1"
                                                           << "document";
        // T1 is the deleted page. Selecting it in trash mode replaces the prompt of the "trash
        // empty" row with the document area.
        QTest::newRow("document") << true << ""
                                  << "document"
                                  << "trash"
                                  << "T1"
                                  << "document";
    }
    void mainContent()
    {
        QFETCH(bool, snapshot);
        QFETCH(QString, loadError);
        QFETCH(QString, destination);
        QFETCH(QString, mode);
        QFETCH(QString, selection);
        QFETCH(QString, shows);
        WindowFixture f;
        f.start();
        if (!loadError.isEmpty())
            HolletModelTestAccess::setInitialLoadError(f.m(), loadError);
        // The loading and load error rows skip this, which leaves the model without a snapshot.
        if (snapshot)
            f.setSnapshot(workspaces());
        HolletModelTestAccess::setHistoryMode(f.m(), mode);
        HolletModelTestAccess::setDestination(f.m(), destination);
        // A table column can't hold "no selection" as a plain string, so an empty one stands for
        // it and is turned into nullopt here, not passed on as an id.
        f.showSelected("H1", selection.isEmpty() ? std::nullopt : std::optional(selection));
        QCOMPARE(describe(f.pane()->content()), shows);
        // The content is recognised by its heading only, so the reason given by the core is
        // compared separately.
        if (!loadError.isEmpty())
            QCOMPARE(labelText(f.pane(), "Load error"), loadError);
    }

    // The welcome has two forms, one for no workspace at all and one for a workspace with nothing
    // selected. Each half checks that the other form's buttons are absent, so the second also
    // shows that the first form is gone once a workspace arrives.
    void welcomeWithoutWorkspace()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot({});
        QCOMPARE(describe(f.pane()->content()), QStringLiteral("A place for what you know."));
        QVERIFY(f.button("Create Workspace…") && f.button("Open Workspace…"));
        QVERIFY(!f.button("Create a page") && !f.button("Attach a folder…"));
        f.setSnapshot(workspaces());
        f.showSelected("H1", std::nullopt);
        QVERIFY(f.button("Create a page") && f.button("Attach a folder…"));
        QVERIFY(!f.button("Create Workspace…") && !f.button("Open Workspace…"));
    }

    void bannersInOrder()
    {
        WindowFixture f;
        f.start();
        QJsonArray conflicts{QJsonObject{{"id", "c1"}, {"node_id", "P1"}, {"path", "/x.md"}}};
        // Three errors are reported but the banner has room for the first alone, which the exact
        // comparison further down relies on.
        f.setSnapshot(workspaces({{"conflicts", conflicts}}),
                      {{"errors", QJsonArray{"First <i>problem</i>", "Second", "Third"}}});
        f.showSelected("H1", std::nullopt);
        f.m().setError("Something failed.");
        QLabel *error = shown<QLabel>(f.pane(), "Error");
        QLabel *snapshotError = shown<QLabel>(f.pane(), "Workspace error");
        QLabel *disk = shown<QLabel>(f.pane(), "Disk edits");
        QVERIFY(error && snapshotError && disk);
        QCOMPARE(error->text(), QStringLiteral("Something failed."));
        QCOMPARE(snapshotError->text(), QStringLiteral("First <i>problem</i>"));
        // Error texts can hold anything, so the label must not treat them as rich text: the tags
        // in "<i>problem</i>" have to appear as written.
        QCOMPARE(snapshotError->textFormat(), Qt::PlainText);
        QCOMPARE(disk->text(), QStringLiteral("1 disk edit needs recovery"));
        // The banners may sit in different parents, so their positions are compared in the pane's
        // own coordinates. There y grows downwards, and a smaller value means higher up.
        const auto top = [&](QWidget *w) { return w->mapTo(f.pane(), QPoint()).y(); };
        QVERIFY(top(error) < top(snapshotError));
        QVERIFY(top(snapshotError) < top(disk));
        QVERIFY(top(disk) < top(f.pane()->content()));

        f.button("Review")->click();
        QVERIFY(f.view->recovery());
        // Closing the banner clears the error in the model, not just the label; otherwise the next
        // update would bring it back.
        f.button("Close")->click();
        QCOMPARE(f.m().error(), std::nullopt);
        QVERIFY(!shown<QLabel>(f.pane(), "Error"));

        // The number takes its plural form.
        conflicts.append(QJsonObject{{"id", "c2"}, {"node_id", "P1"}, {"path", "/y.md"}});
        // Both conflicts name P1, and the banner still says 2: it counts conflicts, not the pages
        // they belong to.
        f.setSnapshot(workspaces({{"conflicts", conflicts}}),
                      {{"errors", QJsonArray{"First <i>problem</i>"}}});
        QCOMPARE(labelText(f.pane(), "Disk edits"), QStringLiteral("2 disk edits need recovery"));
        // 11 ends in 1 but takes the plural, so a rule that looked only at the last digit would
        // fail here.
        QCOMPARE(DetailPane::diskEditsText(11), QStringLiteral("11 disk edits need recovery"));

        // No current workspace: no disk-edit banner, whatever the workspaces report.
        f.showSelected("gone", std::nullopt);
        QVERIFY(!shown<QLabel>(f.pane(), "Disk edits"));
        // The snapshot's errors belong to no single workspace, so their banner stays although
        // "gone" matches none.
        QVERIFY(shown<QLabel>(f.pane(), "Workspace error"));
    }

    void retrySendsOneSnapshot()
    {
        WindowFixture f;
        // Set before the start, so that the first load already meets the refusal.
        f.s.set("snapshotError", "The core is not ready.");
        f.start();
        QVERIFY(f.s.refresh());
        QCOMPARE(labelText(f.pane(), "Load error"), QStringLiteral("The core is not ready."));
        // From here on the log holds only what the click on Retry causes, which is what the count
        // below depends on.
        f.s.clearLog();
        f.s.set("snapshotError", QJsonValue());
        f.s.serve(workspaces());
        f.button("Retry")->click();
        QTRY_VERIFY(f.m().snapshot().has_value());
        // The snapshot's arrival doesn't rule out a second request still on its way. Settling
        // first lets such a request reach the log before it is counted.
        QVERIFY(settle(f.m()));
        QCOMPARE(f.s.requests("snapshot").size(), 1);
        QVERIFY(!f.button("Retry"));
    }

    // A destination's view belongs to one workspace and one showing of the destination. A refresh
    // keeps the same widget with its state, while a change of workspace or destination destroys
    // it, so filters never leak from one to the other.
    void destinationViewsAreKeyedByWorkspace()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "P1");
        HolletModelTestAccess::setDestination(f.m(), "inbox");
        // A QPointer becomes null when its object is deleted. That lets the test tell a destroyed
        // view from one that is merely hidden, which a plain pointer could not do.
        const QPointer<QWidget> first = f.pane()->destinationView();
        QVERIFY(qobject_cast<InboxWorkspace *>(first.data()));
        // Moves the filter off its initial "all", so that the later check for fresh filters would
        // notice a view that was carried over.
        qobject_cast<InboxWorkspace *>(first.data())->inbox()->setKind("sources");
        f.setSnapshot(workspaces()); // a refresh
        QCOMPARE(f.pane()->destinationView(), first.data());
        f.showSelected("H2", std::nullopt);
        QVERIFY(!first);
        // Each inbox starts with its initial filters, after a switch and after coming back.
        auto fresh = [&] {
            // Looks the view up on every call, because the one seen before has been deleted by
            // then. Any content other than an inbox makes this null and the answer false.
            auto *inbox = qobject_cast<InboxWorkspace *>(f.pane()->destinationView());
            return inbox && inbox->inbox()->kind() == "all" && inbox->inbox()->state() == "pending" &&
                   inbox->inbox()->pages() == 1;
        };
        QVERIFY(fresh());
        const QPointer<QWidget> second = f.pane()->destinationView();
        qobject_cast<InboxWorkspace *>(second.data())->inbox()->setState("rejected");
        HolletModelTestAccess::setDestination(f.m(), "audit");
        QVERIFY(!second);
        const QPointer<AuditWorkspace> audit =
            qobject_cast<AuditWorkspace *>(f.pane()->destinationView());
        QVERIFY(audit);
        audit->setFilter("kept");
        f.setSnapshot(workspaces()); // a refresh keeps the log and its state
        QCOMPARE(f.pane()->destinationView(), audit.data());
        QCOMPARE(audit->filter(), QStringLiteral("kept"));
        HolletModelTestAccess::setDestination(f.m(), "inbox");
        QVERIFY(!audit);
        QVERIFY(fresh());
    }

    // The processing pane follows the same rule as the inbox, kept over a refresh and made anew
    // for the next showing. It also has a button that must open the connections sheet of the view
    // around it.
    void processingPaneIsKeyedAndOpensConnections()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.showSelected("H1", "P1");
        HolletModelTestAccess::setDestination(f.m(), "processing");
        const QPointer<QWidget> first = f.pane()->destinationView();
        QVERIFY(qobject_cast<ProcessingWorkspace *>(first.data()));
        f.setSnapshot(workspaces()); // a refresh
        QCOMPARE(f.pane()->destinationView(), first.data());
        // Checked before the click, so that the later check proves the button opened the sheet.
        QVERIFY(!f.view->connections());
        for (QPushButton *b : first->findChildren<QPushButton *>())
            if (b->accessibleName() == QStringLiteral("Agent connections"))
                b->click();
        QVERIFY(f.view->connections());
        // Another showing of the destination starts over.
        HolletModelTestAccess::setDestination(f.m(), "document");
        QVERIFY(!first);
        HolletModelTestAccess::setDestination(f.m(), "processing");
        QVERIFY(qobject_cast<ProcessingWorkspace *>(f.pane()->destinationView()));
    }

    // The expected key is the workspace's id followed directly by the id of the page whose
    // comments show: P1 in H1 gives "H1P1".
    void commentsPanel_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("sourceMode");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("key"); // empty: no panel
        QTest::newRow("page") << "P1"
                              << "extracted"
                              << "document"
                              << "H1P1";
        QTest::newRow("source") << "S1"
                                << "extracted"
                                << "document"
                                << "H1S1";
        // S1 stays selected, but in notes mode the text shown is that of N1, its notes_id, so the
        // comments must be N1's as well.
        QTest::newRow("source as notes: the notes page") << "S1"
                                                         << "notes"
                                                         << "document"
                                                         << "H1N1";
        QTest::newRow("folder") << "F1"
                                << "extracted"
                                << "document"
                                << "";
        QTest::newRow("attachment") << "A1"
                                    << "extracted"
                                    << "document"
                                    << "";
        QTest::newRow("trashed page") << "T1"
                                      << "extracted"
                                      << "document"
                                      << "";
        QTest::newRow("inbox") << "P1"
                               << "extracted"
                               << "inbox"
                               << "";
    }
    void commentsPanel()
    {
        QFETCH(QString, selection);
        QFETCH(QString, sourceMode);
        QFETCH(QString, destination);
        QFETCH(QString, key);
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        f.m().setCommentsOpen(true);
        HolletModelTestAccess::setSourceMode(f.m(), sourceMode);
        HolletModelTestAccess::setDestination(f.m(), destination);
        f.showSelected("H1", selection);
        CommentPanel *panel = f.pane()->commentPanel();
        // The model has comments open in every row, so an empty key means that the selection or
        // the destination rules the panel out.
        QCOMPARE(panel ? panel->property("key").toString() : QString(), key);
        if (panel) {
            QVERIFY(panel->isVisibleTo(f.pane()));
            f.m().setCommentsOpen(false);
            QVERIFY(!panel->isVisibleTo(f.pane()));
            QCOMPARE(f.pane()->commentPanel(), panel); // kept while the page stays
        }
    }

    // The strip stays under the content even while a destination covers the document, and it goes
    // away when there are no tabs.
    void tabStripStaysLast()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspaces());
        // P1 is a live page, T1 is deleted and X9 is in no workspace, so one tab of the three is
        // left to show.
        HolletModelTestAccess::setTabSets(f.m(),
                                          {{"H1", DocumentTabs{{"P1", "T1", "X9"}, std::nullopt}}});
        f.showSelected("H1", "P1");
        HolletModelTestAccess::setDestination(f.m(), "inbox");
        auto *strip = f.pane()->findChild<DocumentTabBar *>();
        QVERIFY(strip && strip->isVisibleTo(f.pane()));
        QCOMPARE(strip->tabs().size(), 1); // the trashed page and an unknown id are left out
        QCOMPARE(strip->tabs().first()->accessibleName(), QStringLiteral("Title P1"));
        QVERIFY(strip->mapTo(f.pane(), QPoint()).y() >
                f.pane()->content()->mapTo(f.pane(), QPoint()).y());
        HolletModelTestAccess::setTabSets(f.m(), {});
        QVERIFY(!strip->isVisibleTo(f.pane()));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it; without that the test would not link.
QTEST_MAIN(TestDetailPane)
#include "tst_detailpane.moc"
