// The review inbox over the stand-in core behind the recorder, seeded with the review fixture:
// loading, filters, paging, re-reads, selection, the hand-over and failures.

#include "holletmodeltestaccess.h"
#include "platform/workspaceloading.h"
#include "recordedcore.h"
#include "review/changebadge.h"
#include "review/inbox.h"
#include "review/inboxlist.h"
#include "review/inboxworkspace.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

// Reads the file anew on each call, so a caller can change its copy freely. An unreadable file
// ends the whole run, since no test could mean anything without it.
QJsonObject fixture()
{
    QFile file(QStringLiteral(HOLLET_SOURCE_DIR "/tests/fixtures/review/proposals.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the review fixture");
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The smallest record the tests need, an edit of "n-plan" at review revision 1. The newest
// proposal is listed first, so a date in 2030 puts one at the top.
QJsonObject pending(const QString &id, const QString &createdAt)
{
    return {{"id", id},
            {"kind", "edit"},
            {"state", "pending"},
            {"actor_name", "Agent"},
            {"created_at", createdAt},
            {"decision_note", ""},
            {"target_id", "n-plan"},
            {"review_revision", 1}};
}

// Pads the number to three digits in both id and time, so 7 gives "m-007" and ".007Z". Up to 1000
// records this makes text order and number order the same.
QJsonArray many(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(pending(QStringLiteral("m-%1").arg(i, 3, 10, QChar('0')),
                           QStringLiteral("2024-01-01T00:00:00.%1Z").arg(i, 3, 10, QChar('0'))));
    return out;
}

// The fixture's nodes, and a page whose two sources are a live one and a trashed one.
QJsonArray nodes()
{
    QJsonArray out;
    for (const QJsonValue &n : fixture().value("nodes").toArray()) {
        QJsonObject node = n.toObject();
        node.insert("body", "");
        out.append(node);
    }
    // In the trash at revision 2; a test that restores it has to name that revision.
    out.append(QJsonObject{{"id", "n-gone"},
                           {"title", "Gone"},
                           {"kind", "source"},
                           {"position", 6},
                           {"revision", 2},
                           {"deleted", 1},
                           {"status", "ready"},
                           {"error", ""},
                           {"body", ""},
                           {"source_revision", "sr-gone"}});
    // Of its two sources "n-paper" is live and "n-gone" is in the trash, so exactly one source
    // needs attention.
    out.append(QJsonObject{
        {"id", "n-sourced"},
        {"title", "Sourced"},
        {"kind", "page"},
        {"position", 7},
        {"revision", 1},
        {"deleted", 0},
        {"status", "ready"},
        {"error", ""},
        {"body", ""},
        {"sources", QJsonArray{QJsonObject{{"document_id", "n-paper"}, {"title", "Paper"}},
                               QJsonObject{{"document_id", "n-gone"}, {"title", "Gone"}}}}});
    return out;
}

// Writes the core's files straight to disk before starting it, which gives each test a known store
// without a series of calls. The pane comes after the recorder in the members, so it is destroyed
// before the model it uses.
struct InboxFixture
{
    Recorded r{Recorded::standIn()};
    // Without braces, because the id also serves as a folder name and as the start of the filter
    // key.
    QString ws = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<InboxWorkspace> pane;

    // The first workspace holds the nodes and `proposals`; the second is empty.
    explicit InboxFixture(const QJsonArray &proposals = fixture().value("proposals").toArray())
    {
        const QString core = r.bundle.dataFile("core");
        QJsonArray registry;
        for (const QString &id : {ws, other}) {
            const QString folder = r.bundle.dir.filePath("Folder-" + id);
            QDir().mkpath(folder);
            registry.append(
                QJsonObject{{"id", id}, {"name", id == ws ? "Main" : "Other"}, {"path", folder}});
            const QString dir = core + "/workspaces/" + id;
            QDir().mkpath(dir + "/nodes");
            QDir().mkpath(dir + "/proposals");
            write(dir + "/workspace.json", QJsonObject{{"id", id}, {"historyLimit", QJsonValue()}});
            // The second workspace gets its folders and its workspace file but neither nodes nor
            // proposals.
            if (id != ws)
                continue;
            for (const QJsonValue &n : nodes())
                write(dir + "/nodes/" + n["id"].toString() + ".json", n.toObject());
            for (const QJsonValue &p : proposals)
                write(dir + "/proposals/" + p["id"].toString() + ".json", p.toObject());
        }
        write(core + "/hollets.json", QJsonObject{{"hollets", registry}});
        write(core + "/standin-test.json", QJsonObject{{"testMethods", true}});
        // Started after every file is written, so the core finds the complete store.
        r.start(false);
        awaitTask(r.m().refresh());
        // Either of the two registered workspaces may be current after the refresh; the tests need
        // the seeded one.
        if (r.m().holletID() != ws)
            awaitTask(r.m().switchHollet(ws));
    }

    // Stops the run with the path and the reason when a file cannot be opened. The file is flushed
    // and closed when `f` goes out of scope.
    static void write(const QString &path, const QJsonObject &o)
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot seed %s: %s", qPrintable(path), qPrintable(f.errorString()));
        f.write(QJsonDocument(o).toJson());
    }

    // Returns at once, while the first load may still be running. On a second call the new pane is
    // built before the old one is deleted, and references to the old pane and its inbox are no
    // longer valid afterwards.
    InboxWorkspace &show()
    {
        pane = std::make_unique<InboxWorkspace>(&r.m());
        pane->resize(1000, 700);
        pane->show();
        return *pane;
    }

    // Does not look at visibility, so a hidden widget is found too. Helpers that care, such as
    // message(), check it themselves.
    template <class T> T *find(const QString &name) const
    {
        for (T *w : pane->findChildren<T *>()) {
            if (w->accessibleName() == name)
                return w;
        }
        return nullptr;
    }
    QComboBox *picker(const QString &name) const { return find<QComboBox>(name); }
    // Sets the picker as a user would, so the pane's own handling of the change runs. Choosing the
    // label already shown does nothing, because a combo box reports just a changed index.
    void choose(const QString &pickerName, const QString &label) const
    {
        QComboBox *p = picker(pickerName);
        p->setCurrentIndex(p->findText(label));
    }
    QPushButton *loadOlder() const { return find<QPushButton>("Load older"); }
    // A button that does not exist counts as not shown, so the check can be made at any time.
    bool loadOlderShown() const { return loadOlder() && loadOlder()->isVisible(); }
    QString message() const
    {
        auto *l = find<QLabel>("Inbox error");
        return l && l->isVisible() ? l->text() : QString();
    }
    // What the main area shows: "split", "loading" or "empty".
    QString main() const
    {
        // The loading page is told by its type, and of the other pages index 0 is the split view.
        // A change in the order of the stack would have to be followed here.
        auto *stack = pane->findChild<QStackedWidget *>();
        QWidget *shown = stack->currentWidget();
        if (qobject_cast<WorkspaceLoading *>(shown))
            return "loading";
        return stack->currentIndex() == 0 ? "split" : "empty";
    }
    QStringList rows() const
    {
        QStringList out;
        for (const InboxRow &row : pane->listModel()->rows())
            out.append(row.text());
        return out;
    }
    QString emptyText() const
    {
        // Recognises the empty message by its first word, so a visible label starting with "No "
        // for another reason would be taken for it.
        for (QLabel *l : pane->findChildren<QLabel *>()) {
            if (l->isVisible() && l->text().startsWith("No "))
                return l->text();
        }
        return {};
    }
    void tapRow(const QString &id) const
    {
        auto *view = find<QListView>("Changes");
        const InboxListModel *model = pane->listModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            if (index.data(InboxListModel::IdRole).toString() == id) {
                // Scrolled to first, because a row outside the visible part has a rectangle
                // outside the viewport and the click would miss it.
                view->scrollTo(index);
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->visualRect(index).center());
                return;
            }
        }
        qFatal("no row %s", qPrintable(id));
    }

    QList<LogEntry> lists() const { return r.requests("review.list"); }
    QList<LogEntry> reads() const { return r.requests("review.read"); }
    // Generous: on a loaded machine the core's replies can lag by seconds, and a wait that
    // succeeds returns at once.
    template <class F> bool until(F done, int ms = 30000) const
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Moves the clock to the next poll and waits for its load to end.
    bool poll()
    {
        // Read before the clock moves, so a load that ends quickly is still noticed as one more.
        const int before = pane->inbox()->loadsEnded();
        r.clock.advance(3000ms);
        return until([&] { return pane->inbox()->loadsEnded() > before; });
    }
    // Waits for the load under way (the first one, or one a filter started) to end.
    bool loaded(int atLeast) const
    {
        // Compared with the count since the pane was made. To wait for one more load, pass a value
        // read beforehand plus one.
        return until([&] { return pane->inbox()->loadsEnded() >= atLeast; });
    }
    // Every request so far has its reply. Checked as it stands: a wait combines it with its own
    // condition, so that waits never nest.
    bool quiet() const
    {
        const QList<LogEntry> entries = r.log();
        // Adds one for a request and takes one off for its reply. A reply whose request was
        // cleared from the log leaves -1, which also counts as not quiet, so the log is best
        // cleared when nothing is open.
        QHash<QString, int> open;
        for (const LogEntry &e : entries) {
            if (!e.request.isEmpty())
                ++open[e.request];
            else
                --open[e.reply];
        }
        // Other methods, such as the model's own snapshot, are not waited for.
        for (const QString &method : {"review.list", "review.read", "sources.changes"}) {
            if (open.value(method) != 0)
                return false;
        }
        return true;
    }
    bool settled() const { return until([&] { return quiet(); }); }
    // No load under way, and every request answered: nothing is on its way to the recorder.
    bool idle() const
    {
        // The log alone can look balanced while a new request is still on its way to it. The
        // inbox's own counts of started and ended loads close that gap.
        return until([&] {
            return pane->inbox()->loadsStarted() == pane->inbox()->loadsEnded() && quiet();
        });
    }
    // A failing QVERIFY leaves just this helper; the test is marked as failed but its body runs
    // on.
    void put(const QJsonObject &proposal)
    {
        QVERIFY(
            r.call<ResultOK>("standin.putProposal", {{"holletId", ws}, {"proposal", proposal}}));
    }
    // Gives the record as it was seeded, not as it is now in the core. Tests change a copy and
    // store it with put(); an unknown id gives an empty object.
    QJsonObject stored(const QString &id) const
    {
        for (const QJsonValue &p : fixture().value("proposals").toArray()) {
            if (p["id"] == id)
                return p.toObject();
        }
        return {};
    }
};

