// The outline order and the operations that change the page tree.

#include "actiontestsupport.h"
#include "holletmodeltestaccess.h"
#include "model/outlinecommands.h"

#include <QLocale>

#include <cmath>

using namespace ActionFixture;

namespace {

// "id:title:position" for each node.
QList<HolletNode> nodesFrom(const QStringList &specs)
{
    QList<HolletNode> out;
    for (const QString &spec : specs) {
        const QStringList parts = spec.split(u':');
        HolletNode n;
        n.id = parts.at(0);
        n.title = parts.at(1);
        n.position = parts.at(2).toDouble();
        n.kind = "page";
        out.append(n);
    }
    return out;
}

// A workspace with every kind of child:
//   p1 (page, 1)        p1a (page, 1), p1b (page, 2), n1 (note), d1 (deleted page)
//   f1 (folder, 2)      a page after a folder cannot be indented under it
//   p2 (page, 3)
//   att (attachment, 4, sorted by name_desc)   s10 "Doc 10.md", s9 "doc 9.md", sub (folder)
//                                              sub: s2 "Doc 2.md", s3 "doc 3.md"
//   att2 (attachment, 5, no sort)             t2 "B.md", t1 "a.md"
//   p3 (page, 6)
QJsonArray workspace()
{
    const QJsonValue root;
    return {
        child("p3", root, "Three", 6),
        child("p1", root, "One", 1),
        child("p1b", "p1", "One B", 2),
        child("p1a", "p1", "One A", 1),
        child("n1", "p1", "Notes", 0.5, "note"),
        child("d1", "p1", "Gone", 0.1, "page", {{"deleted", 1}}),
        child("f1", root, "Folder", 2, "folder"),
        child("p2", root, "Two", 3),
        child("att", root, "Papers", 4, "attachment", {{"source_sort", "name_desc"}}),
        child("s10", "att", "Doc 10.md", 1, "source", {{"attachment_id", "att"}}),
        child("s9", "att", "doc 9.md", 2, "source", {{"attachment_id", "att"}}),
        child("sub", "att", "Sub", 3, "folder", {{"attachment_id", "att"}}),
        child("s2", "sub", "Doc 2.md", 9, "source", {{"attachment_id", "att"}}),
        child("s3", "sub", "doc 3.md", 1, "source", {{"attachment_id", "att"}}),
        child("att2", root, "More", 5, "attachment"),
        child("t2", "att2", "B.md", 1, "source", {{"attachment_id", "att2"}}),
        child("t1", "att2", "a.md", 2, "source", {{"attachment_id", "att2"}}),
    };
}

// workspace() with enough pages under p3 that a node shown locally is laid over a copy made ahead.
QJsonArray largeWorkspace()
{
    QJsonArray nodes = workspace();
    for (qsizetype i = 0; i < OutlineCommands::copyAheadNodes; ++i)
        nodes.append(child(QStringLiteral("bulk%1").arg(i), "p3", QStringLiteral("Bulk %1").arg(i),
                           double(i)));
    return nodes;
}

// workspace() with p1 at this revision.
QJsonArray workspaceWithP1At(int revision)
{
    QJsonArray nodes = workspace();
    QJsonObject p1 = nodes.at(1).toObject();
    p1["revision"] = revision;
    nodes[1] = p1;
    return nodes;
}

} // namespace

class TestOutline : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ordered_data();
    void ordered();
    void orderedChildren();
    void selectionRoots_data();
    void selectionRoots();
    void indentParent_data();
    void indentParent();
    void create_data();
    void create();
    void createFailure();
    void createShowsTheRowBeforeTheRefresh_data();
    void createShowsTheRowBeforeTheRefresh();
    void singleMoves_data();
    void singleMoves();
    void moveSelection_data();
    void moveSelection();
    void moveCarriesRevisions();
    void moveFailureAndOtherWorkspace();
    void renameWithoutSending_data();
    void renameWithoutSending();
    void renameSendsTheTypedTitle();
    void renameFailureKeepsTheTypedTitle();
    void renameSavesTheBodyFirst();
    void renameWaitsForARunningSave();
    void renameStopsWhenTheBodyIsNotSaved();
    void renameShowsTheSavedTitleBeforeTheRefresh();
    void renameOutlivesAnOlderReply();
    void localNodesOverALargeWorkspace();
    void localNodesIntoRoomMadeAhead();
};

void TestOutline::initTestCase()
{
    // The C locale has no numeric collation: the order must not depend on it.
    QLocale::setDefault(QLocale::c());
}

void TestOutline::ordered_data()
{
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<QString>("sort"); // "-": none
    QTest::addColumn<QStringList>("expected");

    const QStringList docs{"a:Doc 10.md:0", "b:doc 9.md:0", "c:Doc 2.md:0"};
    QTest::newRow("positions, ties by id")
        << QStringList{"c:x:2.0", "b:x:1.5", "a:x:1.5"} << "-" << QStringList{"a", "b", "c"};
    QTest::newRow("positions ignore titles")
        << QStringList{"a:A:3", "b:B:-1", "c:C:0.5"} << "-" << QStringList{"b", "c", "a"};
    QTest::newRow("name_asc: numbers by value, case ignored")
        << docs << "name_asc" << QStringList{"c", "b", "a"};
    QTest::newRow("name_desc") << docs << "name_desc" << QStringList{"a", "b", "c"};
    QTest::newRow("another name sorts ascending") << docs << "size" << QStringList{"c", "b", "a"};
    QTest::newRow("equal titles by id") << QStringList{"b:Same:0", "a:same:5", "c:Other:0"}
                                        << "name_asc" << QStringList{"c", "a", "b"};
    QTest::newRow("equal titles by id, reversed")
        << QStringList{"b:Same:0", "a:same:5", "c:Other:0"} << "name_desc"
        << QStringList{"b", "a", "c"};
}

