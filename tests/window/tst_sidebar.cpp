/*
 * Checks the sidebar of a shown window whose model talks to a scripted core. Each test makes its
 * own WindowFixture and calls start() before touching the view, because start() is what creates
 * it. Snapshots then go mostly straight into the model, and showSelected() names the current
 * workspace and node without asking the core. From there the tests change the model or click a
 * control, and read the result from the widgets or from the model. Plain comparisons cover what
 * follows at once; the QTRY forms cover what may need the event loop.
 */
#include "holletmodeltestaccess.h"
#include "window/detailpane.h"
#include "window/nativeoutline.h"
#include "windowtestsupport.h"

#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

using namespace Fixture;

namespace {

// One workspace in which P1 is the only top-level page, P2 lies under it and T1 is deleted. The
// tests count rows on that basis: one in the tree, one in the trash. P2 must stay second in the
// list, since a test below renames it by position.
QJsonArray workspace(const QJsonObject &extra = {})
{
    return {hollet("H1",
                   {node("P1"), node("P2", 1, "page", {{"parent_id", "P1"}}),
                    node("T1", 1, "page", {{"deleted", 1}})},
                   extra)};
}

// Makes count distinct hits whose snippets differ in length, so the rows need not be equally high.
// hits("B", 1200)[53] has the id "B53", the title "B page 53" and three words of snippet, as 53 %
// 50 is 3; hits 0, 50 and 100 have an empty snippet.
QList<SearchItem> hits(const QString &prefix, int count)
{
    QList<SearchItem> items;
    for (int i = 0; i < count; ++i)
        items.append({prefix + QString::number(i),
                      prefix + QStringLiteral(" page ") + QString::number(i),
                      QStringLiteral("word ").repeated(i % 50)});
    return items;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data only fills the table for the
// slot of the same name, which then runs once per row.
class TestSidebar : public QObject
{
    Q_OBJECT

private slots:
    void frame()
    {
        WindowFixture f;
        f.start();
        QCOMPARE(f.view->windowTitle(), QStringLiteral("Ondrel Corvel"));
        QCOMPARE(f.view->minimumSize(), QSize(940, 620));
        QCOMPARE(f.view->splitter()->sizes().first(), 285);
        QCOMPARE(f.view->sidebar()->minimumWidth(), 240);
        QCOMPARE(f.view->sidebar()->maximumWidth(), 420);
        QVERIFY(!f.view->splitter()->isCollapsible(0));
        for (const char *state :
             {"feedback", "connections", "history", "original", "recovery", "properties"})
            QCOMPARE(f.view->property(state).toBool(), false);
        f.view->resize(1234, 700);
        // The resize may reach the view only through the event loop, so the width is polled.
        QTRY_COMPARE(f.view->workspaceWidth(), 1234.0);
    }

    // State 0 leaves the model as start() made it, while state 1 gives it an empty list. Only the
    // known absence of a workspace may bring the invitation; before the first snapshot the sidebar
    // shows neither invitation nor rows.
    void snapshotStates_data()
    {
        QTest::addColumn<int>("state"); // 0: none yet, 1: no workspace, 2: a workspace
        QTest::addColumn<bool>("invitation");
        QTest::addColumn<bool>("rows");
        QTest::newRow("before the first snapshot") << 0 << false << false;
        QTest::newRow("no workspace") << 1 << true << false;
        QTest::newRow("a workspace") << 2 << false << true;
    }
    void snapshotStates()
    {
        QFETCH(int, state);
        QFETCH(bool, invitation);
        QFETCH(bool, rows);
        WindowFixture f;
        f.start();
        if (state == 1)
            f.setSnapshot({});
        if (state == 2)
            f.setSnapshot(workspace());
        QWidget *sidebar = f.view->sidebar();
        bool invited = false;
        for (QLabel *label : sidebar->findChildren<QLabel *>()) {
            // The invitation is found by its text, and isVisibleTo() asks whether it would show
            // within the sidebar, so a label that exists but is hidden does not count.
            if (label->text() == "Create a home for your knowledge." && label->isVisibleTo(sidebar))
                invited = true;
        }
        QCOMPARE(invited, invitation);
        // These controls come and go together: shown() returns null for one that is hidden or
        // absent, and that must match the expected value. The message names the control that
        // differs.
        for (const QString &name : {"Inbox", "Document processing", "Audit log", "Trash", "Page",
                                    "Attach a source folder", "Agent connections"})
            QVERIFY2(bool(shown(sidebar, name)) == rows, qPrintable(name));
        QCOMPARE(f.view->sidebar()->outline()->isVisibleTo(sidebar), rows);
    }

    // The list takes the tree's place only with both a search text and at least one hit. The steps
    // go through no search, a text without hits, a text with a hit, and a hit left over after the
    // text is emptied.
    void resultsOrTree()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspace());
        f.showSelected("H1", std::nullopt);
        Sidebar *sidebar = f.view->sidebar();
        QVERIFY(sidebar->outline()->isVisibleTo(sidebar));
        QTRY_COMPARE(sidebar->outline()->view()->model()->rowCount(), 1); // P1, with P2 under it

        // A search that found nothing shows the tree.
        f.m().setSearch("nothing");
        f.m().setResults({});
        QVERIFY(sidebar->outline()->isVisibleTo(sidebar));
        QVERIFY(!sidebar->results()->isVisibleTo(sidebar));

        // The click below opens P2, so the core needs a page to answer with before then.
        f.s.set("pages", QJsonObject{{"P2", page("P2", 1, "two")}});
        f.m().setResults({SearchItem{"P2", "Second <b>page</b>", "a snippet"}});
        QVERIFY(sidebar->results()->isVisibleTo(sidebar));
        QVERIFY(!sidebar->outline()->isVisibleTo(sidebar));
        QListView *list = sidebar->results();
        QCOMPARE(list->model()->rowCount(), 1);
        const QModelIndex row = list->model()->index(0, 0);
        QCOMPARE(row.data(Qt::AccessibleTextRole).toString(), "Second <b>page</b>");
        // The row draws its title and snippet as given, never as markup.
        QCOMPARE(row.data(Qt::DisplayRole).toString(), "Second <b>page</b>");
        // No widget sits on the row, so its text is painted by the view and the tags in the title
        // stay plain characters.
        QCOMPARE(list->indexWidget(row), nullptr);
        // More than two line spacings leave room for the title and the snippet. The height is
        // polled because the layout can come later than the results.
        QTRY_VERIFY(list->visualRect(row).height() > 2 * list->fontMetrics().lineSpacing());
        // visualRect() is in viewport coordinates, so the click goes to the viewport and not to
        // the list.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        QTRY_COMPARE(f.m().selection(), std::optional<QString>("P2"));
        // Opening a hit leaves the search as it was, so the user can go on to the next one. The
        // page takes the preview place among the tabs.
        QCOMPARE(f.m().search(), QStringLiteral("nothing"));
        QCOMPARE(f.m().results().size(), 1);
        QCOMPARE(f.m().tabs().preview, std::optional<QString>("P2")); // not kept

        // An empty search text shows the tree whatever results hold.
        f.m().setSearch(QString());
        QVERIFY(sidebar->outline()->isVisibleTo(sidebar));
    }

