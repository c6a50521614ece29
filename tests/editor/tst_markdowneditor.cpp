// The editor view: it keeps the host's one web view across its own lifetimes and shows the
// model's open page with the right revision and mode.

#include "editor/markdowneditor.h"
#include "editortestsupport.h"
#include "holletmodeltestaccess.h"

#include <QWebEngineView>

// QTest columns store their values as meta types. Without this declaration, at global scope and
// ahead of its use, waitsForTheDocument_data could not have a column of optional documents.
Q_DECLARE_METATYPE(std::optional<Document>)

namespace {

// Used as the hollet's id in the snapshot, as the open workspace and as the expected
// desired()->hollet, so the three always match.
const QString workspace = QStringLiteral("W");

// Builds a top-level node, as its parent is null. A `deleted` of 1 puts it in the trash.
QJsonObject node(const QString &id, const QString &kind, qint64 revision, int deleted = 0)
{
    return {
        {"id", id},      {"parent_id", QJsonValue()}, {"title", "Title " + id}, {"kind", kind},
        {"position", 1}, {"revision", revision},      {"deleted", deleted},     {"status", "ready"},
        {"error", ""}};
}

// Goes through Snapshot::decode, so the tests get their nodes the way decoded JSON gives them.
Snapshot snapshot(const QJsonArray &nodes)
{
    const QJsonObject hollet{{"id", workspace},
                             {"name", "Workspace"},
                             {"path", "/tmp/W"},
                             {"nodes", nodes},
                             {"conflicts", QJsonArray()}};
    return Snapshot::decode(QJsonObject{{"version", "test"},
                                        {"port", 0},
                                        {"errors", QJsonArray()},
                                        {"hollets", QJsonArray{hollet}},
                                        {"grants", QJsonArray()}});
}

// The model with its workspace open (unless told otherwise), id selected (when not empty) and
// the document doc loaded.
void open(HolletModel &model, const QString &id, const std::optional<Document> &doc,
          bool workspaceOpen = true)
{
    // The snapshot goes in first, so that the workspace and the selection set after it name things
    // the model knows. The kinds and revisions here are the ones the rows of
    // showsTheModelsPage_data expect.
    HolletModelTestAccess::setSnapshot(
        model,
        snapshot({node("page", "page", 8), node("note", "note", 3), node("source", "source", 2),
                  node("trashed", "page", 4, 1), node("folder", "folder", 1)}));
    if (workspaceOpen)
        HolletModelTestAccess::setHolletID(model, workspace);
    if (!id.isEmpty())
        HolletModelTestAccess::setSelection(model, id);
    HolletModelTestAccess::setDocument(model, doc);
}

} // namespace

// Hosts come about in two ways here. EditorSession brings a model that already has one, while
// tests that call makeModel install a factory and count how often it runs.
class TestMarkdownEditor : public QObject
{
    Q_OBJECT
private slots:
    void recreatedKeepsTheView();
    void laterViewTakesTheHostMadeElsewhere();
    void showsTheModelsPage_data();
    void showsTheModelsPage();
    void waitsForTheDocument_data();
    void waitsForTheDocument();
    void draftKeepsItsBaseRevision();
};

