// The pure parts of the connection views: the access tree's rows, the rights rule, how the
// access editor starts and what it sends, the port text, the copied configuration; and the
// picker's toggles on a tree.
#include "connections/connectionaccesspicker.h"
#include "connections/connectionpermissions.h"
#include "connections/connectionsview.h"
#include "connections/editconnectionaccess.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Shared builder for the tree tests. The title is "T" plus the id, so an expected path or row
// title can be written straight from ids. Siblings share position 1 unless a test sets one, which
// leaves their order to the tie rule.
HolletNode node(const QString &id, std::optional<QString> parent, double position = 1,
                const QString &kind = QStringLiteral("page"), int deleted = 0)
{
    HolletNode n;
    n.id = id;
    n.parent_id = std::move(parent);
    n.title = QStringLiteral("T") + id;
    n.kind = kind;
    n.position = position;
    n.deleted = deleted;
    return n;
}

// Keeps the order of the rows, so one comparison checks both which rows appear and where.
QStringList ids(const QList<AccessSelectionRow> &rows)
{
    QStringList out;
    for (const AccessSelectionRow &r : rows)
        out.append(r.id());
    return out;
}

QSet<QString> set(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

// Lays the given fields over a minimal grant and decodes the result. Review and process flags are
// left out of the base on purpose for callers: a test that doesn't pass them sees how an absent
// flag is read.
GrantInfo grant(const QJsonObject &fields)
{
    QJsonObject o{{"id", "g1"},    {"name", "Agent"}, {"can_write", 0},
                  {"original", 0}, {"revoked", 0},    {"scopes", QJsonArray{}}};
    // insert replaces a key that is already there, so a caller can override a base value such as
    // can_write as well as add a new one.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        o.insert(it.key(), it.value());
    return GrantInfo::decode(o);
}

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. The others run once,
// and each builds its own state, so their order doesn't matter.
class TestConnectionAccess : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rows_data();
    void rows();
    void rowPathsAndDepth();
    void withRight_data();
    void withRight();
    void editorStart_data();
    void editorStart();
    void updateParameters();
    void createParameters();
    void readPort_data();
    void readPort();
    void stdioConfiguration();
    void pickerTicksAndUnavailable();
    void permissionsShowWhatApplies();
};

void TestConnectionAccess::rows_data()
{
    QTest::addColumn<QList<HolletNode>>("nodes");
    QTest::addColumn<QStringList>("expected");
    // The first parent is an optional without a value, the second an optional holding an empty
    // string. Both must count as no parent.
    QTest::newRow("absent and empty parents are both top-level")
        << QList<HolletNode>{node("a", std::nullopt), node("b", QString())}
        << QStringList{"a", "b"};
    // The lower position goes first, and the id decides between equal positions: x and y share 1,
    // so x precedes y, and z with 2 comes last although it is first in the input.
    QTest::newRow("ties by id, then position")
        << QList<HolletNode>{node("z", std::nullopt, 2), node("y", std::nullopt, 1),
                             node("x", std::nullopt, 1)}
        << QStringList{"x", "y", "z"};
    // c is an ordinary live page, yet it goes too, because it can only be reached through the note
    // n.
    QTest::newRow("a note and its subtree never appear")
        << QList<HolletNode>{node("p", std::nullopt), node("n", "p", 1, "note"), node("c", "n")}
        << QStringList{"p"};
    // The fifth argument marks f as deleted. Its child c is not deleted itself and must not move
    // up to the top level in its place.
    QTest::newRow("a deleted folder hides its live children")
        << QList<HolletNode>{node("f", std::nullopt, 1, "folder", 1), node("c", "f"),
                             node("o", std::nullopt, 2)}
        << QStringList{"o"};
    // An unknown parent is not the same as no parent: the node is dropped, not shown as top-level.
    QTest::newRow("a missing parent hides the node")
        << QList<HolletNode>{node("c", "gone")} << QStringList{};
    // The first a is top-level and b hangs below it. The second a names b as its parent, which
    // would lead back to a, so an id already listed is not listed again. l1 and l2 name only each
    // other, so no top-level row leads to them.
    QTest::newRow("duplicate ids once, and a loop ends")
        << QList<HolletNode>{node("a", std::nullopt), node("b", "a"), node("a", "b"),
                             node("l1", "l2"), node("l2", "l1")}
        << QStringList{"a", "b"};
    // Each parent is followed by its own children before the next sibling. The input starts with
    // b, but a has the lower position, so a and a1 come first.
    QTest::newRow("pre-order") << QList<HolletNode>{node("b", std::nullopt, 2),
                                                    node("a", std::nullopt, 1), node("a1", "a"),
                                                    node("b1", "b")}
                               << QStringList{"a", "a1", "b", "b1"};
}

