/*
 * Sends the requests for agent connections to the core as coroutines and reports the outcome
 * through the model, the busy flag and signals. Each request copies its arguments and guards what
 * it uses after a co_await with QPointer, as this object or the model may be gone when the reply
 * comes. A failure goes to the model's error line, or for update() into error(); a success
 * refreshes the model.
 */
#include "connections/connections.h"

#include "model/holletmodel.h"

#include <QJsonArray>

Connections::Connections(HolletModel *model, QObject *parent) : QObject(parent), m_model(model) {}

// The entire workspace is expressed by leaving the id out of branchRoots. Limited to roots b and a
// in workspace w, the entry is w with the list a, b.
QJsonObject Connections::createParams(const QString &name, const QString &holletID,
                                      const ConnectionAccess &a)
{
    QJsonObject branches;
    if (a.limited)
        branches.insert(holletID, QJsonArray::fromStringList(sortedList(a.selectedRoots)));
    QJsonObject params = a.grantJson();
    params.insert("name", name);
    params.insert("holletIds", QJsonArray{holletID});
    params.insert("branchRoots", branches);
    return params;
}

QJsonObject Connections::updateParams(const GrantInfo &grant, const QString &holletID,
                                      const ConnectionAccess &a)
{
    QJsonObject params = a.grantJson();
    params.insert("id", grant.id);
    params.insert("holletId", holletID);
    // Here the entire workspace is an explicit null, unlike in createParams(). Both branches are
    // wrapped in QJsonValue because the conditional needs one common type.
    params.insert("rootIds",
                  a.limited ? QJsonValue(QJsonArray::fromStringList(sortedList(a.selectedRoots)))
                            : QJsonValue(QJsonValue::Null));
    return params;
}

void Connections::setBusy(bool busy)
{
    m_request.busy = busy;
    emit changed();
}

// Parameters are taken by value: the coroutine outlives the call, and references to the caller's
// strings could dangle after the first await.
QCoro::Task<> Connections::create(QString name, QString holletID, ConnectionAccess access)
{
    const QPointer<Connections> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    setBusy(true);
    const QJsonObject params = createParams(name, holletID, access);
    const auto reply = co_await model->core()->attempt<std::optional<GrantCreated>>(
        QStringLiteral("grant.create"), params);
    if (!reply) {
        if (model)
            model->setError(reply.failure);
    } else {
        // Stored before the refresh, so a view that redraws during it already finds the token.
        if (self)
            m_created = *reply.value;
        if (model)
            co_await model->refresh();
    }
    if (self) {
        // Clears the flag directly instead of through setBusy(), as createEnded() already tells
        // listeners that busy is over.
        m_request.busy = false;
        emit createEnded();
    }
}

QCoro::Task<> Connections::pause(QString id, bool paused)
{
    // Built before the await: GCC 12 mishandles braced lists inside co_await.
    QJsonObject params;
    params.insert(QStringLiteral("id"), id);
    params.insert(QStringLiteral("paused"), paused);
    co_await change(QStringLiteral("grant.pause"), params);
}

QCoro::Task<> Connections::revoke(QString id)
{
    QJsonObject params;
    params.insert(QStringLiteral("id"), id);
    co_await change(QStringLiteral("grant.revoke"), params);
}

// A change of one grant: its failure goes to the model's error line, else the model refreshes.
QCoro::Task<> Connections::change(QString method, QJsonObject params)
{
    // Uses only this local pointer after the await, so the change still refreshes the model when
    // this object has been destroyed meanwhile.
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    const auto reply = co_await model->core()->attempt<ResultOK>(method, params);
    if (!model)
        co_return;
    if (!reply)
        model->setError(reply.failure);
    else
        co_await model->refresh();
}

QCoro::Task<> Connections::configure(qint64 port)
{
    const QPointer<Connections> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    setBusy(true);
    QJsonObject params;
    params.insert(QStringLiteral("port"), port);
    const auto reply =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("mcp.configure"), params);
    if (!reply) {
        if (model)
            model->setError(reply.failure);
    } else if (model) {
        co_await model->refresh();
    }
    // Reached after success and failure alike, so the buttons don't stay disabled.
    if (self)
        setBusy(false);
}

QCoro::Task<> Connections::update(GrantInfo grant, QString holletID, ConnectionAccess access)
{
    const QPointer<Connections> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    setBusy(true);
    const QJsonObject params = updateParams(grant, holletID, access);
    const auto reply =
        co_await model->core()->attempt<ResultOK>(QStringLiteral("grant.update"), params);
    if (!reply) {
        if (self) {
            // Set before setBusy(), whose changed() then announces the error and the end of busy
            // together.
            m_request.error = reply.failure;
            setBusy(false);
        }
        co_return;
    }
    if (model)
        co_await model->refresh();
    // Checked again because the refresh is another await during which the sheet can close.
    if (self) {
        emit updated();
        m_request.busy = false;
    }
}
