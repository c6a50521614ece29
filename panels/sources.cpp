/*
 * Holds the ids chosen as sources of one page beside the set they were loaded as, and moves them
 * through three coroutines. load() saves the page and fills both sets and the revision, browse()
 * lists a folder or search page by page, and save() sends the whole chosen set with the revision
 * it was based on. They share the busy flag and error in m_request, while its generation numbers
 * the browses. m_queryRun does the same for delayed searches, so a newer one or stop() cancels
 * those still waiting.
 */
#include "panels/sources.h"

#include "core/text.h"
#include "model/holletmodel.h"

#include <QCollator>
#include <QJsonArray>

#include <algorithm>

Sources::Sources(HolletModel *model, QString nodeID, QObject *parent)
    : QObject(parent), m_model(model), m_nodeID(std::move(nodeID))
{}

QJsonObject Sources::withHollet(QJsonObject params) const
{
    params.insert(QStringLiteral("holletId"),
                  m_model ? m_model->holletID().value_or(QString()) : QString());
    return params;
}

void Sources::setBusy(bool busy)
{
    m_request.busy = busy;
    emit busyChanged();
}

void Sources::setError(const QString &sentence)
{
    // Stays until the sheet closes: no later success clears it.
    m_request.error = sentence;
    emit errorChanged();
}

QCoro::Task<> Sources::load()
{
    // Both objects can be destroyed during a co_await. These guarded copies live in the coroutine,
    // so self has to be tested after each wait before a member is touched.
    const QPointer<Sources> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    setBusy(true);
    // The page is saved first so that the sources and revision read next belong to its stored
    // state; if that fails, nothing is requested.
    const bool saved = co_await model->save();
    if (!self)
        co_return;
    if (!saved || !model) {
        setError(saveBlockedSentence);
        setBusy(false);
        co_return;
    }
    const QJsonObject params = withHollet({{QStringLiteral("id"), m_nodeID}});
    const CoreOutcome<SourceStatus> status =
        co_await model->core()->attempt<SourceStatus>(QStringLiteral("sources.status"), params);
    if (!self)
        co_return;
    if (!status) {
        setError(status.failure);
        setBusy(false);
        co_return;
    }
    QSet<QString> ids;
    for (const SourceState &source : status->sources) {
        ids.insert(source.document_id);
        // A repeated id keeps its first title.
        if (!m_titles.contains(source.document_id))
            m_titles.insert(source.document_id, source.title);
    }
    // Both sets start equal, so canSave() stays false until the user changes something.
    m_selected = ids;
    m_original = ids;
    m_revision = status->revision;
    // A reply without a revision falls back to the one of the page's node in the model. If neither
    // has one, m_revision stays empty and save() does nothing.
    if (!m_revision && model) {
        if (const std::optional<HolletInfo> hollet = model->hollet()) {
            for (const HolletNode &node : hollet->nodes) {
                if (node.id == m_nodeID) {
                    m_revision = node.revision;
                    break;
                }
            }
        }
    }
    setBusy(false);
    emit selectionChanged();
    emit candidatesChanged();
}

QCoro::Task<> Sources::browse(bool more)
{
    const QPointer<Sources> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    // Taking a new number outdates the browses still on their way, whatever order their replies
    // arrive in.
    const qint64 generation = m_request.next();
    setBusy(true);
    QJsonObject params{{QStringLiteral("id"), m_nodeID},
                       {QStringLiteral("query"), m_query},
                       {QStringLiteral("parentId"), m_path.isEmpty()
                                                        ? QJsonValue(QJsonValue::Null)
                                                        : QJsonValue(m_path.last().id)},
                       {QStringLiteral("offset"), more ? m_nextOffset.value_or(0) : 0}};
    params = withHollet(params);
    const CoreOutcome<SourceCandidates> reply = co_await model->core()->attempt<SourceCandidates>(
        QStringLiteral("sources.candidates"), params);
    // Only the latest browse is applied; an older one leaves busy to the newer.
    if (!self || !m_request.isCurrent(generation))
        co_return;
    if (!reply) {
        setError(reply.failure);
        setBusy(false);
        co_return;
    }
    if (more)
        m_candidates.append(reply->items);
    else
        m_candidates = reply->items;
    // Replaced after each page; once a reply carries no next offset, there is nothing more to
    // load.
    m_nextOffset = reply->next_offset;
    setBusy(false);
    emit candidatesChanged();
}

