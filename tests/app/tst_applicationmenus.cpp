// The menu bar: titles, shortcuts and enabled states as the model changes, the parent of a new
// page, and the editor host behind Undo and Redo.

#include "app/applicationmenus.h"
#include "holletmodeltestaccess.h"
#include "recordedcore.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace Fixture;

namespace {

const QString W = "11111111-1111-4111-8111-111111111111";
using Opt = std::optional<QString>;

// A model with its menus in a real window. The order of the members matters: the menus are created
// with a pointer to the model and one to the window, so peer and window must be built first.
// Destruction runs the other way, so the window goes before the model.
struct Shell
{
    PeerModel peer;
    QMainWindow window;
    ApplicationMenus *menus;

    explicit Shell(const QJsonArray &hollets = {})
        : peer(hollets, {}), menus(new ApplicationMenus(&m(), &window))
    {}
    HolletModel &m() { return *peer.model; }

    // Title, shortcut and enabled state of every entry, menu by menu ("-" for a separator).
    QStringList entries() const
    {
        // Top-level titles stand without indentation, their entries with two spaces. An entry
        // without a shortcut has empty brackets, and a disabled one ends in "off", as in "  Save
        // Page [Ctrl+S] off".
        QStringList list;
        for (QAction *menuAction : window.menuBar()->actions()) {
            list.append(menuAction->text());
            for (QAction *a : menuAction->menu()->actions()) {
                if (a->isSeparator()) {
                    list.append(QStringLiteral("  -"));
                    continue;
                }
                // Passing all values in one arg() call replaces the markers in a single pass, so a
                // percent sign in a title could not be taken for a marker.
                list.append(QStringLiteral("  %1 [%2]%3")
                                .arg(a->text(), a->shortcut().toString(),
                                     a->isEnabled() ? QString() : QStringLiteral(" off")));
            }
        }
        return list;
    }
};

// An editor host that counts what it is asked.
class CountingEditor : public FakeEditor
{
public:
    using FakeEditor::FakeEditor;
    // One value per call, in order: false for undo, true for redo.
    QList<bool> calls;
    void undoOrRedo(bool redo) override { calls.append(redo); }
};

} // namespace

// Each test builds its own Shell, so no selection, draft or request carries over from one to the
// next.
class TestApplicationMenus : public QObject
{
    Q_OBJECT
private slots:
    void menusWithoutWorkspace()
    {
        Shell shell;
        QCOMPARE(shell.m().hollet().has_value(), false);
        // The whole list is compared, so a new, renamed or moved entry, or a changed shortcut, has
        // to be entered here too. Undo and Redo are enabled even without a workspace.
        const QStringList expected = {
            "&File",
            "  New Workspace… [Ctrl+Shift+N]",
            "  Open Workspace… [Ctrl+O]",
            "  Scan Workspace for New Pages [] off",
            "  -",
            "  New Page [Ctrl+N] off",
            "  Save Page [Ctrl+S] off",
            "  -",
            "  Quit [Ctrl+Q]",
            "&Edit",
            "  Undo [Ctrl+Z]",
            "  Redo [Ctrl+Shift+Z]",
            "  -",
            "  Cut [Ctrl+X] off",
            "  Copy [Ctrl+C] off",
            "  Paste [Ctrl+V] off",
            "  Delete [Del] off",
            "  -",
            "  Select All [Ctrl+A] off",
            "&Help",
            "  About Ondrel Corvel []",
            "  Open Source Licenses… []",
        };
        QCOMPARE(shell.entries(), expected);
        for (const QString &entry : shell.entries()) {
            QVERIFY(!entry.contains("New Window"));
            QVERIFY(!entry.contains("Check for Updates"));
        }
    }

