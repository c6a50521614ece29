#pragma once

#include "core/requeststate.h"
#include "processing/processingrecords.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class HolletModel;

// The processing queue of the open workspace under a status filter, read again every 3 s, the
// defaults for future documents and the requests that start, cancel and configure processing.
// ProcessingWorkspace renders it and keeps the view's own filters and selection.
class ProcessingQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{3000};

    // Sends nothing until polling starts.
    explicit ProcessingQueue(HolletModel *model, QObject *parent = nullptr);
    ~ProcessingQueue() override;

    // Starts a new polling round; the one before ends at its next wake.
    void startPolling();

    qint64 total() const { return m_total; }
    const QList<ProcessingRow> &rows() const { return m_rows; }
    // The status filter: "unfinished", "all" or a state.
    const QString &state() const { return m_state; }
    // Another status filter: the poll starts again for it.
    void setState(const QString &state);
    const ProcessingSettings &settings() const { return m_settings; }
    const ProcessingSettings &savedSettings() const { return m_savedSettings; }
    bool initialized() const { return m_initialized; }
    const std::optional<QString> &loadedStatus() const { return m_loadedStatus; }
    const std::optional<QString> &listError() const { return m_listError; }
    qint64 listRequest() const { return m_list.generation; }
    bool savingSettings() const { return m_savingSettings; }
    const std::optional<QString> &settingsError() const { return m_settingsError; }
    bool busy() const { return m_request.busy; }
    const std::optional<QString> &error() const { return m_request.error; }

    // Whether the rows were fetched for the status filter now chosen.
    bool listCurrent() const { return m_loadedStatus && *m_loadedStatus == m_state; }

    // Fetches the queue for the status filter and applies the reply unless a newer load, another
    // workspace or status, or the end of the polling round that ran it made it stale.
    QCoro::Task<> load(std::optional<quint64> pollRound = std::nullopt);
    // Applies a list reply fetched for status: writes only what changed.
    void apply(ProcessingList list, const QString &status);
    QCoro::Task<> cancel(QString job);
    // Processes the documents ids with processor, their results reviewed in the inbox or not.
    QCoro::Task<> start(QSet<QString> ids, QString processor, bool review);
    // The defaults as edited: saved unless they are the saved ones or a save failed unconfirmed.
    void setSettings(ProcessingSettings settings);
    QCoro::Task<> configure(ProcessingSettings settings);
    QCoro::Task<> reloadSettings();

signals:
    // The list, the busy state or an error changed.
    void changed();
    // Only the defaults (or their saving) changed.
    void settingsChanged();

private:
    QCoro::Task<> poll(quint64 round);

    HolletModel *m_model;

    qint64 m_total = 0;
    QList<ProcessingRow> m_rows;
    QString m_state = QStringLiteral("unfinished");
    ProcessingSettings m_settings{QStringLiteral("automatic"), QStringLiteral("apple-basic"),
                                  false};
    bool m_initialized = false;
    std::optional<QString> m_loadedStatus;
    std::optional<QString> m_listError;
    // generation: the latest list request's.
    RequestState m_list;
    bool m_savingSettings = false;
    ProcessingSettings m_savedSettings = m_settings;
    std::optional<QString> m_settingsError;
    // busy: starting.
    RequestState m_request;
    quint64 m_pollRound = 0;
};