void TestOutline::ordered()
{
    QFETCH(QStringList, nodes);
    QFETCH(QString, sort);
    QFETCH(QStringList, expected);
    const auto name = sort == "-" ? std::nullopt : std::optional<QString>(sort);
    QCOMPARE(ids(HolletModel::ordered(nodesFrom(nodes), name)), expected);
}

void TestOutline::orderedChildren()
{
    Recorded r;
    QVERIFY(r->orderedChildren(std::nullopt).isEmpty()); // no workspace yet
    r.open(workspace());
    QCOMPARE(ids(r->orderedChildren(std::nullopt)),
             (QStringList{"p1", "f1", "p2", "att", "att2", "p3"}));
    // Notes and deleted nodes are left out.
    QCOMPARE(ids(r->orderedChildren("p1")), (QStringList{"p1a", "p1b"}));
    // Inside an attached folder by title, in the folder's order; deeper folders follow it.
    QCOMPARE(ids(r->orderedChildren("att")), (QStringList{"sub", "s10", "s9"}));
    QCOMPARE(ids(r->orderedChildren("sub")), (QStringList{"s3", "s2"}));
    // No sort name reads as ascending.
    QCOMPARE(ids(r->orderedChildren("att2")), (QStringList{"t1", "t2"}));
    QVERIFY(r->orderedChildren("unknown").isEmpty());

    // The next snapshot is read, not the one the order was first taken from.
    QJsonArray moved = workspace();
    moved.append(child("p0", QJsonValue(), "Zero", 0));
    r.serve(moved);
    QVERIFY(awaitTask(r->refresh()).ok());
    QCOMPARE(r->orderedChildren(std::nullopt).first().id, QStringLiteral("p0"));
    HolletModelTestAccess::setHolletID(*r, "H9");
    QVERIFY(r->orderedChildren(std::nullopt).isEmpty());
}

void TestOutline::selectionRoots_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("roots");
    QTest::newRow("outline order, not selection order")
        << QStringList{"p3", "p1"} << QStringList{"p1", "p3"};
    QTest::newRow("descendant under a selected ancestor")
        << QStringList{"p1b", "p1", "p2"} << QStringList{"p1", "p2"};
    QTest::newRow("notes and deleted nodes never")
        << QStringList{"n1", "d1", "p1a"} << QStringList{"p1a"};
    QTest::newRow("across levels")
        << QStringList{"s2", "p1b", "att2"} << QStringList{"p1b", "s2", "att2"};
    QTest::newRow("unknown ids") << QStringList{"zz"} << QStringList{};
}

void TestOutline::selectionRoots()
{
    QFETCH(QStringList, selected);
    QFETCH(QStringList, roots);
    Recorded r;
    r.open(workspace());
    QCOMPARE(ids(r->selectionRoots(TextSet(selected.begin(), selected.end()))), roots);
}

void TestOutline::indentParent_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("parent"); // "": none
    QTest::newRow("previous page") << "p1b"
                                   << "p1a";
    QTest::newRow("first child") << "p1a"
                                 << "";
    QTest::newRow("after a folder") << "p2"
                                    << "";
    QTest::newRow("after an attachment") << "p3"
                                         << "";
    QTest::newRow("after a source") << "s9"
                                    << "";
    QTest::newRow("a deleted node") << "d1"
                                    << "";
}

void TestOutline::indentParent()
{
    QFETCH(QString, node);
    QFETCH(QString, parent);
    Recorded r;
    r.open(workspace());
    const auto found = r->indentParent(*r.node(node));
    QCOMPARE(found.value_or(QString()), parent);
}

void TestOutline::create_data()
{
    QTest::addColumn<QString>("action"); // "create": create(parent "p1", after "p1a")
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QJsonObject>("expected"); // empty: nothing is sent
    const QJsonValue null;
    QTest::newRow("create with predecessor")
        << "create"
        << ""
        << "" << QJsonObject{{"parentId", "p1"}, {"afterId", "p1a"}};
    QTest::newRow("sibling of a child row")
        << "sibling"
        << "p1a"
        << "p2" << QJsonObject{{"parentId", "p1"}, {"afterId", "p1a"}};
    QTest::newRow("sibling of a root row in a focused branch")
        << "sibling"
        << "p2"
        << "p1" << QJsonObject{{"parentId", "p1"}, {"afterId", "p2"}};
    QTest::newRow("sibling without a row") << "sibling"
                                           << ""
                                           << "" << QJsonObject{{"parentId", null}};
    QTest::newRow("child of a page") << "child"
                                     << "p1"
                                     << "" << QJsonObject{{"parentId", "p1"}};
    QTest::newRow("child of a note") << "child"
                                     << "n1"
                                     << "" << QJsonObject{{"parentId", "n1"}};
    QTest::newRow("child of a source") << "child"
                                       << "s9"
                                       << "" << QJsonObject{};
    QTest::newRow("child without a row") << "child"
                                         << ""
                                         << "" << QJsonObject{};
    QTest::newRow("unknown action") << "explode"
                                    << "p1"
                                    << "" << QJsonObject{};
}

