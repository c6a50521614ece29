// The writer's road through the composed application: the same composition as main (the built
// application folder's core and editor page, the model, the window, the menus), driven by key
// events into the editor's web view, checking the page's file on disk. The autosave runs on the
// real clock here, so these tests pause past it as a writer does.

#include "app/applicationmenus.h"
#include "app/applicationsetup.h"
#include "awaittask.h"
#include "coreend.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "panels/commentpanel.h"
#include "window/detailpane.h"
#include "window/documentarea.h"
#include "window/nativeoutlinecoordinator.h"
#include "window/titledelegate.h"
#include "window/workspaceview.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineView>

#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Lets the event loop run for ms, as a writer's pause.
void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

template <class T = QWidget> T *shown(QWidget *root, const QString &name)
{
    for (T *widget : root->findChildren<T *>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

QString readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable>");
    return QString::fromUtf8(file.readAll());
}

const QString welcome = QStringLiteral("# Welcome\n\nFirst paragraph.\n\nSecond paragraph.\n");

// The core this process started (the node process running core.cjs among its children).
pid_t corePid()
{
    const QString me = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold spaces, so count from its closing ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(1) != me.toLatin1())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("core.cjs"))
            return pid_t(entry.toInt());
    }
    return -1;
}

// One data folder and its workspace folder; the application is composed over them, and may be
// composed again over the same folders (a restart).
struct Road
{
    QTemporaryDir dir;
    std::unique_ptr<ApplicationSetup> app;
    QString hollet;

    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString folder() const { return dir.filePath(QStringLiteral("Notes")); }
    QString file(const QString &name) const { return folder() + u'/' + name; }

    Road()
    {
        QDir().mkpath(data());
        QDir().mkpath(folder());
        qputenv("HOLLET_DATA_DIR", data().toUtf8());
    }
    ~Road()
    {
        stop();
        // The core finishes its stop on its own.
        waitForCoreEnd(data());
    }

    HolletModel *model() const { return app->model(); }
    WorkspaceView *window() const { return app->window(); }
    WebEditorController *host() const
    {
        return qobject_cast<WebEditorController *>(model()->existingEditor());
    }
    QWidget *keys() const { return host()->view()->focusProxy(); }

    void seed(const QString &name, const QString &text)
    {
        QFile out(file(name));
        out.open(QIODevice::WriteOnly);
        out.write(text.toUtf8());
    }

