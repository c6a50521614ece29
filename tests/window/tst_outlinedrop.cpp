// The drop resolvers and the drag record, over one set snapshot.

#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"
#include "window/outlinedrop.h"

#include <QTest>

using namespace Fixture;

namespace {

// A(1) ─ A1(1) ─ A1a      B(2)   C(3)   F attachment(4) ─ F1 folder, S1 source
//       └ A2(2)                         T deleted page(5)      N note under A
QJsonArray workspace()
{
    // extra is taken by value, so the parent and position go into this call's own copy and the
    // caller's braces stay as written.
    const auto child = [](const QString &id, const QString &parent, double position,
                          const QString &kind = "page", QJsonObject extra = {}) {
        extra.insert("parent_id", parent);
        extra.insert("position", position);
        return node(id, 1, kind, extra);
    };
    // Rows are counted among the siblings the outline shows, not by position. Under A those are A1
    // and A2. The note N sits there at position 3 but takes no row, so index 2 is the end of A.
    // The nodes are also listed out of tree order, with A1a after A2, so the tree has to come from
    // parent_id and position.
    return {
        hollet("H1",
               {node("A", 1, "page", {{"position", 1}}), child("A1", "A", 1), child("A2", "A", 2),
                child("A1a", "A1", 1), node("B", 1, "page", {{"position", 2}}),
                node("C", 1, "page", {{"position", 3}}),
                node("F", 1, "attachment", {{"position", 4}}),
                child("F1", "F", 1, "folder", {{"attachment_id", "F"}}),
                child("S1", "F", 2, "source", {{"attachment_id", "F"}}), child("N", "A", 3, "note"),
                node("T", 1, "page", {{"position", 5}, {"deleted", 1}})}),
        hollet("H2", {node("X")})};
}

using Drags = QList<OutlineDrag>;

// Revision 1 is what the nodes above carry, so a record made with the defaults is current. Passing
// 2 makes it stale, and passing another hollet makes it foreign.
Drags drags(const QStringList &ids, const QString &hollet = "H1", qint64 revision = 1)
{
    Drags out;
    for (const QString &id : ids)
        out.append({hollet, id, revision});
    return out;
}

} // namespace

