// The outline with its real widgets, offscreen, over the scripted core: the tree it builds and
// what a refresh changes, expansion memory, selection both ways, title focus and editing, keys,
// the context menu and the drag record.

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"
#include "window/nativeoutlinecoordinator.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Fixture;

namespace {

// Makes the JSON of a node at revision 1; the key and drag tests count on that number when they
// check what is sent. The extra fields come by value and get the parent and position written into
// them last, so a caller cannot override either through them.
QJsonObject child(const QString &id, const QString &parent, double position,
                  const QString &kind = "page", QJsonObject extra = {})
{
    extra.insert("parent_id", parent);
    extra.insert("position", position);
    return node(id, 1, kind, extra);
}

// Leaves the parent field out altogether, where some refresh steps below put a null parent instead
// to bring a nested node to the top. As in child, the position argument wins over one given among
// the extra fields.
QJsonObject top(const QString &id, double position, const QString &kind = "page",
                QJsonObject extra = {})
{
    extra.insert("position", position);
    return node(id, 1, kind, extra);
}

// A(1) ─ A1 ─ A1a, A2      B(2)      F attachment(3) ─ F1 folder, S1 source      T deleted
QJsonArray nodes()
{
    // The order of this array matters to tests that remove by index: A1 is at 1 and A1a at 3.
    // Order on screen comes from the positions, so A1a may stand after A2 here. T is deleted and
    // gets no row in the outline, but is the one row of the trash view.
    return {top("A", 1),
            child("A1", "A", 1),
            child("A2", "A", 2),
            child("A1a", "A1", 1),
            top("B", 2),
            top("F", 3, "attachment"),
            child("F1", "F", 1, "folder", {{"attachment_id", "F"}}),
            child("S1", "F", 2, "source", {{"attachment_id", "F"}}),
            top("T", 4, "page", {{"deleted", 1}})};
}

QJsonArray workspace(const QJsonArray &list = nodes(), const QString &id = "H1")
{
    // Wraps the nodes in a list of one workspace. The default id H1 is the one that stored() reads
    // the expansion of and that the link and drag tests expect, so a test using another id must
    // look up its own settings key.
    return {hollet(id, list)};
}

QJsonArray plus(QJsonArray list, const QJsonObject &extra)
{
    // The list is taken by value, so a test can derive several steps from the same starting list
    // without one step changing another.
    list.append(extra);
    return list;
}

// Replaces fields of one node of a list.
QJsonArray changed(QJsonArray list, const QString &id, const QJsonObject &fields)
{
    // Goes on after a match, so two nodes with one id are both changed; the test with twin ids
    // replaces its node by index for that reason. An id that is not in the list leaves it as it
    // was.
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject n = list[i].toObject();
        if (n["id"].toString() != id)
            continue;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            n.insert(it.key(), it.value());
        // The object above is a copy of the array's element, so without writing it back the new
        // fields would be lost.
        list[i] = n;
    }
    return list;
}

// The list with 600 pages more, under a page Z at the end of the top level, and the list's
// snapshot large enough to be read off the window's thread.
QJsonArray large(QJsonArray list)
{
    // Nine nodes, Z and its 600 children make 610. They are appended, so indexes into the small
    // list still hold, and Z at position 9 sorts after F at 3. Each child's position equals its
    // number, which puts Z599 last.
    list.append(top("Z", 9));
    for (int i = 0; i < 600; ++i)
        list.append(child(QStringLiteral("Z%1").arg(i), "Z", i));
    return list;
}

// A large list with a page under a parent that is gone, which has an item without a row.
QJsonArray halfMadeStart()
{
    // O1 names a parent that is not in the list. It is added after the nine basic nodes and before
    // Z, so A1a is still at index 3, which the "removed" row below relies on.
    return large(plus(nodes(), child("O1", "Gone", 1)));
}

// The list with nodes inserted in its middle, where the core's buckets put a new node.
QJsonArray amid(QJsonArray list, const QList<QJsonObject> &added)
{
    // The middle is taken once, before anything is inserted, so the added nodes keep their order.
    // In a list of 610 they land at 305, 306 and on, among Z's children and far from their
    // siblings; nodes before the middle keep their indexes.
    const qsizetype at = list.size() / 2;
    for (qsizetype i = 0; i < added.size(); ++i)
        list.insert(at + i, added.at(i));
    return list;
}

// Counts a model's change signals from the moment it is made. Tests make it after expanding and
// selecting, so the signals of their own preparation are not counted.
struct Churn
{
    explicit Churn(QAbstractItemModel *m)
        : reset(m, &QAbstractItemModel::modelReset), inserted(m, &QAbstractItemModel::rowsInserted),
          removed(m, &QAbstractItemModel::rowsRemoved), moved(m, &QAbstractItemModel::rowsMoved),
          changed(m, &QAbstractItemModel::dataChanged),
          layout(m, &QAbstractItemModel::layoutChanged)
    {}
    QString text() const
    {
        // Puts the six counts into one string, so a single comparison checks both what happened
        // and what did not. The numbers are signals and not rows: a branch that leaves in one
        // removal counts as one, however many rows it holds.
        return QStringLiteral("reset %1 inserted %2 removed %3 moved %4 changed %5 layout %6")
            .arg(reset.size())
            .arg(inserted.size())
            .arg(removed.size())
            .arg(moved.size())
            .arg(changed.size())
            .arg(layout.size());
    }
    QSignalSpy reset, inserted, removed, moved, changed, layout;
};

// The order of the members is their lifetime. They are destroyed from the last up: first the
// outline, which holds pointers to the model and the settings, then the settings, which may still
// write their file, then the directory that holds the file.
struct OutlineFixture
{
    ScriptedModel s;
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<NativeOutline> outline;