QCoro::Task<> Sources::save()
{
    const QPointer<Sources> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model || !m_revision)
        co_return;
    setBusy(true);
    // A QSet has no dependable order; sorting makes the same choice produce the same request.
    QStringList ids(m_selected.begin(), m_selected.end());
    std::sort(ids.begin(), ids.end());
    const QJsonObject change{{QStringLiteral("kind"), QStringLiteral("sources")},
                             {QStringLiteral("document_id"), m_nodeID},
                             {QStringLiteral("expected_revision"), *m_revision},
                             {QStringLiteral("source_ids"), QJsonArray::fromStringList(ids)},
                             {QStringLiteral("reason"), changeReason}};
    const QJsonObject params = withHollet({{QStringLiteral("change"), change}});
    const CoreOutcome<ResultOK> applied =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("workflow.apply"), params);
    if (!self)
        co_return;
    if (!applied) {
        setError(applied.failure);
        setBusy(false);
        co_return;
    }
    // The model is refreshed before saved() is emitted, so its receivers already see the recorded
    // state.
    if (model)
        co_await model->refresh();
    if (!self)
        co_return;
    emit saved();
    // A receiver of saved() may have destroyed this object.
    if (self)
        setBusy(false);
}

// Titles remembered from replies and choices come first, then the workspace's nodes, then the
// fixed text.
QString Sources::title(const QString &id) const
{
    if (const auto known = m_titles.constFind(id); known != m_titles.constEnd())
        return *known;
    if (const std::optional<HolletInfo> hollet = m_model ? m_model->hollet() : std::nullopt) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.id == id)
                return node.title;
        }
    }
    return unavailableTitle;
}

QStringList Sources::orderedSelection() const
{
    QList<std::pair<QString, QString>> rows; // title, id
    for (const QString &id : m_selected)
        rows.append({title(id), id});
    const QCollator collator = Text::titleCollator();
    std::sort(rows.begin(), rows.end(), [&collator](const auto &a, const auto &b) {
        const int order = collator.compare(a.first, b.first);
        // Equal titles are ordered by id, so two sources called "Notes" do not swap places between
        // redraws.
        return order != 0 ? order < 0 : a.second < b.second;
    });
    QStringList ids;
    for (const auto &row : rows)
        ids.append(row.second);
    return ids;
}

bool Sources::canSave() const
{
    // The sets are compared by content: adding a source and removing it again leaves nothing to
    // save.
    return !m_request.busy && m_revision && m_selected != m_original;
}

void Sources::setBrowsing(bool browsing)
{
    if (browsing == m_browsing)
        return;
    m_browsing = browsing;
    if (browsing) {
        browse(false);
        startQueryTask();
    } else {
        // Makes the number held by a waiting search outdated, so it does nothing when its time
        // comes.
        ++m_queryRun;
    }
    emit browsingChanged();
}

void Sources::setQuery(const QString &query)
{
    // Also ends the round trip with the search field, which reports back a text that was set from
    // here.
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged(query);
    if (m_browsing)
        startQueryTask();
}

void Sources::startQueryTask()
{
    // Typing "a" and then "b" within 200 ms schedules runs 1 and 2; when the first fires, 1 no
    // longer equals 2 and only the second browses.
    const quint64 run = ++m_queryRun;
    Clock *clock = m_model ? m_model->clock() : Clock::system();
    clock->schedule(queryDelay, this, [this, run] {
        if (run == m_queryRun && m_browsing)
            browse(false);
    });
}

void Sources::showWorkspace()
{
    // The path and the query are changed before browse(), which reads both when it builds its
    // request. The signal at the end redraws the breadcrumb without waiting for the reply.
    m_path.clear();
    setQuery(QString());
    browse(false);
    emit candidatesChanged();
}

void Sources::showPathEntry(int index)
{
    if (index < 0 || index >= m_path.size())
        return;
    // The clicked entry itself is kept: in A / B / C, index 1 leaves A / B.
    m_path = m_path.mid(0, index + 1);
    setQuery(QString());
    browse(false);
    emit candidatesChanged();
}

void Sources::browseInto(const SourceCandidate &candidate)
{
    m_path.append(candidate);
    setQuery(QString());
    browse(false);
    emit candidatesChanged();
}

void Sources::setChosen(const SourceCandidate &candidate, bool chosen)
{
    if (chosen) {
        m_selected.insert(candidate.id);
        // The title is remembered because the next browse replaces the candidates, while the
        // chosen row still needs a name.
        m_titles.insert(candidate.id, candidate.title);
    } else {
        m_selected.remove(candidate.id);
    }
    emit selectionChanged();
}

void Sources::remove(const QString &id)
{
    m_selected.remove(id);
    emit selectionChanged();
}