class TestOutlineDrop : public QObject
{
    Q_OBJECT
private slots:
    // An index of -1 means a drop onto the parent itself, and 0 or more means the gap in front of
    // that row. Rows that must be refused still fill nodes and after, but resolve() returns before
    // it compares them.
    void resolve_data()
    {
        QTest::addColumn<Drags>("dragged");
        QTest::addColumn<QString>("parent"); // empty: the top level
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("resolves");
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QString>("after"); // empty: first place

        const QString o = "outline";
        // Onto a page means behind its last shown child: A holds A1 and A2, so B goes after A2
        // although N has a higher position.
        QTest::newRow("page onto a page goes last")
            << drags({"B"}) << "A" << -1 << o << true << QStringList{"B"} << "A2";
        QTest::newRow("onto itself")
            << drags({"A"}) << "A" << -1 << o << false << QStringList() << "";
        QTest::newRow("into its own descendant")
            << drags({"A"}) << "A1a" << -1 << o << false << QStringList() << "";
        QTest::newRow("onto an attachment")
            << drags({"B"}) << "F" << -1 << o << false << QStringList() << "";
        QTest::newRow("between an attachment's children")
            << drags({"B"}) << "F" << 1 << o << false << QStringList() << "";
        QTest::newRow("onto a source")
            << drags({"B"}) << "S1" << -1 << o << false << QStringList() << "";
        QTest::newRow("onto a deleted page")
            << drags({"B"}) << "T" << -1 << o << false << QStringList() << "";
        // The index counts the rows as they stand, the dragged one included. The gap at 1 has just
        // A1 in front of it, and A1 is the row being moved, so no row is left to name and the page
        // stays first.
        QTest::newRow("right below its own place")
            << drags({"A1"}) << "A" << 1 << o << true << QStringList{"A1"} << "";
        // In front of gap 2 stand A1 and A2. Searching back from the gap, A2 is not being moved
        // and becomes after.
        QTest::newRow("two below its own place")
            << drags({"A1"}) << "A" << 2 << o << true << QStringList{"A1"} << "A2";
        // The search back skips A2, which is the dragged row, and ends at A1.
        QTest::newRow("own place, last of two")
            << drags({"A2"}) << "A" << 2 << o << true << QStringList{"A2"} << "A1";
        QTest::newRow("first place")
            << drags({"C"}) << "" << 0 << o << true << QStringList{"C"} << "";
        // Two children allow the gaps 0, 1 and 2, so the count itself is still a valid index.
        QTest::newRow("index equal to the count")
            << drags({"B"}) << "A" << 2 << o << true << QStringList{"B"} << "A2";
        // Index 3 would fit if N counted as a row. It does not, so the drop is refused rather than
        // clamped to the end.
        QTest::newRow("index past the end")
            << drags({"B"}) << "A" << 3 << o << false << QStringList() << "";
        QTest::newRow("negative index other than -1")
            << drags({"B"}) << "A" << -2 << o << false << QStringList() << "";
        // A1 lies inside A and travels with it, so it is taken out of the list. Moving it by
        // itself as well would tear it out of its branch.
        QTest::newRow("an inner dragged row moves with its branch")
            << drags({"A1", "A"}) << "" << 3 << o << true << QStringList{"A"} << "C";
        // A1 is first folded into A, and then A would land inside its own child.
        QTest::newRow("parent and child onto the child")
            << drags({"A", "A1"}) << "A1" << -1 << o << false << QStringList() << "";
        // Gap 3 has A, B and C in front of it. B and C are both moving, so the search goes back to
        // A. The nodes come out in outline order, B then C, not in the order they were dragged.
        QTest::newRow("after never names a moved node")
            << drags({"C", "B"}) << "" << 3 << o << true << QStringList{"B", "C"} << "A";
        QTest::newRow("top of a focused branch lands inside the focus node")
            << drags({"C"}) << "A" << 0 << o << true << QStringList{"C"} << "";
        QTest::newRow("an attached folder to the top level")
            << drags({"F"}) << "" << 1 << o << true << QStringList{"F"} << "A";
        // B has no children, so the last place is also the first and after stays empty.
        QTest::newRow("an attached folder into a page")
            << drags({"F"}) << "B" << -1 << o << true << QStringList{"F"} << "";
        // An attachment moves as a whole: F resolves in the two rows above, while the folder and
        // the source inside it do not.
        QTest::newRow("a subfolder")
            << drags({"F1"}) << "B" << -1 << o << false << QStringList() << "";
        QTest::newRow("a source") << drags({"S1"}) << "" << -1 << o << false << QStringList() << "";
        QTest::newRow("a note") << drags({"N"}) << "" << -1 << o << false << QStringList() << "";
        QTest::newRow("a deleted page")
            << drags({"T"}) << "" << -1 << o << false << QStringList() << "";
        QTest::newRow("an unknown node")
            << drags({"Z"}) << "" << -1 << o << false << QStringList() << "";
        // The node is at revision 1 and the record says 2, so it was dragged from a state the
        // model does not hold.
        QTest::newRow("a stale revision")
            << drags({"B"}, "H1", 2) << "A" << -1 << o << false << QStringList() << "";
        // X exists in H2, but the model has H1 open.
        QTest::newRow("another workspace")
            << drags({"X"}, "H2") << "" << -1 << o << false << QStringList() << "";
        // The same drag resolves in the first row; the mode alone refuses it here.
        QTest::newRow("the trash view")
            << drags({"B"}) << "A" << -1 << "trash" << false << QStringList() << "";
        // A duplicate refuses the drop; it is not folded into one move.
        QTest::newRow("a repeated node")
            << drags({"B", "B"}) << "A" << -1 << o << false << QStringList() << "";
        QTest::newRow("one bad record refuses all")
            << drags({"B", "S1"}) << "A" << -1 << o << false << QStringList() << "";
        QTest::newRow("no records") << Drags() << "A" << -1 << o << false << QStringList() << "";
    }
    void resolve()
    {
        QFETCH(Drags, dragged);
        QFETCH(QString, parent);
        QFETCH(int, index);
        QFETCH(QString, mode);
        QFETCH(bool, resolves);
        QFETCH(QStringList, nodes);
        QFETCH(QString, after);
        ScriptedModel s;
        s.start(false);
        HolletModelTestAccess::setSnapshot(*s.model, Snapshot::decode(snapshot(workspace())));
        HolletModelTestAccess::setHolletID(*s.model, "H1");
        HolletModelTestAccess::setHistoryMode(*s.model, mode);
        // The table writes the top level as an empty string, while the resolvers take it as
        // nullopt.
        const std::optional<QString> target =
            parent.isEmpty() ? std::nullopt : std::optional<QString>(parent);

        const std::optional<OutlineGroupDrop> group =
            OutlineGroupDrop::resolve(dragged, *s.model, target, index);
        QCOMPARE(group.has_value(), resolves);
        if (!group)
            return;
        QStringList moved;
        for (const HolletNode &n : group->nodes)
            moved.append(n.id);
        QCOMPARE(moved, nodes);
        QCOMPARE(group->parent, target);
        QCOMPARE(group->after.value_or(QString()), after);
        // A moved node leaves its place, so it cannot serve as the anchor for the others.
        QVERIFY(!group->after || !moved.contains(*group->after));
        // A single drag resolves alike on its own.
        if (dragged.size() == 1) {
            const std::optional<OutlineDrop> one =
                OutlineDrop::resolve(dragged.first(), *s.model, target, index);
            QVERIFY(one);
            QCOMPARE(one->node.id, nodes.first());
            QCOMPARE(one->after.value_or(QString()), after);
        }
    }

