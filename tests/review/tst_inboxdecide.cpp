// Marks and decisions of the review inbox over the stand-in core behind the recorder: what is
// sent, what is never sent, replies that arrive too late, refusals and their recovery, and the
// whole road from an agent's proposal to the page it changes. With HOLLET_TEST_PICTURES=<folder>
// the pane's picture halfway through the review is saved there.

#include "holletmodeltestaccess.h"
#include "recordedcore.h"
#include "review/decisionbar.h"
#include "review/editreviewview.h"
#include "review/inbox.h"
#include "review/inboxworkspace.h"
#include "review/proposaldetail.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Joins without a trailing newline. The tests compare whole bodies exactly, so {"Goals", "All
// new"} has to come back as "Goals\nAll new" and nothing more.
QString lines(const QStringList &list)
{
    return list.join('\n');
}

const QString plan = lines(
    {"Goals", "Ship the beta", "Budget: 10", "Risks", "Hiring is slow", "Notes", "Timeline: May"});
// Against the plan this makes three separate edits: edit 0 rewrites the beta line, edit 1 only
// inserts "Vendors may slip" before "Notes", and edit 2 rewrites the timeline. Unchanged lines lie
// between them, which keeps them from merging into fewer ranges.
const QString submitted = lines({"Goals", "Ship the beta in June", "Budget: 10", "Risks",
                                 "Hiring is slow", "Vendors may slip", "Notes", "Timeline: June"});
// The body expected when edits 0 and 2 are accepted and edit 1 is rejected: the submitted text
// without "Vendors may slip".
const QString reviewed = lines({"Goals", "Ship the beta in June", "Budget: 10", "Risks",
                                "Hiring is slow", "Notes", "Timeline: June"});

using Marked = TaskOutcome<std::optional<ReviewEditPlan>>;

// One workspace in the stand-in core holding the page "Plan"; proposals come from
// "standin.proposeEdit" as an agent would make them.
struct Decisions
{
    // Member order matters. `folder` is initialised from `r.bundle`, so `r` has to come first, and
    // `pane` comes last so that it is destroyed before the model it points to.
    Recorded r{Recorded::standIn()};
    QString ws;
    QString page;
    QString folder = r.bundle.dir.filePath("Notes");
    std::unique_ptr<InboxWorkspace> pane;

    // The settings file is written before the core starts, so it is already there when the core
    // comes up. Page creation uses the id returned by "hollet.open", and the constructor then
    // waits until the model itself shows that workspace and page, because the pane works on the
    // model.
    Decisions()
    {
        settings({});
        r.start(false);
        QDir().mkpath(folder);
        ws = r.call<Created>("hollet.open", {{"path", folder}})->id;
        page =
            r.call<Created>(
                 "page.create",
                 {{"holletId", ws}, {"parentId", QJsonValue()}, {"title", "Plan"}, {"body", plan}})
                ->id;
        awaitTask(r.m().refresh());
        until([&] { return r.m().holletID() == ws && r.node(page); });
    }

    // The stand-in's test settings ("fail", "delayMs"), read again when they change.
    void settings(QJsonObject more) const
    {
        // The file is replaced as a whole on each call, so this key has to be added again every
        // time. Calling settings({}) therefore removes an earlier "fail" or "delayMs" and keeps
        // the test methods on.
        more.insert("testMethods", true);
        QDir().mkpath(r.bundle.dataFile("core"));
        // QSaveFile writes to a temporary file and moves it into place on commit(), so a core that
        // reads the settings while running never meets a half-written file.
        QSaveFile f(r.bundle.dataFile("core/standin-test.json"));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the test settings");
        f.write(QJsonDocument(more).toJson());
        f.commit();
    }

