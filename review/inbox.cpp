/*
 * Keeps a filtered list of review items, the one that is open and the requests that decide it in
 * step with the core. Hollet, kind, state and page count form a key; when it changes, the poll is
 * cancelled and started anew, and a load begun under the old key drops its result. Opening an item
 * goes through select(), single edits through markEdit() and the final answer through decide(),
 * with recover() handling their failures. Every wait can outlast the inbox or the open item, so
 * each method checks both again before it touches members. The busy flag in m_request admits one
 * mark or decision at a time and keeps loads from replacing the open item meanwhile.
 */
#include "review/inbox.h"

#include "core/coreclient.h"
#include "core/text.h"
#include "model/holletmodel.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>

namespace {

const QString pendingState = QStringLiteral("pending");
// Counted from the end of one load to the start of the next, so a slow load delays the poll and
// loads of one poll never overlap.
constexpr std::chrono::milliseconds pollInterval{3000};

QJsonObject readParams(const QString &hollet, const QString &id)
{
    return {{QStringLiteral("holletId"), hollet},
            {QStringLiteral("id"), id},
            {QStringLiteral("threeWay"), true}};
}

} // namespace

// With this kind, loadIn() asks for source changes instead of review items; state and page count
// then play no part in the request.
const QString Inbox::sourcesKind = QStringLiteral("sources");

// Only the "agent" branch looks at the state: "rejected" reads as rejected, every other state as
// accepted. A missing or unknown kind falls through to the state itself with a capital letter.
QString Inbox::decision(const ReviewItem &item)
{
    // Exact, case-sensitive values: "Agent" is not "agent".
    const QString kind = item.decision_kind.value_or(QString());
    if (kind == u"agent") {
        return item.state == u"rejected" ? QStringLiteral("Rejected by reviewing agent")
                                         : QStringLiteral("Accepted by reviewing agent");
    }
    if (kind == u"partial")
        return QStringLiteral("Partially accepted by you");
    if (kind == u"human")
        return QStringLiteral("Accepted by you");
    if (kind == u"owner")
        return QStringLiteral("Applied by you");
    if (kind == u"policy")
        return QStringLiteral("Applied under connection policy");
    return Text::capitalized(item.state);
}

// A proposal ID that arrives before start() is not acted on here; start() looks for it again. An
// ID that is cleared is ignored, so the reset at the end of handOver() does not start another
// selection.
Inbox::Inbox(HolletModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    connect(m_model, &HolletModel::inboxProposalIDChanged, this, [this] {
        if (const std::optional<QString> id = m_model->inboxProposalID(); id && m_started)
            handOver(*id);
    });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] {
        followKey();
        emit changed();
    });
}

// Cancelling stops the poll at its next check. Requests still running hold a QPointer and find it
// null.
Inbox::~Inbox()
{
    if (m_poll)
        m_poll->cancel();
}

// The flag is set first because followKey() does nothing without it, and a selection that changes
// the state filter relies on followKey() to restart the poll.
void Inbox::start()
{
    if (m_started)
        return;
    m_started = true;
    startPoll();
    if (const std::optional<QString> id = m_model->inboxProposalID())
        handOver(*id);
}

// Names what the list is a list of, without the page count. Hollet "h1", kind "sources" and state
// "pending" give "h1:sources:pending".
QString Inbox::queryKey() const
{
    return m_model->holletID().value_or(QString()) + u':' + m_kind + u':' + m_state;
}

// Adds the page count, so two pages of the same query give "h1:sources:pending:2" and asking for
// more pages restarts the poll.
QString Inbox::filterKey() const
{
    return queryKey() + u':' + QString::number(m_pages);
}

// True when the lists held now were loaded for the present filter. The page count is left out on
// purpose: the list stays current while older pages are being fetched.
bool Inbox::current() const
{
    return m_loadedFilter && *m_loadedFilter == queryKey();
}

