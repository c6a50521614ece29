// The outline index on its own: lookups, children in outline order and selection roots, from an
// index that outlives the list it was made from.

#include "model/outlineindex.h"

#include <QTest>

#include <functional>
#include <memory>

// Checks OutlineIndex by building indexes over small node lists and comparing their answers with
// rows written by hand or with an index built anew from the same list. Lists start from
// workspace(), are edited by place, and go to a constructor, derived() or updated(). An earlier
// index held by a shared pointer serves as the name under which changes are listed. An
// OutlineIndex::Change pairs a node's place in the new list with its place in the earlier one, -1
// standing for absent. A null pointer means that no index could be derived or that the changes are
// unknown.
Q_DECLARE_METATYPE(HolletNode)

namespace {

// The title comes from the id, so two records made with one id share a title and can be told apart
// only by other fields, such as position. A parent of std::nullopt puts the node at the top;
// revision starts at 1, so a test that raises it makes a change.
HolletNode make(const QString &id, std::optional<QString> parent, double position,
                const QString &kind = QStringLiteral("page"), int deleted = 0)
{
    HolletNode node;
    node.id = id;
    node.parent_id = std::move(parent);
    node.title = QStringLiteral("Title ") + id;
    node.kind = kind;
    node.position = position;
    node.revision = 1;
    node.deleted = deleted;
    return node;
}

// Nodes laid over a list, each at its place.
using Laid = QList<std::pair<qsizetype, HolletNode>>;

QStringList ids(const QList<HolletNode> &nodes)
{
    QStringList out;
    for (const HolletNode &node : nodes)
        out << node.id;
    return out;
}

// Roots B (2) and A (1), A holding A2 (2), A1 (1), a note and a page in the trash; under B an id
// in decomposed form.
QList<HolletNode> workspace()
{
    // The list order is not the outline order: B stands before A and A2 before A1, while positions
    // put A (1) before B (2) and A1 (1) before A2 (2). An index that returned children in list
    // order would fail. Tests refer to these nodes by place, 0 to 6, so a new one belongs at the
    // end, and the rows that append at 7 would then need new places.
    return {make("B", std::nullopt, 2),
            make("A", std::nullopt, 1),
            make("A2", "A", 2),
            make("A1", "A", 1),
            make("N", "A", 0, "note"),
            make("T", "A", 0.5, "page", 1),
            make(QStringLiteral("Cafe\u0301"), "B", 1)};
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds. Columns
// are fetched by name, so a QFETCH variable must match its column's name and type.
class TestOutlineIndex : public QObject
{
    Q_OBJECT
private slots:
    void answersAfterItsListIsGone();
    void selectionRootsWalkInOutlineOrder_data();
    void selectionRootsWalkInOutlineOrder();
    void derivedIndexMatchesOneBuiltAnew_data();
    void derivedIndexMatchesOneBuiltAnew();
    void updatedIndexMatchesOneBuiltAnew_data();
    void updatedIndexMatchesOneBuiltAnew();
    void addsInARowMatchAnIndexBuiltAnew_data();
    void addsInARowMatchAnIndexBuiltAnew();
    void changesAreListedAgainstTheEarlierIndex_data();
    void changesAreListedAgainstTheEarlierIndex();
    void changesAreCarriedOntoALaterIndex_data();
    void changesAreCarriedOntoALaterIndex();
};

void TestOutlineIndex::answersAfterItsListIsGone()
{
    auto list = std::make_unique<QList<HolletNode>>(workspace());
    list->append(make("A", std::nullopt, 9)); // a second record with A's id
    const OutlineIndex index(*list);
    QVERIFY(index.covers(*list));
    // The snapshot's list changes and goes; the index keeps what it was made from.
    (*list)[1].title = QStringLiteral("Changed");
    list->append(make("C", std::nullopt, 3));
    list.reset();

    const HolletNode *a = index.node("A");
    QVERIFY(a);
    QCOMPARE(a->title, QStringLiteral("Title A"));
    QCOMPARE(a->position, 1.0); // the first record with the id
    // The stored id ends in e followed by a combining accent, five characters, and the lookup uses
    // the single character U+00E9, four in all. Both must lead to one node, which still carries
    // its own spelling.
    QCOMPARE(index.node(QStringLiteral("Caf\u00e9"))->id, QStringLiteral("Cafe\u0301"));
    QCOMPARE(index.node("T")->deleted, 1);
    QVERIFY(!index.node("C"));
    // Both records with A's id are roots, so both appear, at 1 and 9 with B (2) between them; a
    // lookup by id yields one, the child lists keep each.
    QCOMPARE(ids(index.orderedChildren(std::nullopt)), (QStringList{"A", "B", "A"}));
    // N (0) and T (0.5) would come first by position, but ordered children leave out notes and
    // nodes in the trash.
    QCOMPARE(ids(index.orderedChildren(QStringLiteral("A"))), (QStringList{"A1", "A2"}));
    QCOMPARE(ids(index.orderedChildren(QStringLiteral("Caf\u00e9"))), QStringList());
    QVERIFY(!index.covers(workspace()));
}

void TestOutlineIndex::selectionRootsWalkInOutlineOrder_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("roots");
    QTest::newRow("a child under its selected parent") << QStringList{"A1", "A"}
                                                       << QStringList{"A"};
    QTest::newRow("siblings in outline order") << QStringList{"A2", "A1"}
                                               << QStringList{"A1", "A2"};
    QTest::newRow("notes and the trash are never reached")
        << QStringList{"N", "T", "B"} << QStringList{"B"};
    QTest::newRow("composed id") << QStringList{QStringLiteral("Caf\u00e9")}
                                 << QStringList{QStringLiteral("Cafe\u0301")};
}

void TestOutlineIndex::selectionRootsWalkInOutlineOrder()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, roots);
    const OutlineIndex index(workspace());
    // The set has no order of its own, so the order of the roots has to come from the index.
    QCOMPARE(ids(index.selectionRoots(QSet<QString>(selected.begin(), selected.end()))), roots);
}