void TestOutline::create()
{
    QFETCH(QString, action);
    QFETCH(QString, row);
    QFETCH(QString, focus);
    QFETCH(QJsonObject, expected);

    Recorded r;
    QJsonArray nodes = workspace();
    nodes.append(child("new", QJsonValue(), "Untitled", 9));
    r.open(nodes);
    r.reply("page.create", QJsonObject{{"id", "new"}});
    if (!focus.isEmpty())
        r->setFocusRoot(focus);
    const auto id = row.isEmpty() ? std::nullopt : std::optional<QString>(row);
    const bool done = action == "create" ? awaitTask(r->create("p1", "p1a")).ok()
                                         : awaitTask(r->outlineAction(action, id)).ok();
    QVERIFY(done);

    const QList<QJsonObject> sent = r.sent("page.create");
    if (expected.isEmpty()) {
        QVERIFY(sent.isEmpty());
        QVERIFY(!r->titleToFocus());
        return;
    }
    expected.insert("holletId", "H1");
    expected.insert("title", "Untitled");
    QCOMPARE(sent, QList<QJsonObject>{expected});
    // The new page is selected and its title opened for typing, after the refresh.
    QCOMPARE(r->titleToFocus(), std::optional<QString>("new"));
    QCOMPARE(r->selection(), std::optional<QString>("new"));
    QCOMPARE(r.snapshots(), 2);
}

void TestOutline::createFailure()
{
    Recorded r;
    r.open(workspace());
    r.fail("page.create", "The parent page is in the trash.");
    QVERIFY(awaitTask(r->create(std::nullopt, std::nullopt)).ok());
    QCOMPARE(r->error(), std::optional<QString>("The parent page is in the trash."));
    QCOMPARE(r.snapshots(), 1);
    QCOMPARE(r->hollet()->nodes.size(), workspace().size());
    QVERIFY(!r->titleToFocus() && !r->selection());

    // Without a workspace nothing is sent.
    HolletModelTestAccess::setHolletID(*r, std::nullopt);
    QVERIFY(awaitTask(r->create(std::nullopt, std::nullopt)).ok());
    QCOMPARE(r.sent("page.create").size(), 1);
}

void TestOutline::createShowsTheRowBeforeTheRefresh_data()
{
    QTest::addColumn<QString>("parent");    // "": the workspace root
    QTest::addColumn<QString>("after");     // "": none
    QTest::addColumn<double>("crowded");    // > 0: the position of a sibling squeezed after p1a
    QTest::addColumn<QStringList>("shown"); // the parent's children before the refresh
    QTest::newRow("after a sibling") << "p1"
                                     << "p1a" << 0.0 << QStringList{"p1a", "new", "p1b"};
    QTest::newRow("last without a sibling to follow")
        << "p1"
        << "" << 0.0 << QStringList{"p1a", "p1b", "new"};
    QTest::newRow("after the last root")
        << ""
        << "p3" << 0.0 << QStringList{"p1", "f1", "p2", "att", "att2", "p3", "new"};
    QTest::newRow("under a page without children") << "p2"
                                                   << "" << 0.0 << QStringList{"new"};
    // No position between two siblings: only the core can say where the page went.
    QTest::newRow("no room after the sibling")
        << "p1"
        << "p1a" << std::nextafter(1.0, 2.0) << QStringList{"p1a", "squeezed", "p1b"};
}

void TestOutline::createShowsTheRowBeforeTheRefresh()
{
    QFETCH(QString, parent);
    QFETCH(QString, after);
    QFETCH(double, crowded);
    QFETCH(QStringList, shown);

    Recorded r;
    QJsonArray nodes = workspace();
    const QJsonValue parentValue = parent.isEmpty() ? QJsonValue() : QJsonValue(parent);
    if (crowded > 0)
        nodes.append(child("squeezed", "p1", "Squeezed", crowded));
    r.open(nodes);
    r.reply("page.create", QJsonObject{{"id", "new"}});
    r.hold("snapshot");
    const auto optional = [](const QString &id) {
        return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    };
    StartedTask<void> creating(r->create(optional(parent), optional(after)));
    QTRY_COMPARE(r.sent("page.create").size(), 1);
    QTRY_COMPARE(r.snapshots(), 2);
    // The refresh is held: what shows now comes from the reply to "page.create".
    QCOMPARE(ids(r->orderedChildren(optional(parent))), shown);
    if (crowded == 0) {
        const std::optional<HolletNode> made = r.node("new");
        QVERIFY(made);
        QCOMPARE(made->title, QStringLiteral("Untitled"));
        QCOMPARE(made->kind, QStringLiteral("page"));
        QCOMPARE(made->parent_id, optional(parent));
    }
    QVERIFY(!r->selection() && !r->titleToFocus());

    // The core's record replaces it, wherever the core put the page.
    nodes.append(child("new", parentValue, "Untitled", -5));
    r.serve(nodes);
    r.release("snapshot");
    QVERIFY(creating.wait().ok());
    QCOMPARE(r.node("new")->position, -5.0);
    QCOMPARE(ids(r->orderedChildren(optional(parent))).first(), QStringLiteral("new"));
    QCOMPARE(r->selection(), std::optional<QString>("new"));
    QCOMPARE(r->titleToFocus(), std::optional<QString>("new"));
    QCOMPARE(r.snapshots(), 2);
}

