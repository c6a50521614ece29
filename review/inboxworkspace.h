#pragma once

#include "reviewrecords.h"
#include "sourcerecords.h"
#include "taskhandle.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class HolletModel;
class InboxListModel;
class ProposalDetail;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The review inbox: the proposals of the open workspace by kind and state, or the pages whose
// sources changed, read again every 3 s while the pane is on screen, beside the open proposal or
// page. The window builds it afresh for each workspace and each time the inbox is shown.
class InboxWorkspace : public QWidget
{
    Q_OBJECT

public:
    // How a proposal was decided, for its list row and header: "Accepted by you", … or, for an
    // undecided proposal or a kind of decision this version does not know, its state capitalized.
    static QString decision(const ReviewItem &item);

    // Sends nothing: the first load starts once the pane is on screen.
    explicit InboxWorkspace(HolletModel *model, QWidget *parent = nullptr);
    ~InboxWorkspace() override;

    // "<workspace id>:<kind>:<state>", and the same with ":<pages>".
    QString queryKey() const;
    QString filterKey() const;

    // Fetches the list for the current filters and re-reads the open proposal when it may have
    // changed (always with refreshDetail).
    QCoro::Task<> load(bool refreshDetail);
    // Opens a proposal: reads it whole; the latest selection wins.
    QCoro::Task<> select(QString id);
    // Closes whatever is open and resets the per-selection state.
    void clear();
    // The proposal's display title: its own, else its target's, else "New document".
    QString title(const ReviewItem &item) const;

    // The filters, as the pickers set them (the same handlers run).
    const QString &kind() const { return m_kind; }
    const QString &state() const { return m_state; }
    void setKind(const QString &kind);
    void setState(const QString &state);
    int pages() const { return m_pages; }

    const QList<ReviewItem> &items() const { return m_items; }
    const QList<SourceStatus> &sources() const { return m_sources; }
    const std::optional<ReviewItem> &detail() const { return m_detail; }
    const std::optional<SourceStatus> &sourcePage() const { return m_sourcePage; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &loadedFilter() const { return m_loadedFilter; }
    bool deciding() const { return m_deciding; }
    const QString &note() const { return m_note; }
    // The decision note as typed in the decision bar.
    void setNote(const QString &note);

    // Records the choice for one edit of the open proposal; the stored plan, or none when nothing
    // was sent, the reply was dropped or the core refused (the error line then says why).
    QCoro::Task<std::optional<ReviewEditPlan>> markEdit(ReviewItem item, int index, bool choice,
                                                        std::optional<ReviewPlacement> placement);
    // Accepts or rejects the open proposal (with the per-edit choices when a plan is given),
    // then refreshes the model and the list.
    QCoro::Task<> decide(bool accept, ReviewItem item, std::optional<ReviewEditPlan> plan);
    // The detail pane of an open proposal.
    ProposalDetail *proposalDetail(const ReviewItem &item);
    qint64 selectionGeneration() const { return m_selectionGeneration; }
    // Opens a changed page, as a tap on its row does.
    void openPage(const QString &documentID);

    const InboxListModel *listModel() const { return m_list; }
    // How many loads have ended (applied, failed or dropped), for tests that step the poll.
    int loadsEnded() const { return m_loadsEnded; }

signals:
    // Any state the pane shows changed (list, detail, note, deciding, error).
    void changed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Handlers of the filters, in the pane's order.
    void kindChanged();
    void stateChanged(const QString &state);
    void handOver(const QString &id);
    // Restarts the poll when its key changed (once on screen).
    void followKey();
    void startPoll();
    QCoro::Task<> loadIn(bool refreshDetail, std::optional<TaskHandle<>> task);

    bool current() const;
    void setDeciding(bool deciding);
    // Whether the workspace and the open proposal are still the ones an operation started from.
    bool stillOpen(const std::optional<QString> &hollet, const QString &id) const;
    // After a refused mark or decision: the core's current view of the proposal, and why.
    QCoro::Task<> recover(std::optional<QString> hollet, QString id, QString failure);
    void update();
    void updateRows();
    void updateDetail();
    void updateSplit();

    HolletModel *m_model;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QString m_kind = QStringLiteral("all");
    QString m_state = QStringLiteral("pending");
    std::optional<QString> m_loadedFilter;
    QList<ReviewItem> m_items;
    QList<SourceStatus> m_sources;
    std::optional<ReviewItem> m_detail;
    std::optional<SourceStatus> m_sourcePage;
    QString m_note;
    std::optional<QString> m_loadError;
    std::optional<QString> m_error;
    bool m_deciding = false;
    int m_pages = 1;
    qint64 m_selectionGeneration = 0;

    std::optional<TaskHandle<>> m_poll;
    QString m_pollKey;
    bool m_shown = false;
    bool m_syncing = false;
    int m_loadsEnded = 0;

    QComboBox *m_kindPicker;
    QComboBox *m_statePicker;
    QToolButton *m_refresh;
    QLabel *m_message;
    QStackedWidget *m_main;
    QWidget *m_split;
    QWidget *m_listColumn;
    QListView *m_listView;
    InboxListModel *m_list;
    QLabel *m_empty;
    QPushButton *m_loadOlder;
    QVBoxLayout *m_detailLayout;
    QWidget *m_placeholder;
    QLabel *m_placeholderText;
    QPointer<QWidget> m_detailView;
    QString m_detailKey;
};
