/*
 * Reads the activity of the open workspace and of the connections through the core client, and
 * keeps the last complete set for display. startPolling takes a new generation from m_request and
 * starts poll, which loads, sleeps and loads again while that generation is current. loadOlder
 * raises the page count and restarts the polling, so the new round reads one page more. The log
 * can be destroyed while a coroutine waits, so load and poll watch it through a QPointer.
 */
#include "connections/audit.h"

#include "model/holletmodel.h"

#include <QJsonObject>
#include <QPointer>

AuditLog::AuditLog(HolletModel *model, QObject *parent) : QObject(parent), m_model(model) {}

AuditLog::~AuditLog()
{
    // Ends the polling round: its next wake finds the log gone.
    m_request.next();
}

QCoro::Task<CoreOutcome<std::optional<RevisionInfo>>> AuditLog::revision(HolletModel *model,
                                                                         QString revisionID)
{
    const QJsonObject params{{QStringLiteral("holletId"), model->holletID().value_or(QString())},
                             {QStringLiteral("id"), revisionID}};
    return model->core()->attempt<std::optional<RevisionInfo>>(QStringLiteral("activity.revision"),
                                                               params);
}

// Collects everything in locals and replaces the members only at the end, so a failed or dropped
// load leaves the earlier records in place.
QCoro::Task<> AuditLog::load(std::optional<qint64> generation)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return;
    const QPointer<AuditLog> self = this;
    HolletModel *model = m_model;
    CoreClient *core = model->core();
    const int pages = m_pages;
    // Reads through self, so it may be called only after self was checked. A load without a
    // generation is never cancelled.
    const auto cancelled = [&] { return generation && !self->m_request.isCurrent(*generation); };
    QList<ActivityItem> records;
    QString failure;
    bool failed = false;
    for (int i = 0; i < pages; ++i) {
        const QJsonObject params{{QStringLiteral("holletId"), *hollet},
                                 {QStringLiteral("offset"), i * pageSize}};
        CoreOutcome<QList<ActivityItem>> page =
            co_await core->attempt<QList<ActivityItem>>(QStringLiteral("activity.list"), params);
        if (!self)
            co_return;
        if (!page) {
            failed = true;
            failure = page.failure;
            break;
        }
        // A page with fewer than 100 records is the last one. The size has to be read before the
        // records are moved out.
        const bool last = page->size() < pageSize;
        records.append(std::move(*page));
        if (last)
            break;
    }
    // Stays empty when either request fails, which is how the failure is recognised below.
    std::optional<QList<ConnectionActivity>> connections;
    if (!failed) {
        const QJsonObject none;
        CoreOutcome<QList<ConnectionActivity>> reply =
            co_await core->attempt<QList<ConnectionActivity>>(QStringLiteral("connection.activity"),
                                                              none);
        if (!self)
            co_return;
        if (reply)
            connections = std::move(*reply);
        else
            failure = reply.failure;
    }
    if (cancelled())
        co_return;
    if (!connections) {
        m_request.error = failure;
        emit changed();
        co_return;
    }
    // The user may have switched workspaces during the requests; records of the former one must
    // not appear in the new one.
    if (model->holletID() != hollet)
        co_return;
    m_events = std::move(records);
    m_connections = std::move(*connections);
    emit recordsChanged();
}

QCoro::Task<> AuditLog::poll(qint64 generation)
{
    const QPointer<AuditLog> self = this;
    Clock *clock = m_model->clock();
    co_await load(generation);
    while (self && self->m_request.isCurrent(generation)) {
        co_await clock->sleep(pollInterval);
        // Both conditions can change during the sleep, so they are checked again before members
        // are used.
        if (!self || !self->m_request.isCurrent(generation))
            co_return;
        co_await self->load(generation);
    }
}

void AuditLog::startPolling()
{
    detach(poll(m_request.next()), this);
}

void AuditLog::loadOlder()
{
    ++m_pages;
    emit changed();
    startPolling();
}