    // Composes the application and opens the workspace folder; false when a step failed.
    bool start()
    {
        app = std::make_unique<ApplicationSetup>(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
        app->start({});
        if (!waitUntil([&] { return bool(model()->snapshot()); }))
            return false;
        const auto opened = awaitTask(model()->core()->request(
            QStringLiteral("hollet.open"), QJsonObject{{QStringLiteral("path"), folder()}}));
        if (!opened.ok())
            return false;
        hollet = opened.value->toObject().value(QStringLiteral("id")).toString();
        awaitTask(model()->refresh());
        if (!waitUntil([&] { return model()->holletID() == hollet; }))
            return false;
        return waitUntil([&] { return host() && host()->isReady(); }, 30000);
    }

    void stop()
    {
        if (!app)
            return;
        // Evaluations answer in order: once this one has, none is left waiting.
        if (host())
            awaitTask(host()->bridge()->evaluate(QStringLiteral("0")));
        app.reset();
    }

    std::optional<HolletNode> page(const QString &title) const
    {
        if (const std::optional<HolletInfo> info = model()->hollet()) {
            for (const HolletNode &node : info->nodes) {
                if (!node.isDeleted() && node.title == title)
                    return node;
            }
        }
        return std::nullopt;
    }

    QJsonValue eval(const QString &script)
    {
        const auto outcome = awaitTask(host()->bridge()->evaluate(script));
        return outcome.value && outcome.value->ok ? outcome.value->value : QJsonValue();
    }
    // The editor's own view of its document, reached through the DOM; tests only.
    QJsonObject editorState()
    {
        return eval(QStringLiteral(
                        "(() => { const c = document.querySelector('.cm-content');"
                        "if (!c || !c.cmTile) return null; const v = c.cmTile.root.view;"
                        "const s = v.state.selection.main;"
                        "return {text: v.state.doc.toString(), anchor: s.anchor, head: s.head,"
                        "top: v.scrollDOM.scrollTop,"
                        "line: v.state.doc.lineAt(s.head).number}; })()"))
            .toObject();
    }
    QString shownText() { return editorState().value(QStringLiteral("text")).toString(); }
    int head() { return editorState().value(QStringLiteral("head")).toInt(-1); }

    QString saveState() const
    {
        auto *label = shown<QLabel>(window()->detailPane(), QStringLiteral("Save state"));
        return label ? label->text() : QString();
    }
    bool saved() const
    {
        return saveState() == QLatin1String("Saved") && !model()->dirty() && !model()->saving();
    }
    // Waits until the keys typed so far have reached the model (its body is text) and are saved.
    bool settled(const QString &text, int ms = 15000) const
    {
        return waitUntil([&] { return model()->body() == text && saved(); }, ms);
    }

    // Selects the page titled title in the outline, as a click does, and waits for its text to
    // be shown, editable, with the keyboard in the editor.
    bool open(const QString &title)
    {
        const std::optional<HolletNode> node = page(title);
        auto *outline = window()->findChild<NativeOutline *>();
        if (!node || !outline)
            return false;
        const QModelIndex index = outline->indexOf(node->id);
        if (!index.isValid())
            return false;
        outline->view()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const bool shows = waitUntil([&] {
            return host()->current() && host()->current()->id() == node->id &&
                   model()->document() && model()->document()->id == node->id &&
                   shownText() == model()->body();
        });
        if (!shows)
            return false;
        window()->activateWindow();
        host()->view()->setFocus();
        eval(QStringLiteral("(document.querySelector('.cm-content').focus(), true)"));
        return true;
    }

    QString draftsFile() const { return data() + QStringLiteral("/editor-drafts.json"); }
    // The page's draft as the recovery file holds it now.
    QJsonObject draftOnDisk(const QString &id) const
    {
        return QJsonDocument::fromJson(readFile(draftsFile()).toUtf8())
            .object()
            .value(id)
            .toObject();
    }
    // What a crash leaves behind: the recovery file as it was at some moment.
    void leaveRecovery(const QByteArray &bytes) const
    {
        QFile out(draftsFile());
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
    }
    // Another writer (an agent, say) saves the page.
    bool writeElsewhere(const QString &id, const QString &body)
    {
        const auto read = awaitTask(model()->core()->request(
            QStringLiteral("page.read"), QJsonObject{{QStringLiteral("holletId"), hollet},
                                                     {QStringLiteral("id"), id}}));
        if (!read.ok())
            return false;
        const qint64 revision =
            read.value->toObject().value(QStringLiteral("revision")).toInteger();
        return awaitTask(model()->core()->request(
                             QStringLiteral("page.update"),
                             QJsonObject{{QStringLiteral("holletId"), hollet},
                                         {QStringLiteral("id"), id},
                                         {QStringLiteral("expectedRevision"), revision},
                                         {QStringLiteral("body"), body}}))
            .ok();
    }
    // The owner types "Mine." at the end of the open page while another writer saves theirs
    // first: waits until the owner's save is refused.
    bool typeWhileAnotherSaves(const QString &id, const QString &theirs)
    {
        QTest::keyClick(keys(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(keys(), QStringLiteral("Mine."));
        return waitUntil([&] { return model()->dirty(); }) && writeElsewhere(id, theirs) &&
               waitUntil([&] { return saveState() == QStringLiteral("Couldn’t save"); });
    }
    bool conflictShown() const
    {
        return shown<QLabel>(window()->detailPane(), QStringLiteral("Newer version")) != nullptr;
    }

    QString token() const { return host()->current() ? host()->current()->token() : QString(); }
    // What a failed wait saw.
    QByteArray why() const
    {
        return (saveState() + QStringLiteral(" | ") + model()->body() +
                (model()->error() ? QStringLiteral(" | ") + *model()->error() : QString()))
            .toUtf8();
    }
};

} // namespace

class TestWritersRoad : public QObject
{
    Q_OBJECT

private slots:
    void theEditorStartsOnceTheFirstSnapshotIsShown();
    void theOutlineFillsItsBranchesOnceTheEditorIsReady();
    void typingAcrossSavesStaysWhereItIsTyped_data();
    void typingAcrossSavesStaysWhereItIsTyped();
    void undoAndRedoOutliveASave();
    void aCommentRightAfterTyping();
    void aLongPageKeepsTheCaretAcrossSaves();
    void aRestoredDraftIsSaved();
    void anotherWritersRevision();
    void aCrashRightAfterAnAutosave();
    void aDraftBehindTwoOwnSavesIsSaved();
    void aRealConflictKeepsWhatIsTyped();
    void aRefusedSaveStaysOnItsPage();
    void aRenameBehindARefusedSaveIsHeld();
    void theCoreStoppedWhileAPageIsOpen();
    void anotherCoreHoldsTheDataFolder();
    void markupEndsWhereTheWriterEndsIt_data();
    void markupEndsWhereTheWriterEndsIt();
};

// Another core has the data folder (a Corvel started elsewhere, or one still stopping past the
// wait): the window says so where the workspaces would load, and nothing is written into the
// core's folder. Once that core has gone, Retry loads the workspaces.
void TestWritersRoad::anotherCoreHoldsTheDataFolder()
{
    Road road;
    QVERIFY(QDir().mkpath(road.data() + QStringLiteral("/core")));
    QFile settings(road.data() + QStringLiteral("/core/standin-test.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"lockWaitMs": 300})");
    settings.close();
    int held = ::open(QFile::encodeName(road.data() + QStringLiteral("/core.lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const auto release = qScopeGuard([&] {
        if (held >= 0)
            ::close(std::exchange(held, -1));
    });
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    road.app = std::make_unique<ApplicationSetup>(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    road.app->start({});
    QWidget *pane = road.window()->detailPane();
    const QString sentence =
        QStringLiteral("Another Corvel is using this data folder: quit it, then try again.");
    QVERIFY(waitUntil([&] {
        const auto *error = shown<QLabel>(pane, QStringLiteral("Load error"));
        return error && error->text() == sentence;
    }));
    QVERIFY(!road.model()->snapshot());
    QCOMPARE(QDir(road.data() + QStringLiteral("/core")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList{QStringLiteral("standin-test.json")});

    ::close(std::exchange(held, -1));
    auto *retry = shown<QAbstractButton>(pane, QStringLiteral("Retry"));
    QVERIFY(retry);
    retry->click();
    QVERIFY(waitUntil([&] { return road.model()->snapshot().has_value(); }));
    QVERIFY(!shown<QLabel>(pane, QStringLiteral("Load error")));
}

void TestWritersRoad::theEditorStartsOnceTheFirstSnapshotIsShown()
{
    // Its web engine would hold up the first rows; it still starts with no page chosen, so that
    // the first one opened doesn't wait for it.
    Road road;
    road.app = std::make_unique<ApplicationSetup>(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    std::optional<bool> editorBeforeSnapshot;
    QObject::connect(road.model(), &HolletModel::snapshotChanged, road.model(), [&] {
        if (!editorBeforeSnapshot)
            editorBeforeSnapshot = road.model()->existingEditor() != nullptr;
    });
    road.app->start({});
    QVERIFY(waitUntil([&] { return editorBeforeSnapshot.has_value(); }));
    QVERIFY(!*editorBeforeSnapshot);
    QVERIFY(waitUntil([&] { return road.host() && road.host()->isReady(); }, 30000));
    QVERIFY(!road.model()->selection());
}

// The rows of branches not shown yet are made while the application is idle, but not while the
// editor page starts: each step of the web engine's start would wait behind them.
void TestWritersRoad::theOutlineFillsItsBranchesOnceTheEditorIsReady()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    const QString parent = road.page(QStringLiteral("Welcome"))->id;
    QVERIFY(awaitTask(road.model()->core()->request(
                          QStringLiteral("page.create"),
                          QJsonObject{{QStringLiteral("holletId"), road.hollet},
                                      {QStringLiteral("parentId"), parent},
                                      {QStringLiteral("title"), QStringLiteral("Inside")}}))
                .ok());
    road.stop();

    road.app = std::make_unique<ApplicationSetup>(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    auto *outline = road.window()->findChild<NativeOutline *>();
    QVERIFY(outline);
    // A snapshot that changes the list is applied to a whole tree, by design; one that comes
    // before the editor page is ready (a change event the start's refresh may not hold, sooner
    // seen on a busy machine) makes the tree whole whatever the idle fill does.
    // And the fill is held only so long: a machine so busy that the editor page takes longer
    // rightly finds it done.
    int lists = 0;
    bool changedBeforeReady = false;
    qint64 readyAfterMs = 0;
    QObject::connect(road.model(), &HolletModel::snapshotChanged, road.model(), [&] { ++lists; });
    QElapsedTimer started;
    started.start();
    road.app->start({});
    QVERIFY(waitUntil([&] { return outline->view()->model()->rowCount() > 0; }));
    const int firstLists = lists;
    QVERIFY(!outline->coordinator()->treeComplete());
    // Read at the moment the editor page says it is ready: the fill goes on a little after that
    // signal, and a look after the wait could come late enough on a busy machine to find it done.
    QVERIFY(waitUntil([&] { return road.host() != nullptr; }, 30000));
    QVERIFY(!road.host()->isReady());
    std::optional<bool> completeWhenReady;
    QObject::connect(road.host(), &EditorController::readyChanged, road.host(), [&](bool ready) {
        if (ready && !completeWhenReady) {
            completeWhenReady = outline->coordinator()->treeComplete();
            changedBeforeReady = lists > firstLists;
            readyAfterMs = started.elapsed();
        }
    });
    QVERIFY(waitUntil([&] { return completeWhenReady.has_value(); }, 30000));
    const bool heldTooLong = readyAfterMs >= ApplicationSetup::outlineFillHeldAtMostMs;
    QVERIFY2(!*completeWhenReady || changedBeforeReady || heldTooLong,
             "the idle fill ran while the editor started");
    QVERIFY(waitUntil([&] { return outline->coordinator()->treeComplete(); }, 5000));
}

void TestWritersRoad::typingAcrossSavesStaysWhereItIsTyped_data()
{
    QTest::addColumn<bool>("raw");
    QTest::newRow("formatted") << false;
    QTest::newRow("raw Markdown") << true;
}

// Type, pause past the autosave, type on; then type on without a pause past the forced save.
void TestWritersRoad::typingAcrossSavesStaysWhereItIsTyped()
{
    QFETCH(bool, raw);
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    road.model()->setRawMarkdown(raw);
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString token = road.token();

    // The end of the first paragraph.
    QTest::keyClick(road.keys(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(road.keys(), Qt::Key_Down);
    QTest::keyClick(road.keys(), Qt::Key_Down);
    QTest::keyClick(road.keys(), Qt::Key_End);
    const qsizetype at = QStringLiteral("# Welcome\n\nFirst paragraph.").size();
    QTest::keyClicks(road.keys(), QStringLiteral(" AAA"));
    QString expected = welcome;
    expected.insert(at, QStringLiteral(" AAA"));
    QVERIFY2(road.settled(expected), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), expected);
    pause(300);
    QTest::keyClicks(road.keys(), QStringLiteral(" BBB"));
    expected.insert(at + 4, QStringLiteral(" BBB"));
    QVERIFY2(road.settled(expected), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), expected);
    QCOMPARE(road.shownText(), expected);
    QCOMPARE(road.head(), int(QStringLiteral("# Welcome\n\nFirst paragraph. AAA BBB").size()));

    // Seven seconds of steady typing: the forced save falls in the middle of it.
    QString steady;
    for (int i = 0; i < 20; ++i) {
        const QString word = QStringLiteral(" w%1").arg(i);
        QTest::keyClicks(road.keys(), word);
        steady += word;
        pause(350);
    }
    expected.insert(at + 8, steady);
    QVERIFY2(road.settled(expected), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), expected);
    QCOMPARE(road.shownText(), expected);
    QCOMPARE(road.head(),
             int(QStringLiteral("# Welcome\n\nFirst paragraph. AAA BBB").size() + steady.size()));
    // The page was never opened again: it is still the same opening.
    QCOMPARE(road.token(), token);
    QVERIFY(!road.model()->error());
}

void TestWritersRoad::undoAndRedoOutliveASave()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral("Herons"));
    // A pause the editor sees starts a new undo step.
    QVERIFY(waitUntil([&] { return road.model()->body() == welcome + "Herons"; }));
    pause(800);
    QTest::keyClicks(road.keys(), QStringLiteral(" at dawn"));
    QVERIFY2(road.settled(welcome + "Herons at dawn"), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), welcome + "Herons at dawn");

    QTest::keyClick(road.keys(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(road.settled(welcome + "Herons"), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), welcome + "Herons");

    // As a keyboard sends it: shift makes the letter a capital.
    QTest::keyClick(road.keys(), 'Z', Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY2(road.settled(welcome + "Herons at dawn"), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), welcome + "Herons at dawn");

    // Edit ▸ Undo reaches the same history.
    QAction *undo = nullptr;
    for (QAction *action : road.window()->findChildren<QAction *>()) {
        if (action->text().remove(u'&') == QLatin1String("Undo"))
            undo = action;
    }
    QVERIFY(undo);
    road.host()->view()->setFocus();
    undo->trigger();
    QVERIFY(waitUntil([&] { return road.shownText() == welcome + "Herons"; }, 5000));
}

// The passage selected right after typing survives the saves that typing the comment starts
// (the editor's blur) and that adding starts.
void TestWritersRoad::aCommentRightAfterTyping()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral("Otters"));
    // Select "Second paragraph." with the keyboard: up one line, from its start to its end.
    QTest::keyClick(road.keys(), Qt::Key_Up);
    QTest::keyClick(road.keys(), Qt::Key_Home);
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ShiftModifier);

    road.model()->setCommentsOpen(true);
    QVERIFY(waitUntil([&] {
        for (CommentPanel *panel : road.window()->findChildren<CommentPanel *>()) {
            if (panel->isVisibleTo(road.window()))
                return true;
        }
        return false;
    }));
    CommentPanel *panel = nullptr;
    for (CommentPanel *candidate : road.window()->findChildren<CommentPanel *>()) {
        if (candidate->isVisibleTo(road.window()))
            panel = candidate;
    }
    QVERIFY(panel);
    auto *field = shown<QLineEdit>(panel, QStringLiteral("Feedback on the selected passage"));
    QVERIFY(field);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Check this"));
    // The editor's blur saves while the comment is typed.
    QVERIFY2(road.settled(welcome + "Otters"), road.why().constData());
    QAbstractButton *add = shown<QAbstractButton>(panel, QStringLiteral("Add comment"));
    QVERIFY(add && add->isEnabled());
    add->click();

    const QString id = road.page(QStringLiteral("Welcome"))->id;
    QJsonArray comments;
    QVERIFY(waitUntil(
        [&] {
            const auto listed = awaitTask(
                road.model()->core()->request(QStringLiteral("comments.list"),
                                              QJsonObject{{QStringLiteral("holletId"), road.hollet},
                                                          {QStringLiteral("id"), id},
                                                          {QStringLiteral("offset"), 0}}));
            if (!listed.ok())
                return false;
            const QJsonValue value = *listed.value;
            comments = value.isArray() ? value.toArray()
                                       : value.toObject().value(QStringLiteral("items")).toArray();
            return !comments.isEmpty();
        },
        10000));
    QCOMPARE(comments.first().toObject().value(QStringLiteral("quote")).toString(),
             QStringLiteral("Second paragraph."));
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), welcome + "Otters");
}