void TestOutline::singleMoves_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QJsonObject>("expected"); // empty: nothing is sent
    const QJsonValue null;
    const auto entry = [](const QString &id) {
        return QJsonArray{QJsonObject{{"id", id}, {"expectedRevision", 1}}};
    };
    QTest::newRow("indent under the previous page")
        << "indent"
        << "p1b" << QJsonObject{{"entries", entry("p1b")}, {"parentId", "p1a"}, {"afterId", null}};
    QTest::newRow("indent an attachment") << "indent"
                                          << "att2" << QJsonObject{};
    QTest::newRow("indent the first child") << "indent"
                                            << "p1a" << QJsonObject{};
    QTest::newRow("indent after a folder") << "indent"
                                           << "p2" << QJsonObject{};
    QTest::newRow("indent a source") << "indent"
                                     << "s9" << QJsonObject{};
    QTest::newRow("outdent to the root after the former parent")
        << "outdent"
        << "p1b" << QJsonObject{{"entries", entry("p1b")}, {"parentId", null}, {"afterId", "p1"}};
    QTest::newRow("outdent a source") << "outdent"
                                      << "s2" << QJsonObject{};
    QTest::newRow("outdent a root") << "outdent"
                                    << "p2" << QJsonObject{};
    QTest::newRow("unknown row") << "indent"
                                 << "zz" << QJsonObject{};
}

void TestOutline::singleMoves()
{
    QFETCH(QString, action);
    QFETCH(QString, row);
    QFETCH(QJsonObject, expected);

    Recorded r;
    QJsonArray nodes = workspace();
    // One level deeper: q1 under p1a, to outdent it under p1 after p1a.
    nodes.append(child("q1", "p1a", "Deep", 1));
    r.open(nodes);
    r.reply("page.moveMany", QJsonArray{});
    QVERIFY(awaitTask(r->outlineAction(action, row)).ok());
    const QList<QJsonObject> sent = r.sent("page.moveMany");
    if (expected.isEmpty()) {
        QVERIFY2(sent.isEmpty(), qPrintable(QJsonDocument(sent.value(0)).toJson()));
        QVERIFY(!r->error());
        return;
    }
    expected.insert("holletId", "H1");
    QCOMPARE(sent, QList<QJsonObject>{expected});
    QCOMPARE(r.snapshots(), 2);

    // The same for a row two levels down: its parent's parent and its parent.
    QVERIFY(awaitTask(r->outlineAction("outdent", "q1")).ok());
    QCOMPARE(r.sent("page.moveMany").last().value("parentId"), QJsonValue("p1"));
    QCOMPARE(r.sent("page.moveMany").last().value("afterId"), QJsonValue("p1a"));
}

void TestOutline::moveSelection_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QJsonObject>("expected"); // empty: nothing is sent
    QTest::addColumn<bool>("sameLevelError");
    const QJsonValue null;
    const auto entries = [](const QStringList &list) {
        QJsonArray out;
        for (const QString &id : list)
            out.append(QJsonObject{{"id", id}, {"expectedRevision", 1}});
        return out;
    };
    // Under p2 (page): r1, r2, r3; under r1: k1, k2 and the deleted k3.
    QTest::newRow("indent several after the new parent's last live child")
        << "indent" << QStringList{"r3", "r2"}
        << QJsonObject{{"entries", entries({"r2", "r3"})}, {"parentId", "r1"}, {"afterId", "k2"}}
        << false;
    QTest::newRow("indent under a page without live children")
        << "indent" << QStringList{"p1b", "n1"}
        << QJsonObject{{"entries", entries({"p1b"})}, {"parentId", "p1a"}, {"afterId", null}}
        << false;
    QTest::newRow("root and child") << "indent" << QStringList{"p1", "r1"} << QJsonObject{} << true;
    QTest::newRow("outdent several after the former parent")
        << "outdent" << QStringList{"r2", "r1"}
        << QJsonObject{{"entries", entries({"r1", "r2"})}, {"parentId", null}, {"afterId", "p2"}}
        << false;
    QTest::newRow("a descendant rides with its ancestor")
        << "outdent" << QStringList{"r1", "k1", "r2"}
        << QJsonObject{{"entries", entries({"r1", "r2"})}, {"parentId", null}, {"afterId", "p2"}}
        << false;
    QTest::newRow("mixed levels") << "indent" << QStringList{"r2", "p1b"} << QJsonObject{} << true;
    QTest::newRow("a source among them")
        << "outdent" << QStringList{"s9", "s10"} << QJsonObject{} << true;
    QTest::newRow("only notes") << "indent" << QStringList{"n1", "d1"} << QJsonObject{} << true;
    QTest::newRow("new parent is selected")
        << "indent" << QStringList{"r1", "r2"} << QJsonObject{} << false;
    QTest::newRow("indent the first of its level")
        << "indent" << QStringList{"p1", "p2"} << QJsonObject{} << false;
    QTest::newRow("outdent roots")
        << "outdent" << QStringList{"p1", "p2"} << QJsonObject{} << false;
}