QString line(const QString &badge, const QString &title)
{
    return badge + "\n" + title;
}

} // namespace

class TestInboxWorkspace : public QObject
{
    Q_OBJECT

private slots:
    // Goes from the held first load through each kind of row and the filters to the changed
    // sources, which are loaded by another method and have no state to choose.
    void startsLoadingThenListsEachKindAndState()
    {
        InboxFixture f;
        // Set before the pane is shown, so that the first load stays open and the loading page can
        // be seen.
        f.r.hold("review.list");
        InboxWorkspace &pane = f.show();
        QCOMPARE(pane.inbox()->kind(), QStringLiteral("all"));
        QCOMPARE(pane.inbox()->state(), QStringLiteral("pending"));
        QCOMPARE(pane.inbox()->pages(), 1);
        // The key is made of workspace, kind, state and number of pages, so a change to one of
        // them gives a different key.
        QCOMPARE(pane.inbox()->filterKey(), f.ws + ":all:pending:1");
        QCOMPARE(f.picker("Change type")->width(), 170);
        QCOMPARE(f.picker("Change status")->width(), 110);
        QVERIFY(f.until([&] { return f.lists().size() == 1; }));
        QCOMPARE(f.main(), QStringLiteral("loading"));
        QCOMPARE(f.lists().first().params,
                 (QJsonObject{
                     {"holletId", f.ws}, {"state", "pending"}, {"kind", "all"}, {"offset", 0}}));
        f.r.release();
        QVERIFY(f.until([&] { return f.main() == "split"; }));

        const QString edit = ChangeBadge::text(false, false);
        // Takes the first two lines of each row and leaves out the date, whose form may depend on
        // where the test runs.
        const QStringList titles = [&] {
            QStringList out;
            for (const QString &row : f.rows())
                out.append(row.section('\n', 0, 1));
            return out;
        }();
        QCOMPARE(titles, (QStringList{line(edit, "Plan"), line(edit, "Intro"), line(edit, "Plan"),
                                      line(edit, "Meeting notes"), line(edit, "Plan"),
                                      line(ChangeBadge::text(false, true), "Scan"),
                                      line(ChangeBadge::text(true, false), "Plan"),
                                      line(edit, "New document")}));
        for (const QString &row : f.rows())
            QCOMPARE(row.count('\n'), 2); // badge, title, author and date: no decision line
        QVERIFY(f.rows().first().section('\n', 2).startsWith("Research agent · "));

        // An empty display title is shown as it is, not replaced by the target's.
        QJsonObject blank = pending("p-blank", "2030-01-01T00:00:00.000Z");
        blank.insert("display_title", "");
        f.put(blank);
        QVERIFY(f.poll());
        // The blank proposal comes first because of its date, and its second line is empty
        // although its target has the title "Plan".
        QCOMPARE(f.rows().first().section('\n', 1, 1), QString());

        f.choose("Change status", "Applied");
        // The size alone could be met while replies are still open, so the wait asks for quiet as
        // well.
        QVERIFY(f.until([&] { return pane.inbox()->items().size() == 5 && f.quiet(); }));
        QCOMPARE(f.rows().first().section('\n', 3), QStringLiteral("Accepted by reviewing agent"));
        QCOMPARE(f.rows().at(2).section('\n', 3), QStringLiteral("Accepted by you"));

        f.choose("Change type", "Document text");
        f.choose("Change status", "Rejected");
        // The two choices each start a load; waiting for the final text passes over the state in
        // between.
        QVERIFY(f.until([&] { return f.emptyText() == "No rejected changes."; }));

        f.r.clearLog();
        f.choose("Change type", "Content changes");
        QVERIFY(f.until([&] { return f.lists().size() == 1; }));
        QCOMPARE(f.lists().first().params.value("kind"), QStringLiteral("content"));
        // Changing the kind leaves the chosen state as it was.
        QCOMPARE(pane.inbox()->state(), QStringLiteral("rejected"));

        f.r.clearLog();
        f.choose("Change type", "Changed sources");
        QVERIFY(f.until([&] { return !pane.inbox()->sources().isEmpty(); }));
        QVERIFY(f.picker("Change status")->isHidden());
        // The log was cleared just before the choice, so this shows that the sources view does not
        // ask for proposals at all.
        QCOMPARE(f.lists().size(), 0);
        QCOMPARE(f.r.requests("sources.changes").first().params, (QJsonObject{{"holletId", f.ws}}));
        QCOMPARE(f.rows(), QStringList{"Changed sources\nSourced\n1 source(s) need attention"});
    }