void TestWritersRoad::aLongPageKeepsTheCaretAcrossSaves()
{
    Road road;
    QString longText;
    for (int i = 1; i <= 5000; ++i)
        longText += QStringLiteral("Line %1 of a long page.\n").arg(i);
    road.seed(QStringLiteral("Long.md"), longText);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Long")));
    const QString token = road.token();
    // Near the end, as a writer who scrolled there.
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(road.keys(), Qt::Key_Up);
    QTest::keyClick(road.keys(), Qt::Key_End);
    const QString line = QStringLiteral("Line 4991 of a long page.\n");
    QString expected = longText;
    QTest::keyClicks(road.keys(), QStringLiteral(" Kingfisher"));
    expected.insert(expected.indexOf(line) + line.size() - 1, QStringLiteral(" Kingfisher"));
    QVERIFY2(road.settled(expected), road.why().constData());
    QTest::keyClicks(road.keys(), QStringLiteral(" and heron"));
    expected.replace(QStringLiteral(" Kingfisher"), QStringLiteral(" Kingfisher and heron"));
    QVERIFY2(road.settled(expected), road.why().constData());

    const QJsonObject state = road.editorState();
    QCOMPARE(state.value(QStringLiteral("line")).toInt(), 4991);
    QVERIFY2(state.value(QStringLiteral("top")).toDouble() > 1000,
             qPrintable(QString::number(state.value(QStringLiteral("top")).toDouble())));
    QVERIFY(readFile(road.file(QStringLiteral("Long.md"))) == expected);
    QCOMPARE(road.token(), token);
}