    // Returns the id of the new proposal. The default body gives the three edits described above,
    // and the actor name turns up again in the page history once a review is finished.
    QString propose(const QString &body = submitted)
    {
        return r
            .call<Created>(
                "standin.proposeEdit",
                {{"holletId", ws}, {"pageId", page}, {"body", body}, {"actorName", "Agent Ada"}})
            ->id;
    }
    // The cast is there because call() cannot be used on the const member, while the reading
    // helpers are const. The reply has to be an object; another JSON value would come back as an
    // empty one.
    QJsonObject read(const QString &method, const QJsonObject &params) const
    {
        return const_cast<Recorded &>(r).call<QJsonValue>(method, params)->toObject();
    }
    QJsonObject pageRead() const { return read("page.read", {{"holletId", ws}, {"id", page}}); }

    // Builds a new pane and waits until its first list has loaded, so a test can count requests
    // and select proposals without racing that first load.
    InboxWorkspace &show()
    {
        pane = std::make_unique<InboxWorkspace>(&r.m());
        pane->resize(1200, 800);
        pane->show();
        until([&] { return pane->inbox()->loadedFilter().has_value(); });
        return *pane;
    }
    // Waiting for the selection is not enough, since a failed one can leave another proposal open.
    // The result is true when the proposal asked for is the open one.
    bool open(const QString &id)
    {
        awaitTask(pane->inbox()->select(id));
        return pane->inbox()->detail() && pane->inbox()->detail()->id == id;
    }
    // Returns a copy, which lets tests change an item, for example reset its plan or revision,
    // without touching what the inbox holds. A proposal has to be open, because the optional is
    // dereferenced unchecked.
    ReviewItem detail() const { return *pane->inbox()->detail(); }
    // Marks against the item open at this moment, so the earlier choice it carries is the current
    // one. Tests that need an outdated or foreign item call markEdit() directly.
    Marked mark(int index, bool choice, std::optional<ReviewPlacement> placement = {})
    {
        return awaitTask(pane->inbox()->markEdit(detail(), index, choice, placement));
    }

    // Runs the event loop in slices of at most 10 ms until the condition holds or the time is up.
    // The condition is evaluated once more at the end, so one that came true in the last slice
    // still counts.
    template <class F> bool until(F done, int ms = 15000) const
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    int count(const QString &method) const { return int(r.requests(method).size()); }
    // Needs at least one logged request of this method, since last() may not be called on an empty
    // list. Check count() first where that is in doubt.
    QJsonObject last(const QString &method) const { return r.requests(method).last().params; }
    // The methods requested after the last request of `after`, in order.
    QStringList requestedAfter(const QString &after) const
    {
        // Each new `after` empties the list, so what follows its last request remains: snapshot,
        // review.decide, snapshot, review.list gives snapshot, review.list. If `after` is not in
        // the log, every logged request is returned. Replies have an empty `request` and are
        // skipped.
        QStringList out;
        for (const LogEntry &e : r.log()) {
            if (e.request == after)
                out.clear();
            else if (!e.request.isEmpty())
                out.append(e.request);
        }
        return out;
    }
    // Skips widgets hidden inside the pane, so a name shared by a hidden and a shown widget gives
    // the shown one. Returns null when there is none; callers that use the result directly must
    // first know that the view is up.
    template <class T> T *find(const QString &name) const
    {
        for (T *w : pane->findChildren<T *>()) {
            if (w->accessibleName() == name && w->isVisibleTo(pane.get()))
                return w;
        }
        return nullptr;
    }
    // An empty string means that no error label is shown, so a missing label and a label without
    // text look the same to the tests.
    QString message() const
    {
        auto *l = find<QLabel>("Inbox error");
        return l ? l->text() : QString();
    }
};

// Turns an undecided edit into JSON null, so {none, true, none} becomes [null, true, null] and can
// be compared in one step. The plan has to be present.
QJsonArray choicesOf(const std::optional<ReviewEditPlan> &plan)
{
    QJsonArray out;
    for (const std::optional<bool> &c : plan->choices)
        out.append(c ? QJsonValue(*c) : QJsonValue());
    return out;
}

} // namespace

class TestInboxDecide : public QObject
{
    Q_OBJECT

private slots:
    void marksSendThePlanOfTheItemGiven();
    void guardsSendNothing();
    void aLateMarkReplyIsDropped();
    void decisionsSendTheirParameters();
    void aDecisionOutlivesAnotherSelection();
    void whileADecisionRunsTheOpenProposalIsNotReadAgain();
    void refusalsRereadTheProposalAndKeepTheNote();
    void theReviewRoad();
};

