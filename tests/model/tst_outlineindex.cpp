// The outline index on its own: lookups, children in outline order and selection roots, from an
// index that outlives the list it was made from.

#include "outlineindex.h"

#include <QTest>

#include <memory>

namespace {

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
    return {make("B", std::nullopt, 2),
            make("A", std::nullopt, 1),
            make("A2", "A", 2),
            make("A1", "A", 1),
            make("N", "A", 0, "note"),
            make("T", "A", 0.5, "page", 1),
            make(QStringLiteral("Cafe\u0301"), "B", 1)};
}

} // namespace

class TestOutlineIndex : public QObject
{
    Q_OBJECT
private slots:
    void answersAfterItsListIsGone();
    void selectionRootsWalkInOutlineOrder_data();
    void selectionRootsWalkInOutlineOrder();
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
    QCOMPARE(index.node(QStringLiteral("Caf\u00e9"))->id, QStringLiteral("Cafe\u0301"));
    QCOMPARE(index.node("T")->deleted, 1);
    QVERIFY(!index.node("C"));
    QCOMPARE(ids(index.orderedChildren(std::nullopt)), (QStringList{"A", "B", "A"}));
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
    QCOMPARE(ids(index.selectionRoots(QSet<QString>(selected.begin(), selected.end()))), roots);
}

QTEST_MAIN(TestOutlineIndex)
#include "tst_outlineindex.moc"
