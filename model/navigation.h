#pragma once

#include "core/snapshot.h"
#include "model/documenttabs.h"
#include "model/modelsteps.h"
#include "model/observable.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class WorkspaceSearch;

// Where the user is: the selection, the main pane, the outline or the trash, what a source shows,
// the focus root and the open tabs of every workspace. Every navigation leaves the open page
// first, and a counter lets only the newest one apply its change. It reads the workspace and the
// tree through the model's public operations and saves through them, waits for the model's steps,
// and says through its signals what only the model may change (the workspace, the page on
// screen). Main thread only.
class Navigation : public QObject
{
    Q_OBJECT
public:
    // The open tabs of every workspace, by workspace id.
    using TabSets = QMap<QString, DocumentTabs>;

    Navigation(HolletModel *model, TabSets tabSets, WorkspaceSearch *search, ModelSteps *steps,
               QObject *parent = nullptr);

    // Leaves the open page (flush, recovery files, finishing saves) and then selects id, unless a
    // newer navigation started meanwhile. selectedIDs is given only by the outline's multiple
    // selection; keep makes the page a fixed tab.
    QCoro::Task<> select(std::optional<QString> id, std::optional<QSet<QString>> selectedIDs,
                         bool keep);
    // Hands over the editor's last batch, writes the recovery files and saves the open page and
    // its properties with finishing semantics. Failures keep the drafts and never stop the caller.
    QCoro::Task<> leaveDocument();
    // Switches the main pane; finishes editing first when unsaved work could be left behind.
    QCoro::Task<> showDestination(QString destination);
    // Toggles between the outline and the trash, clearing the selection.
    QCoro::Task<> showTrash();
    // What a selected source shows: "extracted" or "notes".
    QCoro::Task<> showSourceMode(QString mode);
    // Leaves the open page, then enters the workspace id, unless a newer navigation started.
    QCoro::Task<> switchHollet(std::optional<QString> id);
    // Shows the workspace id with nothing selected, in the outline's document pane, with no focus
    // root or search left over.
    void enterWorkspace(std::optional<QString> id);
    // A node reached from outside the outline: no focus root or search hides it, the outline or
    // the trash follows it, and it is selected.
    QCoro::Task<> showNode(HolletNode target);
    // The selected source's notes page exists now: the source shows it, as a fixed tab.
    void showNotes();

    const TabSets &tabSets() const { return m_tabSets; }
    // Replaces every set and notifies; writes nothing.
    void setTabSets(TabSets sets);
    // Asks for the sets to be written as they are.
    void saveTabs();
    // The open tabs of the current workspace (empty without one).
    DocumentTabs tabs() const;
    void activateTab(const QString &id);
    // Turns a page's preview tab into a fixed one; hollet defaults to the current workspace.
    void keepTab(const QString &id, std::optional<QString> hollet);
    // Closes a tab; when it was the page on screen, the nearest live tab to its right, else to
    // its left, is selected.
    void closeTab(const QString &id);
    // Records the content node as a tab (a preview unless kept or unsaved).
    void recordDocumentTab(bool keep);

signals:
    // The workspace id becomes the current one (the model's field), as part of enterWorkspace.
    void workspaceEntered(const std::optional<QString> &id);
    // The content node changed: the page on screen is dropped.
    void documentCleared();
    void tabSetsChanged();
    // The tab sets are to be written as they are; every change of the tabs asks for it.
    void tabsSaveRequested(const Navigation::TabSets &sets);

private:
    friend struct HolletModelTestAccess;

    void performSelect(const std::optional<QString> &id, bool keep);
    void presentDestination(const QString &destination);
    // Shows the outline or the trash, as the node nodeID needs.
    void followTrash(const QString &nodeID);
    // Sets hollet's tabs and writes them.
    void replaceTabs(const QString &hollet, DocumentTabs tabs);

    HolletModel *m_model;
    WorkspaceSearch *m_search;
    ModelSteps *m_steps;
    TabSets m_tabSets;
    qint64 m_request = 0;

    // The fields the model forwards, in its order.
    HOLLET_OBSERVABLE(std::optional<QString>, selection, setSelection);
    HOLLET_VIEW_STATE(QSet<QString>, selectedIDs, setSelectedIDs);
    HOLLET_OBSERVABLE(QString, sourceMode, setSourceMode) = QStringLiteral("extracted");
    HOLLET_VIEW_STATE(std::optional<QString>, focusRoot, setFocusRoot);
    HOLLET_OBSERVABLE(QString, historyMode, setHistoryMode) = QStringLiteral("outline");
    HOLLET_OBSERVABLE(QString, destination, setDestination) = QStringLiteral("document");
    HOLLET_OBSERVABLE(qint64, navigationGeneration, setNavigationGeneration) = 0;
};
