#pragma once

#include "core/records.h"
#include "core/requeststate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The saved revisions of the open content, read a page at a time, and the workspace's history
// retention. HistoryView renders them.
class History : public QObject
{
    Q_OBJECT
public:
    static constexpr int pageSize = 100;
    static inline const QString notShowingText =
        QStringLiteral("The editor is not showing this page yet.");

    explicit History(HolletModel *model, QObject *parent = nullptr);

    const QList<RevisionInfo> &revisions() const { return m_revisions; }
    const std::optional<HistoryRetention> &retention() const { return m_retention; }
    const std::optional<QString> &error() const { return m_request.error; }
    bool busy() const { return m_request.busy; }
    qint64 offset() const { return m_offset; }
    bool hasMore() const { return m_hasMore; }

    // The next page of revisions; one already running or a busy history sends nothing.
    QCoro::Task<> loadMore();
    // The workspace's retention; retentionRead follows a reply.
    QCoro::Task<> readRetention();
    // Sends a retention (none: keep all); confirmed allows lowering it.
    QCoro::Task<> configure(std::optional<qint64> limit, bool confirmed);
    // Finishes editing, then replaces the open page's text with the revision in the editor;
    // whether it did.
    QCoro::Task<bool> loadIntoEditor(RevisionInfo revision);

signals:
    // The revisions, the retention, the error or busy changed.
    void changed();
    // New revisions were read.
    void revisionsChanged();
    // The retention as the core reported it on reading.
    void retentionRead(const HistoryRetention &retention);

private:
    void setBusy(bool busy);

    QPointer<HolletModel> m_model;
    QList<RevisionInfo> m_revisions;
    std::optional<HistoryRetention> m_retention;
    qint64 m_offset = 0;
    bool m_hasMore = false;
    RequestState m_request;
};
