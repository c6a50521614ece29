// The Edit menu's Cut, Copy, Paste, Delete and Select All on the real editor page, against the
// stand-in core: each reaches the page and, through its change batches, the model's draft.

#include "app/applicationmenus.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "modeltestsupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QTest>
#include <QWebEngineView>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

struct Window
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;
    QMainWindow window;
    ApplicationMenus *menus = nullptr;
    WebEditorController *editor = nullptr;
    QString hollet;

    ~Window()
    {
        if (editor) {
            awaitTask(editor->bridge()->evaluate(QStringLiteral("0")));
            // The model owns the editor host; the window must not delete its view.
            editor->view()->setParent(nullptr);
        }
    }

    QJsonValue core(const QString &method, const QJsonObject &params)
    {
        return awaitTask(model->core()->request(method, params)).value.value_or(QJsonValue());
    }
    QJsonValue eval(const QString &script)
    {
        const auto outcome = awaitTask(editor->bridge()->evaluate(script));
        return outcome.value ? outcome.value->value : QJsonValue();
    }
    QString pageText()
    {
        return eval("document.querySelector('.cm-content').cmTile.root.view.state.doc.toString()")
            .toString();
    }

    // A workspace, the editor page in the main window under its menus, and a page with body
    // open and focused.
    bool start(const QString &body)
    {
        model = std::make_unique<HolletModel>(
            true, std::nullopt, bundle.client(), true,
            HolletModel::Services{&clock, &badge, bundle.environment()});
        if (!waitUntil([&] { return bool(model->snapshot()); }))
            return false;
        const QString folder = bundle.dir.filePath("Notes");
        QDir().mkpath(folder);
        hollet = core("hollet.open", {{"path", folder}}).toObject().value("id").toString();
        if (!waitUntil([&] { return model->holletID() == hollet; }))
            return false;
        WebEditorController::Options options;
        options.bundle = AppBundle(bundle.root());
        options.clock = &clock;
        editor = new WebEditorController(model.get(), options);
        model->adoptEditor(editor);
        if (!waitUntil([&] { return editor->isReady(); }, 20000))
            return false;
        menus = new ApplicationMenus(model.get(), &window);
        window.setCentralWidget(editor->view());
        window.resize(900, 700);
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            return false;

        const QString id = core("page.create", {{"holletId", hollet},
                                                {"parentId", QJsonValue()},
                                                {"title", "Page"}})
                               .toObject()
                               .value("id")
                               .toString();
        core("page.update",
             {{"holletId", hollet}, {"id", id}, {"expectedRevision", 1}, {"body", body}});
        awaitTask(model->refresh());
        awaitTask(model->select(id));
        if (!waitUntil([&] { return model->document() && model->document()->id == id; }))
            return false;
        editor->show(hollet, id, model->body(), model->document()->revision, true, false, false);
        eval("(document.querySelector('.cm-content').focus(), true)");
        editor->view()->setFocus();
        return waitUntil([&] { return pageText() == body; });
    }
};

} // namespace

class TestEditMenu : public QObject
{
    Q_OBJECT
private slots:
    void commandsActOnTheEditorPage();
};

void TestEditMenu::commandsActOnTheEditorPage()
{
    Window w;
    QVERIFY(w.start("Hello world"));
    ApplicationMenus *menus = w.menus;
    for (QAction *a : {menus->cutAction(), menus->copyAction(), menus->pasteAction(),
                       menus->deleteAction(), menus->selectAllAction()})
        QVERIFY2(a->isEnabled(), qPrintable(a->text()));

    // Select All runs as a page call and Cut as a browser action: the test waits for the
    // selection before the next command, as a person does.
    const auto selectedAll = [&] {
        return waitUntil([&] {
            return w.eval("(() => { const s = document.querySelector('.cm-content').cmTile.root"
                          ".view.state.selection.main; return s.from + ':' + s.to; })()")
                       .toString() == "0:11";
        });
    };
    QApplication::clipboard()->clear();
    menus->selectAllAction()->trigger();
    QVERIFY(selectedAll());
    menus->copyAction()->trigger();
    QVERIFY(waitUntil([] { return QApplication::clipboard()->text() == "Hello world"; }));
    QCOMPARE(w.pageText(), "Hello world");

    // Delete takes the selection, and the model's draft follows the page.
    menus->deleteAction()->trigger();
    QVERIFY(waitUntil([&] { return w.pageText().isEmpty(); }));
    QVERIFY(waitUntil([&] { return w.model->body().isEmpty(); }));
    menus->pasteAction()->trigger();
    QVERIFY(waitUntil([&] { return w.pageText() == "Hello world"; }));

    menus->selectAllAction()->trigger();
    QVERIFY(selectedAll());
    menus->cutAction()->trigger();
    QVERIFY(waitUntil([&] { return w.pageText().isEmpty(); }));
    QCOMPARE(QApplication::clipboard()->text(), "Hello world");
    menus->pasteAction()->trigger();
    menus->pasteAction()->trigger();
    QVERIFY(waitUntil([&] { return w.pageText() == "Hello worldHello world"; }));
    QVERIFY(waitUntil([&] { return w.model->body() == "Hello worldHello world"; }));
    // Undo goes back through the page's history, which the commands joined.
    menus->undoAction()->trigger();
    QVERIFY(waitUntil([&] { return w.pageText() == "Hello world"; }));
    QVERIFY(!w.model->error());
}

QTEST_MAIN(TestEditMenu)
#include "tst_editmenu.moc"
