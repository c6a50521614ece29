// The comments panel with the real editor page and the stand-in core: a comment on a passage
// selected in the page, its mark, the mark while the page has unsaved edits, and a click on the
// mark opening the panel on its comment.

#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "panels/commentpanel.h"
#include "panels/comments.h"
#include "platform/textstyle.h"
#include "recordedcore.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

namespace {

// Runs the event loop between checks, because replies from the core and the page arrive through
// it. The condition is checked once more at the end, so one that comes true just at the deadline
// still counts.
bool waitUntil(const std::function<bool()> &done, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Returns the first match, hidden widgets included, or null; the callers use the result directly,
// so a changed accessible name ends the test in a crash.
template <class T> T *named(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Reaches the CodeMirror view through the content element and looks it up anew on each call, so a
// replaced view is found too. The closing true gives the script a plain result instead of a
// function.
const QString viewHook =
    QStringLiteral("(window.__view = () => document.querySelector('.cm-content').cmTile.root.view,"
                   "window.__doc = () => window.__view().state.doc.toString(), true)");

struct Session : Recorded
{
    WebEditorController *editor = nullptr;
    QString ws, a, b;
    std::unique_ptr<CommentPanel> panel;

    Session() : Recorded(Recorded::standIn()) { start(false); }
    // The panel goes first, while the model and editor it works with still exist. The awaited
    // script then makes a last round trip to the page before the base class is torn down.
    ~Session()
    {
        panel.reset();
        if (editor)
            awaitTask(editor->bridge()->evaluate(QStringLiteral("0")));
    }

    // A failed script gives null, just as a script returning null does, so callers that must tell
    // them apart need a default of their own.
    QJsonValue eval(const QString &script)
    {
        const auto outcome = awaitTask(editor->bridge()->evaluate(script));
        return outcome.value ? outcome.value->value : QJsonValue();
    }
    // Gives -1 when the script yields no number, so a failed call can't pass for "no marks".
    int marks()
    {
        return int(eval("document.querySelectorAll('.hl-comment').length").toInteger(-1));
    }
    qint64 revision() const { return model->document() ? model->document()->revision : -1; }

    bool begin()
    {
        const auto pages = seed({"A", "B"});
        ws = model->holletID().value_or(QString());
        a = pages.value("A");
        b = pages.value("B");
        // The emoji takes two UTF-16 units, so "b" sits at offset 3, not 2. That shows whether the
        // page and the core count offsets alike.
        if (!call<Document>("page.update", {{"holletId", ws},
                                            {"id", a},
                                            {"expectedRevision", Recorded::revision(a)},
                                            {"body", QString::fromUtf8("a😀b")}}))
            return false;
        // The page was changed behind the model's back, so the model has to learn of the new
        // revision before the page is selected.
        awaitTask(model->refresh());

        WebEditorController::Options options;
        options.bundle = AppBundle(bundle.root());
        options.clock = &clock;
        editor = new WebEditorController(model.get(), options);
        model->adoptEditor(editor);
        if (!waitUntil([&] { return editor->isReady(); }, 30000))
            return false;
        editor->view()->resize(800, 500);
        editor->view()->show();

        awaitTask(model->select(a));
        if (!waitUntil([&] { return model->document() && model->document()->id == a; }))
            return false;
        showA(false);
        eval(viewHook);
        panel = std::make_unique<CommentPanel>(model.get(), ws, *model->contentNode());
        // The spy is attached after the panel is built, so this relies on the first load ending
        // only once the event loop runs.
        QSignalSpy ended(panel->comments(), &Comments::loadEnded);
        return ended.wait(15000);
    }
    // What the editor view does for the open page.
    void showA(bool dirty)
    {
        // With a draft, the base is the revision the draft was begun on, not the newest one, so
        // that the later save is checked against the right text.
        const qint64 base =
            model->drafts().contains(a) ? model->drafts().value(a).baseRevision : revision();
        editor->show(ws, a, model->body(), base, true, false, dirty);
        eval("0");
    }
};

} // namespace

class TestCommentPage : public QObject
{
    Q_OBJECT
private slots:
    void commentOnASelectedPassage();
};

// Follows one comment through its life: added at offset 3, hidden while the page is edited, found
// again at 4 after the save, and clicked. Each part builds on the state the one before left.
void TestCommentPage::commentOnASelectedPassage()
{
    Session s;
    QVERIFY(s.begin());
    s.clearLog();

    // The "b" after the emoji: offset 3 in UTF-16 units.
    s.eval("(window.__view().dispatch({selection: {anchor: 3, head: 4}}), true)");
    named<QLineEdit>(s.panel.get(), "Feedback on the selected passage")->setText("x y");
    QSignalSpy idle(s.panel->comments(), &Comments::idle);
    named<QPushButton>(s.panel.get(), "Add comment")->click();
    QVERIFY(idle.wait(15000));
    QVERIFY2(!s.panel->comments()->error(), qPrintable(s.panel->comments()->error().value_or("")));
    const auto added = s.requests("comments.add");
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().params.value("start").toInteger(), 3);
    QCOMPARE(added.first().params.value("quote").toString(), QString("b"));
    QCOMPARE(added.first().params.value("message").toString(), QString("x y"));
    QCOMPARE(s.panel->comments()->comments().size(), 1);
    const QString comment = s.panel->comments()->comments().first().id;
    QVERIFY(waitUntil([&] { return s.marks() == 1; }));

    // Unsaved edits before the passage; the page opened again over the draft has no marks.
    s.eval("(window.__view().dispatch({selection: {anchor: 0}}), true)");
    s.editor->view()->setFocus();
    s.eval("(document.querySelector('.cm-content').focus(), true)");
    // The keys go to the focus proxy because a QWebEngineView passes its input to an inner widget
    // and would not handle them itself.
    QTest::keyClicks(s.editor->view()->focusProxy(), "Z");
    QVERIFY(waitUntil([&] { return s.model->body() == QString::fromUtf8("Za😀b"); }));
    // Showing B in between makes the editor leave A, so that the next call opens A afresh over the
    // draft.
    s.editor->show(s.ws, s.b, "Text of B", s.Recorded::revision(s.b), true, false, false);
    s.showA(true);
    s.eval(viewHook);
    QCOMPARE(s.eval("window.__doc()").toString(), QString::fromUtf8("Za😀b"));
    // The stored offset belongs to the saved text. At offset 3 the draft "Za😀b" has the second
    // half of the emoji, so a mark drawn there would be wrong.
    QCOMPARE(s.marks(), 0);

    // Saved: the panel reloads for the new revision and the mark comes back where "b" is now.
    QSignalSpy applied(s.panel->comments(), &Comments::applied);
    QVERIFY(awaitTask(s.model->savePage()).value.value_or(false));
    QVERIFY(waitUntil([&] { return s.marks() == 1; }));
    // The "Z" typed in front moves the passage on by one, from 3 to 4.
    QCOMPARE(s.panel->comments()->comments().first().current_start, std::optional<qint64>(4));
    QCOMPARE(s.eval("document.querySelector('.hl-comment').textContent").toString(), QString("b"));

    // A click on the mark opens the panel on that comment.
    s.model->setCommentsOpen(false);
    const QJsonObject rect =
        s.eval("(() => { const r = document.querySelector('.hl-comment').getBoundingClientRect();"
               "return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()")
            .toObject();
    // The page's coordinates are used as the widget's, which holds as long as the page is shown
    // unzoomed.
    const QPoint at(qRound(rect.value("x").toDouble()), qRound(rect.value("y").toDouble()));
    QWidget *input = s.editor->view()->focusProxy();
    QTest::mouseClick(input, Qt::LeftButton, {}, at);
    QVERIFY(waitUntil([&] { return s.model->commentsOpen(); }));
    QCOMPARE(s.model->focusedComment(), std::optional<QString>(comment));
    QWidget *row = s.panel->row(comment);
    QVERIFY(row);
    QCOMPARE(row->palette().color(QPalette::Window),
             TextStyle::withOpacity(s.panel->palette().color(QPalette::Highlight), 0.10));
}

// The test class is declared in this source file, so its moc output has to be included below for
// the slots to be found.
QTEST_MAIN(TestCommentPage)
#include "tst_commentpage.moc"
