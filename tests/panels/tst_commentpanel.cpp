// The comments panel over the stand-in core behind the recorder (pages of two comments), with a
// fake editor host: which lists it asks for, what it shows and hands to the editor, what it drops
// as stale, and how adding, resolving and reopening go. A scripted core gives the replies the
// stand-in never sends.

#include "panels/commentpanel.h"
#include "panels/comments.h"
#include "platform/textstyle.h"
#include "recordedcore.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// Compared word for word with the panel's error, so a new wording there has to be repeated here.
const QString noPassage = "Select a passage of up to 4,000 characters in the editor.";

// Hidden widgets are found as well, which the checks on a hidden "More comments" button need. The
// result is null when nothing has the name.
template <class T> T *named(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Only labels are read; the text on a row's buttons, such as "Resolve", is not among them.
QStringList texts(QWidget *row)
{
    QStringList out;
    for (QLabel *label : row->findChildren<QLabel *>())
        out.append(label->text());
    return out;
}

// Keeps the order, so comparing the result checks the sorting as well as the content.
QStringList idsOf(const QList<InlineComment> &comments)
{
    QStringList out;
    for (const InlineComment &c : comments)
        out.append(c.id);
    return out;
}

// Counts signals the spy has already recorded, unlike QSignalSpy::wait(), which waits for a
// further one. A spy used twice must therefore be cleared in between.
bool waitForSignal(QSignalSpy &spy, int count = 1)
{
    QDeadlineTimer deadline(15000);
    while (spy.size() < count && !deadline.hasExpired())
        spy.wait(100);
    return spy.size() >= count;
}

// Workspace with pages A ("Text of A") and B in the stand-in core, A open, and on A five open
// comments and one resolved (the second written); the core pages comments by two.
struct CommentFixture : Recorded
{
    QString ws, a, b;
    FakeEditor *editor = nullptr;
    QStringList ids; // in the order written
    // Destroyed before the model, which belongs to the base class and is used by the panel.
    std::unique_ptr<CommentPanel> panel;

    // The constructor leaves page A open with its comments written and an empty request log, but
    // no panel; a test calls make() when its own preparations are done.
    explicit CommentFixture(int count = 6) : Recorded(Recorded::standIn())
    {
        QDir().mkpath(bundle.dataFile("core"));
        // Written before the core starts, so that the small page size holds from the first request
        // on.
        bundle.writeData("core/standin-test.json", R"({"commentsPageSize": 2})");
        start(false);
        const auto pages = seed({"A", "B"});
        ws = model->holletID().value_or(QString());
        a = pages.value("A");
        b = pages.value("B");
        editor = new FakeEditor(model.get());
        model->adoptEditor(editor);
        awaitTask(model->select(a));
        QDeadlineTimer deadline(10000);
        while (!(model->document() && model->document()->id == a) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 revision = model->document() ? model->document()->revision : -1;
        // All comments sit on the same passage, "Text" at 0, and differ in their messages, c0, c1
        // and so on. An add that fails leaves no id behind, which is why a test relying on
        // positions checks the count first.
        for (int n = 0; n < count; ++n) {
            const QJsonObject params{{"holletId", ws},       {"id", a},
                                     {"start", 0},           {"quote", "Text"},
                                     {"revision", revision}, {"message", QString("c%1").arg(n)}};
            if (const auto created = call<Created>("comments.add", params))
                ids.append(created->id);
        }
        // With none or one comment there is nothing at index 1, so nothing is resolved and the
        // list stays wholly open.
        if (count > 1)
            call<Created>("comments.resolve",
                          {{"holletId", ws}, {"id", a}, {"commentId", ids[1]}, {"resolved", true}});
        settle();
    }
    // Lets the change events' refreshes end, then forgets the requests so far. The core writes a
    // change event before its reply, so the barrier's answer comes after every event.
    void settle()
    {
        awaitTask(model->refresh());
        ::settle(*model);
        awaitTask(model->refresh());
        clearLog();
    }
    // Pass false when replies are held back: the first load could not end then, and the wait would
    // run to its timeout. Replacing the panel destroys the one made before.
    CommentPanel *make(bool wait = true)
    {
        panel = std::make_unique<CommentPanel>(model.get(), ws, *model->contentNode());
        if (wait) {
            QSignalSpy ended(panel->comments(), &Comments::loadEnded);
            waitForSignal(ended);
        }
        return panel.get();
    }
    // Runs action and waits until a load it causes has applied.
    bool reloading(const std::function<void()> &action)
    {
        // Listens for applied rather than loadEnded, because a load that fails or is dropped as
        // stale ends too, without changing what is shown. The spy exists before the action, so a
        // quick reply isn't missed.
        QSignalSpy applied(panel->comments(), &Comments::applied);
        action();
        return waitForSignal(applied);
    }
    // Serves resolving and reopening as well as adding, since all of them end with idle, whether
    // they succeed or fail.
    bool adding(const std::function<void()> &action)
    {
        QSignalSpy idle(panel->comments(), &Comments::idle);
        action();
        return waitForSignal(idle);
    }
    // "offset open" or "offset all" per "comments.list" request.
    QStringList lists() const
    {
        QStringList out;
        for (const LogEntry &e : requests("comments.list")) {
            // A request for the full list leaves openOnly out altogether. Any value other than
            // true gives " ?", which matches no expected list and so fails the comparison.
            const QJsonValue open = e.params.value("openOnly");
            out.append(QString::number(e.params.value("offset").toInteger()) +
                       (open.isUndefined()         ? " all"
                        : open == QJsonValue(true) ? " open"
                                                   : " ?"));
        }
        return out;
    }
    QStringList openIDs() const
    {
        // Drops the second id, the one the constructor resolved, so it needs a fixture with at
        // least two comments.
        QStringList out = ids;
        out.removeAt(1);
        return out;
    }
    QPushButton *button(const QString &name) const { return named<QPushButton>(panel.get(), name); }
    QLineEdit *composer() const
    {
        return named<QLineEdit>(panel.get(), "Feedback on the selected passage");
    }
    QPushButton *rowButton(const QString &id) const
    {
        // A row's first button is its quote and its last the one that resolves or reopens. Null
        // when the comment has no row, for example when it is resolved and hidden.
        QWidget *row = panel->row(id);
        return row ? row->findChildren<QPushButton *>().last() : nullptr;
    }
};

} // namespace

// Each test builds its own core and panel, so none depends on what another left behind.
class TestCommentPanel : public QObject
{
    Q_OBJECT
private slots:
    void listsAndPages();
    void staleRepliesChangeNothing();
    void switchDuringALoadDropsIt();
    void emptyListStillReachesTheEditor();
    void addNeedsAPassageAndSavesFirst();
    void addKeepsWhatTheUserTyped();
    void resolveAndReopen();
    void composerAndErrors();
    void focusedCommentIsHighlightedAndVisible();
};

// Six comments with one resolved leave five open, which at two to a page takes requests at offsets
// 0, 2 and 4. The editor marks the whole open list even when the panel shows only part of the
// comments, so the two lists are checked apart.
void TestCommentPanel::listsAndPages()
{
    CommentFixture c;
    QCOMPARE(c.ids.size(), 6);
    CommentPanel *panel = c.make();

    // Open comments only: the whole open list, three pages, and no "More comments".
    QCOMPARE(c.lists(), (QStringList{"0 open", "2 open", "4 open"}));
    QCOMPARE(idsOf(panel->comments()->comments()), c.openIDs());
    QVERIFY(!panel->comments()->hasMore());
    QVERIFY(!c.button("More comments")->isVisibleTo(panel));
    QCOMPARE(panel->comments()->loadIdentity(), QString("%1-1-false-7").arg(c.node(c.a)->revision));
    QCOMPARE(c.editor->shownComments.size(), 1);
    QCOMPARE(idsOf(c.editor->shownComments.last().items), c.openIDs());
    QCOMPARE(c.editor->shownComments.last().id, c.a);
    QCOMPARE(c.editor->shownComments.last().revision, c.node(c.a)->revision);

    // With resolved comments: the open list again, then one page of the full list.
    c.clearLog();
    QVERIFY(c.reloading([&] { named<QCheckBox>(panel, "Show resolved")->setChecked(true); }));
    QCOMPARE(c.lists(), (QStringList{"0 open", "2 open", "4 open", "0 all"}));
    // The panel now shows the first page of the full list, c0 and c1, so the resolved comment has
    // a row although open ones further on have none.
    QCOMPARE(idsOf(panel->comments()->comments()), c.ids.mid(0, 2));
    QVERIFY(panel->comments()->hasMore());
    QVERIFY(c.button("More comments")->isVisibleTo(panel));
    QVERIFY(panel->row(c.ids[1]));
    // The marks: the open list, then the resolved comments of the shown list.
    QCOMPARE(idsOf(c.editor->shownComments.last().items), c.openIDs() + QStringList{c.ids[1]});

    c.clearLog();
    QVERIFY(c.reloading([&] { c.button("More comments")->click(); }));
    // One more page means a whole new load: the first page of the full list is asked for again,
    // not kept from before.
    QCOMPARE(c.lists(), (QStringList{"0 open", "2 open", "4 open", "0 all", "2 all"}));
    QCOMPARE(panel->comments()->pageCount(), 2);
    QCOMPARE(idsOf(panel->comments()->comments()), c.ids.mid(0, 4));

    // Hiding resolved comments again leaves the page count as it is.
    QVERIFY(c.reloading([&] { named<QCheckBox>(panel, "Show resolved")->setChecked(false); }));
    // Only the open list is shown again, and as it is loaded whole there is nothing more to fetch,
    // whatever the page count says.
    QVERIFY(!panel->row(c.ids[1]));
    QCOMPARE(panel->comments()->pageCount(), 2);
    QVERIFY(!c.button("More comments")->isVisibleTo(panel));
}

// A scripted core answers with a fixed list, first for the page's own revision, 3, and then for
// revision 4. The first is shown and the second must leave no trace.
void TestCommentPanel::staleRepliesChangeNothing()
{
    const QJsonObject comment{{"id", "c"},         {"quote", "Text"},   {"message", "m"},
                              {"actor_name", "N"}, {"actor_kind", ""},  {"revision", 2},
                              {"resolved", 0},     {"current_start", 0}};
    // Puts the id into the name, so that each row's author line can be told from the others.
    auto withKind = [&](const QString &id, const QString &kind, QJsonValue start = 0) {
        QJsonObject o = comment;
        o["id"] = id;
        o["actor_kind"] = kind;
        o["actor_name"] = "Name " + id;
        o["current_start"] = start;
        return o;
    };
    // "Agent" with a capital and an empty kind are there to show that the comparison is exact. The
    // last comment has a null start, so its passage counts as lost.
    const QJsonArray items{withKind("1", "agent"), withKind("2", "Agent"), withKind("3", "human"),
                           withKind("4", "", QJsonValue())};
    PeerModel p({Fixture::hollet("H1", {Fixture::node("P1", 3)})},
                {{"P1", QJsonObject{{"id", "P1"}, {"body", "Text"}, {"revision", 3}}}});
    // Writes the whole file each time, so the snapshot and the page are repeated unchanged; only
    // the comment list and its revision differ between calls.
    auto serveList = [&](qint64 revision, const QJsonArray &list) {
        p.bundle.writeData(
            "peer.json",
            Fixture::json(QJsonObject{
                {"snapshot", Fixture::snapshot({Fixture::hollet("H1", {Fixture::node("P1", 3)})})},
                {"pages",
                 QJsonObject{{"P1", QJsonObject{{"id", "P1"}, {"body", "Text"}, {"revision", 3}}}}},
                {"replies", QJsonObject{{"comments.list",
                                         QJsonObject{{"revision", revision}, {"items", list}}}}}}));
    };
    serveList(3, items);
    auto *editor = new FakeEditor(p.model.get());
    p.m().adoptEditor(editor);
    QVERIFY(p.select("P1"));
    QVERIFY(p.loaded("P1"));
    CommentPanel panel(p.model.get(), "H1", *p.m().contentNode());
    QSignalSpy ended(panel.comments(), &Comments::loadEnded);
    QVERIFY(waitForSignal(ended));

    // Only "agent" is an agent.
    const QStringList authors{"Name 1 · Agent", "Name 2 · Human", "Name 3 · Human",
                              "Name 4 · Human"};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(texts(panel.row(QString::number(i + 1))).contains(authors[i]),
                 qPrintable(texts(panel.row(QString::number(i + 1))).join('|')));
    // A passage the core no longer finds: no link to it, the revision it was written on.
    QWidget *changed = panel.row("4");
    QVERIFY(texts(changed).contains("Passage changed since revision 2"));
    // The first button in a row is the quote, which leads to the passage and so is disabled
    // without one.
    QVERIFY(!changed->findChildren<QPushButton *>().first()->isEnabled());
    QVERIFY(panel.row("1")->findChildren<QPushButton *>().first()->isEnabled());
    QVERIFY(!texts(panel.row("1")).contains("Passage changed since revision 2"));
    QCOMPARE(editor->shownComments.size(), 1);

    // A page of another revision ends the load silently.
    serveList(4, {withKind("9", "agent")});
    // The first load's signal is still recorded and would satisfy the next wait before the new
    // load had even begun.
    ended.clear();
    named<QCheckBox>(&panel, "Show resolved")->setChecked(true);
    QVERIFY(waitForSignal(ended));
    // The old four rows stay, the editor gets no second list, and no error appears, as a stale
    // reply is not a failure.
    QCOMPARE(idsOf(panel.comments()->comments()), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(editor->shownComments.size(), 1);
    QVERIFY(!panel.comments()->error());
}

void TestCommentPanel::switchDuringALoadDropsIt()
{
    CommentFixture c;
    // Held before the panel exists, so that its very first request is caught.
    c.hold("comments.list");
    CommentPanel *panel = c.make(false);
    QSignalSpy ended(panel->comments(), &Comments::loadEnded);
    // Makes sure the request for A is under way before the switch; otherwise the load might start
    // on B and there would be nothing to drop.
    QVERIFY(c.waitForRequests("comments.list", 1));
    QVERIFY(awaitTask(c.m().select(c.b)).ok());
    c.release();
    // The load still reports its end although its result is dropped, so nobody waiting for it
    // hangs.
    QVERIFY(waitForSignal(ended));
    QVERIFY(panel->comments()->comments().isEmpty());
    QVERIFY(c.editor->shownComments.isEmpty());
    QVERIFY(!panel->comments()->error());
}

void TestCommentPanel::emptyListStillReachesTheEditor()
{
    CommentFixture c;
    QVERIFY(awaitTask(c.m().select(c.b)).ok());
    CommentPanel *panel = c.make();
    QVERIFY(panel->comments()->comments().isEmpty());
    // The editor is told of an empty list too, exactly once, rather than not at all.
    QCOMPARE(c.editor->shownComments.size(), 1);
    QVERIFY(c.editor->shownComments.last().items.isEmpty());
    QCOMPARE(c.editor->shownComments.last().id, c.b);
}

// Goes through an add twice, first without a selected passage and then with one and an unsaved
// draft. A comment names the revision its offset belongs to, so the draft has to become a revision
// before the comment is sent.
void TestCommentPanel::addNeedsAPassageAndSavesFirst()
{
    CommentFixture c(0);
    CommentPanel *panel = c.make();
    c.clearLog();

    // Nothing selected: a sentence, and nothing reaches the core.
    c.composer()->setText("x y");
    QVERIFY(c.adding([&] { c.button("Add comment")->click(); }));
    QCOMPARE(panel->comments()->error(), std::optional<QString>(noPassage));
    QVERIFY(c.requests("comments.add").isEmpty());
    QVERIFY(c.requests("page.update").isEmpty());
    // A refused add keeps the text, so the user can select a passage and press again.
    QCOMPARE(c.composer()->text(), QString("x y"));

    // With a draft: saved first, then the comment on the saved revision, message untrimmed.
    c.editor->selected = EditorController::Passage{0, "Text"};
    const qint64 before = c.m().document()->revision;
    // Makes a draft on the current revision without saving it, so the add finds something to save.
    c.m().setEditorBody("Text of A, longer", c.ws, c.a, before);
    c.composer()->setText("  x y ");
    QVERIFY(c.adding([&] {
        c.button("Add comment")->click();
        // Checked straight after the click, before the event loop runs, so the panel must turn
        // busy at once and a second click can't send the comment twice. A failing check here
        // leaves only the lambda.
        QVERIFY(panel->comments()->busy());
        QVERIFY(!c.button("Add comment")->isEnabled());
    }));
    // The log also holds list requests from reloads, so just the two whose order matters are
    // picked out.
    QStringList order;
    for (const LogEntry &e : c.log()) {
        if (e.request == "page.update" || e.request == "comments.add")
            order.append(e.request);
    }
    QCOMPARE(order, (QStringList{"page.update", "comments.add"}));
    const QJsonObject sent = c.requests("comments.add").first().params;
    // The save raises the revision by one, and the comment must name the new one, not the one the
    // draft started from.
    QCOMPARE(sent.value("revision").toInteger(), before + 1);
    QCOMPARE(c.m().document()->revision, before + 1);
    QCOMPARE(sent.value("start").toInteger(), 0);
    QCOMPARE(sent.value("quote").toString(), QString("Text"));
    QCOMPARE(sent.value("message").toString(), QString("  x y "));
    QCOMPARE(sent.value("holletId").toString(), c.ws);
    QCOMPARE(sent.value("id").toString(), c.a);
    // Emptied after success, because it still held the text that was sent.
    QCOMPARE(c.composer()->text(), QString());
    QVERIFY(!panel->comments()->error());
    QVERIFY(!panel->comments()->busy());
    QCOMPARE(panel->comments()->comments().size(), 1);
    QCOMPARE(panel->comments()->comments().first().message, QString("  x y "));
}

void TestCommentPanel::addKeepsWhatTheUserTyped()
{
    CommentFixture c(0);
    CommentPanel *panel = c.make();
    // In "Text of A" the word "of" starts at offset 5, after "Text" and a space.
    c.editor->selected = EditorController::Passage{5, "of"};

    // Typed while the add was under way: kept.
    c.hold("comments.add");
    c.composer()->setText("first");
    QVERIFY(c.adding([&] {
        c.button("Add comment")->click();
        // The request has left with "first" by now, so changing the field can no longer alter what
        // is sent.
        QVERIFY(c.waitForRequests("comments.add", 1));
        c.composer()->setText("second");
        c.release();
    }));
    // Only text that was sent may be cleared, yet the comment itself was added and shows in the
    // list.
    QCOMPARE(c.composer()->text(), QString("second"));
    QCOMPARE(panel->comments()->comments().size(), 1);

    // A failed add keeps the message and shows the core's sentence.
    c.fail("comments.add", "The core refused the comment.");
    // Sends the "second" left over from above; the selected passage is still set as well, so the
    // core's refusal is the only reason to fail.
    QVERIFY(c.adding([&] { c.button("Add comment")->click(); }));
    QCOMPARE(panel->comments()->error().value_or("<none>"), QString("The core refused the comment."));
    QCOMPARE(c.composer()->text(), QString("second"));
    QVERIFY(!panel->comments()->busy());
    // The panel must come out of its busy state after a failure too, or the user could not try
    // again.
    QVERIFY(c.button("Add comment")->isEnabled());
    QCOMPARE(panel->comments()->comments().size(), 1);
}

void TestCommentPanel::resolveAndReopen()
{
    CommentFixture c;
    CommentPanel *panel = c.make();
    c.clearLog();
    QCOMPARE(c.rowButton(c.ids[0])->text(), QString("Resolve"));
    QVERIFY(c.adding([&] { c.rowButton(c.ids[0])->click(); }));
    // value(0) gives an empty entry when no request was sent, so the comparisons fail instead of
    // the test crashing.
    const QJsonObject resolved = c.requests("comments.resolve").value(0).params;
    QCOMPARE(resolved.value("commentId").toString(), c.ids[0]);
    QCOMPARE(resolved.value("resolved"), QJsonValue(true));
    QCOMPARE(resolved.value("id").toString(), c.a);
    // Resolved comments are hidden by default, so resolving takes the row away.
    QVERIFY(!panel->row(c.ids[0]));

    QVERIFY(c.reloading([&] { named<QCheckBox>(panel, "Show resolved")->setChecked(true); }));
    QCOMPARE(c.rowButton(c.ids[0])->text(), QString("Reopen"));
    // Forgets the earlier resolve, so that the first entry below is the reopening.
    c.clearLog();
    QVERIFY(c.adding([&] { c.rowButton(c.ids[0])->click(); }));
    QCOMPARE(c.requests("comments.resolve").value(0).params.value("resolved"), QJsonValue(false));
    // The row stays, as an open comment is part of the full list too, and its button changes back.
    QCOMPARE(c.rowButton(c.ids[0])->text(), QString("Resolve"));
    QVERIFY(!panel->comments()->error());
}

void TestCommentPanel::composerAndErrors()
{
    CommentFixture c(1);
    // Set before the panel is made, so its first load fails; make() still returns, because a
    // failed load ends as well.
    c.fail("comments.list", "The comments couldn’t be read.");
    CommentPanel *panel = c.make();
    QCOMPARE(panel->comments()->error(), std::optional<QString>("The comments couldn’t be read."));
    // After a failure the editor gets no list at all, which differs from the empty list it gets
    // for a page without comments.
    QVERIFY(c.editor->shownComments.isEmpty());

    // A later load that succeeds shows the comments and leaves the error line.
    c.stopFailing();
    QVERIFY(c.reloading([&] { named<QCheckBox>(panel, "Show resolved")->setChecked(true); }));
    QCOMPARE(panel->comments()->comments().size(), 1);
    QCOMPARE(panel->comments()->error(), std::optional<QString>("The comments couldn’t be read."));

    // White space alone doesn't count as a message, though spaces around one are allowed and sent
    // as typed. No passage is selected here, so the button depends on the text only and the
    // passage is checked on the click.
    const QList<QPair<QString, bool>> cases{
        {"", false}, {"   ", false}, {"\t ", false}, {" x ", true}, {"x", true}};
    for (const auto &[text, enabled] : cases) {
        c.composer()->setText(text);
        QVERIFY2(c.button("Add comment")->isEnabled() == enabled, qPrintable(text));
    }
}

void TestCommentPanel::focusedCommentIsHighlightedAndVisible()
{
    // Seven comments leave six open rows, too many for the low panel below, so the last one starts
    // out of view.
    CommentFixture c(7);
    CommentPanel *panel = c.make();
    panel->resize(640, 320);
    panel->show();
    // Positions and the scroll range mean something only after the window is shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    const QString last = c.openIDs().last();
    QWidget *row = panel->row(last);
    QVERIFY(row);
    QScrollArea *list = panel->list();
    QCOMPARE(list->verticalScrollBar()->value(), 0);

    c.m().setFocusedComment(last);
    // Tried repeatedly, since the scrolling may come after the focus is set.
    QTRY_VERIFY(list->verticalScrollBar()->value() > 0);
    // Mapped into the viewport's coordinates after scrolling, so the check covers the whole row
    // and not just its top edge.
    const QRect inView(row->mapTo(list->viewport(), QPoint(0, 0)), row->size());
    QVERIFY(list->viewport()->rect().contains(inView));
    const QColor highlight =
        TextStyle::withOpacity(panel->palette().color(QPalette::Highlight), 0.10);
    QCOMPARE(row->palette().color(QPalette::Window), highlight);
    // A row without the focus has a fully transparent background, so the highlight marks one
    // comment alone.
    QCOMPARE(panel->row(c.ids[0])->palette().color(QPalette::Window).alpha(), 0);

    // Pressing the quote reveals the comment in the editor only while it shows this page.
    QPushButton *quote = row->findChildren<QPushButton *>().first();
    quote->click();
    QVERIFY(c.editor->calls.isEmpty());
    // Gives the fake editor a buffer for this page at its current revision, after which the same
    // click gets through.
    c.editor->shown = c.editor->addBuffer(c.ws, c.a, c.m().document()->revision);
    quote->click();
    QCOMPARE(c.editor->calls.size(), 1);
    QCOMPARE(c.editor->calls.first().first, QString("revealComment"));
    // The token ties the call to the buffer being shown, and the quote goes along with the id.
    QCOMPARE(c.editor->calls.first().second,
             (QJsonObject{{"token", c.editor->shown->token()}, {"id", last}, {"quote", "Text"}}));
}

QTEST_MAIN(TestCommentPanel)
#include "tst_commentpanel.moc"