void TestConnectionAccess::rows()
{
    QFETCH(QList<HolletNode>, nodes);
    QFETCH(QStringList, expected);
    QCOMPARE(ids(AccessSelectionRow::rows(nodes)), expected);
}

// A single chain of 21 nodes, 0 to 20, so the index of a row is also its id and its depth.
void TestConnectionAccess::rowPathsAndDepth()
{
    QList<HolletNode> nodes{node("0", std::nullopt)};
    for (int i = 1; i <= 20; ++i)
        nodes.append(node(QString::number(i), QString::number(i - 1)));
    const QList<AccessSelectionRow> rows = AccessSelectionRow::rows(nodes);
    QCOMPARE(rows.size(), 21);
    // The path ends with the row's own title, while the ancestors run from the outermost down and
    // leave the row itself out.
    QCOMPARE(rows[2].path, QStringLiteral("T0 / T1 / T2"));
    QCOMPARE(rows[2].ancestors, (QStringList{"0", "1"}));
    // The ancestor list is not cut at any depth; the limit on indentation belongs to the picker.
    QCOMPARE(rows[20].ancestors.size(), 20);
}

void TestConnectionAccess::withRight_data()
{
    QTest::addColumn<QStringList>("rights");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("expected");
    // Setting is not symmetrical with clearing: comments.write goes in alone and doesn't bring
    // comments.read with it.
    QTest::newRow("setting adds only that right")
        << QStringList{} << "comments.write" << true << QStringList{"comments.write"};
    // The unknown right x survives, so clearing removes dependants only and doesn't filter the set
    // down to known names.
    QTest::newRow("clearing comments.read clears comments.write")
        << QStringList{"comments.read", "comments.write", "x"} << "comments.read" << false
        << QStringList{"x"};
    // inbox.future goes along with the named inbox rights, while comments.write stays although
    // comments.read is absent: only the group being cleared is touched.
    QTest::newRow("clearing inbox.read clears every inbox right")
        << QStringList{"inbox.read", "inbox.content", "inbox.decide", "inbox.future",
                       "comments.write"}
        << "inbox.read" << false << QStringList{"comments.write"};
    QTest::newRow("clearing a dependant leaves its parent")
        << QStringList{"inbox.read", "inbox.content"} << "inbox.content" << false
        << QStringList{"inbox.read"};
}

// The result is a set without a fixed order, so it is sorted before it is compared with the list.
void TestConnectionAccess::withRight()
{
    QFETCH(QStringList, rights);
    QFETCH(QString, right);
    QFETCH(bool, on);
    QFETCH(QStringList, expected);
    QCOMPARE(sortedList(ConnectionPermissions::withRight(set(rights), right, on)), expected);
}

void TestConnectionAccess::editorStart_data()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("expected"); // limited roots write original rc rs p rp
    // The workspace under test, w1, comes second and its roots are out of order. A seed that took
    // the first scope would give x instead of a,b.
    const QJsonArray scopes{QJsonObject{{"hollet_id", "w2"},
                                        {"hollet_name", "Two"},
                                        {"root_ids", QJsonArray{"x"}},
                                        {"root_names", QJsonArray{}}},
                            QJsonObject{{"hollet_id", "w1"},
                                        {"hollet_name", "One"},
                                        {"root_ids", QJsonArray{"b", "a"}},
                                        {"root_names", QJsonArray{}}}};
    // Absent flags don't all read as off: review of sources and of processing start on, while
    // review of content, process, write and original start off.
    QTest::newRow("absent flags") << QJsonObject{} << "0 - 0 0 0 1 0 1";
    // A value of 2 separates two readings. Write, source review and processing review come out on,
    // so they are off only at 0; content review and process come out off, so they need exactly 1.
    QTest::newRow("twos") << QJsonObject{{"review_content", 2},  {"review_sources", 2},
                                         {"process_enabled", 2}, {"review_processing", 2},
                                         {"can_write", 2},       {"original", 1}}
                          << "0 - 1 1 0 1 0 1";
    // process is seeded as on although original is 0. The seed keeps the stored value, and it is
    // the request parameters that hold it back without originals.
    QTest::newRow("zeros and ones") << QJsonObject{{"review_content", 1},
                                                   {"review_sources", 0},
                                                   {"process_enabled", 1},
                                                   {"review_processing", 0}}
                                    << "0 - 0 0 1 0 1 0";
    QTest::newRow("the scope of this workspace")
        << QJsonObject{{"scopes", scopes}} << "1 a,b 0 0 0 1 0 1";
    // A root list that is present but empty still means limited, to nothing. With no scope at all,
    // as in the rows above, the access is not limited.
    QTest::newRow("an empty root list")
        << QJsonObject{{"scopes", QJsonArray{QJsonObject{{"hollet_id", "w1"},
                                                         {"hollet_name", "One"},
                                                         {"root_ids", QJsonArray{}},
                                                         {"root_names", QJsonArray{}}}}}}
        << "1 - 0 0 0 1 0 1";
}

