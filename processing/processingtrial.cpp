/*
 * Loads, runs and applies processing results for one document through the model's core. Requests
 * run as coroutines: they build their parameters, await the reply, then update the lists, the
 * selection or the request state, and signals tell the view what changed. After an await, members
 * are touched again only once a check shows that the trial and the model still exist and the trial
 * has not been closed.
 */
#include "processing/processingtrial.h"

#include "model/holletmodel.h"

#include <QJsonObject>

ProcessingTrial::ProcessingTrial(HolletModel *model, QString nodeID, QObject *parent)
    : QObject(parent), m_model(model), m_nodeID(std::move(nodeID))
{}

QCoro::Task<CoreOutcome<std::optional<ProcessingResult>>>
ProcessingTrial::result(HolletModel *model, QString id)
{
    const QJsonObject params{{"holletId", model->holletID().value_or(QString())}, {"id", id}};
    return model->core()->attempt<std::optional<ProcessingResult>>(
        QStringLiteral("processing.result"), params);
}

// Reads members, so after an await the callers test self first; if the trial was deleted during
// the wait, calling this would touch freed memory.
bool ProcessingTrial::gone() const
{
    return m_closed || !m_model;
}

// Adds the hollet's id to the caller's keys, replacing one already there; without a hollet it
// sends an empty string.
QJsonObject ProcessingTrial::params(QJsonObject more) const
{
    more.insert(QStringLiteral("holletId"),
                m_model ? m_model->holletID().value_or(QString()) : QString());
    return more;
}

void ProcessingTrial::setBusy(bool busy)
{
    m_request.busy = busy;
    emit changed();
}

void ProcessingTrial::setError(std::optional<QString> error)
{
    m_request.error = std::move(error);
    emit changed();
}

// A result whose id is already listed keeps its first copy, and no signal goes out.
void ProcessingTrial::addResult(const ProcessingResult &result)
{
    for (const ProcessingResult &known : std::as_const(m_results)) {
        if (known.id == result.id)
            return;
    }
    m_results.append(result);
    emit resultsChanged();
}

// Announces the choice before its read starts, so the result may not be in m_results yet when
// selectionChanged() arrives. Choosing the same id again does nothing, and an empty id clears the
// choice without a request.
void ProcessingTrial::select(const QString &id)
{
    if (id == m_selection)
        return;
    m_selection = id;
    emit selectionChanged();
    if (!id.isEmpty())
        detach(read(id), this);
}

QCoro::Task<> ProcessingTrial::history()
{
    const QPointer<ProcessingTrial> self = this;
    if (gone())
        co_return;
    const QJsonObject params = this->params({{"id", m_nodeID}});
    const auto reply = co_await m_model->core()->attempt<QList<ProcessingResult>>(
        QStringLiteral("processing.history"), params);
    if (!self || gone())
        co_return;
    if (reply) {
        m_candidates = *reply;
        emit candidatesChanged();
    } else {
        setError(reply.failure);
    }
}

QCoro::Task<> ProcessingTrial::opening(std::optional<QString> initial)
{
    const QPointer<ProcessingTrial> self = this;
    co_await history();
    if (!self || gone() || !initial)
        co_return;
    // The selection's own rule reads it.
    select(*initial);
}

QCoro::Task<> ProcessingTrial::read(QString id)
{
    const QPointer<ProcessingTrial> self = this;
    if (gone())
        co_return;
    const QJsonObject params = this->params({{"id", id}});
    const auto reply = co_await m_model->core()->attempt<ProcessingResult>(
        QStringLiteral("processing.result"), params);
    if (!self || gone())
        co_return;
    if (!reply) {
        setError(reply.failure);
        co_return;
    }
    addResult(*reply);
}

QCoro::Task<> ProcessingTrial::run(QString processor)
{
    const QPointer<ProcessingTrial> self = this;
    if (gone())
        co_return;
    setBusy(true);
    const QJsonObject params = this->params({{"id", m_nodeID}, {"processor", processor}});
    const auto reply = co_await m_model->core()->attempt<ProcessingResult>(
        QStringLiteral("processing.preview"), params);
    if (!self || gone())
        co_return;
    if (!reply) {
        setError(reply.failure);
        setBusy(false);
        co_return;
    }
    // The result is listed before it is selected, so that listeners to selectionChanged() can find
    // it. A new choice also starts a read of the same id, whose reply addResult() drops as a
    // duplicate. busy() stays true until the history has been read again.
    addResult(*reply);
    select(reply->id);
    setError(std::nullopt);
    co_await history();
    if (!self || gone())
        co_return;
    setBusy(false);
}

QCoro::Task<> ProcessingTrial::use(bool review)
{
    const QPointer<ProcessingTrial> self = this;
    if (gone())
        co_return;
    setBusy(true);
    const QJsonObject params = this->params({{"id", m_selection}, {"review", review}});
    const auto reply =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.use"), params);
    if (!self || gone())
        co_return;
    if (!reply) {
        setError(reply.failure);
        setBusy(false);
        co_return;
    }
    // The document shows its new text before the sheet goes.
    co_await m_model->refresh();
    if (!self || gone())
        co_return;
    emit used();
    m_request.busy = false;
}
