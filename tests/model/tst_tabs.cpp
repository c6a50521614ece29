// Open tabs: the preview tab a click replaces, tabs kept by an edit or a double click, closing
// with the neighbour rule, and the tabs file written only when a tab set changed.

#include "holletmodeltestaccess.h"
#include "recordedcore.h"

using namespace Fixture;

namespace {

// Workspace H1: pages A to D, a folder, an attached folder and a page in the trash; H2: page E.
QJsonArray workspaces(const QStringList &deleted = {})
{
    QJsonArray nodes;
    for (const char *id : {"A", "B", "C", "D"})
        nodes.append(node(id, 1, "page", {{"deleted", deleted.contains(id) ? 1 : 0}}));
    nodes.append(node("F", 1, "folder"));
    nodes.append(node("G", 1, "attachment"));
    nodes.append(node("T", 1, "page", {{"deleted", 1}}));
    return {hollet("H1", nodes), hollet("H2", {node("E")})};
}

QJsonObject pages()
{
    QJsonObject all;
    for (const QString id : {"A", "B", "C", "D", "E", "F", "G", "T"})
        all.insert(id, QJsonObject{{"id", id}, {"body", "Text of " + id}, {"revision", 1}});
    return all;
}

DocumentTabs tabs(const QStringList &ids, std::optional<QString> preview = std::nullopt)
{
    return DocumentTabs{ids, std::move(preview)};
}

struct Tabs : PeerModel
{
    Tabs() : PeerModel(workspaces(), pages()) {}

    // Waits for every write queued so far; true when the tabs file exists afterwards.
    bool tabsFileWritten()
    {
        QCoreApplication::processEvents();
        awaitTask(HolletModelTestAccess::writer(*model).flush(model->tabsURL()));
        return QFileInfo::exists(model->tabsURL());
    }
    DocumentTabSets fileContents()
    {
        DocumentTabSets sets;
        const QJsonObject o =
            QJsonDocument::fromJson(bundle.readData("editor-drafts.json.tabs")).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            sets.insert(it.key(), DocumentTabs::decode(it.value()));
        return sets;
    }
    void forgetFile()
    {
        tabsFileWritten();
        QFile::remove(model->tabsURL());
    }
    void open(const QStringList &ids)
    {
        for (const QString &id : ids)
            select(id, true);
    }
};

} // namespace

class TestTabs : public QObject
{
    Q_OBJECT
private slots:
    void previewIsReplacedInPlace();
    void editingKeepsATab();
    void keepingSelects();
    void onlyLivePagesBecomeTabs();
    void closeTab_data();
    void closeTab();
    void closingAnotherTabLeavesThePageOpen();
    void activatingClearsSearchAndFocus();
    void fileIsWrittenOnlyOnChange();
};

void TestTabs::previewIsReplacedInPlace()
{
    Tabs t;
    t.open({"D"});
    QVERIFY(t.select("A"));
    QCOMPARE(t.m().tabs(), tabs({"D", "A"}, "A"));
    QVERIFY(t.select("B"));
    QCOMPARE(t.m().tabs(), tabs({"D", "B"}, "B"));
    // Another workspace keeps its own set.
    QCOMPARE(t.m().tabSets().size(), 1);
    QVERIFY(t.tabsFileWritten());
    QCOMPARE(t.fileContents().value("H1"), tabs({"D", "B"}, "B"));
}

void TestTabs::editingKeepsATab()
{
    Tabs t;
    QVERIFY(t.select("A"));
    QVERIFY(t.loaded("A"));
    t.m().setEditorBody("Edited", "H1", "A", 1);
    QCOMPARE(t.m().tabs(), tabs({"A"}));
    QVERIFY(t.select("B"));
    QCOMPARE(t.m().tabs(), tabs({"A", "B"}, "B"));

    // A page that still has a draft when it is recorded becomes a fixed tab too, and leaves
    // the preview where it is.
    HolletModelTestAccess::drafts(t.m()).insert("C", Draft{"unsaved", 1, "H1"});
    QVERIFY(t.select("C"));
    QCOMPARE(t.m().tabs(), tabs({"A", "B", "C"}, "B"));

    // An edit of a page of another workspace keeps that workspace's preview.
    HolletModelTestAccess::setTabSets(t.m(), {{"H1", t.m().tabs()}, {"H2", tabs({"E"}, "E")}});
    t.m().setEditorBody("Elsewhere", "H2", "E", 1);
    QCOMPARE(t.m().tabSets().value("H2"), tabs({"E"}));
}

void TestTabs::keepingSelects()
{
    Tabs t;
    // A double click appends a fixed tab, or fixes the preview.
    QVERIFY(t.select("A", true));
    QVERIFY(t.select("B"));
    QCOMPARE(t.m().tabs(), tabs({"A", "B"}, "B"));
    QVERIFY(t.select("B", true));
    QCOMPARE(t.m().tabs(), tabs({"A", "B"}));

    // The tab bar's keep: only the preview changes anything.
    QVERIFY(t.select("C"));
    t.m().keepTab("A");
    QCOMPARE(t.m().tabs(), tabs({"A", "B", "C"}, "C"));
    t.m().keepTab("C", QStringLiteral("H2"));
    QCOMPARE(t.m().tabs(), tabs({"A", "B", "C"}, "C"));
    t.m().keepTab("C");
    QCOMPARE(t.m().tabs(), tabs({"A", "B", "C"}));
}