// Flattens the seeded access into one line in the order limited, roots, write, original, content
// review, source review, process, processing review, so a failure shows all eight values at once.
void TestConnectionAccess::editorStart()
{
    QFETCH(QJsonObject, fields);
    QFETCH(QString, expected);
    const ConnectionAccess a = EditConnectionAccess::seed(grant(fields), QStringLiteral("w1"));
    // The dash stands for no roots, so the line has the same number of fields in every row.
    const QString roots =
        a.selectedRoots.isEmpty() ? QStringLiteral("-") : sortedList(a.selectedRoots).join(u',');
    const QString got =
        QStringList{QString::number(a.limited),       roots,
                    QString::number(a.write),         QString::number(a.original),
                    QString::number(a.reviewContent), QString::number(a.reviewSources),
                    QString::number(a.process),       QString::number(a.reviewProcessing)}
            .join(u' ');
    QCOMPARE(got, expected);
}

void TestConnectionAccess::updateParameters()
{
    // zz.unknown is a right this side has no box for. It must come back in the request, or saving
    // would silently take it away.
    const GrantInfo g = grant({{"rights", QJsonArray{"zz.unknown", "comments.write"}}});
    ConnectionAccess a = EditConnectionAccess::seed(g, "w1");
    a.process = true; // without originals: sent as false
    a.selectedRoots = {"b", "a"};
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared whole.
    // That also catches a key too many or too few.
    const auto json = [](const QJsonObject &o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // Two roots are selected, but limited is off, so rootIds is null and not a list. The null
    // means the whole workspace; an empty list would mean no branches.
    QCOMPARE(json(Connections::updateParams(g, "w1", a)),
             QStringLiteral(
                 R"({"holletId":"w1","id":"g1","original":false,"process":false,)"
                 R"("reviewContent":false,"reviewProcessing":true,"reviewSources":true,)"
                 R"("rights":["comments.write","zz.unknown"],"rootIds":null,"write":false})"));
    // With both switches on, the values held back before go through unchanged: the selection is
    // sent in sorted order and process as true.
    a.limited = true;
    a.original = true;
    QCOMPARE(Connections::updateParams(g, "w1", a).value("rootIds").toArray(),
             (QJsonArray{"a", "b"}));
    QCOMPARE(Connections::updateParams(g, "w1", a).value("process").toBool(), true);
}

// Starts from a default access instead of a seeded one. Here content review is on too, unlike a
// grant decoded without that flag.
void TestConnectionAccess::createParameters()
{
    ConnectionAccess a;
    a.selectedRoots = {"r2", "r1"};
    a.process = true;
    a.rights = {"inbox.read", "comments.read"};
    const auto json = [](const QJsonObject &o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    // branchRoots is an empty object, not null as in an update, because access is not limited.
    // process is again sent as false without originals, and an empty name is sent as it is.
    QCOMPARE(json(Connections::createParams(QString(), "w1", a)),
             QStringLiteral(
                 R"({"branchRoots":{},"holletIds":["w1"],"name":"","original":false,)"
                 R"("process":false,"reviewContent":true,"reviewProcessing":true,)"
                 R"("reviewSources":true,"rights":["comments.read","inbox.read"],"write":false})"));
    // Once limited, the sorted roots are filed under the id of the workspace they belong to.
    a.limited = true;
    QCOMPARE(Connections::createParams(" x ", "w1", a).value("branchRoots").toObject(),
             (QJsonObject{{"w1", QJsonArray{"r1", "r2"}}}));
}

void TestConnectionAccess::readPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value"); // -1: does not read, or out of range
    // The limits 1024 and 65535 are inside the range. A leading plus is accepted, but spaces and
    // trailing letters are not, and the twenty nines are more than 64 bits can hold.
    for (const auto &[text, value] :
         std::initializer_list<std::pair<const char *, qint64>>{{"1023", -1},
                                                                {"65536", -1},
                                                                {" 8080", -1},
                                                                {"8080 ", -1},
                                                                {"80a", -1},
                                                                {"", -1},
                                                                {"+", -1},
                                                                {"99999999999999999999", -1},
                                                                {"1024", 1024},
                                                                {"65535", 65535},
                                                                {"+8080", 8080},
                                                                {"-8080", -1},
                                                                {"0", -1}})
        QTest::newRow(text[0] ? text : "empty") << QString::fromLatin1(text) << value;
}

// readPort only turns text into a number; the range is applied here. A text such as 1023 may
// therefore be read and still not enable anything, and both cases end as -1.
void TestConnectionAccess::readPort()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    const auto port = ConnectionsView::readPort(text);
    const bool enables = port && *port >= 1024 && *port <= 65535;
    QCOMPARE(enables ? *port : -1, value);
}