void TestOutline::moveSelection()
{
    QFETCH(QString, action);
    QFETCH(QStringList, selected);
    QFETCH(QJsonObject, expected);
    QFETCH(bool, sameLevelError);

    Recorded r;
    QJsonArray nodes = workspace();
    nodes.append(child("r1", "p2", "R1", 1));
    nodes.append(child("r2", "p2", "R2", 2));
    nodes.append(child("r3", "p2", "R3", 3));
    nodes.append(child("k1", "r1", "K1", 1));
    nodes.append(child("k2", "r1", "K2", 2));
    nodes.append(child("k3", "r1", "K3", 3, "page", {{"deleted", 1}}));
    r.open(nodes);
    r.reply("page.moveMany", QJsonArray{});
    r->setSelectedIDs(TextSet(selected.begin(), selected.end()));
    // With several rows selected, the row the command came from does not matter.
    QVERIFY(awaitTask(r->outlineAction(action, "p3")).ok());

    QCOMPARE(r->error().has_value(), sameLevelError);
    if (sameLevelError)
        QCOMPARE(*r->error(), OutlineCommands::sameLevelSentence);
    const QList<QJsonObject> sent = r.sent("page.moveMany");
    if (expected.isEmpty()) {
        QVERIFY2(sent.isEmpty(), qPrintable(QJsonDocument(sent.value(0)).toJson()));
        return;
    }
    expected.insert("holletId", "H1");
    QCOMPARE(sent, QList<QJsonObject>{expected});

    // The trash view moves nothing.
    HolletModelTestAccess::setHistoryMode(*r, "trash");
    QVERIFY(awaitTask(r->moveSelection(action)).ok());
    QCOMPARE(r.sent("page.moveMany").size(), 1);
}

void TestOutline::moveCarriesRevisions()
{
    Recorded r;
    const QJsonValue root;
    r.open({child("a", root, "A", 1), child("b", root, "B", 2), child("c", root, "C", 3)});
    // The core moved a to 5 and b to 8; c was not returned.
    r.reply("page.moveMany", QJsonArray{QJsonObject{{"id", "b"}, {"body", ""}, {"revision", 8}},
                                        QJsonObject{{"id", "a"}, {"body", ""}, {"revision", 5}}});
    auto &drafts = HolletModelTestAccess::drafts(*r);
    auto &bookmarks = HolletModelTestAccess::bookmarks(*r);
    const QDateTime now = r.clock.wallNow();
    drafts.insert("a", Draft{"draft a", 4, "H1"});
    drafts.insert("b", Draft{"draft b", 6, "H1"}); // edited against another revision
    drafts.insert("c", Draft{"draft c", 2, "H1"});
    bookmarks.insert("H1:a", EditorBookmark{4, {}, now});
    bookmarks.insert("H1:b", EditorBookmark{7, {}, now});
    bookmarks.insert("H2:b", EditorBookmark{7, {}, now});
    auto *editor = new FakeEditor;
    r->adoptEditor(editor);
    EditorBuffer *bufferA = editor->addBuffer("H1", "a", 4);
    EditorBuffer *bufferB = editor->addBuffer("H1", "b", 7);
    EditorBuffer *otherWorkspace = editor->addBuffer("H2", "b", 7);
    EditorBuffer *bufferC = editor->addBuffer("H1", "c", 2);

    HolletNode a = *r.node("a"), b = *r.node("b"), c = *r.node("c");
    a.revision = 4;
    b.revision = 7;
    c.revision = 2;
    QVERIFY(awaitTask(r->moveNodes({a, b, c}, "H1", std::nullopt, "c")).ok());

    const QJsonArray entries{QJsonObject{{"id", "a"}, {"expectedRevision", 4}},
                             QJsonObject{{"id", "b"}, {"expectedRevision", 7}},
                             QJsonObject{{"id", "c"}, {"expectedRevision", 2}}};
    const QJsonObject expected{
        {"holletId", "H1"}, {"entries", entries}, {"parentId", QJsonValue()}, {"afterId", "c"}};
    QCOMPARE(r.sent("page.moveMany"), QList<QJsonObject>{expected});
    QCOMPARE(r->drafts().value("a").baseRevision, 5);
    QCOMPARE(r->drafts().value("b").baseRevision, 6);
    QCOMPARE(r->drafts().value("c").baseRevision, 2);
    QCOMPARE(bookmarks.value("H1:a").revision, 5);
    QCOMPARE(bookmarks.value("H1:b").revision, 8);
    QCOMPARE(bookmarks.value("H2:b").revision, 7);
    QCOMPARE(bufferA->revision(), 5);
    QCOMPARE(bufferB->revision(), 8);
    QCOMPARE(otherWorkspace->revision(), 7);
    QCOMPARE(bufferC->revision(), 2);
    QCOMPARE(r.snapshots(), 2);

    // Both recovery files follow: the drafts after their delay, the positions at once.
    r.clock.advance(RecoveryFiles::draftMaxDelay);
    QTRY_VERIFY(r.bundle.readData("editor-drafts.json").contains("\"baseRevision\":5"));
    QTRY_VERIFY(r.bundle.readData("editor-drafts.json.positions").contains("\"revision\":8"));
}

void TestOutline::moveFailureAndOtherWorkspace()
{
    Recorded r;
    const QJsonValue root;
    r.open({child("a", root, "A", 1), child("b", root, "B", 2)});
    HolletModelTestAccess::drafts(*r).insert("a", Draft{"draft", 1, "H1"});
    r.fail("page.moveMany", "This page was changed elsewhere. Reload it before saving again.");
    QVERIFY(awaitTask(r->moveNodes({*r.node("a")}, "H1", "b", std::nullopt)).ok());
    QCOMPARE(r->error(), std::optional<QString>(
                             "This page was changed elsewhere. Reload it before saving again."));
    QCOMPARE(r->drafts().value("a").baseRevision, 1);
    QCOMPARE(r.snapshots(), 1);

    // A move meant for another workspace is not sent.
    QVERIFY(awaitTask(r->moveNodes({*r.node("a")}, "H2", "b", std::nullopt)).ok());
    QCOMPARE(r.sent("page.moveMany").size(), 1);
}