// Takes the proposal's own title first, then that of its target page if the model knows it, and
// last a fixed text.
QString Inbox::title(const ReviewItem &item) const
{
    if (item.display_title)
        return *item.display_title;
    if (item.target_id) {
        if (const std::optional<HolletNode> node = m_model->node(*item.target_id))
            return node->title;
    }
    return QStringLiteral("New document");
}

void Inbox::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    clear();
}

void Inbox::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    stateChanged(state);
}

// The larger page count changes the key, so a new poll reads all pages again from the first. The
// present list stays until they have all arrived.
void Inbox::loadOlder()
{
    ++m_pages;
    followKey();
    emit changed();
}

// Expects m_state to hold the new value already. An open item that has this state stays open,
// which is how select() can move the filter to the item it has just opened; otherwise everything
// is cleared.
void Inbox::stateChanged(const QString &state)
{
    m_pages = 1;
    if (m_detail && m_detail->state == state) {
        followKey();
        emit changed();
        return;
    }
    clear();
}

// Taking a new generation makes a selection still under way drop its reply. The page count is
// reset before followKey(), so the poll restarts once, with the final key.
void Inbox::clear()
{
    m_request.next();
    m_detail.reset();
    m_sourcePage.reset();
    m_note.clear();
    m_pages = 1;
    m_request.error.reset();
    m_loadError.reset();
    followKey();
    emit changed();
}

// An open source page and an open proposal exclude each other: this closes the proposal, and
// select() closes the page. An ID not in the loaded list changes nothing.
void Inbox::openPage(const QString &documentID)
{
    for (const SourceStatus &page : std::as_const(m_sources)) {
        if (page.document_id == documentID) {
            m_sourcePage = page;
            m_detail.reset();
            emit changed();
            return;
        }
    }
}

void Inbox::handOver(const QString &id)
{
    // The lambda captures nothing and takes all it needs as parameters. Those are copied into the
    // coroutine's frame, while captures would live in `run`, which is gone once handOver() returns
    // and the selection is still waiting.
    auto run = [](QPointer<Inbox> self, QPointer<HolletModel> model, QString id) -> QCoro::Task<> {
        if (self)
            co_await self->select(id);
        // Cleared once the selection has ended, opened or not.
        if (model)
            model->setInboxProposalID(std::nullopt);
    };
    detach(run(this, m_model, id), m_model);
}

// Restarts the poll only if the key really differs, so callers may use it after any change.
void Inbox::followKey()
{
    if (m_started && filterKey() != m_pollKey)
        startPoll();
}

void Inbox::startPoll()
{
    if (m_poll)
        m_poll->cancel();
    // Recorded for followKey(), which compares against the key the running poll was started with.
    m_pollKey = filterKey();
    QPointer<Inbox> self(this);
    Clock *clock = m_model->clock();
    m_poll = TaskHandle<>::start([self, clock](TaskHandle<> handle) -> QCoro::Task<> {
        if (!self)
            co_return;
        // The first load runs at once, without waiting for the interval. Cancellation and the
        // inbox itself are checked after the load and again after the sleep, because either may
        // end during both.
        co_await self->loadIn(false, handle);
        for (;;) {
            if (handle.isCancelled() || !self)
                co_return;
            co_await clock->sleep(pollInterval);
            if (handle.isCancelled() || !self)
                co_return;
            co_await self->loadIn(false, handle);
        }
    });
}

// A load outside the poll has no handle, so it goes stale only through a changed key or the end of
// the inbox.
QCoro::Task<> Inbox::load(bool refreshDetail)
{
    return loadIn(refreshDetail, std::nullopt);
}