void TestMarkdownEditor::recreatedKeepsTheView()
{
    EditorSession s;
    QSignalSpy loads(s.bridge()->page(), &QWebEnginePage::loadStarted);
    // A QPointer turns null when its object is destroyed, so testing it after first.reset() shows
    // whether the web view survived.
    QPointer<QWebEngineView> view = s.host->view();
    auto first = std::make_unique<MarkdownEditor>(s.model.get());
    QVERIFY(first->host() == s.host);
    QVERIFY(view->parentWidget() == first.get());
    first->show();
    QVERIFY(s.load());
    // Counted after the first load, so that a further load started by moving the view shows as a
    // difference.
    const int loaded = loads.size();

    first.reset();
    QVERIFY(view);
    // A QWidget deletes its children with it, so the editor must release the view before its own
    // destruction reaches them.
    QVERIFY(view->parentWidget() == nullptr);

    MarkdownEditor second(s.model.get());
    second.show();
    QVERIFY(second.host() == s.host);
    QVERIFY(s.model->existingEditor() == s.host);
    QVERIFY(view->parentWidget() == &second);
    // Still the same document: the page is not loaded again.
    const auto marker = run(s.bridge()->evaluate(QStringLiteral("(window.__kept = 7, 0)")));
    QVERIFY(marker && marker->ok);
    // A reload might start some time after the view has moved, so the event loop runs for 200 ms
    // before the loads are compared.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    QCOMPARE(loads.size(), loaded);
    // A property on window is lost when a page loads anew, so reading 7 back proves that the same
    // document is still there.
    QCOMPARE(s.eval(QStringLiteral("window.__kept")), QJsonValue(7));

    // Without a host it takes the one the model makes through its factory, once.
    QTemporaryDir dir;
    ManualClock clock;
    BadgeService badge;
    const std::unique_ptr<HolletModel> model = makeModel(dir, clock, badge);
    int made = 0;
    model->setEditorFactory([&made](HolletModel *m) {
        ++made;
        return new WebEditorController(m);
    });
    MarkdownEditor taking(model.get());
    QVERIFY(taking.host());
    QVERIFY(model->existingEditor() == taking.host());
    // The second editor on this model finds the host that the first one had made, so the factory
    // count stays at 1.
    MarkdownEditor again(model.get());
    QVERIFY(again.host() == taking.host());
    QCOMPARE(made, 1);
}

void TestMarkdownEditor::laterViewTakesTheHostMadeElsewhere()
{
    QTemporaryDir dir;
    ManualClock clock;
    BadgeService badge;
    const std::unique_ptr<HolletModel> model = makeModel(dir, clock, badge);
    int made = 0;
    model->setEditorFactory([&made](HolletModel *m) {
        ++made;
        return new WebEditorController(m);
    });

    // Shown: the view leaves the host to whoever makes it, and shows it once the model has it.
    QWidget window;
    // The window owns this view. It is declared after the model and thus destroyed before it, so
    // the view never outlives the model it watches.
    auto *shown = new MarkdownEditor(model.get(), nullptr, &window, MarkdownEditor::Take::later);
    window.show();
    QCoreApplication::processEvents();
    QVERIFY(!shown->host());
    QVERIFY(!model->existingEditor());
    QCOMPARE(made, 0);
    // Asking for editor() makes the host, whereas existingEditor() above only looked. This raises
    // the count from 0 to 1.
    EditorController *host = model->editor();
    QVERIFY(host);
    // The limit is far below the 5000 ms allowed for the fallback further down, so the view has to
    // react to the new host rather than wait it out.
    QTRY_VERIFY_WITH_TIMEOUT(shown->host() == host, 500);
    QVERIFY(shown->host()->view()->parentWidget() == shown);
    QCOMPARE(made, 1);

    // Not shown, or over a host that exists, it takes it with the next turn of the loop or at once.
    QTemporaryDir otherDir;
    const std::unique_ptr<HolletModel> other = makeModel(otherDir, clock, badge);
    other->setEditorFactory([&made](HolletModel *m) {
        ++made;
        return new WebEditorController(m);
    });
    // Never shown, so there is nothing to wait for; the macro below turns the event loop until the
    // host is taken.
    MarkdownEditor hidden(other.get(), nullptr, nullptr, MarkdownEditor::Take::later);
    QTRY_VERIFY(hidden.host());
    QVERIFY(other->existingEditor() == hidden.host());
    MarkdownEditor existing(other.get(), nullptr, nullptr, MarkdownEditor::Take::later);
    // No event runs between construction and this check, so an existing host has to be taken in
    // the constructor.
    QVERIFY(existing.host() == hidden.host());
    QCOMPARE(made, 2);

    // A shown view that nobody serves has the model make the host after a while.
    QTemporaryDir lastDir;
    const std::unique_ptr<HolletModel> last = makeModel(lastDir, clock, badge);
    last->setEditorFactory([&made](HolletModel *m) {
        ++made;
        return new WebEditorController(m);
    });
    QWidget lastWindow;
    auto *waiting =
        new MarkdownEditor(last.get(), nullptr, &lastWindow, MarkdownEditor::Take::later);
    lastWindow.show();
    QTRY_VERIFY_WITH_TIMEOUT(waiting->host(), 5000);
    QVERIFY(last->existingEditor() == waiting->host());
    // The counter is shared by the three models, and each made exactly one host.
    QCOMPARE(made, 3);
}

