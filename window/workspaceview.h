#pragma once

#include "core/snapshot.h"

#include <QMainWindow>

#include <functional>
#include <optional>

class DestinationRow;
class DetailPane;
class FeedbackModel;
class HolletModel;
class OutlineIndex;
class QSplitter;
class Sidebar;
class WindowEvents;
class WorkspaceSheets;
class WorkspaceToolbar;

// The main window: a sidebar with the page tree, search results and workspace-wide destinations
// beside the detail pane of the current workspace, under the toolbar. Its six view states say
// which sheet is shown.
class WorkspaceView : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(bool feedback READ feedback WRITE setFeedback NOTIFY feedbackChanged)
    Q_PROPERTY(bool connections READ connections WRITE setConnections NOTIFY connectionsChanged)
    Q_PROPERTY(bool history READ history WRITE setHistory NOTIFY historyChanged)
    Q_PROPERTY(bool original READ original WRITE setOriginal NOTIFY originalChanged)
    Q_PROPERTY(bool recovery READ recovery WRITE setRecovery NOTIFY recoveryChanged)
    Q_PROPERTY(bool properties READ properties WRITE setProperties NOTIFY propertiesChanged)
    Q_PROPERTY(qreal workspaceWidth READ workspaceWidth NOTIFY workspaceWidthChanged)
public:
    static constexpr int minimumWidth = 940;
    static constexpr int minimumHeight = 620;
    static constexpr int sidebarMinimum = 240;
    static constexpr int sidebarInitial = 285;
    static constexpr int sidebarMaximum = 420;
    static inline const QString title = QStringLiteral("Ondrel Corvel");

    // feedback: the feedback form the window shows, which the application makes; none: a form
    // of the window's own that reports the service as unavailable.
    explicit WorkspaceView(HolletModel *model, FeedbackModel *feedback = nullptr,
                           QWidget *parent = nullptr);

    HolletModel *model() const { return m_model; }
    FeedbackModel *feedbackForm() const { return m_feedbackForm; }

    bool feedback() const { return m_feedback; }
    bool connections() const { return m_connections; }
    bool history() const { return m_history; }
    bool original() const { return m_original; }
    bool recovery() const { return m_recovery; }
    bool properties() const { return m_properties; }
    qreal workspaceWidth() const { return m_workspaceWidth; }
    void setFeedback(bool value);
    void setConnections(bool value);
    void setHistory(bool value);
    void setOriginal(bool value);
    void setRecovery(bool value);
    void setProperties(bool value);

    // One destination row of the sidebar: the whole rounded rectangle takes clicks; "Inbox" also
    // shows the current workspace's pending reviews.
    DestinationRow *sidebarDestination(const QString &title, const QString &symbol, bool selected,
                                       std::function<void()> action);
    // The path above a node's title: the workspace name and the titles of its ancestors, root
    // first, joined by "  /  "; empty without a current workspace. The ancestors are looked up in
    // the index of the workspace's nodes (none: no workspace).
    QString breadcrumb(const HolletNode &node) const;
    static QString breadcrumb(const QString &workspace, const OutlineIndex *index,
                              const HolletNode &node);

    // Once quitting has begun, leaving the application or closing a window finishes nothing more.
    void setTerminating(std::function<bool()> isTerminating);

    QSplitter *splitter() const { return m_splitter; }
    WorkspaceToolbar *toolbar() const { return m_toolbar; }
    WorkspaceSheets *sheets() const { return m_sheets; }
    Sidebar *sidebar() const { return m_sidebar; }
    DetailPane *detailPane() const { return m_detail; }

signals:
    void feedbackChanged();
    void connectionsChanged();
    void historyChanged();
    void originalChanged();
    void recoveryChanged();
    void propertiesChanged();
    void workspaceWidthChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    HolletModel *m_model;
    FeedbackModel *m_feedbackForm;
    bool m_feedback = false;
    bool m_connections = false;
    bool m_history = false;
    bool m_original = false;
    bool m_recovery = false;
    bool m_properties = false;
    qreal m_workspaceWidth = minimumWidth;
    QSplitter *m_splitter = nullptr;
    Sidebar *m_sidebar = nullptr;
    DetailPane *m_detail = nullptr;
    WorkspaceToolbar *m_toolbar = nullptr;
    WorkspaceSheets *m_sheets = nullptr;
    WindowEvents *m_events = nullptr;
};