    // Enabled states of Scan, New Page and Save Page as the model's state changes.
    void enabledStatesFollowTheModel()
    {
        Shell shell({hollet(W, {node("P", 2), node("Q", 4)})});
        ApplicationMenus *menus = shell.menus;
        HolletModel &m = shell.m();
        // Read in the order scan, new page, save.
        const auto states = [&] {
            return QList<bool>{menus->scanAction()->isEnabled(),
                               menus->newPageAction()->isEnabled(),
                               menus->saveAction()->isEnabled()};
        };
        // Sets the workspace only if the model has not opened it by itself, so the test does not
        // depend on which of the two happens.
        if (!m.holletID())
            HolletModelTestAccess::setHolletID(m, W);
        // Scanning and creating need only the workspace; saving also needs a draft, and there is
        // none yet.
        QCOMPARE(states(), (QList<bool>{true, true, false}));

        HolletModelTestAccess::setSelection(m, QStringLiteral("P"));
        m.setEditorBody("changed", W, "P", 2);
        QCOMPARE(states(), (QList<bool>{true, true, true}));
        // Another page selected: the draft is not the open page's.
        HolletModelTestAccess::setSelection(m, QStringLiteral("Q"));
        QCOMPARE(states(), (QList<bool>{true, true, false}));

        // Only a property draft of the open page.
        m.editProperties("Q", DocumentProperties{QStringLiteral("New title"), {}, {}, {}});
        // Q is still selected, so its property draft alone, without a changed body, is enough to
        // enable saving.
        QCOMPARE(states(), (QList<bool>{true, true, true}));

        // The workspace goes away: nothing to scan, create or save.
        HolletModelTestAccess::setHolletID(m, std::nullopt);
        // Saving goes off as well, although the test never saved Q's draft.
        QCOMPARE(states(), (QList<bool>{false, false, false}));

        // A disabled command's shortcut does nothing.
        shell.window.show();
        // Qt matches a window's shortcuts only while that window is active; without waiting, the
        // key press would do nothing for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&shell.window));
        // Drops earlier requests, so that the check below sees only what the key press caused.
        shell.peer.clearLog();
        QTest::keyClick(&shell.window, Qt::Key_N, Qt::ControlModifier);
        QVERIFY(settle(shell.m()));
        QVERIFY(shell.peer.requests("page.create").isEmpty());
    }