void TestMarkdownEditor::showsTheModelsPage_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<qint64>("revision");
    QTest::addColumn<bool>("editable");
    // The literals need LL because a QTest column takes values of its exact type, and qint64 is
    // long long.
    QTest::newRow("page") << "page" << 8LL << true;
    QTest::newRow("note") << "note" << 3LL << true;
    QTest::newRow("source text") << "source" << 2LL << false;
    // Its kind is page, like the first row; being in the trash is what makes it read-only.
    QTest::newRow("page in the trash") << "trashed" << 4LL << false;
    QTest::newRow("folder") << "folder" << 1LL << false;
}

void TestMarkdownEditor::showsTheModelsPage()
{
    QFETCH(QString, id);
    QFETCH(qint64, revision);
    QFETCH(bool, editable);

    EditorSession s;
    MarkdownEditor editor(s.model.get());
    // The editor exists before anything is opened, so it has to follow the model's changes and not
    // just read its state once.
    open(*s.model, id, Document{id, "Text of " + id, revision});
    const auto &desired = s.host->desired();
    QVERIFY(desired);
    QCOMPARE(desired->hollet, workspace);
    QCOMPARE(desired->id, id);
    QCOMPARE(desired->body, "Text of " + id);
    QCOMPARE(desired->revision, revision);
    QCOMPARE(desired->editable, editable);
    QCOMPARE(desired->raw, false);
    QCOMPARE(desired->dirty, false);

    // Switching the mode with the page already open must reach the host without a new opening.
    s.model->setRawMarkdown(true);
    QCOMPARE(s.host->desired()->raw, true);
}

void TestMarkdownEditor::waitsForTheDocument_data()
{
    QTest::addColumn<bool>("workspaceOpen");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<std::optional<Document>>("document");
    // Each row lacks one condition for showing a page: a loaded document, a document matching the
    // selection, a selection, or an open workspace.
    QTest::newRow("still loading") << true << "page" << std::optional<Document>();
    QTest::newRow("document of another id")
        << true << "page" << std::optional(Document{"note", "Note", 3});
    QTest::newRow("nothing selected") << true << "" << std::optional(Document{"page", "Page", 8});
    QTest::newRow("no workspace") << false << "page" << std::optional(Document{"page", "Page", 8});
}

void TestMarkdownEditor::waitsForTheDocument()
{
    QFETCH(bool, workspaceOpen);
    QFETCH(QString, selected);
    QFETCH(std::optional<Document>, document);

    EditorSession s;
    MarkdownEditor editor(s.model.get());
    open(*s.model, selected, document, workspaceOpen);
    // Gives the editor one more reason to update, which must not make it ask for a page either.
    s.model->setRawMarkdown(true);
    QVERIFY(!s.host->desired());
}

void TestMarkdownEditor::draftKeepsItsBaseRevision()
{
    EditorSession s;
    MarkdownEditor editor(s.model.get());
    open(*s.model, "page", Document{"page", "Saved at 7", 7});
    // The last argument is the revision the typed text is based on. It has to match the document
    // loaded above.
    s.model->setEditorBody("Typed", workspace, "page", 7);
    // The document moved on meanwhile; the page keeps showing the draft of revision 7.
    HolletModelTestAccess::setDocument(*s.model, Document{"page", "Saved at 8", 8});
    const auto &desired = s.host->desired();
    QVERIFY(desired);
    // Revision and body belong together: pairing "Typed" with revision 8 would present the draft
    // as based on text it never saw.
    QCOMPARE(desired->revision, 7);
    QCOMPARE(desired->dirty, true);
    QCOMPARE(desired->body, QStringLiteral("Typed"));

    // With the page ready, no new opening replaces the unsaved text.
    QVERIFY(s.load());
    QVERIFY(s.ready());
    EditorBuffer *shown = s.host->current();
    QVERIFY(shown);
    QCOMPARE(shown->revision(), 7);
    // Forgets the calls made while opening, so the list checked at the end holds what the next
    // document change caused.
    s.clearCalls();
    HolletModelTestAccess::setDocument(*s.model, Document{"page", "Saved at 9", 9});
    // The same buffer object must stay current, and the empty call list below shows that the page
    // was not told anything.
    QVERIFY(s.host->current() == shown);
    QCOMPARE(s.callNames(), QStringList());
}

QTEST_MAIN(TestMarkdownEditor)
#include "tst_markdowneditor.moc"