    void emptyListsAndWorkspaces()
    {
        // The empty array has to be given explicitly, since the default argument would seed the
        // fixture's proposals.
        InboxFixture f(QJsonArray{});
        InboxWorkspace &pane = f.show();
        QVERIFY(f.until([&] { return f.emptyText() == "No pending changes."; }));
        f.choose("Change type", "Changed sources");
        // Being equal means that the load which ended belongs to the filter chosen now. A set
        // loadedFilter() alone could still be that of the previous one.
        QVERIFY(f.until([&] { return pane.inbox()->loadedFilter() == pane.inbox()->queryKey(); }));
        // The page with a trashed source is listed; restore it and the list empties.
        QCOMPARE(pane.inbox()->sources().size(), 1);
        // The revision must match the one seeded for "n-gone". With it restored, both sources of
        // the page are live.
        QVERIFY(f.r.call<ResultOK>(
            "page.restore", {{"holletId", f.ws}, {"id", "n-gone"}, {"expectedRevision", 2}}));
        QVERIFY(f.poll());
        QVERIFY(f.until([&] { return f.emptyText() == "No tracked pages need a source check."; }));
    }

    // The clock is moved by hand, so each step of three seconds gives exactly one more list
    // request, and none once the pane is destroyed.
    void pollsEveryThreeSecondsUntilThePaneGoes()
    {
        InboxFixture f;
        InboxWorkspace &pane = f.show();
        QVERIFY(f.loaded(1));
        QCOMPARE(f.lists().size(), 1);
        const int changes = pane.listModel()->changes();
        // Starts at 2 because the first load has already made one request.
        for (int i = 2; i <= 3; ++i) {
            QVERIFY(f.poll());
            QCOMPARE(f.lists().size(), i);
        }
        QCOMPARE(pane.listModel()->changes(), changes); // an unchanged list changes no row

        // A put proposal appears within one poll; the badges follow the pending count.
        f.put(pending("p-new", "2030-01-01T00:00:00.000Z"));
        QVERIFY(f.poll());
        QCOMPARE(pane.inbox()->items().first().id, QStringLiteral("p-new"));
        // The fixture has eight pending proposals and this one makes nine. The badge is waited
        // for, as it can follow the list a little later.
        QVERIFY(f.until([&] { return f.r.badge.label() == "9"; }));
        QCOMPARE(f.r.m().hollet()->pendingReviews, std::optional<qint64>(9));

        // From here on the `pane` reference above is no longer valid.
        f.pane.reset();
        const int before = f.lists().size();
        // Three poll intervals, so a timer that had outlived the pane would show in the count.
        f.r.clock.advance(9000ms);
        QVERIFY(settle(f.r.m()));
        QCOMPARE(f.lists().size(), before);
    }