// Follows one proposal through a first mark, a second mark of the same edit, a mark from an
// outdated item and a mark on a plan with a state key, and checks after each what was sent and
// what the inbox kept.
void TestInboxDecide::marksSendThePlanOfTheItemGiven()
{
    Decisions f;
    const QString id = f.propose();
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(id));
    // Copied before any mark, because a successful mark replaces the plan of the open proposal.
    const ReviewEditPlan opened = *f.detail().edits;
    QCOMPARE(opened.ranges.size(), 3);

    Marked first = f.mark(1, true);
    // Comparing the whole object also proves what is missing: no "placement" and no "stateKey" is
    // sent when there is none. "previous" is null because edit 1 was undecided.
    QCOMPARE(f.last("review.markEdit"), (QJsonObject{{"holletId", f.ws},
                                                     {"id", id},
                                                     {"key", opened.key},
                                                     {"index", 1},
                                                     {"previous", QJsonValue()},
                                                     {"choice", true}}));
    // There are two layers here. The outer value says that the task gave a result; the inner one
    // is empty when no mark was made.
    QVERIFY(first.value && *first.value);
    QCOMPARE(choicesOf(*first.value), (QJsonArray{QJsonValue(), true, QJsonValue()}));
    // The plan in the reply is not just returned, it also becomes the plan of the open proposal,
    // which the next mark starts from.
    QCOMPARE(choicesOf(f.detail().edits), choicesOf(*first.value));
    QVERIFY(!pane.inbox()->deciding() && !pane.inbox()->error());

    // Re-marking sends the earlier choice; a placement goes as exactly its two keys.
    f.mark(1, false, ReviewPlacement{5, 5});
    QCOMPARE(f.last("review.markEdit").value("previous"), QJsonValue(true));
    QCOMPARE(f.last("review.markEdit").value("placement"), (QJsonObject{{"start", 5}, {"end", 5}}));
    QCOMPARE(choicesOf(f.detail().edits), (QJsonArray{QJsonValue(), false, QJsonValue()}));

    // "previous" and "key" come from the item given, not from what is open.
    ReviewItem stale = f.detail();
    // The open proposal has false here after the second mark. Claiming true makes the request
    // disagree with the core, which refuses it, and the inbox then reads the proposal again.
    stale.edits->choices[1] = true;
    awaitTask(pane.inbox()->markEdit(stale, 1, true, std::nullopt));
    QCOMPARE(f.last("review.markEdit").value("previous"), QJsonValue(true));
    QCOMPARE(pane.inbox()->error(), std::optional<QString>("This edit changed. Review it again."));
    QCOMPARE(f.last("review.read"),
             (QJsonObject{{"holletId", f.ws}, {"id", id}, {"threeWay", true}}));
    f.mark(0, true);
    // A mark that succeeds also removes the sentence left by the refusal before it.
    QVERIFY(!pane.inbox()->error());

    // A plan with a state key sends it.
    QJsonObject put = f.read("review.read", {{"holletId", f.ws}, {"id", id}, {"threeWay", true}});
    // The same proposal is stored again under a second id, with a state key added to its plan, so
    // the two differ in nothing else that matters to the mark.
    put.insert("id", "p-state");
    QJsonObject edits = put.value("edits").toObject();
    edits.insert("stateKey", "state-9");
    put.insert("edits", edits);
    QVERIFY(f.r.call<ResultOK>("standin.putProposal", {{"holletId", f.ws}, {"proposal", put}}));
    QVERIFY(f.open("p-state"));
    f.mark(2, true);
    QCOMPARE(f.last("review.markEdit").value("stateKey"), QJsonValue("state-9"));
    QVERIFY(!f.last("review.markEdit").contains("placement"));
}