// Compares whole texts, so indentation, key order, escaped slashes and the final newline are all
// fixed. The three cases differ only in HOLLET_DATA_DIR: not set, set, and set to nothing.
void TestConnectionAccess::stdioConfiguration()
{
    const QString command = QStringLiteral("/opt/Corvel/Contents/Resources/hollet-mcp");
    // A default QProcessEnvironment is not filled from the process running the test, so a
    // HOLLET_DATA_DIR set there can't leak in.
    QProcessEnvironment without;
    QCOMPARE(
        ConnectionsView::stdioConfiguration(command, "tok", without),
        QStringLiteral(
            "{\n    \"mcpServers\": {\n        \"corvel\": {\n"
            "            \"command\": \"\\/opt\\/Corvel\\/Contents\\/Resources\\/hollet-mcp\",\n"
            "            \"env\": {\n                \"HOLLET_TOKEN\": \"tok\"\n"
            "            }\n        }\n    }\n}\n"));
    QProcessEnvironment with;
    with.insert("HOLLET_DATA_DIR", "/d/x");
    QCOMPARE(
        ConnectionsView::stdioConfiguration(command, "tok", with),
        QStringLiteral(
            "{\n    \"mcpServers\": {\n        \"corvel\": {\n"
            "            \"command\": \"\\/opt\\/Corvel\\/Contents\\/Resources\\/hollet-mcp\",\n"
            "            \"env\": {\n                \"HOLLET_DATA_DIR\": \"\\/d\\/x\",\n"
            "                \"HOLLET_TOKEN\": \"tok\"\n"
            "            }\n        }\n    }\n}\n"));
    // Set but empty is not treated as unset: the variable is still written, with an empty value.
    QProcessEnvironment empty;
    empty.insert("HOLLET_DATA_DIR", "");
    QVERIFY(ConnectionsView::stdioConfiguration(command, "tok", empty)
                .contains("\"HOLLET_DATA_DIR\": \"\",\n"));
}