    void dragRecord_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("count"); // -1: refused
        QTest::newRow("one record")
            << QByteArray(R"([{"holletID":"H","nodeID":"N","revision":3}])") << 1;
        // JSON has one number type, so 3.0 is the whole number 3 and passes, while 3.5 and the
        // text "3" below are refused.
        QTest::newRow("other keys are ignored")
            << QByteArray(R"([{"x":1,"holletID":"H","nodeID":"N","revision":3.0}])") << 1;
        QTest::newRow("two records") << QByteArray(R"([{"holletID":"H","nodeID":"N","revision":3},)"
                                                   R"({"holletID":"H","nodeID":"M","revision":4}])")
                                     << 2;
        // A drag without records is no drag, so the result is nullopt and not an empty list.
        QTest::newRow("an empty array") << QByteArray("[]") << -1;
        QTest::newRow("one object, not an array")
            << QByteArray(R"({"holletID":"H","nodeID":"N","revision":3})") << -1;
        QTest::newRow("a missing key") << QByteArray(R"([{"holletID":"H","revision":3}])") << -1;
        QTest::newRow("a revision as text")
            << QByteArray(R"([{"holletID":"H","nodeID":"N","revision":"3"}])") << -1;
        QTest::newRow("a fractional revision")
            << QByteArray(R"([{"holletID":"H","nodeID":"N","revision":3.5}])") << -1;
        // The 7 is not an object. The good record before it is not kept, since half a drag would
        // move fewer pages than were picked up.
        QTest::newRow("one element of two does not decode")
            << QByteArray(R"([{"holletID":"H","nodeID":"N","revision":3},7])") << -1;
        QTest::newRow("not JSON") << QByteArray("[{") << -1;
    }
    void dragRecord()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, count);
        const std::optional<QList<OutlineDrag>> decoded = OutlineDrag::decodeList(data);
        // Mapping nullopt to -1 keeps a refusal apart from a decoded list of size 0.
        QCOMPARE(decoded ? int(decoded->size()) : -1, count);
        if (decoded) {
            // What was decoded is encoded and decoded again, so the two directions must agree on
            // the format.
            const auto again = OutlineDrag::decodeList(OutlineDrag::encodeList(*decoded));
            QVERIFY(again);
            QCOMPARE(again->first().nodeID, decoded->first().nodeID);
            QCOMPARE(again->first().revision, decoded->first().revision);
        }
    }
};

// The resolvers need no widgets, so this runs on a plain core application. A test that creates a
// widget would need QTEST_MAIN.
QTEST_GUILESS_MAIN(TestOutlineDrop)
#include "tst_outlinedrop.moc"
