#pragma once

// The processing workspace: the queue of source documents whose text the core extracts, its
// filters, the batch panel, the queue table, the trial sheet a row opens and the defaults for
// future documents. It keeps only view state; its ProcessingQueue holds the queue and reads it
// again every 3 s while the pane lives.

#include "processing/processingdefaults.h"
#include "processing/processingpreview.h"
#include "processing/processingrecords.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class HolletModel;
class ProcessingQueue;
class ProcessingQueueTable;
class QBoxLayout;
class QLayout;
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
    explicit ProcessingWorkspace(HolletModel *model, QWidget *parent = nullptr);
    ~ProcessingWorkspace() override;

    ProcessingQueue *queue() const { return m_queue; }

    // View state.
    const QSet<QString> &selected() const { return m_selected; }
    const QString &processor() const { return m_processor; }
    bool review() const { return m_review; }
    bool showingSettings() const { return m_showingSettings; }
    const std::optional<ProcessingRow> &preview() const { return m_preview; }

    // The rows that pass every filter and the search, in reply order.
    QList<ProcessingRow> visible() const;
    // The node and every node below it in the open workspace.
    QSet<QString> descendantIDs(const QString &id) const;

    // The controls the status and the settings popup are shown with.
    void setShowingSettings(bool showing);
    ProcessingDefaultsPanel *defaultsPanel() const { return m_defaults; }
    QFrame *settingsPopup() const { return m_popup; }
    ProcessingQueueTable *table() const { return m_table; }
    ProcessingPreview *previewSheet() const { return m_sheet; }

signals:
    // "Agent connections" was clicked.
    void connectionsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLayout *buildHeader();
    QLayout *buildAgentRow();
    QWidget *buildFilters();
    QWidget *buildBatch();
    QWidget *buildContent();
    QLayout *buildFooter();
    void setPreview(std::optional<ProcessingRow> row);
    void rebuildFolders();
    void arrange();
    // Brings every control in line with the queue and the view state.
    void render();
    void renderSelection(const QList<ProcessingRow> &shown);
    void renderFooter(const QList<ProcessingRow> &shown);
    void renderDefaults();
    void tableSelectionChanged();

    HolletModel *m_model;
    ProcessingQueue *m_queue;

    QSet<QString> m_selected;
    QString m_search;
    QString m_folder = QStringLiteral("all");
    QString m_processorFilter = QStringLiteral("all");
    QString m_processor = QStringLiteral("apple-basic");
    bool m_review = true;
    bool m_showingSettings = false;
    std::optional<ProcessingRow> m_preview;
    bool m_syncingSelection = false;

    QLabel *m_count;
    QToolButton *m_refresh;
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
    QPushButton *m_selectFiltered;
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
    QPushButton *m_openInbox;
    QPointer<QFrame> m_popup;
    QPointer<ProcessingDefaultsPanel> m_defaults;
    QPointer<ProcessingPreview> m_sheet;
};