void TestConnectionAccess::pickerTicksAndUnavailable()
{
    ConnectionAccess access;
    access.limited = true;
    ConnectionAccessPicker picker(&access);
    // p holds c1, c2 and a chain d1 to d20, and gone is deleted. The chain starts below p at depth
    // 0, so d20 sits at depth 20.
    QList<HolletNode> nodes{node("p", std::nullopt), node("c1", "p"), node("c2", "p"),
                            node("gone", std::nullopt, 1, "page", 1)};
    for (int i = 1; i <= 20; ++i)
        nodes.append(node(QStringLiteral("d%1").arg(i),
                          i == 1 ? QStringLiteral("p") : QStringLiteral("d%1").arg(i - 1)));
    // Set before setNodes, so the rows are built with these ticks. gone is known but deleted;
    // nowhere matches no node at all.
    access.selectedRoots = {"c1", "c2", "gone", "nowhere"};
    picker.setNodes(nodes);
    QStandardItemModel *rows = picker.rowModel();
    // Finds the row by title at each use, so no item pointer has to outlive a change of the rows.
    const auto item = [&](const QString &title) -> QStandardItem * {
        const auto found = rows->findItems(title);
        return found.isEmpty() ? nullptr : found.first();
    };
    QVERIFY(item("Tc1") && item("Tc1")->checkState() == Qt::Checked);
    // A deleted node still has its title to show. An id without a node has none and gets the
    // general label checked next. Both stay ticked, so the user can see and remove them.
    QCOMPARE(item("Tgone (unavailable)")->checkState(), Qt::Checked);
    QVERIFY(item("Selected branch (unavailable)"));
    QCOMPARE(item("Selected branch (unavailable)")->toolTip(),
             QStringLiteral("This selection grants no access while unavailable. Keep it for "
                            "restoration, or uncheck it to remove access."));
    QCOMPARE(item("Td20")->data(ConnectionAccessPicker::depthRole).toInt(), 20);
    // Indent 14 per level, at most 12 levels: 168.
    QCOMPARE(std::min(20, ConnectionAccessPicker::deepestIndent) *
                 ConnectionAccessPicker::indentStep,
             168);

    QSignalSpy edited(&picker, &ConnectionAccessPicker::edited);
    item("Tp")->setCheckState(Qt::Checked); // ticking the parent
    // p covers c1 and c2, so their own ids are dropped from the selection. The two unavailable ids
    // lie outside p and stay.
    QCOMPARE(sortedList(access.selectedRoots), (QStringList{"gone", "nowhere", "p"}));
    // Removing the two covered children must not count as further edits: one click gives one
    // signal.
    QCOMPARE(edited.size(), 1);
    // Lets pending events run before the child rows are looked at, since their state follows the
    // parent's change.
    QCoreApplication::processEvents();
    QStandardItem *child = item("Tc1");
    QCOMPARE(child->checkState(), Qt::Checked);
    // A covered child shows a tick but can't be toggled, because its access comes from p and not
    // from an entry of its own.
    QVERIFY(!child->isEnabled());
    QCOMPARE(child->toolTip(), QStringLiteral("Tp / Tc1 · Included by selected parent"));
    QCOMPARE(child->data(Qt::AccessibleTextRole).toString(), child->toolTip());

    // The children's earlier ticks were folded into p and don't come back: c1 can be used again
    // but is unticked.
    item("Tp")->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    QVERIFY(item("Tc1")->isEnabled());
    QCOMPARE(item("Tc1")->checkState(), Qt::Unchecked);

    // This row exists only because its id is selected, so unticking it removes the row as well as
    // the id.
    item("Selected branch (unavailable)")->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    QVERIFY(!item("Selected branch (unavailable)"));
    QCOMPARE(sortedList(access.selectedRoots), (QStringList{"gone"}));

    // "Entire workspace" hides the tree and keeps the selection.
    picker.findChild<QToolButton *>(QString(), Qt::FindChildrenRecursively);
    for (QToolButton *b : picker.findChildren<QToolButton *>())
        if (b->accessibleName() == "Entire workspace")
            b->click();
    QVERIFY(!access.limited);
    QCOMPARE(sortedList(access.selectedRoots), (QStringList{"gone"}));
}

// The boxes edit the access through the pointer they are given, so the test checks both sides:
// what is shown for a given access, and what a click changes in it.
void TestConnectionAccess::permissionsShowWhatApplies()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    ConnectionAccess access;
    access.rights = {"comments.write"}; // as a core may send it, without its parent
    access.process = true;
    ConnectionPermissions permissions(&access, layout, &host);
    // isVisible is false for every child of a window that isn't shown, so without this the checks
    // for visible boxes would fail.
    host.show();
    // Finds hidden boxes too, since findChildren doesn't look at visibility. A box that doesn't
    // apply is hidden, not missing.
    const auto box = [&](const QString &name) {
        for (QCheckBox *b : host.findChildren<QCheckBox *>())
            if (b->accessibleName() == name)
                return b;
        return static_cast<QCheckBox *>(nullptr);
    };
    QVERIFY(!box("Read document comments")->isChecked());
    QVERIFY(!box("Add and resolve comments")->isVisible());
    // Without originals the stored choice stays ticked but can't be changed, so it isn't lost
    // while it has no effect.
    QVERIFY(box("Allow document processing")->isChecked());
    QVERIFY(!box("Allow document processing")->isEnabled());
    QVERIFY(!box("Review document text")->isVisible());
    QVERIFY(!box("Review content changes")->isVisible());

    // Write access brings up the review box, which is already ticked because a default access
    // reviews content.
    box("Allow edits to authored pages")->click();
    QVERIFY(access.write);
    QVERIFY(box("Review content changes")->isVisible() &&
            box("Review content changes")->isChecked());
    box("Access Inbox")->click();
    QVERIFY(box("Content changes")->isVisible());
    // Turns on a right below inbox.read; the next click clears inbox.read, which takes this one
    // with it. comments.write is left as it came, although its parent is still missing.
    box("Content changes")->click();
    box("Access Inbox")->click();
    QCOMPARE(sortedList(access.rights), (QStringList{"comments.write"}));
    QVERIFY(!box("Content changes")->isVisible());
}

// The class is declared in this source file, so its generated meta-object code has to be included
// below for the slots to be found.
QTEST_MAIN(TestConnectionAccess)
#include "tst_connectionaccess.moc"