// A draft taken back from the recovery file after a crash is saved like any edit.
void TestWritersRoad::aRestoredDraftIsSaved()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    const HolletNode node = *road.page(QStringLiteral("Welcome"));
    const QString hollet = road.hollet;
    road.stop();

    // What a crash leaves: the recovery file with the unsaved text.
    const QString draft = welcome + QStringLiteral("Typed before the crash.");
    QFile recovery(road.data() + QStringLiteral("/editor-drafts.json"));
    QVERIFY(recovery.open(QIODevice::WriteOnly));
    recovery.write(QJsonDocument(QJsonObject{{node.id, QJsonObject{{"body", draft},
                                                                   {"baseRevision", node.revision},
                                                                   {"holletID", hollet}}}})
                       .toJson(QJsonDocument::Compact));
    recovery.close();

    QVERIFY(road.start());
    QVERIFY(waitUntil([&] { return readFile(road.file(QStringLiteral("Welcome.md"))) == draft; },
                      10000));
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY2(road.settled(draft), road.why().constData());
    QCOMPARE(road.shownText(), draft);
}

// Another writer's revision reopens a clean page with the new text, never a page with unsaved
// edits.
void TestWritersRoad::anotherWritersRevision()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString id = road.page(QStringLiteral("Welcome"))->id;
    const auto write = [&](const QString &body) {
        const qint64 revision = road.model()->document()->revision;
        return awaitTask(road.model()->core()->request(
                             QStringLiteral("page.update"),
                             QJsonObject{{QStringLiteral("holletId"), road.hollet},
                                         {QStringLiteral("id"), id},
                                         {QStringLiteral("expectedRevision"), revision},
                                         {QStringLiteral("body"), body}}))
            .ok();
    };

    const QString clean = welcome + QStringLiteral("From elsewhere.");
    QVERIFY(write(clean));
    awaitTask(road.model()->refresh());
    QVERIFY(waitUntil([&] { return road.shownText() == clean; }));

    // Unsaved edits: the other writer's text does not replace them.
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral(" Mine"));
    QVERIFY(waitUntil([&] { return road.model()->dirty(); }));
    const QString token = road.token();
    QVERIFY(write(welcome + QStringLiteral("Theirs.")));
    awaitTask(road.model()->refresh());
    pause(500);
    QCOMPARE(road.shownText(), clean + QStringLiteral(" Mine"));
    QCOMPARE(road.token(), token);
}