    // Cut, Copy, Paste, Delete and Select All act on the focused field and are enabled while
    // it takes them; their keys stay with the field.
    void editCommandsFollowTheFocus()
    {
        Shell shell;
        ApplicationMenus *menus = shell.menus;
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        auto *field = new QLineEdit("alpha beta");
        auto *readOnly = new QLineEdit("fixed");
        readOnly->setReadOnly(true);
        auto *area = new QPlainTextEdit("one two");
        auto *button = new QPushButton("Other");
        // The casts give the list a single element type; with different pointer types it could not
        // be deduced.
        for (QWidget *w : {static_cast<QWidget *>(field), static_cast<QWidget *>(readOnly),
                           static_cast<QWidget *>(area), static_cast<QWidget *>(button)})
            layout->addWidget(w);
        shell.window.setCentralWidget(central);
        shell.window.show();
        QApplication::setActiveWindow(&shell.window);
        QVERIFY(QTest::qWaitForWindowActive(&shell.window));
        // One digit per command in the order cut, copy, paste, delete, select all: "01001" means
        // that only copy and select all are enabled.
        const auto enabled = [&] {
            QString out;
            for (QAction *a : {menus->cutAction(), menus->copyAction(), menus->pasteAction(),
                               menus->deleteAction(), menus->selectAllAction()})
                out += a->isEnabled() ? u'1' : u'0';
            return out;
        };

        button->setFocus();
        QCOMPARE(enabled(), "00000");
        // Nothing is selected in this field, yet copy is enabled: the states follow what the field
        // accepts, not whether there is a selection.
        readOnly->setFocus();
        QCOMPARE(enabled(), "01001");
        field->setFocus();
        QCOMPARE(enabled(), "11111");

        // Starts from an empty clipboard, so the text found below can only come from the copy
        // command.
        QApplication::clipboard()->clear();
        menus->selectAllAction()->trigger();
        QCOMPARE(field->selectedText(), "alpha beta");
        menus->copyAction()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), "alpha beta");
        // Six characters take the space along: "alpha " goes to the clipboard and "beta" stays.
        field->setSelection(0, 6);
        menus->cutAction()->trigger();
        QCOMPARE(field->text(), "beta");
        QCOMPARE(QApplication::clipboard()->text(), "alpha ");
        // The cursor goes behind "beta", so pasting "alpha " gives "betaalpha ".
        field->setCursorPosition(4);
        menus->pasteAction()->trigger();
        QCOMPARE(field->text(), "betaalpha ");
        // Delete takes the selection only; without one it changes nothing.
        menus->deleteAction()->trigger();
        QCOMPARE(field->text(), "betaalpha ");
        // Selects "beta", the first four characters, which leaves "alpha ".
        field->setSelection(0, 4);
        menus->deleteAction()->trigger();
        QCOMPARE(field->text(), "alpha ");

        area->setFocus();
        QCOMPARE(enabled(), "11111");
        // Select all and delete empty the area but leave the clipboard alone: the paste that
        // follows still yields the "alpha " cut earlier.
        menus->selectAllAction()->trigger();
        menus->deleteAction()->trigger();
        QCOMPARE(area->toPlainText(), QString());
        menus->pasteAction()->trigger();
        QCOMPARE(area->toPlainText(), "alpha ");

        // The keys reach the field itself: Delete deletes the next character, as it always
        // did, and Ctrl+A selects the field's text.
        field->setFocus();
        field->setText("xyz");
        field->setCursorPosition(0);
        // Nothing is selected, so the menu's Delete command would leave "xyz" as it is. The result
        // "yz" shows that the field handled the key itself.
        QTest::keyClick(field, Qt::Key_Delete);
        QCOMPARE(field->text(), "yz");
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(field->selectedText(), "yz");
    }

    // The columns are optional, so that a row can say that nothing is selected, that there is no
    // focus root, or that the new page gets no parent.
    void newPageParent_data()
    {
        QTest::addColumn<Opt>("selected");
        QTest::addColumn<Opt>("focusRoot");
        QTest::addColumn<Opt>("parent");
        // A selected page or note becomes the parent itself, even though a focus root is set.
        QTest::newRow("page") << Opt("P") << Opt("F") << Opt("P");
        QTest::newRow("note") << Opt("N") << Opt("F") << Opt("N");
        // A source does not take the new page, so the focus root F is used instead.
        QTest::newRow("source with focus root") << Opt("S") << Opt("F") << Opt("F");
        // A folder is no parent either, and without a focus root the new page has none.
        QTest::newRow("folder at the top") << Opt("F") << Opt() << Opt();
        QTest::newRow("nothing") << Opt() << Opt() << Opt();
    }
    void newPageParent()
    {
        QFETCH(Opt, selected);
        QFETCH(Opt, focusRoot);
        QFETCH(Opt, parent);
        Shell shell({hollet(
            W, {node("F", 1, "folder"), node("P"), node("N", 1, "note"), node("S", 1, "source")})});
        HolletModel &m = shell.m();
        if (!m.holletID())
            HolletModelTestAccess::setHolletID(m, W);
        HolletModelTestAccess::setSelection(m, selected);
        m.setFocusRoot(focusRoot);
        QCOMPARE(ApplicationMenus::newPageParent(m), parent);
    }

    // "New Page" sends the parent chosen when it runs.
    void newPageCreatesUnderTheParent()
    {
        Shell shell({hollet(W, {node("P")})});
        HolletModel &m = shell.m();
        if (!m.holletID())
            HolletModelTestAccess::setHolletID(m, W);
        // Selected only after the menus were built, so a parent fixed at construction would not be
        // P.
        HolletModelTestAccess::setSelection(m, QStringLiteral("P"));
        shell.menus->newPageAction()->trigger();
        // The request goes out asynchronously, so the test waits for it before reading its
        // parameters.
        QVERIFY(shell.peer.waitForRequests("page.create", 1));
        QCOMPARE(shell.peer.requests("page.create").first().params.value("parentId").toString(),
                 QStringLiteral("P"));
    }

    // Undo and Redo make the editor host once, through the model, and keep it.
    void undoMakesOneHost()
    {
        Shell shell;
        int made = 0;
        CountingEditor *editor = nullptr;
        // The factory counts its calls and keeps the last host it made, for comparison with the
        // one the model holds.
        shell.m().setEditorFactory([&](HolletModel *) {
            ++made;
            editor = new CountingEditor;
            return editor;
        });
        shell.menus->undoAction()->trigger();
        shell.menus->undoAction()->trigger();
        shell.menus->redoAction()->trigger();
        // Three commands but one host: the first Undo makes it, the later ones find it in the
        // model.
        QCOMPARE(made, 1);
        QCOMPARE(shell.m().existingEditor(), editor);
        QCOMPARE(editor->calls, (QList<bool>{false, false, true}));
    }

    void quitAndLicencesAreSignals()
    {
        Shell shell;
        // The spies must exist before the actions are triggered, as they record only signals sent
        // after they connect.
        QSignalSpy quit(shell.menus, &ApplicationMenus::quitRequested);
        QSignalSpy licenses(shell.menus, &ApplicationMenus::licensesRequested);
        shell.menus->quitAction()->trigger();
        shell.menus->licensesAction()->trigger();
        // The checks run after the quit action was triggered, so the action must only send its
        // signal and leave quitting to whoever listens.
        QCOMPARE(quit.size(), 1);
        QCOMPARE(licenses.size(), 1);
    }
};

// Supplies the main function with the application object that widgets, focus and clipboard need.
// The include after it is required because the class with Q_OBJECT is declared in a source file.
QTEST_MAIN(TestApplicationMenus)
#include "tst_applicationmenus.moc"
