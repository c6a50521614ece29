// What the workspace window carries besides its panes: the toolbar, the six sheets and the
// window events that finish editing.

#include "feedback/feedbackmodel.h"
#include "holletmodeltestaccess.h"
#include "panels/sourcesview.h"
#include "platform/notbuiltview.h"
#include "window/knowledgesearchfield.h"
#include "window/opensourcelicensesview.h"
#include "window/workspacesheets.h"
#include "window/workspacetoolbar.h"
#include "windowtestsupport.h"

#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Fixture;
using Sheet = WorkspaceSheets::Sheet;

namespace {

// Both ids have to be defined above twoWorkspaces: namespace constants in one source file are
// built from top to bottom, and that array copies them.
const QString W1 = "11111111-1111-4111-8111-111111111111";
const QString W2 = "22222222-2222-4222-8222-222222222222";

// The order counts. "Field notes" is row 0 and "Archive" row 1 in the picker test, and several
// tests take element 0 alone. N1 names S1 as both its source and its parent, which lets S1 in
// notes mode lead to N1. The 3 given to P1 is repeated in the drafts that
// windowEventsFinishEditing() inserts.
const QJsonArray twoWorkspaces{
    hollet(W1,
           {node("P1", 3), node("S1", 1, "source"),
            node("N1", 1, "note", {{"source_id", "S1"}, {"parent_id", "S1"}})},
           {{"name", "Field notes"}}),
    hollet(W2, {node("P2", 5)}, {{"name", "Archive"}})};

// Succeeds at once, so that the form shows its confirmation.
class AcceptingClient : public FeedbackSubmitting
{
public:
    // co_return makes this a coroutine, so the caller gets a task that ends without waiting for
    // anything. The submission itself is dropped.
    QCoro::Task<> submit(FeedbackSubmission) override { co_return; }
};

// processEvents() alone does not carry out deleteLater(), so the deferred deletions are sent
// explicitly first. The second call then handles whatever those deletions posted. Checks that a
// QPointer has become null depend on this.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Waits for the width the view itself reports, not just for the resize() call, because the toolbar
// checks depend on it. Returns false if that width has not arrived within five seconds.
bool resizeTo(WorkspaceView &view, int width)
{
    view.resize(width, 760);
    return waitUntil([&] { return view.workspaceWidth() == width; }, 5000);
}

// Reads the view's own flag for a sheet, which the tests compare with whether sheets()->sheet()
// has a dialog. The final return is reached only by a value outside the six cases.
bool state(WorkspaceView &view, Sheet sheet)
{
    switch (sheet) {
    case Sheet::feedback:
        return view.feedback();
    case Sheet::connections:
        return view.connections();
    case Sheet::history:
        return view.history();
    case Sheet::original:
        return view.original();
    case Sheet::recovery:
        return view.recovery();
    case Sheet::properties:
        return view.properties();
    }
    return false;
}

// Opens a sheet by setting the view's flag and never touches WorkspaceSheets, so the tests cover
// the whole way from flag to dialog. A new sheet needs a case both here and in state().
void open(WorkspaceView &view, Sheet sheet)
{
    switch (sheet) {
    case Sheet::feedback:
        return view.setFeedback(true);
    case Sheet::connections:
        return view.setConnections(true);
    case Sheet::history:
        return view.setHistory(true);
    case Sheet::original:
        return view.setOriginal(true);
    case Sheet::recovery:
        return view.setRecovery(true);
    case Sheet::properties:
        return view.setProperties(true);
    }
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Each one builds its own model and
// view, so nothing carries over from one test to the next and any of them can be run alone.
class TestShell : public QObject
{
    Q_OBJECT
private slots:
    void toolbarWithoutAWorkspace();
    void pickerFollowsTheSnapshotAndSwitchesOnlyOnAChoice();
    void widthsFlipAt1100();
    void firstShowNarrowStartsCompact();
    void searchFieldIsBoundToTheModel();
    void feedbackButtonBeginsPresentationFirst();
    void eachStateOpensOneFreshSheet();
    void workspaceChangeClosesSourcesThenHistory();
    void sourcesSheetTarget();
    void sourcesWithNothingPresentsNothing();
    void windowEventsFinishEditing();
};

// The missing picker is checked twice, once right after the start and once after an empty snapshot
// has been set, since an empty list must not bring up an empty picker.
void TestShell::toolbarWithoutAWorkspace()
{
    WindowFixture f;
    f.start();
    WorkspaceToolbar *bar = f.view->toolbar();
    QVERIFY(bar);
    QVERIFY(!bar->isMovable());
    QVERIFY(!shown<QComboBox>(f.view.get(), "Workspace"));
    f.setSnapshot({});
    QVERIFY(!bar->picker());
    QVERIFY(!shown<QComboBox>(f.view.get(), "Workspace"));
    // The menu, the feedback button and the field are always there.
    QToolButton *menu = shown<QToolButton>(f.view.get(), "New or open workspace");
    QVERIFY(menu);
    QCOMPARE(menu->toolTip(), "New or open workspace");
    QStringList items;
    for (QAction *action : menu->menu()->actions())
        items.append(action->text());
    QCOMPARE(items, (QStringList{"New Workspace…", "Open Workspace…"}));
    QToolButton *feedback = shown<QToolButton>(f.view.get(), "Send Feedback");
    QVERIFY(feedback);
    QCOMPARE(feedback->toolTip(), "Send feedback");
    QVERIFY(shown<KnowledgeSearchField>(f.view.get(), "Search knowledge"));
    // "Open Workspace…" asks for a folder through the panel.
    menu->menu()->actions().at(1)->trigger();
    // The request is polled for because it need not have arrived by the time trigger() returns.
    QVERIFY(waitUntil([&] { return !f.s.panels.folderRequests.isEmpty(); }, 5000));
}

void TestShell::pickerFollowsTheSnapshotAndSwitchesOnlyOnAChoice()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    // Leaves two workspaces in the list but none current, which is the case where the picker must
    // be there with no row marked.
    HolletModelTestAccess::setHolletID(f.m(), std::nullopt);
    // The toolbar lays a new stack out on its next pass.
    QVERIFY(waitUntil([&] { return shown<QComboBox>(f.view.get(), "Workspace"); }, 5000));
    QComboBox *picker = shown<QComboBox>(f.view.get(), "Workspace");
    QVERIFY(picker);
    QCOMPARE(picker->count(), 2);
    QCOMPARE(picker->itemText(0), "Field notes");
    QCOMPARE(picker->itemText(1), "Archive");
    // The row carries the workspace id as item data. The text is only the name, which the refresh
    // below changes while the id stays the same.
    QCOMPARE(picker->itemData(1).toString(), W2);
    QCOMPARE(picker->currentIndex(), -1); // none marked without a workspace
    HolletModelTestAccess::setHolletID(f.m(), W2);
    QCOMPARE(picker->currentIndex(), 1);

    // A refresh with other names and order refills the picker and switches nothing.
    QSignalSpy switched(&f.m(), &HolletModel::holletIDChanged);
    // W2 moves from row 1 to row 0 and gets another name. The picker therefore has to find its row
    // by id: keeping row 1 would mark W1, and reporting the refill as a choice would raise the
    // spy's count.
    f.setSnapshot({hollet(W2, {}, {{"name", "Archive (old)"}}), twoWorkspaces[0]});
    QCOMPARE(picker->itemText(0), "Archive (old)");
    QCOMPARE(picker->currentIndex(), 0);
    QCOMPARE(switched.count(), 0);
    QCOMPARE(f.m().holletID(), std::optional<QString>(W2));

    // A choice does.
    emit picker->activated(1);
    // activated() is what QComboBox emits when the user chooses, not when code changes the row.
    // After the reordering above, row 1 is W1.
    QVERIFY(waitUntil([&] { return f.m().holletID() == std::optional<QString>(W1); }, 5000));
    // Emitting the signal by hand does not move the row, which was still 0. Reaching 1 shows that
    // the picker followed the model to W1.
    QCOMPARE(picker->currentIndex(), 1);
}

void TestShell::widthsFlipAt1100()
{
    WindowFixture f;
    f.start();
    f.setSnapshot({twoWorkspaces[0]});
    WorkspaceToolbar *bar = f.view->toolbar();
    struct Case
    {
        int width;
        bool compact;
        int picker;
        int field;
    };
    // The cases run in sequence on one window. 1100 and 1099 cross the boundary in both
    // directions, and 1100 to 1400 is a change of width without a flip, where the same field must
    // survive.
    for (const Case &c : {Case{1100, false, 180, 300}, Case{1099, true, 140, 200},
                          Case{1100, false, 180, 300}, Case{1400, false, 180, 300}}) {
        const QPointer<KnowledgeSearchField> before(bar->searchField());
        // Has to be read before the resize, while the toolbar still has the previous case's
        // layout.
        const bool flips = bar->isCompact() != c.compact;
        QVERIFY(resizeTo(*f.view, c.width));
        // A replaced field may still be waiting for its deferred deletion. Without this, the
        // QPointer below could be non-null even after a flip.
        flushDeletes();
        QCOMPARE(bar->isCompact(), c.compact);
        QCOMPARE(bar->picker()->width(), c.picker);
        QVERIFY(waitUntil(
            [&] { return shown<QComboBox>(f.view.get(), "Workspace") == bar->picker(); }, 5000));
        QCOMPARE(bar->searchField()->size(), QSize(c.field, 28));
        // The field is made anew only when compact flips.
        QCOMPARE(before.isNull(), flips);
        QCOMPARE(shown<KnowledgeSearchField>(f.view.get(), "Search knowledge"), bar->searchField());
    }
}

// Here the width is set before the first show, so the toolbar has to start out compact instead of
// flipping from a wide layout. The view is declared after the model's owner and is therefore
// destroyed first, while the model still exists.
void TestShell::firstShowNarrowStartsCompact()
{
    ScriptedModel s;
    s.start(false);
    installEditor(*s.model);
    WorkspaceView view(s.model.get());
    view.resize(1000, 700);
    view.show();
    QVERIFY(waitUntil([&] { return view.workspaceWidth() == 1000; }, 5000));
    QVERIFY(view.toolbar()->isCompact());
    QCOMPARE(view.toolbar()->searchField()->width(), 200);
}

void TestShell::searchFieldIsBoundToTheModel()
{
    WindowFixture f;
    f.start();
    // One result is put in by hand, so that typing can be seen to leave it alone and emptying the
    // field to remove it.
    f.m().setResults({SearchItem{"P1", "Herons", "…"}});
    KnowledgeSearchField *field = f.view->toolbar()->searchField();
    QTest::keyClicks(field, "heron");
    QCOMPARE(f.m().search(), "heron");
    QCOMPARE(f.m().results().size(), 1); // typing does not search
    // From elsewhere, and kept when the field is made anew.
    f.m().setSearch("egret");
    QCOMPARE(field->text(), "egret");
    // 1000 is below the 1100 boundary, so the toolbar ends up compact and the field may be another
    // object. The old pointer must not be used after this; it is fetched again below.
    QVERIFY(resizeTo(*f.view, 1000));
    QCOMPARE(f.view->toolbar()->searchField()->text(), "egret");
    // Emptying the field empties the results at once.
    field = f.view->toolbar()->searchField();
    field->selectAll();
    // With everything selected, one key press takes the text from "egret" to empty in a single
    // edit.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(f.m().search(), "");
    QVERIFY(f.m().results().isEmpty());
}

void TestShell::feedbackButtonBeginsPresentationFirst()
{
    WindowFixture f;
    f.s.bundle.writeData("peer.json", Fixture::json(f.s.peer));
    // The model is built by hand, because the view must be created with a feedback form that uses
    // the accepting client. It takes plain pointers to the fixture's clock, badge and panels.
    f.s.model = std::make_unique<HolletModel>(
        false, std::nullopt, f.s.bundle.client(), false,
        HolletModel::Services{&f.s.clock, &f.s.badge, f.s.bundle.environment(), &f.s.panels});
    installEditor(f.m());
    FeedbackModel *feedback =
        FeedbackModel::forThisApp(std::make_shared<AcceptingClient>(), &f.s.clock, &f.m());
    QCOMPARE(feedback->app().id, QStringLiteral("ondrel-hollet"));
    QCOMPARE(feedback->app().name, QStringLiteral("Ondrel Corvel"));
    f.view = std::make_unique<WorkspaceView>(f.s.model.get(), feedback);
    f.view->show();
    QCOMPARE(f.view->feedbackForm(), feedback);
    feedback->setMessage("The outline is lovely.");
    // Leaves the form showing the confirmation of an earlier submission, which is the state the
    // button has to clear.
    awaitTask(feedback->submit());
    QVERIFY(feedback->didSubmit());

    // Three outcomes can be told apart: empty means the signal never came, true means the sheet
    // was announced with the old confirmation still set, and false means the form was reset first.
    std::optional<bool> submittedWhenShown;
    connect(f.view.get(), &WorkspaceView::feedbackChanged, this,
            [&] { submittedWhenShown = feedback->didSubmit(); });
    shown<QToolButton>(f.view.get(), "Send Feedback")->click();
    QCOMPARE(submittedWhenShown, std::optional<bool>(false));
    QVERIFY(f.view->feedback());
    QVERIFY(f.view->sheets()->sheet(Sheet::feedback));
}

// Sheets whose own views have arrived; the rest still show a placeholder.
void TestShell::eachStateOpensOneFreshSheet()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    // A selection is needed for the properties sheet, which would otherwise refuse to open, as
    // sourcesWithNothingPresentsNothing() shows.
    f.showSelected(W1, "P1");
    WorkspaceSheets *sheets = f.view->sheets();
    for (Sheet sheet : WorkspaceSheets::all) {
        open(*f.view, sheet);
        // A QPointer, so that the end of the dialog can be seen. After reject() the flag and the
        // lookup must be clear at once, while the object itself may last until the deferred
        // deletions are flushed.
        QPointer<QDialog> first = sheets->sheet(sheet);
        QVERIFY2(first, qPrintable(QString::number(int(sheet))));
        QVERIFY(first->isVisible());
        QCOMPARE(first->parentWidget(), f.view.get());
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QVERIFY(!first->findChild<NotBuiltView *>());
        first->reject();
        QVERIFY(!state(*f.view, sheet));
        QVERIFY(!sheets->sheet(sheet));
        flushDeletes();
        QVERIFY(!first);
        // Again: a new dialog; Escape dismisses it too.
        open(*f.view, sheet);
        QPointer<QDialog> second = sheets->sheet(sheet);
        QVERIFY(second);
        // QDialog turns Escape into reject(), so this takes the same way out as the call above,
        // but starting from the keyboard.
        QTest::keyClick(second, Qt::Key_Escape);
        QVERIFY(!state(*f.view, sheet));
        flushDeletes();
        QVERIFY(!second);
    }
    // Several at once, independent of each other.
    f.view->setConnections(true);
    f.view->setRecovery(true);
    QVERIFY(sheets->sheet(Sheet::connections) && sheets->sheet(Sheet::recovery));
    // The opposite direction to reject(): clearing the flag must close that dialog and leave the
    // other one open.
    f.view->setConnections(false); // from elsewhere
    QVERIFY(!sheets->sheet(Sheet::connections));
    QVERIFY(sheets->sheet(Sheet::recovery));
    QVERIFY(f.view->recovery());
}

