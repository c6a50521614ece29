/*
 * Asks the core for a page's source status, keeps the last one received and sends a completed
 * check built from it. A status with a revision must have arrived through load before record does
 * anything, because the revision and references it sends come from there. Both coroutines hold
 * weak pointers across their waits, since this object or the model may be deleted meanwhile.
 */
#include "review/sourcecheck.h"

#include "model/holletmodel.h"

#include <QJsonArray>
#include <QJsonObject>

SourceCheck::SourceCheck(HolletModel *model, QString pageID, QObject *parent)
    : QObject(parent), m_model(model), m_pageID(std::move(pageID))
{}

// Dereferences the model at once, so the caller must pass a live one. It needs no SourceCheck
// object and changes no stored state; the proposal key is left out entirely when there is no
// proposal.
QCoro::Task<CoreOutcome<SourceComparison>> SourceCheck::compare(HolletModel *model, QString pageID,
                                                                QString sourceID,
                                                                std::optional<QString> proposalID)
{
    QJsonObject params{{QStringLiteral("holletId"), model->holletID().value_or(QString())},
                       {QStringLiteral("id"), pageID},
                       {QStringLiteral("sourceId"), sourceID}};
    if (proposalID)
        params.insert(QStringLiteral("proposalId"), *proposalID);
    return model->core()->attempt<SourceComparison>(QStringLiteral("sources.compare"), params);
}

void SourceCheck::setBusy(bool busy)
{
    m_request.busy = busy;
    emit changed();
}

QCoro::Task<> SourceCheck::load()
{
    const QPointer<SourceCheck> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    const QJsonObject params{{QStringLiteral("holletId"), model->holletID().value_or(QString())},
                             {QStringLiteral("id"), m_pageID}};
    const auto reply = co_await model->core()->attempt<std::optional<SourceStatus>>(
        QStringLiteral("sources.status"), params);
    if (!self)
        co_return;
    // A successful reply may still carry no status; the one already held then stays, and changed
    // is emitted all the same.
    if (!reply)
        m_request.error = reply.failure;
    else if (*reply.value)
        m_status = **reply.value;
    emit changed();
}

QCoro::Task<> SourceCheck::record(QString explanation)
{
    const QPointer<SourceCheck> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model || !m_status || !m_status->revision)
        co_return;
    setBusy(true);
    QJsonArray references;
    // Sources without a current version contribute no reference, so the list can be shorter than
    // the sources shown.
    for (const SourceState &source : std::as_const(m_status->sources)) {
        if (source.current)
            references.append(source.current->encode());
    }
    const QJsonObject change{{QStringLiteral("kind"), QStringLiteral("source_check")},
                             {QStringLiteral("document_id"), m_pageID},
                             {QStringLiteral("expected_revision"), *m_status->revision},
                             {QStringLiteral("references"), references},
                             {QStringLiteral("reason"), explanation}};
    const QJsonObject params{{QStringLiteral("holletId"), model->holletID().value_or(QString())},
                             {QStringLiteral("change"), change}};
    const auto reply =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("workflow.apply"), params);
    if (!self || !model)
        co_return;
    if (!reply) {
        // Set before setBusy, whose changed signal then announces the error and the end of the
        // request together.
        m_request.error = reply.failure;
        setBusy(false);
        co_return;
    }
    emit recorded();
    co_await load();
    // Uses the local pointer, so the model is refreshed even if this object went away during the
    // reload; only the busy flag needs the object itself.
    if (model)
        co_await model->refresh();
    if (!self)
        co_return;
    setBusy(false);
}
