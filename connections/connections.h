#pragma once

#include "connections/connectionaccess.h"
#include "core/records.h"
#include "core/requeststate.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The agent connections' requests: a new connection with its one-time token, pausing, revoking
// and changing the access of one, and the endpoint's port. Each change refreshes the model, even
// when the sheet that asked has closed meanwhile. ConnectionsView and EditConnectionAccess render
// it, each with its own.
class Connections : public QObject
{
    Q_OBJECT
public:
    explicit Connections(HolletModel *model, QObject *parent = nullptr);

    // The parameters of "grant.create".
    static QJsonObject createParams(const QString &name, const QString &holletID,
                                    const ConnectionAccess &access);
    // The parameters of "grant.update".
    static QJsonObject updateParams(const GrantInfo &grant, const QString &holletID,
                                    const ConnectionAccess &access);

    bool busy() const { return m_request.busy; }
    // The failure of the last access change.
    const std::optional<QString> &error() const { return m_request.error; }
    // The connection made last, with its token.
    const std::optional<GrantCreated> &created() const { return m_created; }
    void forgetCreated() { m_created.reset(); }

    // Failures of these four go to the model's error line.
    QCoro::Task<> create(QString name, QString holletID, ConnectionAccess access);
    QCoro::Task<> pause(QString id, bool paused);
    QCoro::Task<> revoke(QString id);
    QCoro::Task<> configure(qint64 port);
    // Sends one connection's access; updated follows success, error() tells a failure.
    QCoro::Task<> update(GrantInfo grant, QString holletID, ConnectionAccess access);

signals:
    // Busy or the error changed.
    void changed();
    // A new connection was asked for, made or not; busy is over.
    void createEnded();
    // The access change was applied and the model refreshed.
    void updated();

private:
    QCoro::Task<> change(QString method, QJsonObject params);
    void setBusy(bool busy);

    QPointer<HolletModel> m_model;
    std::optional<GrantCreated> m_created;
    RequestState m_request;
};