// Every refused call has to end with an empty result, the flag down and no request logged. The
// cases go from bad items, through a mark already running, to a missing workspace and a closed
// proposal.
void TestInboxDecide::guardsSendNothing()
{
    Decisions f;
    const QString id = f.propose();
    const QString other = f.propose(lines({"Goals"}));
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(id));
    const ReviewItem item = f.detail();
    ReviewItem plain = item;
    plain.edits.reset();
    ReviewItem elsewhere = item;
    // Carries a valid plan and the id of an existing proposal, but not of the open one, so the id
    // is the one thing that can stop the mark.
    elsewhere.id = other;

    const struct
    {
        const char *name;
        ReviewItem item;
        // The plan has three edits, so 0 to 2 are valid and 3 is the first index past the end.
        int index;
    } cases[] = {{"no plan", plain, 0},
                 {"another proposal", elsewhere, 0},
                 {"index -1", item, -1},
                 {"index = count", item, 3},
                 {"index far out", item, 99}};
    for (const auto &c : cases) {
        const Marked out = awaitTask(pane.inbox()->markEdit(c.item, c.index, true, std::nullopt));
        QVERIFY2(out.value && !*out.value, c.name);
        QVERIFY2(!pane.inbox()->deciding(), c.name);
    }
    QCOMPARE(f.count("review.markEdit"), 0);

    // While one mark runs, a second mark and a decision send nothing.
    f.r.hold("review.markEdit");
    // Starts the mark without waiting for it. The flag is up at once, before the request has
    // reached the recorder, which is why the next two checks are separate.
    StartedTask<std::optional<ReviewEditPlan>> running(pane.inbox()->markEdit(item, 0, true, std::nullopt));
    QVERIFY(pane.inbox()->deciding());
    QVERIFY(f.r.waitForRequests("review.markEdit", 1));
    const Marked second = awaitTask(pane.inbox()->markEdit(item, 1, true, std::nullopt));
    QVERIFY(second.value && !*second.value);
    awaitTask(pane.inbox()->decide(false, item, std::nullopt));
    // The refused calls must not lower the flag, since it still belongs to the first mark.
    QVERIFY(pane.inbox()->deciding());
    f.r.release();
    QVERIFY(running.wait().value && *running.wait().value);
    QVERIFY(!pane.inbox()->deciding());
    // Still one request after the release: the refused mark and decision were dropped, not queued
    // for later.
    QCOMPARE(f.count("review.markEdit"), 1);
    QCOMPARE(f.count("review.decide"), 0);

    // No workspace, then nothing open.
    HolletModelTestAccess::setHolletID(f.r.m(), std::nullopt);
    // The proposal is still open at this point, so the missing workspace id alone has to stop both
    // calls.
    QVERIFY(!*awaitTask(pane.inbox()->markEdit(f.detail(), 1, true, std::nullopt)).value);
    awaitTask(pane.inbox()->decide(false, f.detail(), std::nullopt));
    HolletModelTestAccess::setHolletID(f.r.m(), f.ws);
    pane.inbox()->clear();
    // After clear() there is no open proposal to copy from, so the item saved at the start is
    // passed in.
    QVERIFY(!*awaitTask(pane.inbox()->markEdit(item, 1, true, std::nullopt)).value);
    awaitTask(pane.inbox()->decide(false, item, std::nullopt));
    QCOMPARE(f.count("review.markEdit"), 1);
    QCOMPARE(f.count("review.decide"), 0);
    QVERIFY(!pane.inbox()->deciding());
}

// The reply to a mark arrives when another proposal is already open. Writing it into the open one
// would give that proposal the choices of the first.
void TestInboxDecide::aLateMarkReplyIsDropped()
{
    Decisions f;
    const QString id = f.propose();
    const QString other = f.propose(lines({"Goals", "Ship it"}));
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(id));
    f.r.hold("review.markEdit");
    // Just the mark is held back, so the read that opens the other proposal can pass while the
    // mark is still waiting.
    StartedTask<std::optional<ReviewEditPlan>> late(pane.inbox()->markEdit(f.detail(), 0, true, {}));
    QVERIFY(f.r.waitForRequests("review.markEdit", 1));
    QVERIFY(f.open(other));
    // Taken before the release, so the comparison below shows whether the late reply altered the
    // proposal now open.
    const QJsonArray untouched = choicesOf(f.detail().edits);
    f.r.release();
    const Marked out = late.wait();
    QVERIFY(out.value && !*out.value);
    QCOMPARE(f.detail().id, other);
    QCOMPARE(choicesOf(f.detail().edits), untouched);
    QVERIFY(!pane.inbox()->deciding());
}