void TestShell::workspaceChangeClosesSourcesThenHistory()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    f.showSelected(W1, "P1");
    for (Sheet sheet : WorkspaceSheets::all)
        open(*f.view, sheet);
    QStringList closed;
    // Connected only after all the sheets are open, so the list holds closings and no openings.
    connect(f.view.get(), &WorkspaceView::propertiesChanged, this, [&] { closed << "properties"; });
    connect(f.view.get(), &WorkspaceView::historyChanged, this, [&] { closed << "history"; });
    // The same workspace again changes nothing.
    HolletModelTestAccess::setHolletID(f.m(), W1);
    QVERIFY(closed.isEmpty());
    HolletModelTestAccess::setHolletID(f.m(), W2);
    // Compares the order as well as the names, and a signal sent twice would fail too.
    QCOMPARE(closed, (QStringList{"properties", "history"}));
    for (Sheet sheet : WorkspaceSheets::all) {
        const bool stays = sheet != Sheet::properties && sheet != Sheet::history;
        QCOMPARE(state(*f.view, sheet), stays);
        QCOMPARE(bool(f.view->sheets()->sheet(sheet)), stays);
    }
    // From a workspace to none counts too.
    open(*f.view, Sheet::history);
    HolletModelTestAccess::setHolletID(f.m(), std::nullopt);
    QVERIFY(!f.view->history());
}