// Reads the list for the present filter and then, if needed, the open item again. Results are
// stored only after stale() has been checked following each wait.
QCoro::Task<> Inbox::loadIn(bool refreshDetail, std::optional<TaskHandle<>> task)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return;
    const QPointer<Inbox> self(this);
    ++m_loadsStarted;
    // The destructor counts the end on every way out, including the early returns, so the two
    // counters are equal when no load is running. The return without a hollet comes before the
    // first count and keeps them balanced.
    struct Ended
    {
        QPointer<Inbox> self;
        ~Ended()
        {
            if (self)
                ++self->m_loadsEnded;
        }
    } ended{self};
    const QString key = filterKey();
    CoreClient *core = m_model->core();
    // The test for the inbox must come first, since filterKey() reads its members. The key
    // includes the page count, so asking for older items also makes a running load stale.
    auto stale = [&] { return !self || (task && task->isCancelled()) || filterKey() != key; };
    // Only the error is set; the list and m_loadedFilter stay as the last good load left them.
    auto failed = [&](const QString &sentence) {
        m_loadError = sentence;
        emit changed();
    };

    if (m_kind == sourcesKind) {
        const QJsonObject params{{QStringLiteral("holletId"), *hollet}};
        CoreOutcome<QList<SourceStatus>> outcome =
            co_await core->attempt<QList<SourceStatus>>(QStringLiteral("sources.changes"), params);
        if (stale())
            co_return;
        if (!outcome) {
            failed(outcome.failure);
            co_return;
        }
        m_loadError.reset();
        m_loadedFilter = queryKey();
        m_sources = std::move(*outcome.value);
        // The open page is replaced by its entry in the new list, or closed if the list no longer
        // has it.
        if (m_sourcePage) {
            std::optional<SourceStatus> fresh;
            for (const SourceStatus &page : std::as_const(m_sources)) {
                if (page.document_id == m_sourcePage->document_id) {
                    fresh = page;
                    break;
                }
            }
            m_sourcePage = std::move(fresh);
        }
        emit changed();
        co_return;
    }

    const QString kind = m_kind;
    const QString state = m_state;
    const int pages = m_pages;
    QList<ReviewItem> collected;
    // The offset grows by a full page each time: 0, pageSize, 2 * pageSize for three pages. Pages
    // are gathered apart from m_items, so a failure on a later one leaves the shown list whole.
    for (int index = 0; index < pages; ++index) {
        const QJsonObject params{{QStringLiteral("holletId"), *hollet},
                                 {QStringLiteral("state"), state},
                                 {QStringLiteral("kind"), kind},
                                 {QStringLiteral("offset"), index * pageSize}};
        CoreOutcome<QList<ReviewItem>> outcome =
            co_await core->attempt<QList<ReviewItem>>(QStringLiteral("review.list"), params);
        if (stale())
            co_return;
        if (!outcome) {
            failed(outcome.failure);
            co_return;
        }
        // Counted before the items are moved out. A page that is not full is the last one, so no
        // further request is made.
        const qsizetype count = outcome->size();
        collected += std::move(*outcome.value);
        if (count < pageSize)
            break;
    }
    m_loadError.reset();
    m_loadedFilter = queryKey();
    m_items = std::move(collected);

    // Whether the open proposal is read again.
    if (m_request.busy || !m_detail || m_detail->state != m_state) {
        // The open item is left as it is while a mark or decision runs, and also when its state is
        // not the one being listed.
        emit changed();
        co_return;
    }
    // Points into m_items, which another load may replace during a wait, so it must not be used
    // after the next co_await.
    const ReviewItem *match = nullptr;
    for (const ReviewItem &item : std::as_const(m_items)) {
        if (item.id == m_detail->id) {
            match = &item;
            break;
        }
    }
    // An item in the list is read again only if it is pending and its revision has moved, say from
    // 4 to 5. One that is missing from the loaded pages is always read again, as the list cannot
    // tell whether it changed.
    if (!refreshDetail && match &&
        (m_detail->state != pendingState || m_detail->review_revision == match->review_revision)) {
        emit changed();
        co_return;
    }
    const QString id = m_detail->id;
    // Announces the new list now, without making it wait for the second request.
    emit changed();
    CoreOutcome<ReviewItem> read = co_await core->attempt<ReviewItem>(
        QStringLiteral("review.read"), readParams(*hollet, id));
    if (stale())
        co_return;
    if (!read) {
        failed(read.failure);
        co_return;
    }
    // During the read an action may have started, or the item may have been closed or swapped for
    // another; the reply would then overwrite the wrong thing.
    if (m_request.busy || !m_detail || m_detail->id != id)
        co_return;
    m_detail = std::move(*read.value);
    m_request.error.reset();
    emit changed();
}