// Three decisions in turn: one stopped because edits are undecided, one that rejects with a
// complete plan, and one that accepts the whole proposal with neither plan nor revision.
void TestInboxDecide::decisionsSendTheirParameters()
{
    Decisions f;
    InboxWorkspace &pane = f.show();

    // An undecided edit keeps the review from being sent at all.
    const QString undecided = f.propose();
    QVERIFY(f.open(undecided));
    f.mark(0, true);
    awaitTask(pane.inbox()->decide(true, f.detail(), f.detail().edits));
    QCOMPARE(f.count("review.decide"), 0);
    QCOMPARE(f.message(),
             QStringLiteral("Every edit needs a decision before the review can finish."));
    QVERIFY(!pane.inbox()->deciding());

    // Every edit rejected: a rejection with the plan; an empty note is sent as it is.
    f.mark(0, false);
    f.mark(1, false);
    f.mark(2, false);
    // Kept because a successful decision closes the proposal, and the expected key and revision
    // must still be at hand afterwards.
    const ReviewItem all = f.detail();
    awaitTask(pane.inbox()->decide(false, all, all.edits));
    QCOMPARE(
        f.last("review.decide"),
        (QJsonObject{{"holletId", f.ws},
                     {"id", undecided},
                     {"accept", false},
                     {"note", ""},
                     {"reviewRevision", *all.review_revision},
                     {"editReview", QJsonObject{{"key", all.edits->key},
                                                {"choices", QJsonArray{false, false, false}}}}}));
    // Success closes the proposal and leaves neither an error nor a raised flag.
    QVERIFY(!pane.inbox()->detail() && !pane.inbox()->error() && !pane.inbox()->deciding());

    // Without a review revision there is no such key; without a plan no "editReview".
    const QString whole = f.propose(lines({"Goals", "All new"}));
    QVERIFY(f.open(whole));
    ReviewItem unversioned = f.detail();
    // The item passed in decides what is sent, so removing the revision from this copy removes
    // "reviewRevision" from the request although the open proposal still has one.
    unversioned.review_revision.reset();
    pane.inbox()->setNote("fine as it is");
    awaitTask(pane.inbox()->decide(true, unversioned, std::nullopt));
    QCOMPARE(f.last("review.decide"),
             (QJsonObject{
                 {"holletId", f.ws}, {"id", whole}, {"accept", true}, {"note", "fine as it is"}}));
    QVERIFY(!pane.inbox()->detail());
    // The note goes with its decision and is then cleared, so it cannot end up on the next
    // proposal.
    QCOMPARE(pane.inbox()->note(), QString());
    QCOMPARE(f.pageRead().value("body").toString(), lines({"Goals", "All new"}));
}

// The user moves to a second proposal while the decision on the first is still running. The reply
// may not close the second or clear its note, but the lists still have to be brought up to date.
void TestInboxDecide::aDecisionOutlivesAnotherSelection()
{
    Decisions f;
    const QString first = f.propose();
    const QString second = f.propose(lines({"Goals", "Other"}));
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(first));
    f.r.hold("review.decide");
    StartedTask<void> deciding(pane.inbox()->decide(false, f.detail(), std::nullopt));
    QVERIFY(f.r.waitForRequests("review.decide", 1));
    QVERIFY(f.open(second));
    pane.inbox()->setNote("for the second");
    // Emptied just before the release, so the snapshot and list requests counted at the end belong
    // to what follows the decision and not to opening the second proposal.
    f.r.clearLog();
    f.r.release();
    QVERIFY(deciding.wait().ok());
    QCOMPARE(pane.inbox()->detail()->id, second);
    QCOMPARE(pane.inbox()->note(), QStringLiteral("for the second"));
    QVERIFY(!pane.inbox()->deciding());
    // Still refreshed and reloaded.
    QVERIFY(f.count("snapshot") >= 1);
    QVERIFY(f.count("review.list") >= 1);
}

