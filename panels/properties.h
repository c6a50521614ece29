#pragma once

#include "core/requeststate.h"
#include "core/sourcerecords.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The further properties of one node ("properties.details"), read again whenever the node's
// revision moves. NativePropertiesBar renders them.
class Properties : public QObject
{
    Q_OBJECT
public:
    Properties(HolletModel *model, QString nodeID, QObject *parent = nullptr);

    // The last applied reply; none before the first.
    const std::optional<PropertyDetails> &details() const { return m_details; }
    // Reads the details unless they were read for this revision (0: no node).
    void follow(qint64 revision);

signals:
    void detailsChanged();

private:
    QCoro::Task<> load(qint64 generation);

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    std::optional<PropertyDetails> m_details;
    QString m_key;
    // generation: the loads'.
    RequestState m_request;
};
