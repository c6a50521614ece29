#pragma once

#include "core/coreclient.h"
#include "core/requeststate.h"
#include "processing/processingrecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The trials of processors on one document: the saved results, the ones read or run in this
// sheet, the chosen one, and using it. Replies apply in the order they arrive; once closed, late
// replies change nothing. ProcessingPreview renders it.
class ProcessingTrial : public QObject
{
    Q_OBJECT
public:
    ProcessingTrial(HolletModel *model, QString nodeID, QObject *parent = nullptr);

    // One result by its id; none when the core has none.
    static QCoro::Task<CoreOutcome<std::optional<ProcessingResult>>> result(HolletModel *model,
                                                                            QString id);

    const QList<ProcessingResult> &candidates() const { return m_candidates; }
    const QList<ProcessingResult> &results() const { return m_results; }
    const QString &selection() const { return m_selection; }
    bool busy() const { return m_request.busy; }
    const std::optional<QString> &error() const { return m_request.error; }

    // From now on replies change nothing.
    void close() { m_closed = true; }
    // Reads the saved results, then chooses the initial one.
    QCoro::Task<> opening(std::optional<QString> initial);
    // Chooses a result; a non-empty choice is read.
    void select(const QString &id);
    // Runs a processor on the document and chooses its result.
    QCoro::Task<> run(QString processor);
    // Makes the chosen result the document's text (review: as a proposal in the inbox).
    QCoro::Task<> use(bool review);

signals:
    void candidatesChanged();
    void resultsChanged();
    void selectionChanged();
    // Busy or the error changed.
    void changed();
    // The chosen result is in use and the document shows it.
    void used();

private:
    QJsonObject params(QJsonObject more) const;
    bool gone() const;
    QCoro::Task<> history();
    QCoro::Task<> read(QString id);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void addResult(const ProcessingResult &result);

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    QList<ProcessingResult> m_candidates;
    QList<ProcessingResult> m_results;
    QString m_selection;
    RequestState m_request;
    bool m_closed = false;
};