    void pagesOfOneHundred()
    {
        // Exactly two full pages. The second is full as well, so the inbox cannot yet know that it
        // was the last.
        InboxFixture f(many(200));
        InboxWorkspace &pane = f.show();
        QVERIFY(f.loaded(1));
        QCOMPARE(pane.inbox()->items().size(), 100);
        // The first page holds 100, a full page, so there may be more and the button is offered.
        QVERIFY(f.loadOlderShown());
        for (int pages = 2; pages <= 3; ++pages) {
            f.r.clearLog();
            const int loads = pane.inbox()->loadsEnded();
            f.loadOlder()->click();
            QCOMPARE(pane.inbox()->pages(), pages);
            QVERIFY(f.loaded(loads + 1));
            // The third page is empty, so the number stays at 200 both times.
            QCOMPARE(pane.inbox()->items().size(), 200);
            QList<int> offsets;
            for (const LogEntry &e : f.lists())
                offsets.append(e.params.value("offset").toInt());
            // Every load starts again from offset 0 and reads all the pages asked for, not just
            // the new one.
            QCOMPARE(offsets, pages == 2 ? (QList<int>{0, 100}) : (QList<int>{0, 100, 200}));
        }
        // The short third page has shown where the list ends, so nothing older can be offered.
        QVERIFY(!f.loadOlderShown());

        // 99 left pending: the first page ends the list at once, whatever `pages` says.
        for (int i = 0; i < 101; ++i) {
            QJsonObject decided =
                pending(QStringLiteral("m-%1").arg(i, 3, 10, QChar('0')),
                        QStringLiteral("2024-01-01T00:00:00.%1Z").arg(i, 3, 10, QChar('0')));
            // Changing 101 of the 200 to applied leaves 99 pending, one fewer than a full page.
            decided.insert("state", "applied");
            f.put(decided);
        }
        f.r.clearLog();
        QVERIFY(f.poll());
        QCOMPARE(f.lists().size(), 1);
        // The number of pages asked for is kept although one request was enough.
        QCOMPARE(pane.inbox()->pages(), 3);
        QCOMPARE(pane.inbox()->items().size(), 99);
    }