// First a poll runs while the decision is held, then the decision is let go with slow replies, to
// see that the flag covers the whole of its aftermath. In both parts the open proposal is not read
// again.
void TestInboxDecide::whileADecisionRunsTheOpenProposalIsNotReadAgain()
{
    Decisions f;
    const QString id = f.propose();
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(id));
    // Sent without a revision, so that the revision put below does not refuse it.
    ReviewItem item = f.detail();
    item.review_revision.reset();
    f.r.hold("review.decide");
    StartedTask<void> deciding(pane.inbox()->decide(false, item, std::nullopt));
    QVERIFY(f.r.waitForRequests("review.decide", 1));

    // A newer revision in the list would read the proposal again, but not now.
    QJsonObject moved = f.read("review.read", {{"holletId", f.ws}, {"id", id}, {"threeWay", true}});
    // The open proposal has another revision, so this difference in the list is what would
    // normally cause a new read.
    moved.insert("review_revision", 7);
    QVERIFY(f.r.call<ResultOK>("standin.putProposal", {{"holletId", f.ws}, {"proposal", moved}}));
    // Counted after the helper's own "review.read" above, so whatever that call adds is not taken
    // for a read by the inbox.
    const int reads = f.count("review.read");
    const int loads = pane.inbox()->loadsEnded();
    f.r.clock.advance(3000ms);
    QVERIFY(f.until([&] { return pane.inbox()->loadsEnded() > loads; }));
    // Proves that the poll really brought the new revision. Without this, an unchanged read count
    // would say nothing.
    QCOMPARE(pane.inbox()->items().first().review_revision, std::optional<qint64>(7));
    QCOMPARE(f.count("review.read"), reads);
    QVERIFY(pane.inbox()->deciding());

    // The flag stays up through the refresh and the reload that follow the reply.
    f.settings({{"delayMs", QJsonObject{{"snapshot", 400}, {"review.list", 400}}}});
    QVERIFY(settle(f.r.m()));
    // The held "review.decide" was logged before this, so it leaves the log here, and
    // requestedAfter() below returns every request made since.
    f.r.clearLog();
    f.r.release();
    // Samples the flag in two windows: after the snapshot is requested but not answered, and after
    // it is answered while the list is still open. The 400 ms delays make both windows long enough
    // to be seen by 10 ms slices.
    bool refreshing = false, reloading = false;
    while (!deciding.finished()) {
        const QStringList after = f.requestedAfter("review.decide");
        if (after.contains("snapshot") && f.r.replies("snapshot").isEmpty())
            refreshing = refreshing || pane.inbox()->deciding();
        if (!f.r.replies("snapshot").isEmpty() && after.contains("review.list") &&
            f.r.replies("review.list").isEmpty())
            reloading = reloading || pane.inbox()->deciding();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QVERIFY(deciding.wait().ok());
    QVERIFY(refreshing);
    QVERIFY(reloading);
    QVERIFY(!pane.inbox()->deciding());
    QCOMPARE(f.count("review.read"), 0);
}