// The application ends (as a kill does) after an autosave reached the page's file and before
// the recovery file heard of it: the draft read back holds the saved text on the old revision.
void TestWritersRoad::aCrashRightAfterAnAutosave()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString id = road.page(QStringLiteral("Welcome"))->id;
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral("Before the crash."));
    const QString typed = welcome + QStringLiteral("Before the crash.");
    // The recovery file as the kill finds it: the draft, not yet told of the save.
    QVERIFY(waitUntil([&] {
        return road.draftOnDisk(id).value(QStringLiteral("body")).toString() == typed;
    }));
    const QByteArray left = readFile(road.draftsFile()).toUtf8();
    QVERIFY2(road.settled(typed), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), typed);
    road.stop();
    road.leaveRecovery(left);

    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY(waitUntil([&] { return road.model()->drafts().isEmpty(); }, 10000));
    QCOMPARE(road.shownText(), typed);
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral(" And after it."));
    QVERIFY2(road.settled(typed + QStringLiteral(" And after it.")), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))),
             typed + QStringLiteral(" And after it."));
    QVERIFY(!road.conflictShown());
    QVERIFY2(!road.model()->error(), road.why().constData());
}

// Two saves of this application went through while the recovery file still held the draft on
// the revision before them: the draft is this writer's latest text, and is saved.
void TestWritersRoad::aDraftBehindTwoOwnSavesIsSaved()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    const HolletNode node = *road.page(QStringLiteral("Welcome"));
    const QString one = welcome + QStringLiteral("One.");
    const QString two = welcome + QStringLiteral("One. Two.");
    QVERIFY(road.writeElsewhere(node.id, one));
    QVERIFY(road.writeElsewhere(node.id, two));
    const QString hollet = road.hollet;
    road.stop();

    // Both saves written down before they were sent, as this application does.
    const QString three = welcome + QStringLiteral("One. Two. Three.");
    const auto step = [](qint64 from, const QString &body) {
        return QJsonObject{{QStringLiteral("from"), from},
                           {QStringLiteral("to"), from + 1},
                           {QStringLiteral("sha256"), Draft::digest(body)}};
    };
    road.leaveRecovery(
        QJsonDocument(
            QJsonObject{{node.id, QJsonObject{{QStringLiteral("body"), three},
                                              {QStringLiteral("baseRevision"), node.revision},
                                              {QStringLiteral("holletID"), hollet},
                                              {QStringLiteral("steps"),
                                               QJsonArray{step(node.revision, one),
                                                          step(node.revision + 1, two)}}}}})
            .toJson(QJsonDocument::Compact));

    QVERIFY(road.start());
    QVERIFY(waitUntil([&] { return readFile(road.file(QStringLiteral("Welcome.md"))) == three; },
                      10000));
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY2(road.settled(three), road.why().constData());
    QVERIFY(!road.conflictShown());
}