void TestOutlineIndex::derivedIndexMatchesOneBuiltAnew_data()
{
    // Places 0 to 6 replace a node of workspace(); 7 is its size, so the node is appended there.
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<HolletNode>("laid");
    QTest::addColumn<bool>("derived"); // false: the change needs a new index
    QTest::addColumn<bool>("listed");  // the change is listed against the base

    HolletNode retitled = make("A1", "A", 1);
    retitled.title = QStringLiteral("Zeta");
    retitled.revision = 2;
    QTest::newRow("retitled in place") << qsizetype(3) << retitled << true << true;
    // A replacement with another parent, trash state or id changes which children a parent shows
    // or which ids exist, and derived() answers null. updated() takes moves and trashing, as its
    // own rows show.
    QTest::newRow("moved elsewhere") << qsizetype(3) << make("A1", "B", 1) << false << false;
    QTest::newRow("trashed") << qsizetype(3) << make("A1", "A", 1, "page", 1) << false << false;
    QTest::newRow("another id in its place") << qsizetype(3) << make("X", "A", 1) << false
                                             << false;
    QTest::newRow("added under a parent") << qsizetype(7) << make("A0", "A", 0.5) << true << true;
    QTest::newRow("added at the top") << qsizetype(7) << make("C", std::nullopt, 3) << true
                                      << true;
    QTest::newRow("added in the trash") << qsizetype(7) << make("D", "A", 3, "page", 1) << true
                                        << true;
    // An id twice over can't be matched by id.
    QTest::newRow("added twice over") << qsizetype(7) << make("A2", "B", 9) << true << false;
    // The test appends this node too, which puts it at 7, so place 8 lies outside a list of eight
    // nodes and no index is derived.
    QTest::newRow("beyond the end") << qsizetype(8) << make("C", std::nullopt, 3) << false
                                    << false;
}