void TestTabs::onlyLivePagesBecomeTabs()
{
    Tabs t;
    for (const char *id : {"F", "G", "T"}) {
        QVERIFY(t.select(id));
        QCOMPARE(t.m().tabs(), DocumentTabs{});
    }
    QVERIFY(!t.tabsFileWritten());
}

void TestTabs::closeTab_data()
{
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QString>("next"); // empty: nothing selected
    QTest::newRow("last tab shown")
        << QStringList{"A", "B", "C"} << "C" << QStringList{} << QStringList{"A", "B"} << "B";
    QTest::newRow("middle tab shown")
        << QStringList{"A", "B", "C"} << "B" << QStringList{} << QStringList{"A", "C"} << "C";
    QTest::newRow("right neighbour deleted")
        << QStringList{"A", "B", "C"} << "B" << QStringList{"C"} << QStringList{"A", "C"} << "A";
    QTest::newRow("right neighbour gone from the workspace")
        << QStringList{"A", "B", "X"} << "B" << QStringList{} << QStringList{"A", "X"} << "A";
    QTest::newRow("nearest on the left") << QStringList{"A", "B", "C", "D"} << "D"
                                         << QStringList{"C"} << QStringList{"A", "B", "C"} << "B";
    QTest::newRow("only tab") << QStringList{"B"} << "B" << QStringList{} << QStringList{} << "";
    QTest::newRow("no live tab left")
        << QStringList{"A", "B"} << "B" << QStringList{"A"} << QStringList{"A"} << "";
}

void TestTabs::closeTab()
{
    QFETCH(QStringList, open);
    QFETCH(QString, shown);
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, left);
    QFETCH(QString, next);
    Tabs t;
    HolletModelTestAccess::setTabSets(t.m(), {{"H1", tabs(open, shown)}});
    QVERIFY(t.select(shown));
    QVERIFY(t.loaded(shown));
    t.serve(workspaces(deleted), pages());
    QVERIFY(awaitTask(t.m().refresh()).ok());
    t.clearLog();

    t.m().closeTab(shown);
    QCOMPARE(t.m().tabs(), tabs(left));
    // Selecting the neighbour left the closed page first (no draft: a checkpoint).
    if (next.isEmpty()) {
        QTRY_VERIFY(!t.m().selection());
        QTRY_VERIFY(t.requests("page.checkpoint").size() == 1);
        QVERIFY(!t.m().document());
    } else {
        QTRY_COMPARE(t.m().selection(), std::optional<QString>(next));
        QVERIFY(t.loaded(next));
        QCOMPARE(t.requests("page.checkpoint").first().id(), shown);
    }
    QVERIFY(t.tabsFileWritten());
    QCOMPARE(t.fileContents().value("H1"), tabs(left));
}

void TestTabs::closingAnotherTabLeavesThePageOpen()
{
    Tabs t;
    t.open({"A", "B"});
    QVERIFY(t.loaded("B"));
    t.clearLog();
    t.m().closeTab("A");
    QCOMPARE(t.m().tabs(), tabs({"B"}));
    QCOMPARE(t.m().selection(), std::optional<QString>("B"));

    // Behind another pane, closing the page on screen navigates nowhere.
    HolletModelTestAccess::setDestination(t.m(), "inbox");
    t.m().closeTab("B");
    QCOMPARE(t.m().tabs(), tabs({}));
    QCOMPARE(t.m().selection(), std::optional<QString>("B"));
    QCOMPARE(t.m().destination(), QStringLiteral("inbox"));
    QCOMPARE(t.m().document()->id, QStringLiteral("B"));
    QVERIFY(settle(t.m()));
    QVERIFY(t.log().isEmpty());
}

void TestTabs::activatingClearsSearchAndFocus()
{
    Tabs t;
    t.open({"A", "B"});
    t.m().setSearch("query");
    t.m().setResults({SearchItem{"A", "Title A", "snippet"}});
    t.m().setFocusRoot("D");
    t.m().activateTab("A");
    QCOMPARE(t.m().search(), QString());
    QVERIFY(t.m().results().isEmpty());
    QVERIFY(!t.m().focusRoot());
    QTRY_COMPARE(t.m().selection(), std::optional<QString>("A"));
    QCOMPARE(t.m().tabs(), tabs({"A", "B"}));
}

void TestTabs::fileIsWrittenOnlyOnChange()
{
    Tabs t;
    t.open({"A", "B"});
    QVERIFY(t.select("C"));
    t.forgetFile();

    // Nothing changes: nothing is written.
    QVERIFY(t.select("C"));                      // already the preview
    QVERIFY(t.select("A"));                      // already open
    t.m().keepTab("A");                          // not the preview
    t.m().keepTab("C", "H2");                    // a workspace without tabs
    t.m().closeTab("X");                         // not open
    t.m().setEditorBody("Edited", "H1", "A", 1); // a fixed tab stays fixed
    QVERIFY(!t.tabsFileWritten());

    // A change writes the whole map.
    t.m().keepTab("C");
    QVERIFY(t.tabsFileWritten());
    QCOMPARE(t.fileContents(), (DocumentTabSets{{"H1", tabs({"A", "B", "C"})}}));
}

QTEST_GUILESS_MAIN(TestTabs)
#include "tst_tabs.moc"
