#pragma once

#include "core/coreclient.h"
#include "core/requeststate.h"
#include "core/reviewrecords.h"
#include "core/sourcerecords.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// A page whose tracked sources changed: its source status, and recording that the page was
// checked against them and needs no update. A failure, once told, stays. ChangedSourceDetail
// renders it; SourceComparisonCard asks for one source's comparison.
class SourceCheck : public QObject
{
    Q_OBJECT
public:
    SourceCheck(HolletModel *model, QString pageID, QObject *parent = nullptr);

    // One source's saved text at the page's last check and at the version assessed by a
    // proposal, or its current version without one.
    static QCoro::Task<CoreOutcome<SourceComparison>> compare(HolletModel *model, QString pageID,
                                                              QString sourceID,
                                                              std::optional<QString> proposalID);

    const QString &pageID() const { return m_pageID; }
    const std::optional<SourceStatus> &status() const { return m_status; }
    const std::optional<QString> &error() const { return m_request.error; }
    bool busy() const { return m_request.busy; }

    // Reads the page's source status.
    QCoro::Task<> load();
    // Records the check with its explanation; recorded follows success, then the status is
    // read again and the model refreshed.
    QCoro::Task<> record(QString explanation);

signals:
    // The status, the error or busy changed.
    void changed();
    // The check was recorded.
    void recorded();

private:
    void setBusy(bool busy);

    QPointer<HolletModel> m_model;
    QString m_pageID;
    std::optional<SourceStatus> m_status;
    RequestState m_request;
};