void TestOutlineIndex::derivedIndexMatchesOneBuiltAnew()
{
    QFETCH(qsizetype, at);
    QFETCH(HolletNode, laid);
    QFETCH(bool, derived);
    QFETCH(bool, listed);
    const QList<HolletNode> before = workspace();
    const auto held = std::make_shared<const OutlineIndex>(before);
    const OutlineIndex &base = *held;
    QList<HolletNode> after = before;
    if (at < after.size())
        after[at] = laid;
    else
        after.append(laid);

    const std::shared_ptr<const OutlineIndex> index = OutlineIndex::derived(base, after, at);
    QCOMPARE(bool(index), derived);
    if (!index)
        return;
    QVERIFY(index->covers(after));
    const OutlineIndex fresh(after);
    for (const QString id : {"A", "B", "A1", "A2", "A0", "C", "D", "N", "T", "X"}) {
        const HolletNode *mine = index->node(id);
        const HolletNode *theirs = fresh.node(id);
        QCOMPARE(bool(mine), bool(theirs));
        if (mine)
            QCOMPARE(mine->title, theirs->title);
    }
    for (const std::optional<QString> &parent :
         {std::optional<QString>(), std::optional<QString>("A"), std::optional<QString>("B")})
        QCOMPARE(ids(index->orderedChildren(parent)), ids(fresh.orderedChildren(parent)));
    // The base still answers for its own list.
    QCOMPARE(ids(base.orderedChildren(QStringLiteral("A"))), QStringList({"A1", "A2"}));

    // The change is listed as a refresh's changes are.
    const QList<OutlineIndex::Change> *changes = index->changesSince(held);
    QCOMPARE(bool(changes), listed);
    // Replacing place 3 gives {3, 3}; appending at 7, the size of the earlier list, gives {7, -1}.
    const QList<OutlineIndex::Change> one{{at, at < before.size() ? at : qsizetype(-1)}};
    if (changes)
        QCOMPARE(*changes, one);
    // An index not held by a shared pointer can't be named.
    const OutlineIndex alone(before);
    const auto unnamed = OutlineIndex::derived(alone, after, at);
    QVERIFY(!unnamed->changesSince(held));
    // An empty weak pointer must not match either, or a base without a name would count as known.
    QVERIFY(!unnamed->changesSince(std::weak_ptr<const OutlineIndex>()));
}

// Nodes added one after another, each index derived from the one before (new pages shown before
// a refresh brings them), answer as an index built from the last list does, and each lists its
// one node against the index before it.
void TestOutlineIndex::updatedIndexMatchesOneBuiltAnew_data()
{
    // Nodes replaced at their places in workspace(): B 0, A 1, A2 2, A1 3, N 4, T 5, Café 6.
    QTest::addColumn<Laid>("replaced");
    QTest::addColumn<bool>("updated");
    QTest::newRow("a new place among its siblings") << Laid{{2, make("A2", "A", 0.5)}} << true;
    QTest::newRow("moved to another parent")
        << Laid{{3, make("A1", "B", 0)}} << true;
    // B loses its one child, so hasChildren must turn false for it. Roots become A2 (0), A (1), B
    // (2), and A holds A1 (1) and Café (3).
    QTest::newRow("a parent's last child moved away, another to the top")
        << Laid{{6, make(QStringLiteral("Cafe\u0301"), "A", 3)}, {2, make("A2", std::nullopt, 0)}}
        << true;
    QTest::newRow("trashed and restored")
        << Laid{{2, make("A2", "A", 2, "page", 1)}, {5, make("T", "B", 0.5)}} << true;
    // A takes its children along under B. Of the selected A1, A2 and B just B is then a root,
    // where before the move A1 and A2 were roots as well.
    QTest::newRow("a root under another") << Laid{{1, make("A", "B", 5)}} << true;
    // The list is edited in full before updated() is called, so the index sees the last A1, at 1,
    // with place 3 named twice. It ties with Café, also at 1, and both indexes must break the tie
    // alike; the change is still listed once.
    QTest::newRow("the same place twice") << Laid{{3, make("A1", "B", 0)}, {3, make("A1", "B", 1)}}
                                          << true;
    QTest::newRow("an id changed") << Laid{{3, make("A9", "A", 1)}} << false;
}

