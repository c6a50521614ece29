// The writer's road through the composed application: the same composition as main (the built
// application folder's core and editor page, the model, the window, the menus), driven by key
// events into the editor's web view, checking the page's file on disk. The autosave runs on the
// real clock here, so these tests pause past it as a writer does.

#include "app/applicationmenus.h"
#include "app/applicationsetup.h"
#include "awaittask.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "panels/commentpanel.h"
#include "window/detailpane.h"
#include "window/documentarea.h"
#include "window/nativeoutline.h"
#include "window/workspaceview.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWebEngineView>

#include <memory>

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
    ~Road() { stop(); }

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
    void markupEndsWhereTheWriterEndsIt_data();
    void markupEndsWhereTheWriterEndsIt();
};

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
    road.app->start({});
    QVERIFY(waitUntil([&] { return outline->view()->model()->rowCount() > 0; }));
    QVERIFY(!outline->coordinator()->treeComplete());
    QVERIFY(waitUntil([&] { return road.host() && road.host()->isReady(); }, 30000));
    QVERIFY(!outline->coordinator()->treeComplete());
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