// Another writer saved between the draft's base and the crash: that is a conflict, and what the
// writer types afterwards still reaches the recovery file.
void TestWritersRoad::aRealConflictKeepsWhatIsTyped()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    const HolletNode node = *road.page(QStringLiteral("Welcome"));
    const QString theirs = welcome + QStringLiteral("Theirs.");
    QVERIFY(road.writeElsewhere(node.id, theirs));
    const QString hollet = road.hollet;
    road.stop();
    const QString mine = welcome + QStringLiteral("Mine.");
    road.leaveRecovery(
        QJsonDocument(QJsonObject{{node.id, QJsonObject{{QStringLiteral("body"), mine},
                                                        {QStringLiteral("baseRevision"),
                                                         node.revision},
                                                        {QStringLiteral("holletID"), hollet}}}})
            .toJson(QJsonDocument::Compact));

    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY(waitUntil([&] { return road.conflictShown(); }, 10000));
    QCOMPARE(road.shownText(), mine);
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral(" Still mine."));
    const QString more = mine + QStringLiteral(" Still mine.");
    QVERIFY(waitUntil([&] {
        return road.draftOnDisk(node.id).value(QStringLiteral("body")).toString() == more;
    }));
    pause(1500);
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), theirs);
    // The page says it is not saved; "Retry" says why instead of failing the same way unseen.
    QCOMPARE(road.saveState(), QStringLiteral("Couldn’t save"));
    road.model()->setError(std::nullopt);
    auto *retry = shown<QAbstractButton>(road.window()->detailPane(), QStringLiteral("Retry"));
    QVERIFY(retry);
    retry->click();
    QVERIFY(road.model()->error());
    QVERIFY2(road.model()->error()->contains(QStringLiteral("separate page")),
             road.why().constData());

    // Saving the draft as a separate page works on the first click and keeps every word.
    auto *aside = shown<QAbstractButton>(road.window()->detailPane(),
                                         QStringLiteral("Save draft as a separate page"));
    QVERIFY(aside);
    aside->click();
    QVERIFY(waitUntil([&] { return !road.model()->dirty() && road.model()->drafts().isEmpty(); },
                      10000));
    bool kept = false;
    for (const QFileInfo &file : QDir(road.folder()).entryInfoList(QDir::Files))
        kept = kept || readFile(file.filePath()) == more;
    QVERIFY(kept);
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), theirs);

    // The page itself has nothing left unsaved, and says so.
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY2(road.saveState() == QLatin1String("Saved"), road.why().constData());
    QVERIFY(!shown<QAbstractButton>(road.window()->detailPane(), QStringLiteral("Retry")));
}

// One page's refused save shows on that page only.
void TestWritersRoad::aRefusedSaveStaysOnItsPage()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    road.seed(QStringLiteral("Other.md"), QStringLiteral("# Other\n"));
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString id = road.page(QStringLiteral("Welcome"))->id;
    // Another writer saves while the owner types: the owner's save is refused.
    QVERIFY2(road.typeWhileAnotherSaves(id, welcome + QStringLiteral("Theirs.")),
             road.why().constData());
    // The error line says which page and where the ways out are; the window has no reload.
    QVERIFY2(waitUntil([&] {
                 return road.model()->error().value_or(QString()).startsWith(
                     QStringLiteral("“Welcome” was changed elsewhere"));
             }),
             road.why().constData());
    QVERIFY(road.open(QStringLiteral("Other")));
    QVERIFY2(waitUntil([&] { return road.saveState() == QLatin1String("Saved"); }, 5000),
             road.why().constData());
    QVERIFY(!shown<QAbstractButton>(road.window()->detailPane(), QStringLiteral("Retry")));
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY(waitUntil([&] { return road.saveState() == QStringLiteral("Couldn’t save"); }, 5000));

    // Once the draft is saved aside, the page has nothing left unsaved, and says so.
    auto *aside = shown<QAbstractButton>(road.window()->detailPane(),
                                         QStringLiteral("Save draft as a separate page"));
    QVERIFY(aside);
    aside->click();
    QVERIFY(waitUntil([&] { return road.model()->drafts().isEmpty(); }, 10000));
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY2(road.saveState() == QLatin1String("Saved"), road.why().constData());
    pause(500);
    QVERIFY2(road.saveState() == QLatin1String("Saved"), road.why().constData());
    QVERIFY(!shown<QAbstractButton>(road.window()->detailPane(), QStringLiteral("Retry")));
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), welcome + QStringLiteral("Theirs."));
}