    // Polls read the list. The open proposal itself is read again when its listed revision
    // differs, when the user refreshes, or when it is not in the list, since nothing then tells
    // whether it changed.
    void theOpenProposalIsReadAgainOnlyWhenItMayHaveChanged()
    {
        InboxFixture f;
        InboxWorkspace &pane = f.show();
        QVERIFY(f.loaded(1));
        f.tapRow("p-edit-plain");
        QVERIFY(f.until([&] { return pane.inbox()->detail().has_value(); }));
        QCOMPARE(f.reads().size(), 1);
        QVERIFY(f.find<QWidget>("Proposal"));
        QCOMPARE(pane.listModel()->selected(), QStringLiteral("p-edit-plain"));
        QVERIFY(f.poll());
        QVERIFY(f.poll());
        // Two polls have brought the same revision, so the first read is still the latest.
        QCOMPARE(f.reads().size(), 1);

        QJsonObject moved = f.stored("p-edit-plain");
        // Differs from the revision already read, and that is what sets off the new read.
        moved.insert("review_revision", 3);
        f.put(moved);
        QVERIFY(f.poll());
        // The read follows the list's reply, so the end of the load alone may come too early to
        // count it.
        QVERIFY(f.settled());
        QCOMPARE(f.reads().size(), 2);
        QCOMPARE(pane.inbox()->detail()->review_revision, std::optional<qint64>(3));
        QVERIFY(f.poll());
        QVERIFY(f.settled());
        // The new revision is now the open one, so a further poll finds no difference.
        QCOMPARE(f.reads().size(), 2);

        f.find<QToolButton>("Refresh inbox")->click();
        // A refresh by the user reads the proposal even though its revision is the same.
        QVERIFY(f.until([&] { return f.reads().size() == 3 && f.quiet(); }));

        // A proposal of another kind, handed over, is never listed: each poll reads it.
        f.choose("Change type", "Content changes");
        QVERIFY(f.until([&] { return f.quiet() && pane.inbox()->loadedFilter() == pane.inbox()->queryKey(); }));
        f.r.m().setInboxProposalID(QStringLiteral("p-document-text"));
        // The hand-over has ended (it clears the id last) and its read is answered.
        QVERIFY(f.until([&] {
            return !f.r.m().inboxProposalID() && f.quiet() && pane.inbox()->detail() &&
                   pane.inbox()->detail()->id == "p-document-text";
        }));
        // The hand-over leaves the chosen kind alone, which is why this proposal never shows up in
        // the list.
        QCOMPARE(pane.inbox()->kind(), QStringLiteral("content"));
        for (int i = 0; i < 2; ++i) {
            // Counted from a still point: the log is written in the recorder's process, so a
            // request still on its way there would be counted after the poll.
            QVERIFY(f.idle());
            const int reads = f.reads().size();
            QVERIFY(f.poll());
            // Waited for, not sampled: the log is balanced for a moment between the list's reply
            // and the read it leads to. Counted again once everything is answered.
            QVERIFY(f.until([&] { return f.reads().size() == reads + 1 && f.quiet(); }));
            QVERIFY(f.settled());
            QCOMPARE(f.reads().size(), reads + 1);
        }
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-document-text"));
    }