// Opens one proposal. Each call takes a new generation, so if A and then B are selected, a late
// reply or failure for A is dropped, whichever arrives first.
QCoro::Task<> Inbox::select(QString id)
{
    const QPointer<Inbox> self(this);
    const qint64 generation = m_request.next();
    const std::optional<QString> hollet = m_model->holletID();
    HolletModel *model = m_model;
    CoreOutcome<ReviewItem> read = co_await model->core()->attempt<ReviewItem>(
        QStringLiteral("review.read"), readParams(hollet.value_or(QString()), id));
    if (!self)
        co_return;
    if (!read) {
        if (m_request.isCurrent(generation)) {
            m_request.error = read.failure;
            emit changed();
        }
        co_return;
    }
    // The generation alone does not cover a changed hollet, so that is compared as well.
    if (!m_request.isCurrent(generation) || m_model->holletID() != hollet)
        co_return;
    const QString formerState = m_state;
    // The item and m_state are both set before stateChanged() runs; it then finds the open item in
    // the new state and keeps it. Opening an "accepted" item under the "pending" filter thus
    // switches the list and leaves the item open.
    m_detail = std::move(*read.value);
    m_state = m_detail->state;
    m_sourcePage.reset();
    m_note.clear();
    m_request.error.reset();
    // The filter follows the opened proposal's state, through its own handler.
    if (m_state != formerState)
        stateChanged(m_state);
    else
        emit changed();
}

void Inbox::setNote(const QString &note)
{
    // Text that is already stored raises no signal, so a field may write back what it was given.
    if (m_note == note)
        return;
    m_note = note;
    emit changed();
}

// Whoever sets this to true must set it back on every path on which the inbox survives; otherwise
// markEdit() and decide() refuse all further work.
void Inbox::setDeciding(bool deciding)
{
    m_request.busy = deciding;
    emit changed();
}

// When this is true, m_detail is set, so callers may dereference it straight after.
bool Inbox::stillOpen(const std::optional<QString> &hollet, const QString &id) const
{
    return m_model->holletID() == hollet && m_detail && m_detail->id == id;
}

// Sends the choice for one edit and returns the stored plan, or nothing if it was refused, failed
// or came too late. The item is a copy, so its ID stays valid across the waits even if the open
// item changes.
QCoro::Task<std::optional<ReviewEditPlan>> Inbox::markEdit(ReviewItem item, int index,
                                                           bool choice,
                                                           std::optional<ReviewPlacement> placement)
{
    if (!item.edits || m_request.busy || !m_detail || m_detail->id != item.id)
        co_return std::nullopt;
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return std::nullopt;
    // The plan comes from outside: an index it has no choice for is never sent.
    const ReviewEditPlan plan = *item.edits;
    if (index < 0 || index >= plan.choices.size())
        co_return std::nullopt;
    setDeciding(true);

    // The earlier choice goes along with the new one; an edit not yet decided is sent as JSON
    // null, which differs from false.
    const std::optional<bool> previous = plan.choices[index];
    QJsonObject params{
        {QStringLiteral("holletId"), *hollet},
        {QStringLiteral("id"), item.id},
        {QStringLiteral("key"), plan.key},
        {QStringLiteral("index"), index},
        {QStringLiteral("previous"), previous ? QJsonValue(*previous) : QJsonValue()},
        {QStringLiteral("choice"), choice}};
    if (plan.stateKey)
        params.insert(QStringLiteral("stateKey"), *plan.stateKey);
    if (placement)
        params.insert(QStringLiteral("placement"), placement->encode());

    // A workspace switch destroys the inbox while the request runs; then nothing of it is touched.
    const QPointer<Inbox> self(this);
    CoreClient *core = m_model->core();
    CoreOutcome<ReviewEditPlan> outcome =
        co_await core->attempt<ReviewEditPlan>(QStringLiteral("review.markEdit"), params);
    if (!self)
        co_return std::nullopt;
    if (!outcome) {
        co_await recover(hollet, item.id, outcome.failure);
        co_return std::nullopt;
    }
    // The item may still be open but carry a plan with another key by now. This reply belongs to
    // the plan that was sent, so it is dropped.
    if (!stillOpen(hollet, item.id) || !m_detail->edits || m_detail->edits->key != plan.key) {
        setDeciding(false);
        co_return std::nullopt;
    }
    // A copy is stored here first, because the return below moves the value out.
    m_detail->edits = *outcome.value;
    m_request.error.reset();
    setDeciding(false);
    co_return std::move(outcome.value);
}