    // Thousands of hits are laid out a batch at a time; a newer search arriving meanwhile replaces
    // them, and every row ends up laid out once, in the order of the results.
    void manyResultsInBatches()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspace());
        f.showSelected("H1", std::nullopt);
        Sidebar *sidebar = f.view->sidebar();
        QListView *list = sidebar->results();
        f.m().setSearch("word");
        f.m().setResults(hits("A", 3000));
        QVERIFY(list->isVisibleTo(sidebar));
        // Lets the layout of the 3000 older hits begin, so that the 1200 newer ones arrive in the
        // middle of it.
        QCoreApplication::processEvents();
        const QList<SearchItem> newer = hits("B", 1200);
        f.m().setResults(newer);
        QAbstractItemModel *rows = list->model();
        // The rows change over at once, even though their layout still has to follow.
        QCOMPARE(rows->rowCount(), newer.size());
        const QModelIndex last = rows->index(newer.size() - 1, 0);
        QTRY_VERIFY(list->visualRect(last).isValid());
        // Starting at -1 lets the first row begin at 0. QRect::bottom() is the last line inside
        // the rectangle, so after a row covering 0 to 39 the next may start at 40, while 39 would
        // overlap and fail.
        int bottom = -1;
        for (int i = 0; i < newer.size(); ++i) {
            const QModelIndex row = rows->index(i, 0);
            QCOMPARE(row.data(Qt::UserRole).toString(), newer[i].id);
            QCOMPARE(row.data(Qt::DisplayRole).toString(), newer[i].title);
            QCOMPARE(row.data(Qt::UserRole + 1).toString(), newer[i].snippet);
            const QRect rect = list->visualRect(row);
            QVERIFY2(rect.height() > 0 && rect.top() > bottom, qPrintable(newer[i].id));
            bottom = rect.bottom();
        }
        list->scrollTo(last);
        QTRY_COMPARE(list->indexAt(list->visualRect(last).center()), last);

        // A refresh hands over the same hits: no reset, the list stays where it was scrolled.
        const int scrolled = list->verticalScrollBar()->value();
        // The list must really be scrolled here, or a jump back to the top would go unnoticed in
        // the last comparison.
        QVERIFY(scrolled > 0);
        // The spy counts only from its creation, so it has to exist before the refresh.
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        f.setSnapshot(workspace());
        f.m().setResults(QList<SearchItem>(newer));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
    }

    // The button is there only while a focus root is set. Clicking it removes the root, and the
    // search, selection and destination set up beforehand must come through unchanged.
    void allPagesClearsOnlyTheFocus()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspace());
        f.showSelected("H1", "P2");
        f.m().setSearch("q");
        QVERIFY(!f.button("All pages"));
        f.m().setFocusRoot("P1");
        QTRY_COMPARE(f.view->sidebar()->outline()->view()->model()->rowCount(), 1); // P2 alone
        QVERIFY(f.button("All pages"));
        f.button("All pages")->click();
        QCOMPARE(f.m().focusRoot(), std::nullopt);
        QCOMPARE(f.m().search(), QStringLiteral("q"));
        QCOMPARE(f.m().selection(), std::optional<QString>("P2"));
        QCOMPARE(f.m().destination(), QStringLiteral("document"));
        QVERIFY(!f.button("All pages"));
    }

    // In the last row the count is 3 but the current workspace is not in the snapshot, so a badge
    // there would come from a workspace that is not open.
    void inboxBadge_data()
    {
        QTest::addColumn<QJsonValue>("pending"); // undefined: absent
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("badge"); // empty: none
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << true << QString();
        QTest::newRow("zero") << QJsonValue(0) << true << QString();
        QTest::newRow("one") << QJsonValue(1) << true << QStringLiteral("1");
        QTest::newRow("three") << QJsonValue(3) << true << QStringLiteral("3");
        QTest::newRow("no current workspace") << QJsonValue(3) << false << QString();
    }
    void inboxBadge()
    {
        QFETCH(QJsonValue, pending);
        QFETCH(bool, open);
        QFETCH(QString, badge);
        WindowFixture f;
        f.start();
        QJsonObject extra;
        // Leaving the key out is a case of its own, apart from a count of zero.
        if (!pending.isUndefined())
            extra.insert("pendingReviews", pending);
        f.setSnapshot(workspace(extra));
        f.showSelected(open ? QStringLiteral("H1") : QStringLiteral("gone"), std::nullopt);
        QList<DestinationRow *> rows = f.view->sidebar()->findChildren<DestinationRow *>();
        // Without this count the loop would pass even if it found no rows.
        QCOMPARE(rows.size(), 4);
        for (DestinationRow *row : rows) {
            if (row->text() != "Inbox") {
                // Other rows have no badge object, whereas the Inbox row has one even when there
                // is nothing to count and merely hides it.
                QVERIFY(!row->badge());
                continue;
            }
            QCOMPARE(row->badge()->isVisibleTo(row), !badge.isEmpty());
            if (!badge.isEmpty()) {
                QCOMPARE(row->badge()->text(), badge);
                // The words after the number are fixed, so a count of one reads "1 pending items".
                QCOMPARE(row->badge()->accessibleName(), badge + " pending items");
            }
        }
    }

    void destinationRowsFollowTheModel()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspace());
        f.showSelected("H1", std::nullopt);
        // Gathers the text of every selected row. Comparing the whole list also shows that no
        // second row is selected.
        const auto selected = [&] {
            QStringList out;
            for (DestinationRow *row : f.view->sidebar()->findChildren<DestinationRow *>()) {
                if (row->isSelected())
                    out.append(row->text());
            }
            return out;
        };
        QCOMPARE(selected(), QStringList());
        HolletModelTestAccess::setDestination(f.m(), "processing");
        QCOMPARE(selected(), QStringList{"Document processing"});
        // Trash follows the history mode, so it shows selected with the document destination.
        HolletModelTestAccess::setDestination(f.m(), "document");
        HolletModelTestAccess::setHistoryMode(f.m(), "trash");
        QCOMPARE(selected(), QStringList{"Trash"});
        QVERIFY(f.button("Back to pages"));
        QTRY_COMPARE(f.view->sidebar()->outline()->view()->model()->rowCount(), 1); // T1, flat

        // A click anywhere in the row's rectangle runs its action.
        HolletModelTestAccess::setHistoryMode(f.m(), "outline");
        DestinationRow *inbox = static_cast<DestinationRow *>(f.button("Inbox"));
        // The point lies three pixels from the right and top edges, away from the middle of the
        // row.
        QTest::mouseClick(inbox, Qt::LeftButton, {}, QPoint(inbox->width() - 3, 3));
        QTRY_COMPARE(f.m().destination(), QStringLiteral("inbox"));
        QTRY_COMPARE(selected(), QStringList{"Inbox"});
        f.button("Trash")->click();
        QTRY_COMPARE(f.m().historyMode(), QStringLiteral("trash"));
        QTRY_COMPARE(selected(), QStringList{"Trash"});
        f.button("Back to pages")->click();
        QTRY_COMPARE(f.m().historyMode(), QStringLiteral("outline"));
        // Nothing is selected back in the pages: the detail pane welcomes.
        QTRY_VERIFY(qobject_cast<Welcome *>(f.pane()->content()) &&
                    f.pane()->content()->isVisible());
        f.button("Agent connections")->click();
        QVERIFY(f.view->connections());
    }

    void pageCreatesUnderTheFocusRoot_data()
    {
        QTest::addColumn<QString>("focus"); // empty: none
        QTest::newRow("no focus") << QString();
        QTest::newRow("focused branch") << QStringLiteral("P1");
    }
    void pageCreatesUnderTheFocusRoot()
    {
        QFETCH(QString, focus);
        WindowFixture f;
        // The reply names P9 as the created page, and the next line gives the core that page to
        // return when it is read.
        f.s.set("replies", QJsonObject{{"page.create", QJsonObject{{"id", "P9"}}}});
        f.s.set("pages", QJsonObject{{"P9", page("P9", 1, "")}});
        f.start();
        // The workspace is served by the core here and not set into the model, so a refresh after
        // the creation would find it again.
        f.s.serve(workspace());
        QVERIFY(f.s.refresh());
        f.showSelected("H1", std::nullopt);
        if (!focus.isEmpty())
            f.m().setFocusRoot(focus);
        // Drops the requests made so far, so that the count below concerns the click alone.
        f.s.clearLog();
        f.button("Page")->click();
        QTRY_COMPARE(f.s.requests("page.create").size(), 1);
        const QJsonValue parent = f.s.requests("page.create").first().value("parentId");
        if (focus.isEmpty())
            QVERIFY(parent.isNull() || parent.isUndefined());
        else
            QCOMPARE(parent.toString(), focus);
    }

    void outlineKeepsExpansionAndShowsSelection()
    {
        WindowFixture f;
        f.start();
        f.setSnapshot(workspace());
        f.showSelected("H1", std::nullopt);
        NativeOutline *outline = f.view->sidebar()->outline();
        HolletOutlineView *tree = outline->view();
        QTRY_VERIFY(outline->indexOf("P1").isValid());
        tree->expand(outline->indexOf("P1"));
        // Kept to show that the rename updates this same model. A view given a new model would
        // lose its expanded branches.
        QAbstractItemModel *before = tree->model();
        f.setSnapshot(workspace()); // a refresh that changes nothing
        QCoreApplication::processEvents();
        QVERIFY(tree->isExpanded(outline->indexOf("P1")));
        QJsonArray renamed = workspace();
        QJsonObject h = renamed[0].toObject();
        QJsonArray nodes = h["nodes"].toArray();
        QJsonObject p2 = nodes[1].toObject();
        p2["title"] = "Renamed";
        // The JSON getters return copies, so the change has to be written back from the inside
        // out: page into nodes, nodes into workspace, workspace into the list.
        nodes[1] = p2;
        h["nodes"] = nodes;
        renamed[0] = h;
        f.setSnapshot(renamed);
        QTRY_COMPARE(outline->indexOf("P2").data().toString(), QStringLiteral("Renamed"));
        QCOMPARE(tree->model(), before);
        QVERIFY(tree->isExpanded(outline->indexOf("P1")));
        HolletModelTestAccess::setSelection(f.m(), "P2");
        // The tree's current row follows a selection made in the model, not only one made by
        // clicking.
        QTRY_COMPARE(tree->currentIndex(), outline->indexOf("P2"));
    }
};

QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