// A page whose save was refused is renamed in its outline row: the title waits for the page's
// body as one typed in the Title field does, says so on the page and outlives a restart; once the
// draft is saved aside, the title is saved.
void TestWritersRoad::aRenameBehindARefusedSaveIsHeld()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString id = road.page(QStringLiteral("Welcome"))->id;
    const QString theirs = welcome + QStringLiteral("Theirs.");
    QVERIFY2(road.typeWhileAnotherSaves(id, theirs), road.why().constData());

    // A click on the selected row's title opens it; the writer types a title and Return.
    auto *outline = road.window()->findChild<NativeOutline *>();
    const QRect row = outline->view()->visualRect(outline->indexOf(id));
    QTest::mouseClick(outline->view()->viewport(), Qt::LeftButton, {}, row.center());
    QVERIFY(waitUntil([&] { return outline->coordinator()->isEditingTitle(); }));
    TitleField *field = outline->coordinator()->editingField();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("Renamed"));
    QTest::keyClick(field, Qt::Key_Return);

    // Held with the sentence and the ways out of the Title field; the row and the header keep
    // the saved title, and nothing else is made of the Return.
    QWidget *pane = road.window()->detailPane();
    const QString held =
        QStringLiteral("Properties are kept in your draft until the document can be saved.");
    const auto holds = [&] {
        const auto *title = shown<QLineEdit>(pane, QStringLiteral("Document title"));
        const auto *sentence = shown<QLabel>(pane, QStringLiteral("Property save error"));
        return title && title->text() == QLatin1String("Renamed") && sentence &&
               sentence->text() == held;
    };
    QVERIFY2(waitUntil(holds), road.why().constData());
    QVERIFY(shown<QAbstractButton>(pane, QStringLiteral("Use saved properties")));
    pause(1500);
    QCOMPARE(outline->indexOf(id).data().toString(), QStringLiteral("Welcome"));
    QCOMPARE(shown<QLabel>(pane, QStringLiteral("Title"))->text(), QStringLiteral("Welcome"));
    QVERIFY(!road.page(QStringLiteral("Untitled")));
    QCOMPARE(readFile(road.file(QStringLiteral("Welcome.md"))), theirs);

    road.stop();
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    QVERIFY(waitUntil([&] {
        const auto *title = shown<QLineEdit>(pane = road.window()->detailPane(),
                                             QStringLiteral("Document title"));
        return title && title->text() == QLatin1String("Renamed");
    }));

    // The draft saved aside, nothing holds the title back.
    QVERIFY(waitUntil([&] { return road.conflictShown(); }, 10000));
    auto *aside = shown<QAbstractButton>(pane, QStringLiteral("Save draft as a separate page"));
    QVERIFY(aside);
    aside->click();
    QVERIFY2(waitUntil([&] { return road.page(QStringLiteral("Renamed")).has_value(); }, 10000),
             road.why().constData());
    QCOMPARE(road.page(QStringLiteral("Renamed"))->id, id);
    QStringList texts;
    for (const QFileInfo &file : QDir(road.folder()).entryInfoList(QDir::Files))
        texts.append(readFile(file.filePath()));
    QVERIFY2(texts.contains(welcome + QStringLiteral("Mine.")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.contains(theirs), qPrintable(texts.join(u'|')));
    QVERIFY(waitUntil([&] { return road.open(QStringLiteral("Renamed")); }, 10000));
    QVERIFY2(road.saveState() == QLatin1String("Saved"), road.why().constData());
}