// A refused mark and a refused decision are recovered from in the same way, so both go through one
// loop: one new read, the core's sentence shown, the note and the open proposal kept.
void TestInboxDecide::refusalsRereadTheProposalAndKeepTheNote()
{
    Decisions f;
    const QString id = f.propose();
    InboxWorkspace &pane = f.show();
    QVERIFY(f.open(id));
    pane.inbox()->setNote("keep me");
    for (const QString method : {"review.markEdit", "review.decide"}) {
        f.r.fail(method, "The core said no.");
        // Taken anew in each round. Exactly one more read is expected, so a recovery that reads
        // twice fails as well as one that does not read.
        const int reads = f.count("review.read");
        if (method == "review.markEdit")
            QVERIFY(!*f.mark(0, true).value);
        else
            awaitTask(pane.inbox()->decide(true, f.detail(), std::nullopt));
        QCOMPARE(f.count("review.read"), reads + 1);
        QCOMPARE(f.last("review.read"),
                 (QJsonObject{{"holletId", f.ws}, {"id", id}, {"threeWay", true}}));
        QCOMPARE(f.message(), QStringLiteral("The core said no."));
        // The refusal came back after the note was typed, and the new read must not wipe what the
        // user wrote.
        QCOMPARE(pane.inbox()->note(), QStringLiteral("keep me"));
        QCOMPARE(pane.inbox()->detail()->id, id);
        QVERIFY(!pane.inbox()->deciding());
        f.r.stopFailing();
    }

    // A refusal after the workspace switched shows nothing and only clears the flag.
    f.r.hold("review.decide");
    f.r.fail("review.decide", "The core said no.");
    StartedTask<void> switched(pane.inbox()->decide(true, f.detail(), std::nullopt));
    // Two, because the loop above has already logged one decision.
    QVERIFY(f.r.waitForRequests("review.decide", 2));
    // Closes everything while the refusal is still held back, so the reply finds no proposal it
    // belongs to.
    pane.inbox()->clear();
    const int reads = f.count("review.read");
    f.r.release();
    // The task itself still ends well; the refusal is neither shown nor followed by a new read.
    QVERIFY(switched.wait().ok());
    QVERIFY(!pane.inbox()->deciding() && !pane.inbox()->error());
    QCOMPARE(f.count("review.read"), reads);
}

