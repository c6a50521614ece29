#pragma once

// The processing workspace: the queue of source documents whose text the core extracts, its
// filters, the batch panel, the queue table, the trial sheet a row opens and the defaults for
// future documents. It keeps only view state; the queue is read again every 3 s while it is shown.

#include "processingdefaults.h"
#include "processingpreview.h"
#include "processingrecords.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class HolletModel;
class ProcessingQueueTable;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class WorkspaceLoading;

class ProcessingWorkspace : public QWidget
{
    Q_OBJECT
public:
    ProcessingWorkspace(HolletModel *model, std::function<void()> openConnections,
                        QWidget *parent = nullptr);
    ~ProcessingWorkspace() override;

    static constexpr std::chrono::milliseconds pollInterval{3000};

    // View state.
    qint64 total() const { return m_total; }
    const QList<ProcessingRow> &rows() const { return m_rows; }
    const QSet<QString> &selected() const { return m_selected; }
    const QString &state() const { return m_state; }
    const QString &processor() const { return m_processor; }
    bool review() const { return m_review; }
    const ProcessingSettings &settings() const { return m_settings; }
    const ProcessingSettings &savedSettings() const { return m_savedSettings; }
    bool initialized() const { return m_initialized; }
    const std::optional<QString> &loadedStatus() const { return m_loadedStatus; }
    const std::optional<QString> &listError() const { return m_listError; }
    qint64 listRequest() const { return m_listRequest; }
    bool showingSettings() const { return m_showingSettings; }
    bool savingSettings() const { return m_savingSettings; }
    const std::optional<QString> &settingsError() const { return m_settingsError; }
    const std::optional<ProcessingRow> &preview() const { return m_preview; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }

    // Whether the rows were fetched for the status filter now chosen.
    bool listCurrent() const { return m_loadedStatus && *m_loadedStatus == m_state; }
    // The rows that pass every filter and the search, in reply order.
    QList<ProcessingRow> visible() const;
    // The node and every node below it in the open workspace.
    QSet<QString> descendantIDs(const QString &id) const;

    // Fetches the queue for the status filter and applies the reply unless a newer load, another
    // workspace or status, or the end of the polling round that ran it made it stale.
    QCoro::Task<> load(std::optional<quint64> pollRound = std::nullopt);
    // Applies a list reply fetched for status: writes only what changed.
    void apply(ProcessingList list, const QString &status);
    QCoro::Task<> cancel(QString job);
    QCoro::Task<> start();
    QCoro::Task<> configure(ProcessingSettings settings);
    QCoro::Task<> reloadSettings();

    // The controls the status and the settings popup are shown with.
    void setShowingSettings(bool showing);
    ProcessingDefaultsPanel *defaultsPanel() const { return m_defaults; }
    QFrame *settingsPopup() const { return m_popup; }
    ProcessingQueueTable *table() const { return m_table; }
    ProcessingPreview *previewSheet() const { return m_sheet; }
    // Whether the filter row and the batch controls stand beside what precedes them.
    bool filtersBeside() const;
    bool batchBeside() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> poll(quint64 round);
    void restartPoll();
    void setSettings(ProcessingSettings settings);
    void setPreview(std::optional<ProcessingRow> row);
    void rebuildFolders();
    void arrange();
    // Brings every control in line with the view state.
    void updateView();
    void updateSelection(const QList<ProcessingRow> &shown);
    void updateFooter(const QList<ProcessingRow> &shown);
    void updateDefaults();
    void tableSelectionChanged();

    HolletModel *m_model;
    std::function<void()> m_openConnections;

    qint64 m_total = 0;
    QList<ProcessingRow> m_rows;
    QSet<QString> m_selected;
    QString m_search;
    QString m_state = QStringLiteral("unfinished");
    QString m_folder = QStringLiteral("all");
    QString m_processorFilter = QStringLiteral("all");
    QString m_processor = QStringLiteral("apple-basic");
    bool m_review = true;
    ProcessingSettings m_settings{QStringLiteral("automatic"), QStringLiteral("apple-basic"),
                                  false};
    bool m_initialized = false;
    std::optional<QString> m_loadedStatus;
    std::optional<QString> m_listError;
    qint64 m_listRequest = 0;
    bool m_showingSettings = false;
    bool m_savingSettings = false;
    ProcessingSettings m_savedSettings = m_settings;
    std::optional<QString> m_settingsError;
    std::optional<ProcessingRow> m_preview;
    bool m_busy = false;
    std::optional<QString> m_error;

    quint64 m_pollRound = 0;
    bool m_syncingSelection = false;

    QLabel *m_count;
    QToolButton *m_settingsButton;
    QBoxLayout *m_searchRow;
    QLineEdit *m_searchField;
    QWidget *m_filters;
    QComboBox *m_folderFilter;
    QComboBox *m_statusFilter;
    QComboBox *m_processorFilterBox;
    QFrame *m_batch;
    QBoxLayout *m_batchLayout;
    QFrame *m_batchDivider;
    QWidget *m_selectionControls;
    QWidget *m_batchControls;
    QPushButton *m_clear;
    QLabel *m_selectedCount;
    QComboBox *m_batchProcessor;
    QCheckBox *m_reviewBox;
    QPushButton *m_startButton;
    QLabel *m_errorLine;
    QLabel *m_listErrorLine;
    QStackedWidget *m_content;
    ProcessingQueueTable *m_table;
    WorkspaceLoading *m_loading;
    QWidget *m_empty;
    QLabel *m_rowError;
    QPushButton *m_viewResult;
    QPushButton *m_cancel;
    QPointer<QFrame> m_popup;
    QPointer<ProcessingDefaultsPanel> m_defaults;
    QPointer<ProcessingPreview> m_sheet;
};