// The core ends while a page is open: what is typed there still reaches the recovery file, a page
// opened next says its text can't be read, and the keys never land in the outline. The next start
// saves what was typed.
void TestWritersRoad::theCoreStoppedWhileAPageIsOpen()
{
    Road road;
    road.seed(QStringLiteral("Welcome.md"), welcome);
    road.seed(QStringLiteral("Other.md"), QStringLiteral("# Other\n"));
    QVERIFY(road.start());
    QVERIFY(road.open(QStringLiteral("Welcome")));
    const QString id = road.page(QStringLiteral("Welcome"))->id;
    const pid_t core = corePid();
    QVERIFY(core > 0);
    QCOMPARE(::kill(core, SIGKILL), 0);
    QVERIFY(waitUntil([&] { return road.model()->error().has_value(); }));

    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(road.keys(), QStringLiteral("Typed after the core stopped."));
    const QString typed = welcome + QStringLiteral("Typed after the core stopped.");
    QVERIFY(waitUntil([&] {
        return road.draftOnDisk(id).value(QStringLiteral("body")).toString() == typed;
    }));

    // The next page: a sentence where its text would be, no spinner, no "Saved".
    auto *outline = road.window()->findChild<NativeOutline *>();
    const QString other = road.page(QStringLiteral("Other"))->id;
    outline->view()->selectionModel()->setCurrentIndex(
        outline->indexOf(other), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(waitUntil([&] {
        return shown<QLabel>(road.window()->detailPane(), QStringLiteral("Page unavailable"));
    }));
    QVERIFY(!shown(road.window()->detailPane(), QStringLiteral("Save state")));
    const QModelIndex selected = outline->view()->currentIndex();
    for (const char *key : {"w", "o", "w"})
        QTest::keyClicks(QApplication::focusWidget() ? QApplication::focusWidget()
                                                     : road.window(),
                         QString::fromLatin1(key));
    QCOMPARE(outline->view()->currentIndex(), selected);

    // Back on the page typed in: its text can't be read either, and nothing claims a newer
    // version nobody saved.
    outline->view()->selectionModel()->setCurrentIndex(
        outline->indexOf(id), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QVERIFY(waitUntil([&] {
        const auto *cover =
            shown<QLabel>(road.window()->detailPane(), QStringLiteral("Page unavailable"));
        return road.model()->selection() == std::optional<QString>(id) && cover &&
               cover->text().startsWith(
                   QStringLiteral("This page’s text can’t be read. Your draft is kept."));
    }));
    QVERIFY(!shown<QLabel>(road.window()->detailPane(), QStringLiteral("Newer version")));
    QVERIFY(!shown<QAbstractButton>(road.window()->detailPane(),
                                    QStringLiteral("Save draft as a separate page")));

    road.stop();
    QVERIFY(road.start());
    QVERIFY(waitUntil([&] { return readFile(road.file(QStringLiteral("Welcome.md"))) == typed; },
                      10000));
}

void TestWritersRoad::markupEndsWhereTheWriterEndsIt_data()
{
    QTest::addColumn<bool>("raw");
    QTest::addColumn<QString>("page");
    // Typed at the end of the page, a line break for each Return.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("added");

    const QString list = QStringLiteral("- bread\n\nDone with the list.");
    QTest::newRow("list") << false << QString() << QStringLiteral("- bread\n\nDone with the list.")
                          << list;
    QTest::newRow("list, raw Markdown")
        << true << QString() << QStringLiteral("- bread\n\nDone with the list.") << list;
    // Keys typed on end: the list's chunk, past the first, is not parsed yet when Return comes.
    QString longPage;
    for (int i = 1; i <= 200; ++i)
        longPage += QStringLiteral("Paragraph %1 of a long page.\n\n").arg(i);
    QTest::newRow("list on a long page")
        << false << longPage << QStringLiteral("- bread\nmilk\n\nDone with the list.")
        << QStringLiteral("- bread\n- milk\n\nDone with the list.");
    QTest::newRow("ordered list, then a task list")
        << false << QString() << QStringLiteral("1. flour\nsugar\n\n- [ ] bake\n\nAll done.")
        << QStringLiteral("1. flour\n2. sugar\n\n- [ ] bake\n\nAll done.");
    QTest::newRow("quote") << false << QString()
                           << QStringLiteral("> still quoted\n\nAfter the quote.")
                           << QStringLiteral("> still quoted\n\nAfter the quote.");
    QTest::newRow("closing fence after an indented code line")
        << false << QString() << QStringLiteral("```\nif (x)\n    y();\n```\nAfter the code.")
        << QStringLiteral("```\nif (x)\n    y();\n```\nAfter the code.");
}

// Return on an empty list item or quote line ends the list or quote, and a closing fence closes
// its code block: what is typed next is the writer's next paragraph in the file.
void TestWritersRoad::markupEndsWhereTheWriterEndsIt()
{
    QFETCH(bool, raw);
    QFETCH(QString, page);
    QFETCH(QString, typed);
    QFETCH(QString, added);
    Road road;
    const QString start = QStringLiteral("# Shopping\n\n") + page;
    road.seed(QStringLiteral("Shopping.md"), start);
    QVERIFY(road.start());
    road.model()->setRawMarkdown(raw);
    QVERIFY(road.open(QStringLiteral("Shopping")));
    QTest::keyClick(road.keys(), Qt::Key_End, Qt::ControlModifier);
    const QStringList lines = typed.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(road.keys(), Qt::Key_Return);
        QTest::keyClicks(road.keys(), lines[i]);
    }
    QVERIFY2(road.settled(start + added), road.why().constData());
    QCOMPARE(readFile(road.file(QStringLiteral("Shopping.md"))), start + added);
}

QTEST_MAIN(TestWritersRoad)
#include "tst_writersroad.moc"