void TestShell::sourcesSheetTarget()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    struct Case
    {
        QString selection;
        QString mode;
        std::optional<QString> target;
    };
    const QList<Case> cases{
        {"P1", "extracted", "P1"},
        {"S1", "extracted", "S1"},
        {"S1", "notes", "N1"}, // the notes page, not the source
    };
    for (const Case &c : cases) {
        f.showSelected(W1, c.selection);
        // The mode makes the difference for S1: "extracted" gives S1 itself, while "notes" gives
        // N1, the note whose source_id is S1.
        HolletModelTestAccess::setSourceMode(f.m(), c.mode);
        QCOMPARE(WorkspaceSheets::sourcesNodeID(f.m()), c.target);
        f.view->setProperties(true);
        QDialog *sheet = f.view->sheets()->sheet(Sheet::properties);
        QVERIFY(sheet);
        QVERIFY(qobject_cast<SourcesView *>(sheet));
        QCOMPARE(qobject_cast<SourcesView *>(sheet)->nodeID(), *c.target);
        // Closed after each case, so that the next one opens a sheet for its own target.
        f.view->setProperties(false);
    }
    // A source in notes mode without notes falls back to the selection.
    f.setSnapshot({hollet(W1, {node("S2", 1, "source")})});
    f.showSelected(W1, "S2");
    HolletModelTestAccess::setSourceMode(f.m(), "notes");
    QCOMPARE(WorkspaceSheets::sourcesNodeID(f.m()), std::optional<QString>("S2"));
}

