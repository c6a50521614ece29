#include "panels/properties.h"

#include "model/holletmodel.h"

#include <QJsonObject>

Properties::Properties(HolletModel *model, QString nodeID, QObject *parent)
    : QObject(parent), m_model(model), m_nodeID(std::move(nodeID))
{}

void Properties::follow(qint64 revision)
{
    const QString key = m_nodeID + u':' + QString::number(revision);
    if (key == m_key)
        return;
    m_key = key;
    detach(load(m_request.next()), this);
}

QCoro::Task<> Properties::load(qint64 generation)
{
    const QPointer<Properties> self(this);
    const QPointer<HolletModel> model = m_model;
    if (!model)
        co_return;
    const std::optional<QString> hollet = model->holletID();
    const QJsonObject params{{QStringLiteral("holletId"), hollet.value_or(QString())},
                             {QStringLiteral("id"), m_nodeID}};
    const CoreOutcome<PropertyDetails> outcome = co_await model->core()->attempt<PropertyDetails>(
        QStringLiteral("properties.details"), params);
    // Applied only while it is the latest load and the workspace is the one it was sent for;
    // a failure shows nothing and keeps what is shown.
    if (!self || !model || !m_request.isCurrent(generation) || model->holletID() != hollet ||
        !outcome)
        co_return;
    m_details = *outcome;
    emit detailsChanged();
}