// Drives the pane by clicks and keys instead of calling the inbox, then checks the result in the
// requests, the page, its file, its history and the stored proposal.
void TestInboxDecide::theReviewRoad()
{
    Decisions f;
    // Read before the review so that the revision can be compared at the end.
    const QJsonObject before = f.pageRead();
    const QString id = f.propose();
    InboxWorkspace &pane = f.show();
    f.r.m().setInboxProposalID(id);
    QVERIFY(f.until([&] { return f.find<EditReviewView>("Edit review"); }));
    // Usable once the edit view is up, as the label is dereferenced without a check.
    auto position = [&] { return f.find<QLabel>("Change")->text(); };
    QCOMPARE(position(), QStringLiteral("Change 1 of 3"));
    auto *bar = f.find<DecisionBar>("Decision");
    QVERIFY(bar);
    QCOMPARE(f.find<QPushButton>("Accept all edits") != nullptr, true);

    // The position after each mark: marking moves on to the next edit, and after the third there
    // is none, so it stays at 3.
    const QStringList expected{"Change 2 of 3", "Change 3 of 3", "Change 3 of 3"};
    const bool choices[] = {true, false, true};
    for (int i = 0; i < 3; ++i) {
        f.find<QPushButton>(choices[i] ? "Accept edit" : "Reject edit")->click();
        // Both conditions are needed: the count shows that this click's request was logged, the
        // lowered flag that its reply and what follows are done.
        QVERIFY(f.until([&] { return f.count("review.markEdit") == i + 1 && !pane.inbox()->deciding(); }));
        // Each edit is marked for the first time here, so there is no earlier choice to send.
        QCOMPARE(f.last("review.markEdit").value("previous"), QJsonValue());
        QCOMPARE(f.last("review.markEdit").value("index"), i);
        QVERIFY(!f.last("review.markEdit").contains("placement"));
        QVERIFY(!f.last("review.markEdit").contains("stateKey"));
        QVERIFY(f.until([&] { return position() == expected[i]; }));
        if (i == 0) {
            QCOMPARE(f.find<QLabel>("Review progress")->text(),
                     QStringLiteral("1 of 3 reviewed · 1 accepted"));
            const QString folder = qEnvironmentVariable("HOLLET_TEST_PICTURES");
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                pane.grab().save(QDir(folder).filePath("inbox-change-2-of-3.png"));
            }
        }
    }
    // Reviewed counts every decided edit, accepted just the ones marked true: true, false, true
    // gives 3 and 2.
    QCOMPARE(f.find<QLabel>("Review progress")->text(),
             QStringLiteral("3 of 3 reviewed · 2 accepted"));
    auto *note = f.find<QLineEdit>("Decision note (optional)");
    note->setFocus();
    QTest::keyClicks(note, "two of three");
    QCOMPARE(pane.inbox()->note(), QStringLiteral("two of three"));
    auto *finish = f.find<QPushButton>("Finish review");
    QVERIFY(finish && finish->isEnabled());

    // Refused first: the sentence, a fresh read, the note kept, the page as it was.
    const QString refusal = "The core is busy. Try again.";
    // The refusal is set in the core's own settings rather than in the recorder, so it travels the
    // whole way a real one would.
    f.settings({{"fail", QJsonObject{{"review.decide", refusal}}}});
    QVERIFY(settle(f.r.m()));
    const int reads = f.count("review.read");
    finish->click();
    QVERIFY(f.until([&] { return pane.inbox()->error().has_value() && !pane.inbox()->deciding(); }));
    QCOMPARE(f.message(), refusal);
    QCOMPARE(f.count("review.read"), reads + 1);
    QCOMPARE(f.last("review.read").value("threeWay"), QJsonValue(true));
    QCOMPARE(note->text(), QStringLiteral("two of three"));
    QCOMPARE(pane.inbox()->note(), QStringLiteral("two of three"));
    // A refused review changes nothing on the page, although all three marks were already stored.
    QCOMPARE(f.pageRead().value("body").toString(), plan);

    f.settings({});
    QVERIFY(settle(f.r.m()));
    f.r.clearLog();
    f.find<QPushButton>("Finish review")->click();
    QVERIFY(f.until([&] { return !pane.inbox()->detail() && !pane.inbox()->deciding(); }));
    const QJsonObject sent = f.last("review.decide");
    // Accept is true although edit 1 was rejected; which edits are taken is told by the choices.
    QCOMPARE(sent.value("accept"), QJsonValue(true));
    QCOMPARE(sent.value("note"), QJsonValue("two of three"));
    // Three marks and a refused decision have not moved the review revision, so it is still the
    // one the proposal began with.
    QCOMPARE(sent.value("reviewRevision").toInteger(), 1);
    QCOMPARE(sent.value("editReview").toObject().value("choices"),
             QJsonValue(QJsonArray{true, false, true}));
    QVERIFY(sent.value("editReview").toObject().contains("key"));
    const QStringList after = f.requestedAfter("review.decide");
    QVERIFY(after.contains("snapshot") && after.contains("review.list"));
    // The first snapshot is compared with the last list, so the check asks that some list was
    // loaded after the snapshot began, whatever came before it.
    QVERIFY(after.indexOf("snapshot") < after.lastIndexOf("review.list"));
    QVERIFY(!pane.inbox()->error());
    QCOMPARE(pane.inbox()->note(), QString());

    const QJsonObject page = f.pageRead();
    QCOMPARE(page.value("body").toString(), reviewed);
    // The whole review is one new revision of the page, not one for each accepted edit.
    QCOMPARE(page.value("revision").toInteger(), before.value("revision").toInteger() + 1);
    QFile file(f.folder + "/Plan.md");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds the body alone, without an added newline at the end.
    QCOMPARE(QString::fromUtf8(file.readAll()), reviewed);
    const QJsonArray history =
        f.r.call<QJsonValue>("page.history", {{"holletId", f.ws}, {"id", f.page}, {"offset", 0}})
            ->toArray();
    // The newest entry comes first. Its reason is put together from the accepted and total counts,
    // the proposal's actor and the decision note.
    QCOMPARE(history.first().toObject().value("reason").toString(),
             QStringLiteral("Accepted 2 of 3 edits from Agent Ada — two of three"));
    const QJsonObject decided =
        f.read("review.read", {{"holletId", f.ws}, {"id", id}, {"threeWay", true}});
    QCOMPARE(decided.value("state").toString(), QStringLiteral("applied"));
    // One rejected edit among three is enough to make the stored decision partial, while the state
    // is still applied.
    QCOMPARE(decided.value("decision_kind").toString(), QStringLiteral("partial"));
}

QTEST_MAIN(TestInboxDecide)
#include "tst_inboxdecide.moc"