void TestOutlineIndex::updatedIndexMatchesOneBuiltAnew()
{
    QFETCH(Laid, replaced);
    QFETCH(bool, updated);
    const QList<HolletNode> before = workspace();
    const auto held = std::make_shared<const OutlineIndex>(before);
    QList<HolletNode> after = before;
    QList<qsizetype> places;
    for (const auto &[at, node] : replaced) {
        after[at] = node;
        places.append(at);
    }
    const std::shared_ptr<const OutlineIndex> index = OutlineIndex::updated(*held, after, places);
    QCOMPARE(bool(index), updated);
    if (!index)
        return;
    QVERIFY(index->covers(after));
    const auto fresh = std::make_shared<OutlineIndex>(after);
    for (const std::optional<QString> &parent :
         {std::optional<QString>(), std::optional<QString>("A"), std::optional<QString>("B"),
          std::optional<QString>(QStringLiteral("Caf\u00e9"))}) {
        QCOMPARE(ids(index->orderedChildren(parent)), ids(fresh->orderedChildren(parent)));
        if (parent)
            QCOMPARE(index->hasChildren(*parent), fresh->hasChildren(*parent));
    }
    QCOMPARE(ids(index->selectionRoots({"A1", "A2", "B"})),
             ids(fresh->selectionRoots({"A1", "A2", "B"})));
    // The base still answers for its own list.
    QCOMPARE(ids(held->orderedChildren(QStringLiteral("A"))), QStringList({"A1", "A2"}));
    // The changes are those a refresh finds by comparing the lists.
    fresh->noteChangesSince(held);
    const QList<OutlineIndex::Change> *mine = index->changesSince(held);
    QVERIFY(mine);
    // The order counts: the row that replaces places 6 and then 2 must still list {2, 2} before
    // {6, 6}, the order in which a comparison of the lists meets them.
    QCOMPARE(*mine, *fresh->changesSince(held));
}

void TestOutlineIndex::addsInARowMatchAnIndexBuiltAnew_data()
{
    QTest::addColumn<QList<HolletNode>>("added");
    // Whether each add is listed: not once an id appears twice.
    QTest::addColumn<QList<bool>>("listed");

    QTest::newRow("beside and among the children of a parent")
        << QList<HolletNode>{make("A3", "A", 3), make("A0", "A", 0.5)} << QList<bool>{true, true};
    // X1 and X2 hang under nodes that the starting index has never held, so each step must find
    // its parent among those added by earlier steps.
    QTest::newRow("under a page added just before")
        << QList<HolletNode>{make("X", std::nullopt, 9), make("X1", "X", 1), make("X2", "X1", 1)}
        << QList<bool>{true, true, true};
    QTest::newRow("under a page that had no children")
        << QList<HolletNode>{make("A1a", "A1", 1), make("A1b", "A1", 0)}
        << QList<bool>{true, true};
    QTest::newRow("under an id in another form")
        << QList<HolletNode>{make(QStringLiteral("C\u0327"), QStringLiteral("Caf\u00e9"), 1)}
        << QList<bool>{true};
    // The second A2 makes the ids ambiguous. Y is new and unique, yet its add is unlisted as well,
    // since the list it joins already has A2 twice.
    QTest::newRow("notes, the trash and an id twice over")
        << QList<HolletNode>{make("M", "A", 1, "note"), make("U", "B", 1, "page", 1),
                             make("A2", "B", 3), make("Y", "B", 4)}
        << QList<bool>{true, true, false, false};
}