void TestOutline::renameWithoutSending_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("draftKept"); // the title draft of the node stays
    QTest::newRow("same title with spaces and newlines") << "p1"
                                                         << " \n One\t " << true << false;
    QTest::newRow("a source") << "s9"
                              << "Other.md" << false << true;
    QTest::newRow("a folder") << "f1"
                              << "Other" << false << true;
    QTest::newRow("unknown node") << "zz"
                                  << "Other" << false << true;
}

void TestOutline::renameWithoutSending()
{
    QFETCH(QString, id);
    QFETCH(QString, title);
    QFETCH(bool, result);
    QFETCH(bool, draftKept);
    Recorded r;
    r.open(workspace());
    r->setTitleDrafts({{id, "typed earlier"}});
    const auto outcome = awaitTask(r->rename(id, title));
    QCOMPARE(outcome.value, std::optional<bool>(result));
    QCOMPARE(r->titleDrafts().contains(id), draftKept);
    QVERIFY(r.sent("page.update").isEmpty());
}

void TestOutline::renameSendsTheTypedTitle()
{
    Recorded r;
    r.open(workspaceWithP1At(3));
    HolletModelTestAccess::setSelection(*r, "p1");
    HolletModelTestAccess::setDocument(*r, Document{"p1", "Body", 3});
    // What the core reports once the title is saved.
    r.serve(workspaceWithP1At(4));
    auto &bookmarks = HolletModelTestAccess::bookmarks(*r);
    bookmarks.insert("H1:p1", EditorBookmark{3, {}, r.clock.wallNow()});
    auto *editor = new FakeEditor;
    r->adoptEditor(editor);
    r.reply("page.update", QJsonObject{{"id", "p1"}, {"body", "Body"}, {"revision", 4}});

    const auto outcome = awaitTask(r->rename("p1", "  New title "));
    QCOMPARE(outcome.value, std::optional<bool>(true));
    QCOMPARE(editor->flushes, 1);
    const QJsonObject expected{
        {"holletId", "H1"}, {"id", "p1"}, {"expectedRevision", 3}, {"title", "  New title "}};
    QCOMPARE(r.sent("page.update"), QList<QJsonObject>{expected});
    // With no body to save, the page's editing still ends.
    QTRY_COMPARE(r.sent("page.checkpoint"),
                 QList<QJsonObject>{QJsonObject({{"holletId", "H1"}, {"id", "p1"}})});
    QCOMPARE(bookmarks.value("H1:p1").revision, 4);
    // The reply is the open document: the refresh has nothing to read again.
    QCOMPARE(r->document()->revision, 4);
    QVERIFY(r.sent("page.read").isEmpty());
    QVERIFY(r->titleDrafts().isEmpty());
    QCOMPARE(r.snapshots(), 2);
}

void TestOutline::renameFailureKeepsTheTypedTitle()
{
    Recorded r;
    r.open(workspace());
    r.fail("page.update", "A title can’t be empty.");
    const auto outcome = awaitTask(r->rename("p2", "   x"));
    QCOMPARE(outcome.value, std::optional<bool>(false));
    QCOMPARE(r->error(), std::optional<QString>("A title can’t be empty."));
    QCOMPARE(r->titleDrafts().value("p2"), QStringLiteral("   x"));
    QCOMPARE(r.snapshots(), 1);
    QCOMPARE(r.node("p2")->title, QStringLiteral("Two"));
    QCOMPARE(r.node("p2")->revision, 1);
}

void TestOutline::renameSavesTheBodyFirst()
{
    Recorded r;
    r.open(workspaceWithP1At(3));
    HolletModelTestAccess::drafts(*r).insert("p1", Draft{"Unsaved body", 3, "H1"});
    // The body save takes the page to 4; the refresh after it shows 4.
    r.reply("page.update", QJsonObject{{"id", "p1"}, {"body", "Unsaved body"}, {"revision", 4}});
    r.serve(workspaceWithP1At(4));

    const auto outcome = awaitTask(r->rename("p1", "Renamed"));
    QCOMPARE(outcome.value, std::optional<bool>(true));
    const QJsonObject body{
        {"holletId", "H1"}, {"id", "p1"}, {"expectedRevision", 3}, {"body", "Unsaved body"}};
    const QJsonObject title{
        {"holletId", "H1"}, {"id", "p1"}, {"expectedRevision", 4}, {"title", "Renamed"}};
    QCOMPARE(r.sent("page.update"), (QList<QJsonObject>{body, title}));
    QVERIFY(!r->drafts().contains("p1"));
    QVERIFY(r->titleDrafts().isEmpty());
}

void TestOutline::renameWaitsForARunningSave()
{
    Recorded r;
    r.open(workspaceWithP1At(3));
    HolletModelTestAccess::drafts(*r).insert("p1", Draft{"Saved body", 3, "H1"});
    r.reply("page.update", QJsonObject{{"id", "p1"}, {"body", "Saved body"}, {"revision", 4}});
    // The save is answered and its draft gone, but the save still waits for its refresh.
    r.hold("snapshot");
    StartedTask<bool> saving(r->saveDocument("H1", "p1", false));
    QTRY_COMPARE(r.snapshots(), 2);
    QVERIFY(!r->drafts().contains("p1"));
    StartedTask<bool> renaming(r->rename("p1", "Renamed"));
    r.serve(workspaceWithP1At(4));
    r.release("snapshot");
    QCOMPARE(saving.wait().value, std::optional<bool>(true));
    QCOMPARE(renaming.wait().value, std::optional<bool>(true));
    // The title went after the save, checked against the revision the save made.
    const QList<QJsonObject> updates = r.sent("page.update");
    QCOMPARE(updates.size(), 2);
    QCOMPARE(updates.at(1).value("title").toString(), QStringLiteral("Renamed"));
    QCOMPARE(updates.at(1).value("expectedRevision").toInt(), 4);
}

