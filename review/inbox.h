#pragma once

#include "core/requeststate.h"
#include "core/reviewrecords.h"
#include "core/sourcerecords.h"
#include "model/taskhandle.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;

// The review inbox's state and its requests: the filters, the proposals of the open workspace by
// kind and state or the pages whose sources changed, read again every 3 s once started, the open
// proposal or page, and the decision in progress. InboxWorkspace renders it.
class Inbox : public QObject
{
    Q_OBJECT

public:
    static constexpr int pageSize = 100;
    static const QString sourcesKind;

    // How a proposal was decided, for its list row and header: "Accepted by you", … or, for an
    // undecided proposal or a kind of decision this version does not know, its state capitalized.
    static QString decision(const ReviewItem &item);

    // Sends nothing until started.
    explicit Inbox(HolletModel *model, QObject *parent = nullptr);
    ~Inbox() override;

    HolletModel *model() const { return m_model; }

    // The pane is on screen: the poll starts and a proposal handed over by the window opens.
    void start();

    // "<workspace id>:<kind>:<state>", and the same with ":<pages>".
    QString queryKey() const;
    QString filterKey() const;
    // Whether the list on hand is the one of the current filters.
    bool current() const;

    // Fetches the list for the current filters and re-reads the open proposal when it may have
    // changed (always with refreshDetail).
    QCoro::Task<> load(bool refreshDetail);
    // Opens a proposal: reads it whole; the latest selection wins.
    QCoro::Task<> select(QString id);
    // Closes whatever is open and resets the per-selection state.
    void clear();
    // The proposal's display title: its own, else its target's, else "New document".
    QString title(const ReviewItem &item) const;

    const QString &kind() const { return m_kind; }
    const QString &state() const { return m_state; }
    void setKind(const QString &kind);
    void setState(const QString &state);
    int pages() const { return m_pages; }
    // One more page of the list.
    void loadOlder();

    const QList<ReviewItem> &items() const { return m_items; }
    const QList<SourceStatus> &sources() const { return m_sources; }
    const std::optional<ReviewItem> &detail() const { return m_detail; }
    const std::optional<SourceStatus> &sourcePage() const { return m_sourcePage; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<QString> &error() const { return m_request.error; }
    const std::optional<QString> &loadedFilter() const { return m_loadedFilter; }
    bool deciding() const { return m_request.busy; }
    const QString &note() const { return m_note; }
    void setNote(const QString &note);

    // Records the choice for one edit of the open proposal; the stored plan, or none when nothing
    // was sent, the reply was dropped or the core refused (the error line then says why).
    QCoro::Task<std::optional<ReviewEditPlan>> markEdit(ReviewItem item, int index, bool choice,
                                                        std::optional<ReviewPlacement> placement);
    // Accepts or rejects the open proposal (with the per-edit choices when a plan is given),
    // then refreshes the model and the list.
    QCoro::Task<> decide(bool accept, ReviewItem item, std::optional<ReviewEditPlan> plan);
    // Opens a changed page, as a tap on its row does.
    void openPage(const QString &documentID);

    // How many loads have begun, and ended (applied, failed or dropped), for tests that step
    // the poll.
    int loadsStarted() const { return m_loadsStarted; }
    int loadsEnded() const { return m_loadsEnded; }

signals:
    // Any state the pane shows changed (list, detail, note, deciding, error).
    void changed();

private:
    void stateChanged(const QString &state);
    void handOver(const QString &id);
    // Restarts the poll when its key changed (once started).
    void followKey();
    void startPoll();
    QCoro::Task<> loadIn(bool refreshDetail, std::optional<TaskHandle<>> task);
    void setDeciding(bool deciding);
    // Whether the workspace and the open proposal are still the ones an operation started from.
    bool stillOpen(const std::optional<QString> &hollet, const QString &id) const;
    // After a refused mark or decision: the core's current view of the proposal, and why.
    QCoro::Task<> recover(std::optional<QString> hollet, QString id, QString failure);

    HolletModel *m_model;

    QString m_kind = QStringLiteral("all");
    QString m_state = QStringLiteral("pending");
    std::optional<QString> m_loadedFilter;
    QList<ReviewItem> m_items;
    QList<SourceStatus> m_sources;
    std::optional<ReviewItem> m_detail;
    std::optional<SourceStatus> m_sourcePage;
    QString m_note;
    std::optional<QString> m_loadError;
    // busy: deciding; generation: the selection's.
    RequestState m_request;
    int m_pages = 1;

    std::optional<TaskHandle<>> m_poll;
    QString m_pollKey;
    bool m_started = false;
    int m_loadsStarted = 0;
    int m_loadsEnded = 0;
};
