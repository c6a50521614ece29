/*
 * Assembles the main window and holds the state its parts share. The sidebar, detail pane,
 * toolbar, sheets and event handler are each given the window itself, and the toolbar reads the
 * model and width back from it while being built. Changes travel as signals: a setter or a resize
 * stores the new value, then announces it. The rest makes sidebar rows and works out the path
 * shown above a page.
 */
#include "window/workspaceview.h"

#include "core/text.h"
#include "feedback/feedbackmodel.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "window/detailpane.h"
#include "window/sidebar.h"
#include "window/windowevents.h"
#include "window/workspacesheets.h"
#include "window/workspacetoolbar.h"

#include <QResizeEvent>
#include <QSet>
#include <QSplitter>

// The model must not be null: its clock is used when no feedback form is passed in. A form made
// here has the window as its parent and goes away with it.
WorkspaceView::WorkspaceView(HolletModel *model, FeedbackModel *feedback, QWidget *parent)
    : QMainWindow(parent), m_model(model),
      m_feedbackForm(feedback ? feedback : FeedbackModel::forThisApp(nullptr, model->clock(), this))
{
    setWindowTitle(title);
    setMinimumSize(minimumWidth, minimumHeight);
    m_splitter = new QSplitter(Qt::Horizontal);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar = new Sidebar(this);
    m_sidebar->setMinimumWidth(sidebarMinimum);
    m_sidebar->setMaximumWidth(sidebarMaximum);
    m_detail = new DetailPane(this);
    connect(m_detail, &DetailPane::recoveryRequested, this, [this] { setRecovery(true); });
    connect(m_detail, &DetailPane::connectionsRequested, this, [this] { setConnections(true); });
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    // Extra width goes to the detail pane while the sidebar keeps its own.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setCollapsible(0, false);
    m_splitter->setCollapsible(1, false);
    // At the minimum width of 940 this gives 285 to the sidebar and 655 to the detail pane.
    m_splitter->setSizes({sidebarInitial, minimumWidth - sidebarInitial});
    setCentralWidget(m_splitter);
    m_toolbar = new WorkspaceToolbar(this);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_sheets = new WorkspaceSheets(this);
    m_events = new WindowEvents(model, this, this);
    // The toolbar was built for the starting width of 940; the resize event for 1200 makes it
    // leave its compact form.
    resize(1200, 760);
}

void WorkspaceView::setTerminating(std::function<bool()> isTerminating)
{
    m_events->setTerminating(std::move(isTerminating));
}

// Each use defines one setter from a field and a signal named after the state. The value is stored
// before the signal, so a slot reads the new one, and setting the same value again ends at once
// instead of looping. No setter clears another state.
#define HOLLET_VIEW_STATE(name, setter)                                                            \
    void WorkspaceView::setter(bool value)                                                         \
    {                                                                                              \
        if (m_##name == value)                                                                     \
            return;                                                                                \
        m_##name = value;                                                                          \
        emit name##Changed();                                                                      \
    }
HOLLET_VIEW_STATE(feedback, setFeedback)
HOLLET_VIEW_STATE(connections, setConnections)
HOLLET_VIEW_STATE(history, setHistory)
HOLLET_VIEW_STATE(original, setOriginal)
HOLLET_VIEW_STATE(recovery, setRecovery)
HOLLET_VIEW_STATE(properties, setProperties)
#undef HOLLET_VIEW_STATE

void WorkspaceView::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    const qreal width = event->size().width();
    // A change of height alone announces nothing. The width is stored first because the toolbar
    // reads it back in its slot.
    if (width != m_workspaceWidth) {
        m_workspaceWidth = width;
        emit workspaceWidthChanged();
    }
}

DestinationRow *WorkspaceView::sidebarDestination(const QString &title, const QString &symbol,
                                                  bool selected, std::function<void()> action)
{
    // The row has no parent yet, so the caller must place it in a layout or otherwise own it. The
    // selection is set just this once.
    auto *row = new DestinationRow(m_model, title, symbol);
    row->setSelected(selected);
    // The row is also the connection's context, so the action is dropped along with it. An empty
    // action would throw on a click.
    connect(row, &QAbstractButton::clicked, row, [action = std::move(action)] { action(); });
    return row;
}

QString WorkspaceView::breadcrumb(const HolletNode &node) const
{
    // The page's header follows every snapshot and save: looking each ancestor up in the whole
    // node list took a large workspace's window several milliseconds each time.
    const std::optional<HolletInfo> hollet = m_model->hollet();
    if (!hollet)
        return QString();
    // Holding the shared pointer keeps the index alive for the whole lookup.
    const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex();
    return breadcrumb(hollet->name, index.get(), node);
}

QString WorkspaceView::breadcrumb(const QString &workspace, const OutlineIndex *index,
                                  const HolletNode &node)
{
    if (!index)
        return QString();
    QStringList ancestors;
    // A parent chain that loops back would never end: stop at the first id seen again, the
    // node's own included.
    QSet<QString> seen{OutlineIndex::key(node.id)};
    std::optional<QString> parent = node.parent_id;
    while (parent) {
        const QString key = OutlineIndex::key(*parent);
        // If A and B are each other's parent, A's path takes in B, then meets A again and stops.
        if (seen.contains(key))
            break;
        seen.insert(key);
        const HolletNode *found = index->node(*parent);
        // An ancestor missing from the index ends the climb; the titles found so far still make up
        // the path.
        if (!found)
            break;
        // The climb runs from the nearest parent upwards, so prepending puts the root first:
        // Plans, then Work, becomes Work, Plans.
        ancestors.prepend(found->title);
        parent = found->parent_id;
    }
    // The node's own title is left out, so a node without a parent yields just the workspace name.
    return (QStringList{workspace} + ancestors).join(QStringLiteral("  /  "));
}