void TestOutlineIndex::addsInARowMatchAnIndexBuiltAnew()
{
    QFETCH(QList<HolletNode>, added);
    QFETCH(QList<bool>, listed);
    QList<HolletNode> nodes = workspace();
    std::shared_ptr<const OutlineIndex> index = std::make_shared<const OutlineIndex>(nodes);
    for (qsizetype i = 0; i < added.size(); ++i) {
        nodes.append(added.at(i));
        const std::shared_ptr<const OutlineIndex> next =
            OutlineIndex::derived(*index, nodes, nodes.size() - 1);
        QVERIFY(next);
        const QList<OutlineIndex::Change> one{{nodes.size() - 1, -1}};
        const QList<OutlineIndex::Change> *changes = next->changesSince(index);
        QCOMPARE(bool(changes), listed.at(i));
        if (changes)
            QCOMPARE(*changes, one);
        index = next;
    }
    QVERIFY(index->covers(nodes));
    const OutlineIndex fresh(nodes);
    QCOMPARE(index->idsUnique(), fresh.idsUnique());
    QStringList every = ids(nodes) << "none";
    for (const QString &id : std::as_const(every)) {
        const HolletNode *mine = index->node(id);
        const HolletNode *theirs = fresh.node(id);
        // These are pointers, so equality means the very same record, not an equal copy; with A2
        // twice over, both must choose the same one.
        QCOMPARE(mine, theirs); // both share the list
        QCOMPARE(index->hasChildren(id), fresh.hasChildren(id));
        QCOMPARE(ids(index->orderedChildren(id)), ids(fresh.orderedChildren(id)));
        QCOMPARE(index->childNodes(id).size(), fresh.childNodes(id).size());
    }
    QCOMPARE(ids(index->orderedChildren(std::nullopt)), ids(fresh.orderedChildren(std::nullopt)));
    // The changes of the next refresh are found against the last derived index.
    QList<HolletNode> refreshed = nodes;
    refreshed.last().title = QStringLiteral("Renamed");
    OutlineIndex reply(refreshed);
    reply.noteChangesSince(index);
    // With an id twice over the changes are unknown and changesSince() is null, so there is
    // nothing to dereference.
    if (fresh.idsUnique())
        QCOMPARE(*reply.changesSince(index),
                 (QList<OutlineIndex::Change>{{nodes.size() - 1, nodes.size() - 1}}));
}

using Change = std::function<void(QList<HolletNode> &)>;
// Column types need a metatype. This Change is a function that edits a list, not
// OutlineIndex::Change, which tells where a node stands in two lists.
Q_DECLARE_METATYPE(Change)

