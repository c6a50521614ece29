#pragma once

#include "core/requeststate.h"
#include "core/sourcerecords.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class HolletModel;

// The source documents one page relies on: the chosen set and the one it was loaded as, a
// browser of the workspace tree with a search by title (0.2 s after the last key), and one change
// that records the set. A failure, once told, stays. SourcesView renders it.
class Sources : public QObject
{
    Q_OBJECT
public:
    static constexpr int limit = 100;
    static constexpr std::chrono::milliseconds queryDelay{200};
    static inline const QString saveBlockedSentence =
        QStringLiteral("Save the document before changing its sources.");
    static inline const QString unavailableTitle = QStringLiteral("Unavailable source");
    static inline const QString changeReason = QStringLiteral("Sources selected by owner");

    Sources(HolletModel *model, QString nodeID, QObject *parent = nullptr);

    // Saves the open page, then reads the page's sources.
    QCoro::Task<> load();
    // Fetches the entries of the current folder or search; more appends the next page.
    QCoro::Task<> browse(bool more);
    // Records the chosen set; saved follows.
    QCoro::Task<> save();
    // The title shown for a source id.
    QString title(const QString &id) const;

    const QString &nodeID() const { return m_nodeID; }
    const QSet<QString> &selected() const { return m_selected; }
    const QSet<QString> &original() const { return m_original; }
    std::optional<qint64> revision() const { return m_revision; }
    bool browsing() const { return m_browsing; }
    bool busy() const { return m_request.busy; }
    const std::optional<QString> &error() const { return m_request.error; }
    const QList<SourceCandidate> &candidates() const { return m_candidates; }
    const QList<SourceCandidate> &path() const { return m_path; }
    std::optional<qint64> nextOffset() const { return m_nextOffset; }
    const QString &query() const { return m_query; }
    // The chosen ids in the order their rows are shown.
    QStringList orderedSelection() const;
    // Whether the set may be recorded now.
    bool canSave() const;

    void setBrowsing(bool browsing);
    void setQuery(const QString &query);
    void showWorkspace();
    void showPathEntry(int index);
    void browseInto(const SourceCandidate &candidate);
    void setChosen(const SourceCandidate &candidate, bool chosen);
    void remove(const QString &id);
    // No search waiting to run starts any more.
    void stop() { ++m_queryRun; }

signals:
    void busyChanged();
    void errorChanged();
    void browsingChanged();
    void queryChanged(const QString &query);
    // The chosen set or the revision changed.
    void selectionChanged();
    // The entries, the path or the next page changed.
    void candidatesChanged();
    // The set was recorded and the model refreshed.
    void saved();

private:
    QJsonObject withHollet(QJsonObject params) const;
    void startQueryTask();
    void setBusy(bool busy);
    void setError(const QString &sentence);

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    QSet<QString> m_selected;
    QSet<QString> m_original;
    QMap<QString, QString> m_titles;
    std::optional<qint64> m_revision;
    bool m_browsing = false;
    QString m_query;
    QList<SourceCandidate> m_path;
    QList<SourceCandidate> m_candidates;
    std::optional<qint64> m_nextOffset;
    // generation: the browses'.
    RequestState m_request;
    quint64 m_queryRun = 0;
};