// Sends the final answer with the note and, for an edit review, one choice per edit. The busy flag
// stays set through the refresh and the reload that follow.
QCoro::Task<> Inbox::decide(bool accept, ReviewItem item, std::optional<ReviewEditPlan> plan)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet || !m_detail || m_detail->id != item.id || m_request.busy)
        co_return;
    // Choices are paired with the plan's ranges by position: one left out would shift the rest
    // onto the wrong edits, so a review with an undecided edit is not sent.
    if (plan && plan->marked() < plan->choices.size()) {
        m_request.error = QStringLiteral("Every edit needs a decision before the review can finish.");
        emit changed();
        co_return;
    }
    setDeciding(true);

    QJsonObject params{{QStringLiteral("holletId"), *hollet},
                       {QStringLiteral("id"), item.id},
                       {QStringLiteral("accept"), accept},
                       {QStringLiteral("note"), m_note}};
    if (item.review_revision)
        params.insert(QStringLiteral("reviewRevision"), *item.review_revision);
    if (plan) {
        QJsonArray choices;
        // Each choice has a value here, thanks to the check above. Were [true, none, false] to get
        // this far, it would become [true, false] and the third edit's rejection would land on the
        // second.
        for (const std::optional<bool> &c : std::as_const(plan->choices)) {
            if (c)
                choices.append(*c);
        }
        QJsonObject review{{QStringLiteral("key"), plan->key},
                           {QStringLiteral("choices"), choices}};
        if (plan->stateKey)
            review.insert(QStringLiteral("stateKey"), *plan->stateKey);
        params.insert(QStringLiteral("editReview"), review);
    }

    const QPointer<Inbox> self(this);
    HolletModel *model = m_model;
    CoreOutcome<ResultOK> outcome =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("review.decide"), params);
    if (!self)
        co_return;
    if (!outcome) {
        co_await recover(hollet, item.id, outcome.failure);
        co_return;
    }
    // If another item was opened meanwhile, it keeps its place and its note.
    if (stillOpen(hollet, item.id)) {
        m_detail.reset();
        m_note.clear();
        m_request.error.reset();
        emit changed();
    }
    // Whatever is open now, the page and the list changed.
    co_await model->refresh();
    if (!self)
        co_return;
    // The inbox is still busy, so this load renews the list but does not read an open item again.
    co_await load(false);
    if (!self)
        co_return;
    setDeciding(false);
}

// Ends a failed mark or decision: it reads the item again to show its present state, then reports
// the original failure and clears the busy flag. If the item is no longer open, the failure is
// dropped. `hollet` must hold a value, which both callers have checked.
QCoro::Task<> Inbox::recover(std::optional<QString> hollet, QString id, QString failure)
{
    if (!stillOpen(hollet, id)) {
        setDeciding(false);
        co_return;
    }
    const QPointer<Inbox> self(this);
    // The optional type allows an answer without an item; the one already open is then kept.
    CoreOutcome<std::optional<ReviewItem>> read =
        co_await m_model->core()->attempt<std::optional<ReviewItem>>(
            QStringLiteral("review.read"), readParams(*hollet, id));
    if (!self)
        co_return;
    // A failed read is not reported: the line says why the mark or decision failed.
    if (read && *read && stillOpen(hollet, id))
        m_detail = std::move(**read.value);
    m_request.error = failure;
    setDeciding(false);
}