    // Covers which of two selections wins when replies come out of order, and what a change of
    // kind or state closes.
    void selectionOrder()
    {
        InboxFixture f;
        InboxWorkspace &pane = f.show();
        QVERIFY(f.until([&] { return f.quiet() && !pane.inbox()->items().isEmpty(); }));

        // With the first read held, a second tap wins.
        f.r.hold("review.read", "p-edit-plain");
        f.tapRow("p-edit-plain");
        f.tapRow("p-create");
        QVERIFY(f.until([&] { return pane.inbox()->detail() && pane.inbox()->detail()->id == "p-create"; }));
        f.r.release();
        QVERIFY(f.settled());
        // The reply to the first tap arrives last and is dropped.
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-create"));

        // A page tap does not overtake a proposal's selection in flight.
        f.choose("Change type", "Changed sources");
        QVERIFY(f.until([&] { return !pane.inbox()->sources().isEmpty(); }));
        f.r.hold("review.read");
        // Selected through the inbox, because the list now shows pages and has no row for a
        // proposal. The task is left running while the page is opened.
        StartedTask<void> selecting(pane.inbox()->select("p-edit-plain"));
        pane.inbox()->openPage("n-sourced");
        QVERIFY(pane.inbox()->sourcePage().has_value());
        QVERIFY(f.find<QWidget>("Page sources"));
        f.r.release();
        QVERIFY(selecting.wait().ok());
        // The page was shown in the meantime, but the earlier selection still completes and takes
        // its place.
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-edit-plain"));
        QVERIFY(!pane.inbox()->sourcePage());

        // A kind change closes everything and clears both lines.
        awaitTask(pane.inbox()->select("p-nothing"));
        // The id does not exist, so the selection fails and leaves a sentence for the next step to
        // clear.
        QVERIFY(!f.message().isEmpty());
        f.choose("Change type", "All changes");
        // Checked without waiting: closing and clearing happen during the change itself, not when
        // the new list arrives.
        QVERIFY(!pane.inbox()->detail() && !pane.inbox()->sourcePage() && !pane.inbox()->error() && !pane.inbox()->loadError());
        QCOMPARE(f.message(), QString());

        // A state change closes a proposal of another state; opening one sets the state.
        QVERIFY(f.until([&] { return f.quiet() && pane.inbox()->loadedFilter() == pane.inbox()->queryKey(); }));
        QVERIFY(awaitTask(pane.inbox()->select("p-edit-plain")).ok());
        f.choose("Change status", "Rejected");
        QVERIFY(!pane.inbox()->detail());
        f.choose("Change status", "Pending");
        QVERIFY(awaitTask(pane.inbox()->select("p-rejected-agent")).ok());
        // The proposal is rejected while the filter was on pending. Opening it moves the filter,
        // and the picker follows.
        QCOMPARE(pane.inbox()->state(), QStringLiteral("rejected"));
        QCOMPARE(f.picker("Change status")->currentText(), QStringLiteral("Rejected"));
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-rejected-agent"));
    }