void TestOutlineIndex::changesAreListedAgainstTheEarlierIndex_data()
{
    using Changes = QList<OutlineIndex::Change>;
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Changes>("changes");
    const auto row = [](const char *name, Change change, bool known, Changes at = {}) {
        QTest::newRow(name) << change << known << at;
    };
    row("nothing", [](QList<HolletNode> &) {}, true);
    row("a title", [](QList<HolletNode> &n) { n[3].title = QStringLiteral("Zeta"); }, true,
        {{3, 3}});
    // Titles are compared as written, unlike ids: the stored title has the decomposed form, so the
    // composed one counts as a change.
    row("the same title in another form",
        [](QList<HolletNode> &n) { n[6].title = QStringLiteral("Title Caf\u00e9"); }, true,
        {{6, 6}});
    row("two revisions", [](QList<HolletNode> &n) { ++n[0].revision, ++n[5].revision; }, true,
        {{0, 0}, {5, 5}});
    row("a move and a trash",
        [](QList<HolletNode> &n) { n[2].parent_id = QStringLiteral("B"), n[4].deleted = 1; },
        true, {{2, 2}, {4, 4}});
    // Nodes are matched by id: a node's place in the list is not a change.
    row("two nodes swap places in the list", [](QList<HolletNode> &n) { n.swapItemsAt(0, 1); },
        true);
    row("a field only some views read",
        [](QList<HolletNode> &n) {
            n[1].properties = DocumentProperties{QStringLiteral("P"), {}, {}, {}};
            n[2].hasChildren = true;
            n[3].notes_id = QStringLiteral("N");
        },
        true, {{1, 1}, {2, 2}, {3, 3}});
    row("a node added at the end",
        [](QList<HolletNode> &n) { n.append(make("C", std::nullopt, 3)); }, true, {{7, -1}});
    row("a node added in the middle, one changed after it",
        [](QList<HolletNode> &n) {
            // The insertion comes first and moves A1 from 3 to 4. A2 moves too, from 2 to 3, but a
            // shift alone is not listed.
            n.insert(2, make("A0", "A", 0.5));
            n[4].title = QStringLiteral("Zeta"); // A1, third before
        },
        true, {{2, -1}, {4, 3}});
    row("an id in another form",
        [](QList<HolletNode> &n) { n[6].id = QStringLiteral("Caf\u00e9"); }, true, {{6, 6}});
    // Removed nodes come last, in the earlier list's order.
    row("a node removed", [](QList<HolletNode> &n) { n.removeLast(); }, true, {{-1, 6}});
    row("a node removed and another added",
        [](QList<HolletNode> &n) { n.last() = make("C", std::nullopt, 3); }, true,
        {{6, -1}, {-1, 6}});
    row("two removed, one changed between them",
        [](QList<HolletNode> &n) {
            // Removing N at 4 leaves A1 at 3; removing A at 1 then moves it to 2. A1 is thus {2,
            // 3}, and the removed nodes follow as {-1, 1} and {-1, 4}.
            n.removeAt(4);
            n[3].title = QStringLiteral("Zeta");
            n.removeAt(1);
        },
        true, {{2, 3}, {-1, 1}, {-1, 4}});
    row("an id twice", [](QList<HolletNode> &n) { n.append(n.at(0)); }, false);
    row("more changes than are listed",
        [](QList<HolletNode> &n) {
            // The loop includes the limit itself, so it adds one node more than can be listed.
            for (int i = 0; i <= OutlineIndex::mostChangesListed; ++i)
                n.append(make(QString::number(i), std::nullopt, i));
        },
        false);
}

void TestOutlineIndex::changesAreListedAgainstTheEarlierIndex()
{
    QFETCH(Change, change);
    QFETCH(bool, known);
    QFETCH(QList<OutlineIndex::Change>, changes);
    QList<HolletNode> before = workspace();
    // The long case compares two lists of the same length that differ everywhere past the
    // workspace.
    QList<HolletNode> after = before;
    change(after);
    if (after.size() > OutlineIndex::mostChangesListed) {
        before = after;
        for (qsizetype i = workspace().size(); i < before.size(); ++i)
            before[i].title += QStringLiteral(" before");
    }
    auto earlier = std::make_shared<const OutlineIndex>(before);
    const std::weak_ptr<const OutlineIndex> drawn = earlier;
    auto index = std::make_shared<OutlineIndex>(after);
    index->noteChangesSince(earlier);

    const QList<OutlineIndex::Change> *listed = index->changesSince(drawn);
    QCOMPARE(bool(listed), known);
    if (listed)
        QCOMPARE(*listed, changes);
    // Only against that index: not another one of an equal list, nor none.
    const auto other = std::make_shared<const OutlineIndex>(before);
    QVERIFY(!index->changesSince(other));
    QVERIFY(!index->changesSince(std::weak_ptr<const OutlineIndex>()));
    // Still known once the earlier index is gone: it is named, not kept.
    earlier.reset();
    // No strong reference is left, so noteChangesSince() did not keep one. The lookup that follows
    // must match an expired pointer, which lock() could not do.
    QVERIFY(drawn.expired());
    QCOMPARE(bool(index->changesSince(drawn)), known);
    // An index made without an earlier one knows nothing.
    OutlineIndex alone(after);
    alone.noteChangesSince(nullptr);
    QVERIFY(!alone.changesSince(drawn));
}

