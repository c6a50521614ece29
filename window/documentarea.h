#pragma once

#include "core/snapshot.h"
#include "window/folderview.h"

#include <QPointer>
#include <QWidget>

class HolletModel;
class NativePropertiesBar;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class WorkspaceView;

// What the detail pane shows for a selected node: the header with breadcrumb, title, save state
// and page commands, the properties row, the source block, then the folder view, or the status
// line, the newer-version warning and the editor (or the prompt to add notes to a source).
class DocumentArea : public QWidget
{
    Q_OBJECT
public:
    explicit DocumentArea(WorkspaceView *view);

    // The save state of the open page, by the first rule that applies.
    QString saveState() const;
    // The editor widget (made once, on first use); none before.
    QWidget *editorWidget() const;
    // The folder view of the selected attached folder or subfolder; none for other nodes.
    FolderView *folderView() const { return m_folderView; }
    // Whether the editor shows the content node's page (else the loading cover lies over it).
    bool editorReady() const;

private:
    void render();
    void updateEditor(const std::optional<HolletNode> &content);
    // The open page's draft is based on an older revision than the page shown: it can't be saved.
    bool inConflict() const;
    // The content node's text could not be read.
    bool contentUnread() const;

    WorkspaceView *m_view;
    HolletModel *m_model;
    QLabel *m_breadcrumb;
    QLabel *m_title;
    QLabel *m_saveState;
    QPushButton *m_retry;
    QPushButton *m_sources;
    QToolButton *m_comments;
    QToolButton *m_raw;
    QPushButton *m_original;
    QToolButton *m_history;
    QWidget *m_propertiesRow;
    QPointer<NativePropertiesBar> m_properties;
    QString m_propertiesKey;
    QWidget *m_sourceBlock;
    QButtonGroup *m_picker;
    QLabel *m_notesExplanation;
    QScrollArea *m_folderScroll;
    QPointer<FolderView> m_folderView; // for the selected folder only
    QWidget *m_statusLine;
    QLabel *m_statusIcon;
    QLabel *m_statusText;
    QString m_statusSymbol;
    QWidget *m_warning;
    QWidget *m_addNotes;
    QPushButton *m_addNotesButton;
    QWidget *m_editorLayer;
    QStackedLayout *m_editorStack = nullptr;
    QWidget *m_editor = nullptr;
    QWidget *m_cover;
    QWidget *m_busy;
    QLabel *m_unread;
};