    void handOver_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("before the pane is shown") << true;
        QTest::newRow("while it is shown") << false;
    }

    // An id given to the model has to be taken up whether it was set before the pane existed or
    // while it is shown. Both rows must end in the same state.
    void handOver()
    {
        QFETCH(bool, before);
        InboxFixture f;
        auto hand = [&](const QString &id) { f.r.m().setInboxProposalID(id); };
        if (before)
            hand("p-applied-human");
        InboxWorkspace &pane = f.show();
        QVERIFY(f.until([&] { return f.quiet() && pane.inbox()->loadedFilter().has_value(); }));
        if (!before)
            hand("p-applied-human");
        // The model's id is cleared once it has been taken up, so an empty id marks the end of the
        // hand-over.
        QVERIFY(f.until([&] { return !f.r.m().inboxProposalID() && f.quiet(); }));
        QCOMPARE(f.reads().first().params,
                 (QJsonObject{{"holletId", f.ws}, {"id", "p-applied-human"}, {"threeWay", true}}));
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-applied-human"));
        // The filter has moved from pending to the state of the proposal handed over.
        QCOMPARE(f.picker("Change status")->currentText(), QStringLiteral("Applied"));
        QCOMPARE(pane.inbox()->pages(), 1);
        // The list of the new state is loaded and answered before the next hand-over: a reply
        // still on its way could read the open proposal again and clear the failure's sentence.
        QVERIFY(f.until([&] {
            return !f.lists().isEmpty() && f.lists().last().params.value("state") == "applied" &&
                   f.quiet() && pane.inbox()->loadedFilter() == pane.inbox()->queryKey();
        }));

        f.r.fail("review.read", "The proposal couldn’t be read.");
        hand("p-edit-plain");
        QVERIFY(f.until([&] { return !f.r.m().inboxProposalID(); }));
        QCOMPARE(f.message(), QStringLiteral("The proposal couldn’t be read."));
        // A failed hand-over is used up too, but the proposal opened before it stays open beneath
        // the sentence.
        QCOMPARE(pane.inbox()->detail()->id, QStringLiteral("p-applied-human"));
    }

    // A failure before the first successful load leaves the empty page, while a later one keeps
    // the list already shown. The sentence appears in both cases.
    void failedListsShowTheirSentence()
    {
        InboxFixture f;
        // Set before the pane exists, so that its very first load fails.
        f.r.fail("review.list", "The inbox couldn’t be read.");
        InboxWorkspace &pane = f.show();
        QVERIFY(f.until([&] { return pane.inbox()->loadError().has_value(); }));
        QCOMPARE(f.message(), QStringLiteral("The inbox couldn’t be read."));
        QCOMPARE(f.main(), QStringLiteral("empty"));
        QVERIFY(f.poll());
        QCOMPARE(f.main(), QStringLiteral("empty"));
        f.r.stopFailing();
        QVERIFY(f.poll());
        QVERIFY(f.until([&] { return f.main() == "split"; }));
        // The next load that succeeds takes the sentence away without any action by the user.
        QCOMPARE(f.message(), QString());

        // A later failure keeps the list; a failed selection's sentence comes first.
        f.r.fail("review.list", "The inbox couldn’t be read.");
        QVERIFY(f.poll());
        QCOMPARE(f.main(), QStringLiteral("split"));
        QCOMPARE(f.message(), QStringLiteral("The inbox couldn’t be read."));
        f.r.fail("review.read", "The proposal couldn’t be read.");
        awaitTask(pane.inbox()->select("p-edit-plain"));
        // Both failures are present now, and the label shows the one from the selection.
        QCOMPARE(f.message(), QStringLiteral("The proposal couldn’t be read."));
    }

    // Filters and page count belong to the pane's inbox and not to the model, so a pane made after
    // a workspace switch starts with all kinds, pending and one page.
    void aFreshPaneStartsOver()
    {
        InboxFixture f;
        InboxWorkspace &first = f.show();
        f.choose("Change type", "Source checks");
        f.choose("Change status", "Rejected");
        QCOMPARE(first.inbox()->kind(), QStringLiteral("source_check"));
        // The second workspace was seeded without proposals, so its list is empty under the
        // default filter.
        awaitTask(f.r.m().switchHollet(f.other));
        InboxWorkspace &second = f.show();
        QCOMPARE(second.inbox()->kind(), QStringLiteral("all"));
        QCOMPARE(second.inbox()->state(), QStringLiteral("pending"));
        QCOMPARE(second.inbox()->pages(), 1);
        QVERIFY(f.until([&] { return f.emptyText() == "No pending changes."; }));
        // The last list request names the workspace switched to, so the new pane asked for its own
        // list and not the first one's.
        QCOMPARE(f.lists().last().params.value("holletId").toString(), f.other);
    }
};

QTEST_MAIN(TestInboxWorkspace)
#include "tst_inboxworkspace.moc"