void TestOutlineIndex::changesAreCarriedOntoALaterIndex_data()
{
    using Changes = QList<OutlineIndex::Change>;
    QTest::addColumn<qsizetype>("shownAt"); // the node shown locally: its place, or the end
    QTest::addColumn<Change>("shown");      // the list with that node shown
    QTest::addColumn<Change>("reply");      // the list of the reply
    QTest::addColumn<Changes>("changes");   // the reply's changes since the list shown
    const Change added = [](QList<HolletNode> &n) { n.append(make("C", "A", 3)); };
    const Change retitled = [](QList<HolletNode> &n) { n[3].title = QStringLiteral("Local"); };
    // C stands at 7 in the shown list and at 2 in the reply. The records are equal and places are
    // no change, so nothing is left, although against the earlier index C is an added node.
    QTest::newRow("a new page, confirmed as shown")
        << qsizetype(7) << added
        << Change([](QList<HolletNode> &n) { n.insert(2, make("C", "A", 3)); }) << Changes{};
    QTest::newRow("a new page, confirmed with another title, a title changed beside it")
        << qsizetype(7) << added << Change([](QList<HolletNode> &n) {
               n.insert(2, make("C", "A", 3));
               n[2].title = QStringLiteral("Core");
               n[0].title = QStringLiteral("Zeta");
           })
        << Changes{{0, 0}, {2, 7}};
    QTest::newRow("a new page the reply lacks")
        << qsizetype(7) << added
        << Change([](QList<HolletNode> &n) { n[3].title = QStringLiteral("Zeta"); })
        << Changes{{3, 3}, {-1, 7}};
    QTest::newRow("a title, confirmed as shown")
        << qsizetype(3) << retitled << retitled << Changes{};
    QTest::newRow("a title the reply changes again")
        << qsizetype(3) << retitled
        << Change([](QList<HolletNode> &n) { n[3].title = QStringLiteral("Core"); })
        << Changes{{3, 3}};
    // A1 has the same title in the reply as in the earlier list, so the reply's own changes omit
    // it. Carrying must add it, because the shown list says "Local": {2, 3}, at 2 now that A is
    // gone.
    QTest::newRow("a title the reply lacks, a node removed")
        << qsizetype(3) << retitled << Change([](QList<HolletNode> &n) { n.removeAt(1); })
        << Changes{{2, 3}, {-1, 1}};
}

void TestOutlineIndex::changesAreCarriedOntoALaterIndex()
{
    QFETCH(qsizetype, shownAt);
    QFETCH(Change, shown);
    QFETCH(Change, reply);
    QFETCH(QList<OutlineIndex::Change>, changes);
    const QList<HolletNode> before = workspace();
    const auto earlier = std::make_shared<const OutlineIndex>(before);
    QList<HolletNode> local = before;
    shown(local);
    const std::shared_ptr<const OutlineIndex> later =
        OutlineIndex::derived(*earlier, local, shownAt);
    // Carrying joins two lists of changes, reply against earlier and shown against earlier, so
    // this second one must be known.
    QVERIFY(later && later->changesSince(earlier));
    QList<HolletNode> after = before;
    reply(after);
    OutlineIndex index(after);
    index.noteChangesSince(earlier);
    QVERIFY(index.carryChangesOnto(later));
    // The index answers for one earlier index at a time; carrying swaps earlier for later.
    QVERIFY(!index.changesSince(earlier));
    QCOMPARE(*index.changesSince(later), changes);
    // The same as found by walking both lists.
    OutlineIndex walked(after);
    walked.noteChangesSince(later);
    QCOMPARE(*walked.changesSince(later), changes);

    // Not onto an index whose own changes since the earlier one are unknown.
    OutlineIndex again(after);
    again.noteChangesSince(earlier);
    // This index has the shown nodes but noted no changes, so the link back to earlier is missing.
    // The refusal must leave the changes already noted in place.
    QVERIFY(!again.carryChangesOnto(std::make_shared<const OutlineIndex>(local)));
    QVERIFY(again.changesSince(earlier));
}

QTEST_MAIN(TestOutlineIndex)
#include "tst_outlineindex.moc"