void TestOutline::renameStopsWhenTheBodyIsNotSaved()
{
    Recorded r;
    r.open(workspace());
    HolletModelTestAccess::setSelection(*r, "p1");
    HolletModelTestAccess::drafts(*r).insert("p1", Draft{"Unsaved body", 1, "H1"});
    r.fail("page.update", "This page was changed elsewhere. Reload it before saving again.");
    const auto outcome = awaitTask(r->rename("p1", "Renamed"));
    QCOMPARE(outcome.value, std::optional<bool>(false));
    // Only the body was sent; the draft stays, and so does the typed title: as the page's
    // property draft, which waits for the body as a title typed in the Title field does. The
    // row's own draft goes, so that the row shows the saved title as the header does.
    QCOMPARE(r.sent("page.update").size(), 1);
    QVERIFY(!r.sent("page.update").at(0).contains("title"));
    QCOMPARE(r->drafts().value("p1").body, QStringLiteral("Unsaved body"));
    QCOMPARE(r->propertyDrafts().value("p1").values.title, std::optional<QString>("Renamed"));
    QCOMPARE(r->propertyDrafts().value("p1").baseline.title, std::optional<QString>("One"));
    QVERIFY(r->titleDrafts().isEmpty());

    // Typed back to the saved title, nothing is held any more.
    QCOMPARE(awaitTask(r->rename("p1", "One")).value, std::optional<bool>(true));
    QVERIFY(!r->propertyDrafts().contains("p1"));
    QCOMPARE(r.sent("page.update").size(), 1);
}

void TestOutline::renameShowsTheSavedTitleBeforeTheRefresh()
{
    Recorded r;
    QJsonArray nodes = workspace();
    r.open(nodes);
    r.reply("page.update", QJsonObject{{"id", "p2"}, {"body", "Body"}, {"revision", 2}});
    r.hold("snapshot");
    StartedTask<bool> renaming(r->rename("p2", "Renamed"));
    QTRY_COMPARE(r.snapshots(), 2);
    // Saved, and shown before the refresh answers: the title draft is gone.
    QCOMPARE(r.node("p2")->title, QStringLiteral("Renamed"));
    QCOMPARE(r.node("p2")->revision, 2);
    QVERIFY(r->titleDrafts().isEmpty());

    // The refresh is the core's word, even where it differs from what was typed.
    QJsonObject p2 = nodes.at(7).toObject();
    QCOMPARE(p2["id"].toString(), QStringLiteral("p2"));
    p2["title"] = "Renamed (core)";
    p2["revision"] = 2;
    nodes[7] = p2;
    r.serve(nodes);
    r.release("snapshot");
    QCOMPARE(renaming.wait().value, std::optional<bool>(true));
    QCOMPARE(r.node("p2")->title, QStringLiteral("Renamed (core)"));
}

void TestOutline::renameOutlivesAnOlderReply()
{
    Recorded r;
    QJsonArray nodes = workspace();
    r.open(nodes);
    r.reply("page.update", QJsonObject{{"id", "p2"}, {"body", "Body"}, {"revision", 2}});
    r.reply("page.create", QJsonObject{{"id", "new"}});
    // What each snapshot set from here on shows.
    QStringList shown;
    const auto watch = [&](const std::function<QString()> &what) {
        shown.clear();
        return connect(r.model.get(), &HolletModel::snapshotChanged, this,
                       [&shown, what] { shown.append(what()); });
    };

    // A refresh asked for before the changes answers with the workspace as it was: the title
    // typed outlives it. The rename's own refresh, asked while that one ran, follows it.
    r.hold("snapshot");
    StartedTask<void> older(r->refresh());
    QTRY_COMPARE(r.snapshots(), 2);
    StartedTask<bool> renaming(r->rename("p2", "Renamed"));
    QTRY_COMPARE(r.sent("page.update").size(), 1);
    QTRY_COMPARE(r.node("p2")->title, QStringLiteral("Renamed"));
    QMetaObject::Connection watching = watch([&r] { return r.node("p2")->title; });
    r.release("snapshot");
    QVERIFY(older.wait().ok());
    QCOMPARE(renaming.wait().value, std::optional<bool>(true));
    disconnect(watching);
    QCOMPARE(r.snapshots(), 3);
    // This peer never stored the title: the refresh asked after the rename shows what it says.
    QCOMPARE(shown.value(0), QStringLiteral("Renamed"));
    QCOMPARE(shown.value(shown.size() - 1), QStringLiteral("Two"));

    // So does a created page's row.
    r.hold("snapshot");
    StartedTask<void> again(r->refresh());
    QTRY_COMPARE(r.snapshots(), 4);
    StartedTask<void> creating(r->create(std::nullopt, std::nullopt));
    QTRY_VERIFY(r.node("new"));
    watching = watch([&r] { return QString::number(r.node("new").has_value()); });
    r.release("snapshot");
    QVERIFY(again.wait().ok());
    QVERIFY(creating.wait().ok());
    disconnect(watching);
    QCOMPARE(r->selection(), std::optional<QString>("new"));
    QCOMPARE(shown.value(0), QStringLiteral("1"));
    QCOMPARE(shown.value(shown.size() - 1), QStringLiteral("0"));
    QVERIFY(!r.node("new"));
    QCOMPARE(r.node("p2")->title, QStringLiteral("Two"));
}