    // expanded: the rows stored as expanded before the outline is made.
    explicit OutlineFixture(const QJsonArray &hollets = workspace(), bool open = true,
                            const QStringList &expanded = {})
    {
        // Canned replies that are in place before the start. New pages get the id P9, and an
        // update answers with B at revision 2; the tests of locally shown nodes and of title focus
        // use those same values.
        s.peer.insert(
            "replies",
            QJsonObject{{"page.create", QJsonObject{{"id", "P9"}}},
                        {"page.moveMany", QJsonArray()},
                        {"page.update", QJsonObject{{"id", "B"}, {"body", ""}, {"revision", 2}}},
                        {"page.trash", QJsonValue()},
                        {"page.restore", QJsonValue()},
                        {"source.location", QJsonValue()}});
        s.peer.insert("pages", QJsonObject{});
        s.start(false);
        s.serve(hollets);
        settings = std::make_unique<QSettings>(dir.filePath("outline.ini"), QSettings::IniFormat);
        // Written before the outline exists, because it takes the remembered rows from the
        // settings when it first shows the workspace. The key is "expanded." with the id of the
        // first workspace, the one opened below.
        if (!expanded.isEmpty())
            settings->setValue("expanded." + hollets.first()["id"].toString(), expanded);
        set(hollets);
        // With open false the snapshot is there but no workspace is chosen, which is the state
        // noWorkspace checks. Otherwise the first of the list is opened before the outline is
        // made, so its first tree is already that of the workspace.
        if (open)
            HolletModelTestAccess::setHolletID(m(), hollets.first()["id"].toString());
        // From here the window has to be shown, active and tall enough, because tests click at the
        // rows' rectangles and edit titles. A row is 31 pixels high, so the eight rows of the
        // fully expanded basic list need 248 of the 700 and no scrolling.
        outline = std::make_unique<NativeOutline>(s.model.get(), settings.get());
        outline->resize(320, 700);
        outline->show();
        QApplication::setActiveWindow(outline.get());
        settle();
    }
    HolletModel &m() { return *s.model; }
    HolletOutlineView *view() { return outline->view(); }
    NativeOutline::Coordinator *c() { return outline->coordinator(); }
    void set(const QJsonArray &hollets)
    {
        // Gives the model a decoded snapshot directly, without a request to the core. Tests that
        // need what a real refresh brings along, such as the index used to find changed nodes,
        // serve the list and call refresh instead.
        HolletModelTestAccess::setSnapshot(m(), Snapshot::decode(snapshot(hollets)));
    }
    static void settle()
    {
        // Several passes, so that work queued while one pass runs gets its turn in the next. This
        // does not wait for the core or for another thread; checks that depend on those use QTRY
        // macros or sentAfterAWhile().
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Every row, nested: "A(A1(A1a) A2) B".
    QString tree(const QModelIndex &parent = {}) const
    {
        // Asks the model and not the view, so rows under collapsed parents are included. A row
        // with children is followed by them in brackets, a leaf is its bare id: A with A1 and A2
        // gives "A(A1 A2)". An empty model gives an empty string.
        QStringList out;
        QAbstractItemModel *model = outline->view()->model();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            QString text = index.data(NativeOutline::Coordinator::idRole).toString();
            if (model->rowCount(index) > 0)
                text += u'(' + tree(index) + u')';
            out.append(text);
        }
        return out.join(u' ');
    }
    // Every row, nested, with what it shows.
    QStringList rows() const
    {
        // One entry a row, "id|title|tool tip|accessible description", and a ")" once its children
        // are done. The closing entry keeps depth visible: A2 inside A gives A, A2, ")", ")",
        // while A2 beside A gives A, ")", A2, ")".
        QStringList out;
        QAbstractItemModel *model = outline->view()->model();
        // A std::function, because the lambda calls itself and needs a name it can capture by
        // reference.
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex at = model->index(r, 0, parent);
                out.append(QStringList{at.data(NativeOutline::Coordinator::idRole).toString(),
                                       at.data().toString(), at.data(Qt::ToolTipRole).toString(),
                                       at.data(Qt::AccessibleDescriptionRole).toString()}
                               .join(u'|'));
                walk(at);
                out.append(QStringLiteral(")"));
            }
        };
        walk({});
        return out;
    }
    // Which of these nodes have an item, and whether each has a row.
    QString items(const QSet<QString> &ids) const
    {
        // Each id gets "+" when its item has a row, "-" when it has an item but no row, and
        // nothing when there is no item. Asking for an item can itself make it in a half made
        // tree, so the half made test waits for completion before calling this.
        QStringList out;
        for (const QString &id : ids) {
            const TreeItem *item = outline->coordinator()->item(id);
            out.append(id + (item ? item->row >= 0 ? "+" : "-" : ""));
        }
        // A QSet has no fixed order, so the entries are sorted before two outlines are compared.
        out.sort();
        return out.join(u' ');
    }
    // The node each of these nodes' items reads (its id, title, revision and liveness), which
    // must be its own node of the list drawn also after nodes before it left the list.
    QStringList itemNodes(const QSet<QString> &ids) const
    {
        // The id asked for stands beside the id of the node the item leads to, so an item that
        // reads its neighbour shows up as a mismatch. An untouched B gives "B|B|Title B|1|0". Ids
        // without an item are left out here; items() is what compares those.
        QStringList out;
        for (const QString &id : ids) {
            const TreeItem *item = outline->coordinator()->item(id);
            if (!item)
                continue;
            const HolletNode &node = outline->coordinator()->nodeOf(item);
            out.append(QStringList{id, node.id, node.title, QString::number(node.revision),
                                   QString::number(node.deleted)}
                           .join(u'|'));
        }
        out.sort();
        return out;
    }
    // The rows the view shows expanded, sorted.
    QStringList expandedRows() const
    {
        // Walks into collapsed rows too. The view remembers the state of a row whose parent is
        // closed, so an expanded A1 under a collapsed A is listed, and a difference there is found
        // before anyone opens A.
        QStringList out;
        QAbstractItemModel *model = outline->view()->model();
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex at = model->index(r, 0, parent);
                if (outline->view()->isExpanded(at))
                    out.append(at.data(NativeOutline::Coordinator::idRole).toString());
                walk(at);
            }
        };
        walk({});
        out.sort();
        return out;
    }
    QStringList selectedRows()
    {
        // Reads the view's selection, which can differ from the model's: after a change of
        // destination the model keeps its node while no row is selected. The result is sorted, so
        // expected lists must be written in that order.
        QStringList out;
        for (const QModelIndex &index : view()->selectionModel()->selectedRows())
            out.append(index.data(NativeOutline::Coordinator::idRole).toString());
        out.sort();
        return out;
    }
    // A navigation of the model, as a completed selection makes it.
    void navigate(const QString &id)
    {
        // Sets the one selected node, then raises the navigation generation by one. That step
        // makes going to the node already selected count as a new navigation, which reveals its
        // row again even if the user has collapsed a parent since.
        HolletModelTestAccess::setSelection(m(), id);
        m().setSelectedIDs({id});
        HolletModelTestAccess::setDestination(m(), "document");
        HolletModelTestAccess::setNavigationGeneration(m(), m().navigationGeneration() + 1);
        settle();
    }
    // Fixed to the key of H1, so it says nothing about a workspace with another id. Tests compare
    // the list with its order.
    QStringList stored() { return settings->value("expanded.H1").toStringList(); }
    // An id without a row has an invalid index, which reads as not expanded. A test that expects
    // true therefore also proves that the row exists.
    bool isExpanded(const QString &id) { return view()->isExpanded(outline->indexOf(id)); }
    // The log as it stands now. It suits a check that something was sent after waiting for it; to
    // show that nothing was sent, use sentAfterAWhile(), as a request may still be on its way.
    QStringList sent() { return s.methods(); }
    // What was sent, once anything already asked for has reached the core.
    QStringList sentAfterAWhile()
    {
        ::settle(m());
        // The settle call above is qualified with :: because the fixture's own settle() hides the
        // one that takes a model. The member merely runs pending events and would let a late
        // request go unnoticed.
        return s.methods();
    }
};

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and _data. Every test makes its own fixture, and so its own model, settings file and window;
// what they share is process wide, such as the clipboard and the default locale.
class TestNativeOutline : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, so texts and orders that follow the default locale do not
    // vary with the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void viewSettings()
    {
        OutlineFixture f;
        HolletOutlineView *view = f.view();
        QCOMPARE(view->accessibleName(), QStringLiteral("Corvel knowledge outline"));
        QVERIFY(view->isHeaderHidden());
        QCOMPARE(view->indentation(), 16);
        QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(view->editTriggers(), QAbstractItemView::SelectedClicked);
        // A double click keeps the page's tab, as userSelection checks, so it must not open or
        // close the branch as well.
        QVERIFY(!view->expandsOnDoubleClick());
        QCOMPARE(view->frameShape(), QFrame::NoFrame);
        QCOMPARE(view->model()->columnCount(), 1);
        // The rectangle is real because the fixture has shown the window and laid out its rows; a
        // row that is not laid out has an empty one.
        QCOMPARE(view->visualRect(f.outline->indexOf("A")).height(), 31);
    }

    void tree_data()
    {
        // An empty focus means that no focus root is set. Expected trees use the notation of
        // OutlineFixture::tree(), in which collapsed branches are written out too.
        QTest::addColumn<QJsonArray>("list");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("outline") << nodes() << "outline"
                                 << ""
                                 << "A(A1(A1a) A2) B F(F1 S1)";
        QTest::newRow("empty workspace") << QJsonArray() << "outline"
                                         << ""
                                         << "";
        QTest::newRow("only notes") << QJsonArray{top("N", 1, "note")} << "outline"
                                    << ""
                                    << "";
        // U and V are live pages themselves. They have no row because D is deleted and N is a
        // note, so neither parent has a row to hold them; W under the live page A shows that the
        // rule stops there.
        QTest::newRow("a parent that is deleted or a note hides the child")
            << QJsonArray{top("A", 1),         top("D", 2, "page", {{"deleted", 1}}),
                          top("N", 3, "note"), child("U", "D", 1),
                          child("V", "N", 1),  child("W", "A", 1)}
            << "outline"
            << ""
            << "A(W)";
        // X comes first with position 1, and Y and Z share position 2 and are ordered by id. X is
        // a child of Z but stands beside it, the note N is left out in spite of being deleted, and
        // L is live and does not belong here.
        QTest::newRow("trash: flat, by position then id, no notes")
            << QJsonArray{top("Z", 2, "page", {{"deleted", 1}}),
                          top("Y", 2, "page", {{"deleted", 1}}),
                          child("X", "Z", 1, "page", {{"deleted", 1}}),
                          top("N", 0, "note", {{"deleted", 1}}), top("L", 0)}
            << "trash"
            << ""
            << "X Y Z";
        // The focused page has no row of its own; its children become the top level.
        QTest::newRow("focus branch") << nodes() << "outline"
                                      << "A"
                                      << "A1(A1a) A2";
        // The positions 1 to 4 would give d10, d2, b, a. Titles decide instead, with the digits
        // compared as a number, so "Doc 2" precedes "Doc 10", and the two nodes titled "same" fall
        // back to their ids, a before b.
        QTest::newRow("attachment by title")
            << QJsonArray{top("F", 1, "attachment"),
                          child("d10", "F", 1, "source",
                                {{"title", "Doc 10"}, {"attachment_id", "F"}}),
                          child("d2", "F", 2, "source",
                                {{"title", "Doc 2"}, {"attachment_id", "F"}}),
                          child("b", "F", 3, "source", {{"title", "same"}, {"attachment_id", "F"}}),
                          child("a", "F", 4, "source", {{"title", "same"}, {"attachment_id", "F"}})}
            << "outline"
            << ""
            << "F(d2 d10 a b)";
        // The whole order turns round, the tie included: b now precedes a. The setting sits on F
        // but also rules inside the subfolder s, where s1 titled "B" precedes s2 titled "A"
        // against their positions.
        QTest::newRow("name_desc reverses ties by id too")
            << QJsonArray{top("F", 1, "attachment", {{"source_sort", "name_desc"}}),
                          child("d10", "F", 1, "source",
                                {{"title", "Doc 10"}, {"attachment_id", "F"}}),
                          child("d2", "F", 2, "source",
                                {{"title", "Doc 2"}, {"attachment_id", "F"}}),
                          child("b", "F", 3, "source", {{"title", "same"}, {"attachment_id", "F"}}),
                          child("a", "F", 4, "source", {{"title", "same"}, {"attachment_id", "F"}}),
                          child("s", "F", 5, "folder", {{"title", "Sub"}, {"attachment_id", "F"}}),
                          child("s2", "s", 1, "source", {{"title", "A"}, {"attachment_id", "F"}}),
                          child("s1", "s", 2, "source", {{"title", "B"}, {"attachment_id", "F"}})}
            << "outline"
            << ""
            << "F(s(s1 s2) b a d10 d2)";
    }
    void tree()
    {
        QFETCH(QJsonArray, list);
        QFETCH(QString, mode);
        QFETCH(QString, focus);
        QFETCH(QString, expected);
        OutlineFixture f(workspace(list));
        HolletModelTestAccess::setHistoryMode(f.m(), mode);
        if (!focus.isEmpty())
            f.m().setFocusRoot(focus);
        // The scope changes are made first and the events run afterwards, so the tree read below
        // is the one the outline settles on and not a state in between.
        f.settle();
        QCOMPARE(f.tree(), expected);
    }

    void noWorkspace()
    {
        // Nodes are in the snapshot, but with no workspace open the tree is empty and the settings
        // key ends after its dot, without an id.
        OutlineFixture f(workspace(), false);
        QCOMPARE(f.tree(), QString());
        QCOMPARE(f.c()->expansionKey(), QStringLiteral("expanded."));
    }

    void whatRebuilds_data()
    {
        // Each row gives the list after the refresh, the exact signals the model may send, and the
        // resulting tree. The signals matter as much as the tree, since a reset would cost the
        // view its expansion and selection.
        QTest::addColumn<QJsonArray>("next");
        QTest::addColumn<QString>("churn");
        QTest::addColumn<QString>("tree");
        const QString same = "A(A1(A1a) A2) B F(F1 S1)";
        const QString none = "reset 0 inserted 0 removed 0 moved 0 changed 0 layout 0";
        QTest::newRow("an equal snapshot") << nodes() << none << same;
        // None of these fields is enough to touch the rows: no signal is sent, and B keeps its
        // place under its new kind.
        QTest::newRow("kind, error and attachment alone")
            << changed(changed(nodes(), "B", {{"kind", "note2"}, {"error", "Oops"}}), "A2",
                       {{"attachment_id", "F"}})
            << none << same;
        QTest::newRow("a title") << changed(nodes(), "A2", {{"title", "New"}})
                                 << "reset 0 inserted 0 removed 0 moved 0 changed 1 layout 0"
                                 << same;
        // A save raises the revision without changing what the row shows, so no row is drawn
        // again.
        QTest::newRow("a revision") << changed(nodes(), "A2", {{"revision", 7}}) << none << same;
        // A1 goes from position 1 to 3, behind A2 at 2. One move signal carries A1 with its child
        // A1a, so the view can keep their state.
        QTest::newRow("a position") << changed(nodes(), "A1", {{"position", 3}})
                                    << "reset 0 inserted 0 removed 0 moved 1 changed 0 layout 0"
                                    << "A(A2 A1(A1a)) B F(F1 S1)";
        QTest::newRow("a new page") << plus(nodes(), child("A3", "A", 9))
                                    << "reset 0 inserted 1 removed 0 moved 0 changed 0 layout 0"
                                    << "A(A1(A1a) A2 A3) B F(F1 S1)";
        // One removal takes the whole branch: A1a is still live but loses its row together with
        // its parent.
        QTest::newRow("a page to the trash")
            << changed(nodes(), "A1", {{"deleted", 1}})
            << "reset 0 inserted 0 removed 1 moved 0 changed 0 layout 0"
            << "A(A2) B F(F1 S1)";
        // Going to another parent is a removal and an insertion and not a move, which is why the
        // selection of A2 is left out of the check for this row.
        QTest::newRow("a new parent") << changed(nodes(), "A2", {{"parent_id", "B"}})
                                      << "reset 0 inserted 1 removed 1 moved 0 changed 1 layout 0"
                                      << "A(A1(A1a)) B(A2) F(F1 S1)";
    }
    void whatRebuilds()
    {
        QFETCH(QJsonArray, next);
        QFETCH(QString, churn);
        QFETCH(QString, tree);
        OutlineFixture f;
        f.view()->expand(f.outline->indexOf("A"));
        f.navigate("A2");
        QVERIFY(f.isExpanded("A"));
        QCOMPARE(f.selectedRows(), QStringList{"A2"});
        // Made after expanding and navigating, both of which have effects of their own, so the
        // counts belong to the snapshot alone.
        Churn spy(f.view()->model());
        f.set(workspace(next));
        f.settle();
        QCOMPARE(spy.text(), churn);
        QCOMPARE(f.tree(), tree);
        QVERIFY(f.isExpanded("A"));
        // Compares the parents to decide whether A2 is still under A. In the row with a new parent
        // it is not, and its selection is not judged here.
        if (f.outline->indexOf("A2").parent() == f.outline->indexOf("A"))
            QCOMPARE(f.selectedRows(), QStringList{"A2"});
    }

    // A refresh applied to the rows in place must leave the rows a fresh outline would build.
    void changesMatchAFreshOutline_data()
    {
        // The steps run one after another on the same outline, so a later step starts from rows
        // that were already changed in place. Each step holds the full list and not a difference
        // from the one before.
        QTest::addColumn<QList<QJsonArray>>("steps");
        const QJsonArray twin = plus(nodes(), child("A2", "B", 5)); // a later node of A2's id
        QTest::newRow("a title, then another")
            << QList<QJsonArray>{changed(nodes(), "A2", {{"title", "New"}}),
                                 changed(nodes(), "A1a", {{"title", "Deep"}})};
        QTest::newRow("status, error and revision")
            << QList<QJsonArray>{changed(changed(nodes(), "B", {{"status", "failed"}}), "A1",
                                         {{"error", "Broken"}, {"revision", 4}})};
        // S1 keeps its position; the order in an attached folder follows titles, so a change of
        // title can also be a change of place.
        QTest::newRow("a title that reorders an attached folder")
            << QList<QJsonArray>{changed(nodes(), "S1", {{"title", "Title A"}})};
        QTest::newRow("a title beside a move") << QList<QJsonArray>{
            changed(changed(nodes(), "A2", {{"title", "New"}}), "A1", {{"position", 3}})};
        QTest::newRow("a title, then a page to the trash") << QList<QJsonArray>{
            changed(nodes(), "B", {{"title", "New"}}),
            changed(changed(nodes(), "B", {{"title", "New"}}), "A2", {{"deleted", 1}})};
        QTest::newRow("the later of two nodes with one id") << QList<QJsonArray>{
            twin, [&] {
                // Replaced by index, because changed() would retitle both nodes with the id A2 and
                // the row could no longer tell which of them the outline follows.
                QJsonArray list = twin;
                list[list.size() - 1] = child("A2", "B", 5, "page", {{"title", "Twin"}});
                return list;
            }()};
        // T is deleted and has no row, so its new title must leave the outline looking the same.
        QTest::newRow("a trashed node's title")
            << QList<QJsonArray>{changed(nodes(), "T", {{"title", "Gone"}})};
        // First A3 comes in at position 0, ahead of A1. Then the list shrinks to four nodes in a
        // new order: B at 2 before A at 3, with A2 before A1, while A3, A1a, T and the attached
        // folder are gone.
        QTest::newRow("added, removed and reordered") << QList<QJsonArray>{
            plus(nodes(), child("A3", "A", 0)),
            QJsonArray{top("B", 2), top("A", 3), child("A2", "A", 1), child("A1", "A", 2)}};
    }
    void changesMatchAFreshOutline()
    {
        QFETCH(QList<QJsonArray>, steps);
        OutlineFixture f;
        f.view()->expand(f.outline->indexOf("A"));
        for (const QJsonArray &next : std::as_const(steps)) {
            f.set(workspace(next));
            f.settle();
            // The measure is a second outline made from the same list. rows() does not look at
            // expansion, so it does not matter that A is expanded in one and not in the other.
            OutlineFixture fresh(workspace(next));
            QCOMPARE(f.rows(), fresh.rows());
        }
        QVERIFY(f.isExpanded("A"));
    }

    // The same over a workspace large enough that a refresh hands the outline the nodes it
    // changed or added, found against the list drawn before: rows added in place must sit where
    // a fresh outline puts them, also under rows that are not expanded.
    void listedChangesMatchAFreshOutline_data()
    {
        QTest::addColumn<QJsonArray>("start");
        QTest::addColumn<QList<QJsonArray>>("steps");
        const QJsonArray start = large(nodes());
        // Position 1.5 lies between A1 at 1 and A2 at 2, so the new row must be inserted between
        // two existing ones, although its node stands hundreds of places later in the list.
        const QJsonObject a3 = child("A3", "A", 1.5);
        QTest::newRow("a page under an expanded page") << start << QList<QJsonArray>{
            amid(start, {a3}), changed(amid(start, {a3}), "A3", {{"title", "Renamed"}})};
        QTest::newRow("a page at the top") << start
                                           << QList<QJsonArray>{amid(start, {top("C", 2.5)})};
        // Position 0.5 goes before A1a at 1, in a branch that is collapsed under an expanded one.
        // A view that has not drawn a branch must still find it right when it opens.
        QTest::newRow("a page under a page that is not expanded")
            << start << QList<QJsonArray>{amid(start, {child("A1b", "A1", 0.5)})};
        QTest::newRow("a deep title that is not expanded")
            << start << QList<QJsonArray>{changed(start, "A1a", {{"title", "Deep"}})};
        // B has had no children, so besides the new row B itself changes from a leaf to a row that
        // can be expanded.
        QTest::newRow("a first child") << start
                                       << QList<QJsonArray>{amid(start, {child("B1", "B", 1)})};
        QTest::newRow("a page and a title") << start << QList<QJsonArray>{
            changed(amid(start, {child("A0", "A", 0)}), "A2", {{"title", "New"}})};
        QTest::newRow("a source in an attached folder")
            << start
            << QList<QJsonArray>{
                   amid(start, {child("S0", "F", 0, "source", {{"attachment_id", "F"}})})};
        // Both nodes are new in the list and are handed on as additions, yet neither a note nor a
        // deleted page may get a row.
        QTest::newRow("a note and a page in the trash")
            << start << QList<QJsonArray>{amid(start, {child("N1", "A", 3, "note"),
                                                       child("X", "A", 4, "page",
                                                             {{"deleted", 1}})})};
        QTest::newRow("a page and its child") << start << QList<QJsonArray>{
            amid(start, {top("P", 7), child("P1", "P", 1)})};
        // O1 waits in the list without a row because O is missing. When O arrives, O1 has to
        // appear beneath it although O1 itself has not changed, so looking at the added node alone
        // is not enough.
        const QJsonArray orphan = plus(start, child("O1", "O", 1));
        QTest::newRow("the parent an earlier node names")
            << orphan << QList<QJsonArray>{amid(orphan, {top("O", 6)})};
        QTest::newRow("a page, then one removed") << start << QList<QJsonArray>{
            amid(start, {a3}), [&] {
                // The new node went in at index 305, so index 1 is still A1. With it gone A1a must
                // lose its row, and each item after the gap must still read its own node although
                // the indexes have moved down by one.
                QJsonArray list = amid(start, {a3});
                list.removeAt(1); // A1, with A1a left without its parent
                return list;
            }()};
    }
    void listedChangesMatchAFreshOutline()
    {
        QFETCH(QJsonArray, start);
        QFETCH(QList<QJsonArray>, steps);
        OutlineFixture f(workspace(start));
        f.view()->expand(f.outline->indexOf("A"));
        // A2 is selected and A expanded before the first step; both are checked after every step,
        // so none may be bought by drawing the tree from nothing.
        f.navigate("A2");
        for (const QJsonArray &next : std::as_const(steps)) {
            // Through the core, as the refresh reads it: the index comes with the snapshot.
            f.s.serve(workspace(next));
            QVERIFY(f.s.refresh());
            f.settle();
            OutlineFixture fresh(workspace(next));
            QCOMPARE(f.rows(), fresh.rows());
            QVERIFY(f.isExpanded("A"));
            QCOMPARE(f.selectedRows(), QStringList{"A2"});
            QSet<QString> ids;
            for (const QJsonValue &n : next)
                ids.insert(n["id"].toString());
            // Equal rows are not proof enough: an item could show its old text while pointing at
            // another node of the new list. This compares what each item reads now.
            QCOMPARE(f.itemNodes(ids), fresh.itemNodes(ids));
        }
    }

    // Rows that come, go or move with a refresh that lists its changes are placed in the
    // branches they leave and join, without building the tree from the whole list; each step
    // must leave the rows, their expansion and the selection a fresh outline shows.
    void placedRowsMatchAFreshOutline_data()
    {
        // inPlace says whether the outline must manage the step without building the tree from the
        // whole list. It is checked in both directions, so a row with false requires that a build
        // did happen.
        QTest::addColumn<QStringList>("expand");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QList<QJsonArray>>("steps");
        QTest::addColumn<bool>("inPlace");
        const QJsonArray start = large(nodes());
        const auto removed = [](QJsonArray list, const QStringList &ids) {
            // Runs from the end, so that taking one node out does not shift the index of a node
            // not yet looked at.
            for (qsizetype i = list.size() - 1; i >= 0; --i) {
                if (ids.contains(list[i].toObject()["id"].toString()))
                    list.removeAt(i);
            }
            return list;
        };
        // Trashing gives revision 3 and restoring gives 2, both different from the 1 the nodes
        // start with. The steps derive from the starting list, so a restored node differs from its
        // first state by its revision.
        const auto trashed = [](QJsonArray list, const QStringList &ids, int deleted) {
            for (const QString &id : ids)
                list = changed(list, id, {{"deleted", deleted}, {"revision", 2 + deleted}});
            return list;
        };
        const QStringList a{"A"};
        // B is collapsed when A2 arrives in it. A2 is the selected node, so the outline must open
        // B for it, as the fresh outline does when it navigates there.
        QTest::newRow("to another parent, revealed")
            << a << "A2" << QList<QJsonArray>{changed(start, "A2", {{"parent_id", "B"}})} << true;
        QTest::newRow("among its siblings")
            << a << "A2" << QList<QJsonArray>{changed(start, "A1", {{"position", 3}})} << true;
        // A1 arrives in Z at 700, behind Z599 at 599, together with its expanded child, and then
        // returns. The branch must stay open on both ways and A1a must stay selected.
        QTest::newRow("an expanded page with its children, there and back")
            << QStringList{"A", "A1", "Z"} << "A1a"
            << QList<QJsonArray>{changed(start, "A1", {{"parent_id", "Z"}, {"position", 700}}),
                                 start}
            << true;
        // The null parent brings A1 to the top at 1.5, between A and B. The second list puts it
        // under the collapsed Z at -1, ahead of Z0 at 0.
        QTest::newRow("to the top and into a branch not expanded")
            << a << "B"
            << QList<QJsonArray>{changed(start, "A1", {{"parent_id", QJsonValue()},
                                                       {"position", 1.5}}),
                                 changed(start, "A1", {{"parent_id", "Z"}, {"position", -1}})}
            << true;
        QTest::newRow("a subtree removed with a selected descendant")
            << QStringList{"A", "A1"} << "A1a"
            << QList<QJsonArray>{removed(start, {"A1", "A1a"})} << true;
        // A1 alone leaves the list. A1a stays in it with a parent that no longer exists, so it
        // loses its row while its node remains, a difference that items() makes visible.
        QTest::newRow("a removed parent leaves its child without a row")
            << a << "A2" << QList<QJsonArray>{removed(start, {"A1"})} << true;
        QTest::newRow("a subtree to the trash and back")
            << QStringList{"A", "A1"} << "A2"
            << QList<QJsonArray>{trashed(start, {"A1", "A1a"}, 1),
                                 trashed(start, {"A1", "A1a"}, 0)}
            << true;
        QTest::newRow("the last child to the trash, the arrow goes")
            << QStringList{"A", "A1"} << "A2"
            << QList<QJsonArray>{trashed(start, {"A1a"}, 1), trashed(start, {"A1a"}, 0)} << true;
        // Each step changes a title and no position. The second list is built from the start
        // again, so S1 gets its old title back in the same refresh that retitles F1, and both sort
        // keys change at once.
        QTest::newRow("a rename in an attached folder")
            << QStringList{"A", "F"} << "A2"
            << QList<QJsonArray>{changed(start, "S1", {{"title", "Title A"}}),
                                 changed(start, "F1", {{"title", "Title Z"}})}
            << true;
        QTest::newRow("a new page with its own child")
            << a << "A2"
            << QList<QJsonArray>{amid(start, {child("A3", "A", 1.5), child("A3a", "A3", 1)})}
            << true;
        // T is deleted, so A1 and A1a lose their rows without being deleted themselves, and must
        // return with the next list.
        QTest::newRow("under a page in the trash, then back")
            << a << "A2"
            << QList<QJsonArray>{changed(start, "A1", {{"parent_id", "T"}}), start} << true;
        // A becomes a child of its own grandchild, so the branch forms a ring that the top level
        // does not reach. None of its nodes may get a row, and walking up the parents must come to
        // an end. The second list opens the ring again.
        QTest::newRow("into its own branch: no row")
            << QStringList{"A", "A1"} << "B"
            << QList<QJsonArray>{changed(start, "A", {{"parent_id", "A1a"}}), start} << true;
        // Rows drawn again where they are leave the expansion to the view.
        QTest::newRow("a save's new revision under expanded rows")
            << QStringList{"A", "A1"} << "A1a"
            << QList<QJsonArray>{changed(start, "A1a", {{"revision", 2}}),
                                 changed(start, "A1a", {{"revision", 3}})}
            << true;
        // The second list repeats A2's new title and revision, so the one new thing in it is that
        // Z goes under A, at 9 behind A2 at 2, with its 600 children.
        QTest::newRow("a retitle beside a collapsed branch, then the branch moved")
            << a << "A2"
            << QList<QJsonArray>{changed(start, "A2", {{"title", "Later"}, {"revision", 2}}),
                                 changed(changed(start, "A2", {{"title", "Later"}, {"revision", 2}}),
                                         "Z", {{"parent_id", "A"}, {"position", 9}})}
            << true;
        // The new parent P has no row yet when A1 is to be placed in it. Here the outline is
        // expected to build the tree again, hence the false.
        QTest::newRow("into a page new in the same refresh")
            << a << "A2"
            << QList<QJsonArray>{
                   changed(amid(start, {top("P", 7)}), "A1", {{"parent_id", "P"}})}
            << false;
    }
    void placedRowsMatchAFreshOutline()
    {
        QFETCH(QStringList, expand);
        QFETCH(QString, selected);
        QFETCH(QList<QJsonArray>, steps);
        QFETCH(bool, inPlace);
        OutlineFixture f(workspace(large(nodes())));
        for (const QString &id : std::as_const(expand))
            f.view()->expand(f.outline->indexOf(id));
        f.navigate(selected);
        for (const QJsonArray &next : std::as_const(steps)) {
            // Taken anew for every step, so a build in one step is not charged to the next.
            const quint64 builds = f.c()->treeBuilds();
            f.s.serve(workspace(next));
            QVERIFY(f.s.refresh());
            f.settle();
            QCOMPARE(f.c()->treeBuilds() == builds, inPlace);
            // The fresh outline starts from the expansion this one has just stored. Comparing the
            // expanded rows therefore also checks that the view and the settings agree with each
            // other.
            OutlineFixture fresh(workspace(next), true, f.stored());
            fresh.navigate(selected);
            QCOMPARE(f.rows(), fresh.rows());
            QCOMPARE(f.expandedRows(), fresh.expandedRows());
            QCOMPARE(f.selectedRows(), fresh.selectedRows());
            // Every shown node keeps an item, with or without a row, and no other node has one.
            QSet<QString> ids;
            // Takes the ids of both lists, so a node that has been removed is asked for too and
            // must no longer have an item.
            for (const QJsonArray &list : {large(nodes()), next}) {
                for (const QJsonValue &n : list)
                    ids.insert(n["id"].toString());
            }
            QCOMPARE(f.items(ids), fresh.items(ids));
            QCOMPARE(f.itemNodes(ids), fresh.itemNodes(ids));
        }
    }

    // A workspace's first tree makes the items of branches not shown only when they are needed
    // or when the window is idle. Whatever reaches such a branch first (the view expanding it, a
    // selection inside it, a caller asking for its item, a refresh changing it) must leave the
    // rows, expansion, selection and items a fresh outline shows.
    void halfMadeTreeMatchesAFreshOne_data()
    {
        QTest::addColumn<QStringList>("expand"); // by the view, while the tree is half made
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("asked");      // an item asked for by id
        QTest::addColumn<QJsonArray>("next");    // the list a refresh brings; none: no refresh
        const QJsonArray start = halfMadeStart();
        // An empty list stands for "no refresh"; the test below skips the refresh for it.
        const QJsonArray none;
        QTest::newRow("expanded") << QStringList{"A", "A1", "Z"} << "" << "" << none;
        QTest::newRow("a deep node selected") << QStringList{} << "A1a" << "" << none;
        // Z599 is the last child of a branch nobody has opened, so its item has to be made on
        // request.
        QTest::newRow("an item asked for") << QStringList{} << "" << "Z599" << none;
        QTest::newRow("a node without a row asked for") << QStringList{} << "" << "O1" << none;
        QTest::newRow("retitled")
            << QStringList{} << "" << "" << changed(start, "A1a", {{"title", "Retitled"}});
        // B is opened while it has no children, and A1a then comes from a branch not opened into
        // one that is.
        QTest::newRow("moved") << QStringList{"B"} << "" << ""
                               << changed(start, "A1a", {{"parent_id", "B"}});
        QTest::newRow("moved into a branch not made")
            << QStringList{} << "" << "" << changed(start, "A1a", {{"parent_id", "Z"}});
        QTest::newRow("trashed") << QStringList{} << "A2" << ""
                                 << changed(start, "A1a", {{"deleted", 1}, {"revision", 3}});
        QTest::newRow("removed") << QStringList{"A"} << "" << "" << [&] {
            QJsonArray list = start;
            list.removeAt(3); // A1a
            return list;
        }();
        // Z3 is selected first, which makes the branch of Z, and the refresh then gives Z3 its
        // first child. The new node sits amid the list, away from its parent.
        QTest::newRow("a child added") << QStringList{} << "Z3" << ""
                                       << amid(start, {child("Z3a", "Z3", 1)});
    }
    void halfMadeTreeMatchesAFreshOne()
    {
        QFETCH(QStringList, expand);
        QFETCH(QString, selected);
        QFETCH(QString, asked);
        QFETCH(QJsonArray, next);
        const QJsonArray start = halfMadeStart();
        OutlineFixture f(workspace(start));
        // The idle fill is held before the tree is built again. The other way round, the tree the
        // fixture completed would stay, or idle time could finish the new one before the test
        // reaches it.
        f.c()->holdIdleFill(true);
        f.c()->rebuildFromScratch();
        QVERIFY(!f.c()->treeComplete());
        // The check above makes sure the test really starts from a half made tree. Its top level
        // is there in full: T is deleted and O1 has no parent in the list, which leaves four rows.
        QCOMPARE(f.view()->model()->rowCount(), 4); // A B F Z
        for (const QString &id : std::as_const(expand))
            f.view()->expand(f.outline->indexOf(id));
        if (!selected.isEmpty())
            f.navigate(selected);
        // The refresh comes after expanding and selecting but before the tree is complete, so it
        // has to change branches some of which have items and some of which do not.
        if (!next.isEmpty()) {
            f.s.serve(workspace(next));
            QVERIFY(f.s.refresh());
            f.settle();
        }
        // Must find an item also for O1, which belongs to no row.
        if (!asked.isEmpty())
            QVERIFY(f.c()->item(asked));
        // Letting the fill go on must not undo what was made early. The comparison waits until the
        // tree is complete, as the fresh outline has items for every node it shows.
        f.c()->holdIdleFill(false);
        QTRY_VERIFY(f.c()->treeComplete());

        const QJsonArray now = next.isEmpty() ? start : next;
        OutlineFixture fresh(workspace(now), true, f.stored());
        if (!selected.isEmpty())
            fresh.navigate(selected);
        QCOMPARE(f.rows(), fresh.rows());
        QCOMPARE(f.expandedRows(), fresh.expandedRows());
        QCOMPARE(f.selectedRows(), fresh.selectedRows());
        QSet<QString> ids;
        for (const QJsonArray &list : {start, now}) {
            for (const QJsonValue &n : list)
                ids.insert(n["id"].toString());
        }
        QCOMPARE(f.items(ids), fresh.items(ids));
    }

    // A command's reply shows its node at once; a refresh already on its way brings the core's
    // record of it. Neither builds the tree again, nor does a later change.
    void localNodeConfirmedByTheCore_data()
    {
        QTest::addColumn<QString>("command"); // "create" under A after A2, or "rename" of B
        QTest::addColumn<QJsonArray>("confirmed");
        const QJsonArray start = large(nodes());
        const QJsonObject untitled{{"title", "Untitled"}};
        // Position 3 follows A2 at 2, where the local page was put, and the title is the same, so
        // the confirmation should find the row as it already stands.
        QTest::newRow("a new page shown locally, then confirmed by the core's reply")
            << "create" << amid(start, {child("P9", "A", 3, "page", untitled)});
        // Here the core disagrees with the local row: position 1.5 puts P9 between A1 and A2, and
        // the title is no longer "Untitled". The row must move and change its text without a new
        // tree.
        QTest::newRow("a new page confirmed with another title and place")
            << "create" << amid(start, {child("P9", "A", 1.5)});
        // Revision 2 is the one the canned reply to the update carries, so the reply and the list
        // agree on B.
        QTest::newRow("a new title shown locally, then confirmed by the core's reply")
            << "rename" << changed(start, "B", {{"title", "Renamed"}, {"revision", 2}});
    }
    void localNodeConfirmedByTheCore()
    {
        QFETCH(QString, command);
        QFETCH(QJsonArray, confirmed);
        OutlineFixture f(workspace(large(nodes())));
        f.view()->expand(f.outline->indexOf("A"));
        f.navigate("A2");
        const quint64 builds = f.c()->treeBuilds();
        f.s.serve(workspace(confirmed));
        const QString hold = f.s.bundle.dataFile("hold-snapshot");
        // While this file exists the snapshot is held back. The refresh starts first and the
        // command second, so the command's reply arrives while an older request is still open.
        f.s.bundle.writeData("hold-snapshot", "");
        StartedTask<void> refreshing(f.m().refresh());
        const bool create = command == "create";
        // One of the two is started, depending on the row. They live in optionals outside the
        // branches, because the task must last until it is waited for further down.
        std::optional<StartedTask<void>> creating;
        std::optional<StartedTask<bool>> renaming;
        if (create)
            creating.emplace(f.m().create(QStringLiteral("A"), QStringLiteral("A2")));
        else
            renaming.emplace(f.m().rename("B", "Renamed"));
        const QString id = create ? "P9" : "B";
        // Waits until the model shows the command's result by itself; the held refresh cannot have
        // brought it.
        QTRY_VERIFY(f.m().node(id) && f.m().node(id)->title == (create ? "Untitled" : "Renamed"));
        f.settle();
        // The outline has its row before the core's list has arrived, which is the point of
        // showing it locally.
        QVERIFY(f.outline->indexOf(id).isValid());
        // Lets the held snapshot go. Both the refresh and the command must then end well,
        // whichever of them finishes first.
        QFile::remove(hold);
        QVERIFY(refreshing.wait().ok());
        QVERIFY(create ? creating->wait().ok() : renaming->wait().value == true);
        f.settle();
        const QJsonArray later = changed(confirmed, "A1", {{"title", "Later"}, {"revision", 2}});
        // The first round checks the list that has already arrived, so nothing is refreshed for
        // it. The second brings a later, unrelated change, which must not set off the build that
        // the confirmation avoided.
        for (const QJsonArray &next : {confirmed, later}) {
            if (next != confirmed) {
                f.s.serve(workspace(next));
                QVERIFY(f.s.refresh());
                f.settle();
            }
            QCOMPARE(f.c()->treeBuilds(), builds);
            OutlineFixture fresh(workspace(next), true, f.stored());
            // Takes the node from the model and not a fixed id, because a new page may have become
            // the selected one while a rename leaves the selection alone.
            fresh.navigate(*f.m().selection());
            QCOMPARE(f.rows(), fresh.rows());
            QCOMPARE(f.expandedRows(), fresh.expandedRows());
            QCOMPARE(f.selectedRows(), fresh.selectedRows());
        }
    }

    void titleDraftAloneChangesNothing()
    {
        OutlineFixture f;
        Churn spy(f.view()->model());
        // The draft belongs to the field being typed in, so it sends no signal to the rows and
        // does not disturb an open editor.
        f.m().setTitleDrafts({{"B", "Typed"}});
        f.settle();
        QCOMPARE(spy.text(),
                 QStringLiteral("reset 0 inserted 0 removed 0 moved 0 changed 0 layout 0"));
        // The next rebuild shows it.
        f.set(workspace(changed(nodes(), "B", {{"revision", 2}})));
        f.settle();
        // The list brought a new revision and still the title "Title B", so "Typed" can only come
        // from the draft.
        QCOMPARE(f.outline->indexOf("B").data().toString(), QStringLiteral("Typed"));
    }

    void scopeChangesReset_data()
    {
        QTest::addColumn<int>("change"); // 0 workspace, 1 focus, 2 history mode
        QTest::newRow("workspace") << 0;
        QTest::newRow("focus root") << 1;
        QTest::newRow("history mode") << 2;
    }
    void scopeChangesReset()
    {
        QFETCH(int, change);
        // Two workspaces, so that the model has another to go to; the fixture opens the first.
        OutlineFixture f(QJsonArray{hollet("H1", nodes()), hollet("H2", {top("X", 1)})});
        Churn spy(f.view()->model());
        if (change == 0)
            HolletModelTestAccess::setHolletID(f.m(), "H2");
        else if (change == 1)
            f.m().setFocusRoot("A");
        else
            HolletModelTestAccess::setHistoryMode(f.m(), "trash");
        f.settle();
        // One reset and no single row changes: the rows before and after belong to different
        // trees, and stepping from one to the other would be work without use. Two resets would
        // mean that one change was handled twice.
        QCOMPARE(spy.reset.size(), 1);
        QCOMPARE(spy.inserted.size() + spy.removed.size() + spy.moved.size(), 0);
    }

    void expansionMemory()
    {
        OutlineFixture f;
        QCOMPARE(f.c()->expansionKey(), QStringLiteral("expanded.H1"));
        f.view()->expand(f.outline->indexOf("A"));
        f.view()->expand(f.outline->indexOf("A1"));
        // Each expand and collapse is stored at once, without a refresh or the end of the window
        // in between.
        QCOMPARE(f.stored(), (QStringList{"A", "A1"}));
        f.view()->collapse(f.outline->indexOf("A1"));
        QCOMPARE(f.stored(), QStringList{"A"});

        // An id under a collapsed row stays collapsed; a new outline reads the set.
        f.settings->setValue("expanded.H1", QStringList{"A1", "gone"});
        OutlineFixture::settle();
        // A second outline on the same model and settings stands for the next start of the window.
        auto second = std::make_unique<NativeOutline>(f.s.model.get(), f.settings.get());
        OutlineFixture::settle();
        // A is not in the stored set, so it stays closed, and so does A1 although its id is
        // stored. The id "gone" belongs to no node and must have no effect.
        QVERIFY(!second->view()->isExpanded(second->indexOf("A")));
        QVERIFY(!second->view()->isExpanded(second->indexOf("A1")));
        f.settings->setValue("expanded.H1", QStringList{"A", "A1"});
        second = std::make_unique<NativeOutline>(f.s.model.get(), f.settings.get());
        OutlineFixture::settle();
        QVERIFY(second->view()->isExpanded(second->indexOf("A")));
        QVERIFY(second->view()->isExpanded(second->indexOf("A1")));
    }

    // The remembered expansion is written when it changes, not after every refresh or
    // navigation: each write saves the whole settings file and waits for the disk. (A write
    // replaces the file: its inode and modification time tell whether one happened.)
    void expansionIsWrittenWhenItChanges()
    {
        OutlineFixture f;
        // Reveals A1a, which expands A and A1 and so stores them. The comparisons below start from
        // that state of the file.
        f.navigate("A1a");
        const QByteArray file = QFile::encodeName(f.settings->fileName());
        const auto inode = [&f, &file] {
            // Pending changes are flushed first, so that a write shows in the file at once. Inode
            // and time are both compared, as a replaced file may be given an inode that was free
            // again. A failed stat gives an empty string, which is ruled out once below.
            f.settings->sync();
            struct stat st = {};
            if (::stat(file.constData(), &st) != 0)
                return QString();
            return QStringLiteral("%1 %2.%3")
                .arg(st.st_ino)
                .arg(st.st_mtim.tv_sec)
                .arg(st.st_mtim.tv_nsec);
        };
        const QString written = inode();
        QVERIFY(!written.isEmpty());
        // Three things that leave the expansion as it is: a new title, a new revision with B's old
        // title back, and a navigation to the node already revealed. None may touch the file.
        f.set(workspace(changed(nodes(), "B", {{"title", "x"}})));
        f.settle();
        f.set(workspace(changed(nodes(), "A1a", {{"revision", 2}})));
        f.settle();
        f.navigate("A1a");
        QCOMPARE(inode(), written);
        QCOMPARE(f.stored(), (QStringList{"A", "A1"}));

        // F has been closed until now, so revealing F1 changes the set and the file has to be
        // written.
        f.navigate("F1");
        QVERIFY(inode() != written);
        QCOMPARE(f.stored(), (QStringList{"A", "A1", "F"}));
    }

    void trashWritesNoSettings()
    {
        QJsonArray list = nodes();
        // A deleted child of a deleted page, which gives the trash view two nodes that would be
        // nested in the outline.
        list.append(child("T1", "T", 1, "page", {{"deleted", 1}}));
        OutlineFixture f(workspace(list));
        // Empties what the fixture's own start may have stored, so any key found at the end was
        // written from the trash view.
        f.settings->clear();
        HolletModelTestAccess::setHistoryMode(f.m(), "trash");
        f.settle();
        // Flat, ordered by position: T1 has 1 and T has 4.
        QCOMPARE(f.tree(), QStringLiteral("T1 T"));
        f.navigate("T1");
        f.set(workspace(changed(list, "T", {{"title", "Changed"}})));
        f.settle();
        QCOMPARE(f.settings->allKeys(), QStringList());
        QCOMPARE(f.selectedRows(), QStringList{"T1"});
    }

    void revealOnEveryNavigation()
    {
        OutlineFixture f;
        f.navigate("A1a");
        QVERIFY(f.isExpanded("A"));
        QVERIFY(f.isExpanded("A1"));
        QCOMPARE(f.selectedRows(), QStringList{"A1a"});
        QCOMPARE(f.stored(), (QStringList{"A", "A1"}));

        // Closes a branch around the selected row, as a user would. A refresh has to respect that,
        // and a navigation, even to the same node, has to open it again.
        f.view()->collapse(f.outline->indexOf("A"));
        f.set(workspace(changed(nodes(), "B", {{"title", "x"}}))); // a rebuild alone
        f.settle();
        QVERIFY(!f.isExpanded("A"));
        f.navigate("A1a"); // the same node through another navigation
        QVERIFY(f.isExpanded("A"));
        QCOMPARE(f.selectedRows(), QStringList{"A1a"});

        // A multiple selection from the model; the current row is the selected node.
        f.m().setSelectedIDs({"A1a", "B"});
        f.settle();
        QCOMPARE(f.selectedRows(), (QStringList{"A1a", "B"}));
        // With several rows selected, the current one follows the model's selected node and not
        // the last id of the set.
        QCOMPARE(f.view()->currentIndex(), f.outline->indexOf("A1a"));
    }

    void focusBranchAndOutsideSelection()
    {
        OutlineFixture f;
        f.navigate("B");
        // Takes the selected page B out of view. It keeps an item, so the outline can still tell
        // that the node exists, but there is no row left to select.
        f.m().setFocusRoot("A");
        f.settle();
        QCOMPARE(f.tree(), QStringLiteral("A1(A1a) A2"));
        QVERIFY(!f.outline->indexOf("A").isValid());
        QVERIFY(f.c()->item("B")); // an item without a row
        QCOMPARE(f.selectedRows(), QStringList());
        // A2 has a row and B has none. The selection is taken over whole or not at all, so A2 is
        // not selected alone: a part of it in the view could otherwise be taken for the user's
        // choice.
        f.m().setSelectedIDs({"B", "A2"});
        f.settle();
        QCOMPARE(f.selectedRows(), QStringList()); // left unchanged
    }

    void otherDestinations()
    {
        OutlineFixture f;
        f.navigate("B");
        QCOMPARE(f.selectedRows(), QStringList{"B"});
        // Rows are deselected when something other than a document is open, while the model still
        // remembers B.
        HolletModelTestAccess::setDestination(f.m(), "inbox");
        f.settle();
        QCOMPARE(f.selectedRows(), QStringList());
        QCOMPARE(f.m().selection(), std::optional<QString>("B"));
        const QRect row = f.view()->visualRect(f.outline->indexOf("B"));
        // B is already the model's selection, so the click must count although the node does not
        // change; the way back to the document depends on it.
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE(f.m().destination(), QStringLiteral("document"));
        QTRY_COMPARE(f.selectedRows(), QStringList{"B"});
    }

    void userSelection()
    {
        OutlineFixture f;
        const QRect row = f.view()->visualRect(f.outline->indexOf("B"));
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_COMPARE(f.m().selection(), std::optional<QString>("B"));
        QCOMPARE(f.m().selectedIDs(), TextSet{"B"});
        const QRect other = f.view()->visualRect(f.outline->indexOf("A"));
        // With Control the clicked row joins the selection and becomes the open node, so the
        // selection is A while the set holds both.
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          other.center());
        QTRY_COMPARE(f.m().selection(), std::optional<QString>("A"));
        QTRY_COMPARE(f.m().selectedIDs(), (TextSet{"A", "B"}));
        // Double click keeps the page's tab.
        QSignalSpy doubled(f.view(), &QAbstractItemView::doubleClicked);
        // The first click and the double click are sent as separate events, since a user's double
        // click always begins with an ordinary one that selects.
        QTest::mousePress(f.view()->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseRelease(f.view()->viewport(), Qt::LeftButton, {}, row.center());
        QTest::mouseDClick(f.view()->viewport(), Qt::LeftButton, {}, row.center());
        QCOMPARE(doubled.size(), 1);
        QTRY_COMPARE(f.m().selection(), std::optional<QString>("B"));
        // Being in the tabs is not enough; the page must also have stopped being the preview, the
        // one tab that another page may replace.
        QTRY_VERIFY(f.m().tabs().ids.contains("B") &&
                    f.m().tabs().preview != std::optional<QString>("B"));
    }

    void rowLooks()
    {
        // One row for each look: a page with an error, a detached and a connected folder, and
        // within the connected one a source whose file is missing and one that failed.
        QJsonArray list{
            top("P", 1, "page", {{"error", "Broken"}}),
            top("D", 2, "attachment", {{"status", "detached"}, {"title", "Papers"}}),
            top("C", 3, "attachment"),
            child("M", "C", 1, "source", {{"status", "missing"}, {"attachment_id", "C"}}),
            child("X", "C", 2, "source", {{"status", "failed"}, {"attachment_id", "C"}})};
        OutlineFixture f(workspace(list));
        f.view()->expand(f.outline->indexOf("C"));
        const auto at = [&](const QString &id, int role) {
            return f.outline->indexOf(id).data(role);
        };
        // The error text is the tool tip of a page, which gets no icon for it; the failed source
        // further down does have one.
        QCOMPARE(at("P", Qt::ToolTipRole).toString(), QStringLiteral("Broken"));
        QVERIFY(at("P", Qt::DecorationRole).isNull());
        QCOMPARE(at("D", Qt::DisplayRole).toString(), QStringLiteral("Papers · Detached"));
        QCOMPARE(at("D", Qt::ToolTipRole).toString(), QStringLiteral("Detached source folder"));
        QCOMPARE(at("D", Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Detached source folder"));
        QCOMPARE(at("C", Qt::ToolTipRole).toString(),
                 QStringLiteral("Attached folder · structure follows the file manager"));
        QCOMPARE(at("C", Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Connected folder"));
        QCOMPARE(at("M", Qt::ToolTipRole).toString(),
                 QStringLiteral("Original unavailable. Retained text can still be opened."));
        // A status without a sentence of its own is read out as it is.
        QCOMPARE(at("X", Qt::AccessibleDescriptionRole).toString(), QStringLiteral("failed"));
        QVERIFY(!at("X", Qt::DecorationRole).isNull());
        // Pages can be renamed in place and folders dragged, also a detached one. A source allows
        // neither.
        QVERIFY(f.view()->model()->flags(f.outline->indexOf("P")) & Qt::ItemIsEditable);
        QVERIFY(!(f.view()->model()->flags(f.outline->indexOf("X")) & Qt::ItemIsEditable));
        QVERIFY(f.view()->model()->flags(f.outline->indexOf("D")) & Qt::ItemIsDragEnabled);
        QVERIFY(!(f.view()->model()->flags(f.outline->indexOf("X")) & Qt::ItemIsDragEnabled));
    }

    void titleFocusIsOneShot()
    {
        OutlineFixture f;
        // The request for a node that has no row yet is kept and not dropped, because a new page's
        // id can be known before its row arrives.
        f.m().setTitleToFocus("P9"); // not in the tree yet
        f.settle();
        QCOMPARE(f.m().titleToFocus(), std::optional<QString>("P9"));
        QVERIFY(!f.c()->isEditingTitle());
        f.set(workspace(plus(nodes(), top("P9", 9))));
        f.navigate("P9");
        QTRY_VERIFY(f.c()->isEditingTitle());
        // The request is cleared once it has opened the editor; otherwise a later refresh would
        // start editing again.
        QCOMPARE(f.m().titleToFocus(), std::nullopt);
        TitleField *field = f.c()->editingField();
        QCOMPARE(field->itemID, QStringLiteral("P9"));
        // The whole title is selected, so typing replaces it.
        QCOMPARE(field->selectedText(), QStringLiteral("Title P9"));
        f.view()->endEditing(field);
        f.settle();

        // Under a collapsed row: consumed, nothing takes focus.
        f.view()->collapse(f.outline->indexOf("A"));
        f.m().setTitleToFocus("A2");
        f.settle();
        f.settle();
        // Used up although no editor opened. If it stayed, expanding A much later would suddenly
        // put the caret into A2's title.
        QCOMPARE(f.m().titleToFocus(), std::nullopt);
        QVERIFY(!f.c()->isEditingTitle());
    }

    void nothingChangesWhileATitleIsEdited()
    {
        OutlineFixture f;
        f.navigate("B");
        f.view()->edit(f.outline->indexOf("B"));
        QVERIFY(f.c()->isEditingTitle());
        // Starts counting once the editor is open, so opening it is not counted.
        Churn spy(f.view()->model());
        // Carries a new title and a new row. Both are held back, since changing rows under an open
        // editor could close it or take its row away.
        f.set(workspace(plus(changed(nodes(), "A", {{"title", "Other"}}), top("Z", 9))));
        f.settle();
        QCOMPARE(spy.text(),
                 QStringLiteral("reset 0 inserted 0 removed 0 moved 0 changed 0 layout 0"));
        // Ending the edit lets the held snapshot through, without another refresh: Z is there
        // afterwards.
        QTest::keyClick(f.c()->editingField(), Qt::Key_Escape);
        f.settle();
        QCOMPARE(f.tree(), QStringLiteral("A(A1(A1a) A2) B F(F1 S1) Z"));
    }

    void keys_data()
    {
        // Key and modifiers travel as plain numbers and are turned back into their Qt types when
        // the key is sent. params lists the fields to check and not the whole request.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("method"); // empty: nothing sent
        QTest::addColumn<QJsonObject>("params");
        const int none = Qt::NoModifier;
        QTest::newRow("Return adds a sibling")
            << int(Qt::Key_Return) << none << QStringList{"A2"} << "page.create"
            << QJsonObject{{"parentId", "A"}, {"afterId", "A2"}};
        QTest::newRow("Enter adds a sibling") << int(Qt::Key_Enter) << none << QStringList{"B"}
                                              << "page.create" << QJsonObject{{"afterId", "B"}};
        QTest::newRow("Alt+Return adds a child")
            << int(Qt::Key_Return) << int(Qt::AltModifier) << QStringList{"B"} << "page.create"
            << QJsonObject{{"parentId", "B"}};
        // The parent must be sent as an explicit null. A missing field reads as undefined, which
        // is not equal to null in QJsonValue, so leaving it out would fail the comparison.
        QTest::newRow("Return without a selection: no id")
            << int(Qt::Key_Return) << none << QStringList() << "page.create"
            << QJsonObject{{"parentId", QJsonValue()}};
        // A2 becomes a child of the sibling just above it, A1.
        QTest::newRow("Tab indents") << int(Qt::Key_Tab) << none << QStringList{"A2"}
                                     << "page.moveMany" << QJsonObject{{"parentId", "A1"}};
        // A1 leaves A for A's own level, the top, and is placed right behind its former parent.
        QTest::newRow("Backtab outdents")
            << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QStringList{"A1"}
            << "page.moveMany" << QJsonObject{{"parentId", QJsonValue()}, {"afterId", "A"}};
        QTest::newRow("Shift+Tab outdents")
            << int(Qt::Key_Tab) << int(Qt::ShiftModifier) << QStringList{"A1"} << "page.moveMany"
            << QJsonObject{{"afterId", "A"}};
        QTest::newRow("Tab without a selection")
            << int(Qt::Key_Tab) << none << QStringList() << "" << QJsonObject();
        QTest::newRow("Delete trashes a page")
            << int(Qt::Key_Delete) << none << QStringList{"B"} << "page.trash"
            << QJsonObject{{"id", "B"}, {"expectedRevision", 1}};
        QTest::newRow("Backspace trashes an attached folder")
            << int(Qt::Key_Backspace) << none << QStringList{"F"} << "page.trash"
            << QJsonObject{{"id", "F"}};
        QTest::newRow("Delete with Shift") << int(Qt::Key_Delete) << int(Qt::ShiftModifier)
                                           << QStringList{"B"} << "" << QJsonObject();
        QTest::newRow("Delete with Control") << int(Qt::Key_Delete) << int(Qt::ControlModifier)
                                             << QStringList{"B"} << "" << QJsonObject();
        // The key is for a single row; with two selected it sends nothing.
        QTest::newRow("Delete with two rows")
            << int(Qt::Key_Delete) << none << QStringList{"A", "B"} << "" << QJsonObject();
        // Sources and subfolders mirror an attached folder, so the key trashes the attached folder
        // itself but nothing inside it.
        QTest::newRow("Delete on a source")
            << int(Qt::Key_Delete) << none << QStringList{"S1"} << "" << QJsonObject();
        QTest::newRow("Delete on a subfolder")
            << int(Qt::Key_Delete) << none << QStringList{"F1"} << "" << QJsonObject();
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, selected);
        QFETCH(QString, method);
        QFETCH(QJsonObject, params);
        OutlineFixture f;
        f.view()->expand(f.outline->indexOf("A"));
        f.view()->expand(f.outline->indexOf("F"));
        if (!selected.isEmpty()) {
            // The first id is the open node and the full set follows, as after a user's click with
            // Control.
            f.navigate(selected.first());
            f.m().setSelectedIDs(TextSet(selected.begin(), selected.end()));
            f.settle();
            QCOMPARE(f.selectedRows(), selected);
        }
        f.view()->setFocus();
        // Cleared after the navigation, so that what is found later was sent by the key.
        f.s.clearLog();
        QTest::keyClick(f.view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (method.isEmpty()) {
            // Proving that nothing was sent takes a wait first. The three commands that change the
            // tree are looked for by name, as other requests may rightly be in the log.
            const QStringList sent = f.sentAfterAWhile();
            QVERIFY2(!sent.contains("page.create") && !sent.contains("page.moveMany") &&
                         !sent.contains("page.trash"),
                     qPrintable(sent.join(',')));
            return;
        }
        QTRY_VERIFY(!f.s.requests(method).isEmpty());
        const QJsonObject request = f.s.requests(method).first();
        for (auto it = params.begin(); it != params.end(); ++it)
            QCOMPARE(request.value(it.key()), it.value());
        // A child is added under the row and not behind a sibling, so the request may not carry a
        // place after one.
        if (key == Qt::Key_Return && modifiers == Qt::AltModifier)
            QVERIFY(!request.contains("afterId"));
        if (selected.isEmpty())
            QVERIFY(!request.contains("afterId"));
    }

    void escapeInATitle()
    {
        OutlineFixture f;
        f.navigate("B");
        f.view()->edit(f.outline->indexOf("B"));
        TitleField *field = f.c()->editingField();
        QVERIFY(field);
        f.s.clearLog();
        QTest::keyClicks(field, "xyz");
        // Each typed character goes into the draft, so the model knows the text before editing
        // ends.
        QCOMPARE(f.m().titleDrafts().value("B"), field->text());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(f.m().titleDrafts().isEmpty());
        QVERIFY(!f.c()->isEditingTitle());
        // Escape must drop the draft before the editor closes; closing an editor otherwise renames
        // the page, as focusLossRenames shows.
        QVERIFY(!f.sentAfterAWhile().contains("page.update"));
        QCOMPARE(f.outline->indexOf("B").data().toString(), QStringLiteral("Title B"));
    }

    void tabInsideATitleKeepsTextAndCaret()
    {
        // B(2) then C(3) at the top; C moves under B and its title editing goes on.
        QJsonArray list{top("B", 2), top("C", 3)};
        OutlineFixture f(workspace(list));
        f.navigate("C");
        // The list the core gives once the move is done. It is served after the fixture's start,
        // so the outline still shows C at the top when Tab is pressed.
        f.s.serve(workspace(QJsonArray{top("B", 2), child("C", "B", 1)}));
        f.view()->edit(f.outline->indexOf("C"));
        TitleField *field = f.c()->editingField();
        // Setting the text leaves the caret at its end and nothing selected, so the typed "!" is
        // appended. The caret is then put at 3, inside the word, where a field that merely opens
        // again would not leave it.
        field->setText("Title C");
        QTest::keyClicks(field, "!");
        field->setCursorPosition(3);
        f.s.clearLog();
        QTest::keyClick(field, Qt::Key_Tab);
        QTRY_VERIFY(!f.s.requests("page.moveMany").isEmpty());
        QCOMPARE(f.s.requests("page.moveMany").first().value("parentId").toString(), "B");
        QTRY_VERIFY(f.c()->isEditingTitle());
        // Fetched again, because the move takes C's row away and puts in another; the field from
        // before may be gone with it.
        field = f.c()->editingField();
        QCOMPARE(f.outline->indexOf("C").parent(), f.outline->indexOf("B"));
        QCOMPARE(field->itemID, QStringLiteral("C"));
        QCOMPARE(field->text(), QStringLiteral("Title C!"));
        QCOMPARE(field->cursorPosition(), 3);
        // A field that opens for a new page selects its whole title. Here that would make the next
        // key erase the text.
        QVERIFY(!field->hasSelectedText());
        QVERIFY(!f.s.methods().contains("page.update")); // the title waits for the end of editing
        QCOMPARE(f.m().titleDrafts().value("C"), QStringLiteral("Title C!"));
    }

    void returnInATitle_data()
    {
        QTest::addColumn<bool>("renameFails");
        QTest::newRow("commits, then adds a sibling") << false;
        QTest::newRow("a failed rename adds nothing") << true;
    }
    void returnInATitle()
    {
        QFETCH(bool, renameFails);
        OutlineFixture f;
        f.s.set("pages",
                QJsonObject{{"B", QJsonObject{{"id", "B"}, {"body", ""}, {"revision", 1}}}});
        // The core refuses the update, as it does when a page has changed elsewhere.
        if (renameFails)
            f.s.set("errors", QJsonObject{{"page.update", "The page changed elsewhere."}});
        f.navigate("B");
        f.view()->edit(f.outline->indexOf("B"));
        TitleField *field = f.c()->editingField();
        field->selectAll();
        QTest::keyClicks(field, "Renamed");
        f.s.clearLog();
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(!f.c()->isEditingTitle());
        if (renameFails) {
            QTRY_VERIFY(!f.s.requests("page.update").isEmpty());
            // A sibling is added after a successful rename only. The typed title stays as a draft,
            // so the user loses neither the text nor gets a page unasked.
            QVERIFY(!f.sentAfterAWhile().contains("page.create"));
            QCOMPARE(f.m().titleDrafts().value("B"), QStringLiteral("Renamed"));
            return;
        }
        QTRY_VERIFY(!f.s.requests("page.create").isEmpty());
        QCOMPARE(f.s.requests("page.update").first().value("title").toString(), "Renamed");
        QCOMPARE(f.s.requests("page.create").first().value("afterId").toString(), "B");
        // Both requests are known to be in the log from the checks above, so neither index is -1
        // and the comparison really tells their order.
        const QStringList order = f.s.methods();
        QVERIFY(order.indexOf("page.update") < order.indexOf("page.create"));
    }

    void focusLossRenames()
    {
        OutlineFixture f;
        f.s.set("pages",
                QJsonObject{{"B", QJsonObject{{"id", "B"}, {"body", ""}, {"revision", 1}}}});
        f.navigate("B");
        f.view()->edit(f.outline->indexOf("B"));
        TitleField *field = f.c()->editingField();
        // Selected first, so the typed word replaces the title instead of joining it.
        field->selectAll();
        QTest::keyClicks(field, "Lost");
        f.s.clearLog();
        f.view()->endEditing(field); // what the delegate does on focus loss
        QTRY_VERIFY(!f.s.requests("page.update").isEmpty());
        // Ending the edit without Return or Escape commits the title just as Return does.
        QCOMPARE(f.s.requests("page.update").first().value("title").toString(), "Lost");
    }

    void menus_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("page") << "A"
                              << "outline"
                              << QStringList{"Add child", "Add sibling",     "Indent",
                                             "Outdent",   "Focus on branch", "Move to Trash",
                                             "Copy Link"};
        // The node is looked at in the trash view, as a deleted page has no row in the outline.
        QTest::newRow("deleted") << "T"
                                 << "trash" << QStringList{"Restore", "Copy Link"};
        QTest::newRow("attached folder")
            << "F"
            << "outline"
            << QStringList{"Refresh folder", "Pause",         "Resume",   "Reveal in File Manager",
                           "Detach folder",  "Move to Trash", "Copy Link"};
        QTest::newRow("detached folder")
            << "D"
            << "outline"
            << QStringList{"Reconnect folder…", "Hide detached reminder", "Move to Trash",
                           "Copy Link"};
        // Like a detached folder, but without the entry that hides the reminder.
        QTest::newRow("archived folder")
            << "R"
            << "outline" << QStringList{"Reconnect folder…", "Move to Trash", "Copy Link"};
        QTest::newRow("source") << "S1"
                                << "outline"
                                << QStringList{"Reveal in File Manager", "Retry extraction",
                                               "Retry with OCR", "Copy Link"};
        QTest::newRow("subfolder")
            << "F1"
            << "outline" << QStringList{"Reveal in File Manager", "Copy Link"};
        // DS is a source like S1. It loses the entries for its file and for extraction because its
        // folder is not connected, so the menu depends on the folder's status and not just on the
        // node.
        QTest::newRow("source of a detached folder") << "DS"
                                                     << "outline" << QStringList{"Copy Link"};
        QTest::newRow("subfolder of an archived folder") << "RF"
                                                         << "outline" << QStringList{"Copy Link"};
    }
    void menus()
    {
        QFETCH(QString, id);
        QFETCH(QString, mode);
        QFETCH(QStringList, labels);
        QJsonArray list = nodes();
        // Two more attached folders, one detached and one archived, each with a child. They are
        // added here, as the other tests count on the exact basic list.
        list.append(top("D", 5, "attachment", {{"status", "detached"}}));
        list.append(child("DS", "D", 1, "source", {{"attachment_id", "D"}}));
        list.append(top("R", 6, "attachment", {{"status", "archived"}}));
        list.append(child("RF", "R", 1, "folder", {{"attachment_id", "R"}}));
        OutlineFixture f(workspace(list));
        HolletModelTestAccess::setHistoryMode(f.m(), mode);
        f.settle();
        // In the trash view these ids have no row, and expanding an invalid index does nothing.
        for (const char *open : {"A", "F", "D", "R"})
            f.view()->expand(f.outline->indexOf(open));
        QMenu menu;
        // Fills a menu that is never shown, so the entries can be read without opening a window.
        f.c()->fillMenu(&menu, f.outline->indexOf(id));
        QStringList shown;
        for (QAction *action : menu.actions()) {
            shown.append(action->text());
            // Each entry carries the id of its row, so it acts on that row even when another one
            // is selected.
            QCOMPARE(action->data().toStringList().first(), id);
        }
        QCOMPARE(shown, labels);
    }

    void copyLink_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mode");
        QTest::newRow("page") << "A"
                              << "outline";
        QTest::newRow("folder") << "F1"
                                << "outline";
        QTest::newRow("source") << "S1"
                                << "outline";
        QTest::newRow("deleted") << "T"
                                 << "trash";
    }
    void copyLink()
    {
        QFETCH(QString, id);
        QFETCH(QString, mode);
        // The title is a\[b], with the three characters that would break a Markdown link label.
        // Each gets a backslash in front: the backslash becomes two, and both brackets are
        // escaped.
        OutlineFixture f(workspace(changed(nodes(), id, {{"title", "a\\[b]"}})));
        HolletModelTestAccess::setHistoryMode(f.m(), mode);
        f.settle();
        // Without this the text copied for the data row before could pass for a result.
        QApplication::clipboard()->clear();
        f.c()->menuAction({id, "copyLink"});
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("[a\\\\\\[b\\]](hollet://H1/%1)").arg(id));
    }

    void menuActions()
    {
        OutlineFixture f;
        f.view()->expand(f.outline->indexOf("F"));
        // Another page is selected than the one the action names, to show that the action takes
        // its own node.
        f.navigate("A");
        f.s.clearLog();
        // "Move to Trash" on a row that is not selected selects it first.
        f.c()->menuAction({"B", "trash"});
        QTRY_VERIFY(!f.s.requests("page.trash").isEmpty());
        QCOMPARE(f.s.requests("page.trash").first().value("id").toString(), "B");
        QCOMPARE(f.m().selection(), std::optional<QString>("B"));
        // Extra parameters of the folder and source actions.
        f.s.set("replies",
                QJsonObject{{"source.retry", QJsonValue()}, {"source.pause", QJsonValue()}});
        // "Retry with OCR" is the ordinary retry request with one more parameter.
        f.c()->menuAction({"S1", "ocr"});
        QTRY_VERIFY(!f.s.requests("source.retry").isEmpty());
        QCOMPARE(f.s.requests("source.retry").first().value("forceOCR"), QJsonValue(true));
        // Pausing and resuming are one request to the core, told apart by the flag, which is false
        // for resume.
        f.c()->menuAction({"F", "resume"});
        QTRY_VERIFY(!f.s.requests("source.pause").isEmpty());
        QCOMPARE(f.s.requests("source.pause").first().value("paused"), QJsonValue(false));
        f.c()->menuAction({"A", "focus"});
        QTRY_COMPARE(f.m().focusRoot(), std::optional<QString>("A"));
        // A node no longer in the tree does nothing.
        f.s.clearLog();
        f.c()->menuAction({"gone", "trash"});
        QVERIFY(!f.sentAfterAWhile().contains("page.trash"));
    }

    // A right click only shows the menu of the clicked row: opening and dismissing it selects
    // nothing and asks the core for nothing, and the menu acts on that row. Inside a multiple
    // selection the selection stays for the menu.
    void rightClickOnlyShowsTheMenu()
    {
        OutlineFixture f;
        f.navigate("A");
        f.s.clearLog();
        const auto rightClick = [&](const QString &id) {
            const QPoint at = f.view()->visualRect(f.outline->indexOf(id)).center();
            QWidget *viewport = f.view()->viewport();
            // The context menu event is sent by hand between press and release, at the same point,
            // so the menu gets its request whatever the platform does with a right button.
            QTest::mousePress(viewport, Qt::RightButton, {}, at);
            QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &menuEvent);
            QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
            QMenu *menu = f.c()->contextMenu();
            // A menu that exists but is not visible counts as none. The menu is still open when
            // this returns, so it must not block its caller.
            return menu && menu->isVisible() ? menu : nullptr;
        };
        const auto names = [](QMenu *menu) {
            QStringList out;
            // Collects the target of every entry and drops repeats: one name is left when all
            // entries act on the same row. An entry without data would add an empty name and be
            // noticed.
            for (QAction *action : menu->actions())
                out.append(action->data().toStringList().value(0));
            out.removeDuplicates();
            return out;
        };

        // A guarded pointer, since the menu may be deleted once it has closed.
        QPointer<QMenu> menu = rightClick("B");
        QVERIFY(menu);
        QCOMPARE(names(menu), QStringList{"B"});
        QCOMPARE(f.selectedRows(), QStringList{"A"});
        menu->close();
        // A double click with the right button must not select or open the row either.
        QTest::mouseDClick(f.view()->viewport(), Qt::RightButton, {},
                           f.view()->visualRect(f.outline->indexOf("B")).center());
        QCOMPARE(f.m().selection(), std::optional<QString>("A"));
        QCOMPARE(f.m().selectedIDs(), TextSet{"A"});
        QCOMPARE(f.selectedRows(), QStringList{"A"});
        QCOMPARE(f.sentAfterAWhile(), QStringList());

        // A and B selected, B the open one: a right click on A keeps both.
        const QRect b = f.view()->visualRect(f.outline->indexOf("B"));
        QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, Qt::ControlModifier, b.center());
        QTRY_COMPARE(f.m().selectedIDs(), (TextSet{"A", "B"}));
        QTRY_COMPARE(f.m().selection(), std::optional<QString>("B"));
        // Waits for whatever the click with Control asked for before the log is cleared; a late
        // request would otherwise be blamed on the right click below.
        f.sentAfterAWhile();
        f.s.clearLog();
        menu = rightClick("A");
        QVERIFY(menu);
        QCOMPARE(names(menu), QStringList{"A"});
        menu->close();
        // A lies within the selection, so both rows stay selected and B stays open, although the
        // menu's entries name A.
        QCOMPARE(f.selectedRows(), (QStringList{"A", "B"}));
        QCOMPARE(f.m().selectedIDs(), (TextSet{"A", "B"}));
        QCOMPARE(f.m().selection(), std::optional<QString>("B"));
        QCOMPARE(f.sentAfterAWhile(), QStringList());
    }

    void dragRecordAndDrop()
    {
        OutlineFixture f;
        QAbstractItemModel *model = f.view()->model();
        f.view()->expand(f.outline->indexOf("A"));
        f.view()->expand(f.outline->indexOf("F"));
        // Only live pages and attached folders are dragged.
        std::unique_ptr<QMimeData> none(model->mimeData({f.outline->indexOf("S1")}));
        QVERIFY(!none);
        std::unique_ptr<QMimeData> data(
            model->mimeData({f.outline->indexOf("B"), f.outline->indexOf("F")}));
        QVERIFY(data);
        const auto drags = OutlineDrag::decodeList(data->data(OutlineDrag::mimeType));
        QVERIFY(drags);
        QCOMPARE(drags->size(), 2);
        QCOMPARE(drags->first().holletID, QStringLiteral("H1"));
        QCOMPARE(drags->first().nodeID, QStringLiteral("B"));
        // The revision travels with the drag, as it was when the drag began.
        QCOMPARE(drags->first().revision, qint64(1));

        // Onto a source: refused; between the top-level rows of a focused branch: inside it.
        QVERIFY(
            !model->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, f.outline->indexOf("S1")));
        // Made before the focus changes, while B has a row. The record holds ids and no indexes,
        // so it remains good after B's row is gone.
        std::unique_ptr<QMimeData> b(model->mimeData({f.outline->indexOf("B")}));
        f.m().setFocusRoot("A");
        f.settle();
        // Row 1 with no parent is the gap between A1 and A2, the two top rows of the focused
        // branch. Read literally it would be the top of the workspace.
        QVERIFY(model->canDropMimeData(b.get(), Qt::MoveAction, 1, 0, {}));
        QVERIFY(!model->canDropMimeData(b.get(), Qt::CopyAction, 1, 0, {}));
        f.s.clearLog();
        QVERIFY(model->dropMimeData(b.get(), Qt::MoveAction, 1, 0, {}));
        QTRY_VERIFY(!f.s.requests("page.moveMany").isEmpty());
        const QJsonObject move = f.s.requests("page.moveMany").first();
        // The gap has been turned into a place under the focus root A, behind the row above it,
        // A1.
        QCOMPARE(move.value("parentId").toString(), "A");
        QCOMPARE(move.value("afterId").toString(), "A1");
        QCOMPARE(move.value("entries").toArray().first().toObject().value("id").toString(), "B");
        QCOMPARE(f.m().selection(), std::optional<QString>("B"));
        // The trash view drags nothing.
        HolletModelTestAccess::setHistoryMode(f.m(), "trash");
        f.settle();
        // T is a page and would be draggable in the outline were it live; the flag is off in the
        // trash view.
        QVERIFY(!(model->flags(f.outline->indexOf("T")) & Qt::ItemIsDragEnabled));
    }
};

// Makes the application object and runs every test of the class. The generated file is included
// below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(TestNativeOutline)
#include "tst_nativeoutline.moc"
