#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "core/requeststate.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class HolletModel;

// The audit log's records: the open workspace's activity in pages of 100 and the connection
// activity, read again every 3 s once polling starts. AuditWorkspace renders them.
class AuditLog : public QObject
{
    Q_OBJECT
public:
    static constexpr int pageSize = 100;
    static constexpr std::chrono::milliseconds pollInterval{3000};

    // Sends nothing until polling starts.
    explicit AuditLog(HolletModel *model, QObject *parent = nullptr);
    ~AuditLog() override;

    // One saved version of a page by its revision id; none when it is gone.
    static QCoro::Task<CoreOutcome<std::optional<RevisionInfo>>> revision(HolletModel *model,
                                                                          QString revisionID);

    const QList<ActivityItem> &events() const { return m_events; }
    const QList<ConnectionActivity> &connections() const { return m_connections; }
    const std::optional<QString> &error() const { return m_request.error; }
    int pages() const { return m_pages; }
    // Whether an older page may follow the ones read.
    bool mayHaveOlder() const { return m_events.size() >= qsizetype(m_pages) * pageSize; }

    // One full reload; a polling load passes its generation and is dropped once it has ended.
    QCoro::Task<> load(std::optional<qint64> generation = std::nullopt);
    // Starts a new polling round; the one before ends at its next wake.
    void startPolling();
    // One more page, and the polling starts over.
    void loadOlder();

signals:
    // New records were read.
    void recordsChanged();
    // The error or the number of pages changed.
    void changed();

private:
    QCoro::Task<> poll(qint64 generation);

    HolletModel *m_model;
    QList<ActivityItem> m_events;
    QList<ConnectionActivity> m_connections;
    int m_pages = 1;
    // generation: the polling round's.
    RequestState m_request;
};