void TestShell::sourcesWithNothingPresentsNothing()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    f.showSelected(W1, std::nullopt);
    QSignalSpy changes(f.view.get(), &WorkspaceView::propertiesChanged);
    f.view->setProperties(true);
    QVERIFY(!f.view->properties());
    // Two changes: the flag goes to true, and with no node to show it is put back to false.
    // Listeners see both, and the flag must not stay true without a sheet.
    QCOMPARE(changes.count(), 2);
    QVERIFY(!f.view->sheets()->sheet(Sheet::properties));
    QVERIFY(f.view->findChildren<QDialog *>().isEmpty());
}

void TestShell::windowEventsFinishEditing()
{
    WindowFixture f;
    f.s.serve(twoWorkspaces);
    f.start();
    QVERIFY(f.s.refresh());
    // Every finishing flushes the editor first, before it waits for anything: the editor's count
    // tells at once whether an event started one.
    auto *editor = new FakeEditor(&f.m());
    f.m().adoptEditor(editor);
    QCOMPARE(f.m().editor(), editor);
    // A reference to the model's own drafts, so a test can plant one without typing in an editor.
    QMap<QString, Draft> &drafts = HolletModelTestAccess::drafts(f.m());
    QTemporaryDir licenses;
    QFile index(licenses.filePath("index.json"));
    // An empty JSON list, two bytes long, is enough for the licences window to be opened on this
    // folder. Closing the file writes out the buffered bytes before the window reads them.
    QVERIFY(index.open(QIODevice::WriteOnly) && index.write("[]") == 2);
    index.close();
    const auto saves = [&] { return f.s.requests("page.update"); };
    // Showing and closing windows changes the application's state by itself too, and each change
    // starts a finishing. One of our own, run to its end, comes after them at every step (the
    // editor's flush, the recovery writes), so they have taken their drafts by then.
    const auto settleWindows = [&] {
        drainEvents();
        return awaitTask(f.m().finishEditing()).ok();
    };

    struct Case
    {
        const char *what;
        std::function<void()> event;
    };
    const QList<Case> cases{
        {"the application goes inactive",
         [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive); }},
        {"the application is hidden",
         [] { emit qGuiApp->applicationStateChanged(Qt::ApplicationHidden); }},
        {"the licences window closes",
         [&] { OpenSourceLicensesView::present(licenses.path())->close(); }},
    };
    for (const Case &c : cases) {
        QVERIFY(settleWindows());
        const QString body = QStringLiteral("typed before: %1").arg(c.what);
        drafts.insert("P1", Draft{body, 3, W1});
        // The count doubles as an index: with n saves so far, the next one is at(n), which is how
        // the save caused by the event is picked out below.
        const qsizetype before = saves().size();
        const int flushes = editor->flushes;
        c.event();
        // Checked before any waiting, so the flush must have happened during the event itself. It
        // asks for more than before, not exactly one more, because a closing window may start
        // further finishings.
        QVERIFY2(editor->flushes > flushes, c.what);
        // Generous: on a loaded machine the save can lag by seconds; a wait that succeeds
        // returns at once.
        QVERIFY2(waitUntil([&] { return saves().size() > before; }, 60000), c.what);
        const QJsonObject params = saves().at(before);
        QCOMPARE(params.value("body").toString(), body);
        QVERIFY2(!params.contains("autosaveSession"), c.what); // a finishing save
        QVERIFY(waitUntil([&] { return f.m().drafts().isEmpty(); }, 60000));
    }

    // Nothing for: becoming active, closing a sheet, closing the main window (the quit path's),
    // or anything once quitting has begun.
    QVERIFY(settleWindows());
    drafts.insert("P1", Draft{"untouched", 3, W1});
    const qsizetype before = saves().size();
    const int flushes = editor->flushes;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    f.view->setConnections(true);
    f.view->sheets()->sheet(Sheet::connections)->close();
    bool terminating = true;
    // The view asks this function at each event instead of keeping a value, so setting the
    // variable back to false below takes effect at once.
    f.view->setTerminating([&] { return terminating; });
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    OpenSourceLicensesView::present(licenses.path())->close();
    // What the windows do later on their own comes while quitting still goes on.
    drainEvents();
    QCOMPARE(editor->flushes, flushes);
    QCOMPARE(saves().size(), before);
    terminating = false;
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    // The same signal that did nothing during quitting now gives exactly one flush. The draft was
    // thus still there, and only the terminating check had held it back.
    QCOMPARE(editor->flushes, flushes + 1);
    QVERIFY(waitUntil([&] { return saves().size() > before; }, 60000));
    QCOMPARE(saves().at(before).value("body").toString(), "untouched");
}

// The include after this brings in the moc output, which a Q_OBJECT class declared in a .cpp file
// needs in order to link.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