// A workspace long enough that a node shown locally is laid over a copy of the node list made
// while the core works: the copy serves only while the list it copied is the one shown, and that
// list stays as it was for whoever still holds it.
void TestOutline::localNodesOverALargeWorkspace()
{
    Recorded r;
    QJsonArray nodes = largeWorkspace();
    r.open(nodes);
    r.reply("page.create", QJsonObject{{"id", "new"}});
    r.reply("page.update", QJsonObject{{"id", "p2"}, {"body", "Body"}, {"revision", 2}});
    const OutlineCommands *commands = r->findChild<OutlineCommands *>();
    QVERIFY(commands);

    // A refresh lands while the create waits: the page shows over the newer list.
    r.hold("page.create");
    StartedTask<void> creating(r->create(std::nullopt, std::nullopt));
    QTRY_COMPARE(r.sent("page.create").size(), 1);
    QVERIFY(commands->hasPreparedNodes());
    nodes.append(child("other", QJsonValue(), "Other", 50));
    r.serve(nodes);
    QVERIFY(awaitTask(r->refresh()).ok());
    QVERIFY(r.node("other"));
    r.hold("snapshot");
    r.release("page.create");
    QTRY_VERIFY(r.node("new"));
    QVERIFY(r.node("other"));
    QCOMPARE(r->hollet()->nodes.size(), nodes.size() + 1);
    QVERIFY(!commands->hasPreparedNodes());
    r.release("snapshot");
    QVERIFY(creating.wait().ok());

    // Typing the title readies a copy of the list shown; the rename lays the title over it.
    r.hold("snapshot");
    const QList<HolletNode> before = r->hollet()->nodes;
    r->setTitleDrafts(TextMap{{"p2", "Renamed"}});
    QVERIFY(commands->hasPreparedNodes());
    StartedTask<bool> renaming(r->rename("p2", "Renamed"));
    QTRY_COMPARE(r.node("p2")->title, QStringLiteral("Renamed"));
    QVERIFY(!commands->hasPreparedNodes());
    const QList<HolletNode> after = r->hollet()->nodes;
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        QCOMPARE(after.at(i).id, before.at(i).id);
        const bool renamed = after.at(i).id == QStringLiteral("p2");
        QCOMPARE(after.at(i).title, renamed ? QStringLiteral("Renamed") : before.at(i).title);
        if (renamed)
            QCOMPARE(before.at(i).title, QStringLiteral("Two"));
    }
    r.release("snapshot");
    QCOMPARE(renaming.wait().value, std::optional<bool>(true));
}

// The copy a local node is laid over goes into room made ahead, which is larger than the list:
// what shows is the list and the node, nothing of the room. Room is made again for the next
// copy, and let go when the workspace shown is small.
void TestOutline::localNodesIntoRoomMadeAhead()
{
    Recorded r;
    QJsonArray nodes = largeWorkspace();
    r.open(nodes);
    r.reply("page.create", QJsonObject{{"id", "new"}});
    r.reply("page.update", QJsonObject{{"id", "p2"}, {"body", "Body"}, {"revision", 2}});
    OutlineCommands *commands = r->findChild<OutlineCommands *>();
    QVERIFY(commands);
    // Made once the workspace has been shown a while.
    QTRY_VERIFY_WITH_TIMEOUT(commands->roomReady(), OutlineCommands::roomAfterMs + 5000);

    const auto ids = [](const QList<HolletNode> &list) {
        QStringList out;
        for (const HolletNode &node : list)
            out.append(node.id + u':' + node.title);
        return out;
    };
    r.hold("snapshot");
    QStringList expected = ids(r->hollet()->nodes);
    StartedTask<void> creating(r->create(std::nullopt, std::nullopt));
    QTRY_VERIFY(r.node("new"));
    expected.append(QStringLiteral("new:Untitled"));
    QCOMPARE(ids(r->hollet()->nodes), expected);
    QCOMPARE(r->hollet()->nodes.last().revision, 1);
    QVERIFY(commands->hasRoom(expected.size() + 1));
    QTRY_VERIFY(commands->roomReady());

    // The rename takes the room made for it: the list shown has the room's capacity, larger than
    // the copy into fresh memory would have (its nodes and one more). (Whether the next room is
    // ready yet depends on how soon the copying threads run.)
    r->setTitleDrafts(TextMap{{"p2", "Renamed"}});
    StartedTask<bool> renaming(r->rename("p2", "Renamed"));
    QTRY_COMPARE(r.node("p2")->title, QStringLiteral("Renamed"));
    QVERIFY2(r->hollet()->nodes.capacity() > r->hollet()->nodes.size() + 1,
             qPrintable(QStringLiteral("capacity %1 for %2 nodes")
                            .arg(r->hollet()->nodes.capacity())
                            .arg(r->hollet()->nodes.size())));
    expected.replace(expected.indexOf(QStringLiteral("p2:Two")), QStringLiteral("p2:Renamed"));
    QCOMPARE(ids(r->hollet()->nodes), expected);
    r.release("snapshot");
    QVERIFY(creating.wait().ok());
    QCOMPARE(renaming.wait().value, std::optional<bool>(true));

    r.serve(workspace());
    QVERIFY(awaitTask(r->refresh()).ok());
    QVERIFY(!commands->hasRoom(1));
    QVERIFY(!commands->roomReady());
}

QTEST_GUILESS_MAIN(TestOutline)
#include "tst_outline.moc"
