#pragma once

#include "core/coreclient.h"
#include "core/records.h"
#include "core/snapshot.h"
#include "model/documenttabs.h"
#include "model/draft.h"
#include "model/editorbookmark.h"
#include "model/editorcontroller.h"
#include "model/editorrecoverywriter.h"
#include "model/holletlink.h"
#include "model/modelsteps.h"
#include "model/navigation.h"
#include "model/observable.h"
#include "model/pagedrafts.h"
#include "model/propertydrafts.h"
#include "model/recoveryfiles.h"
#include "model/sourceactions.h"
#include "model/sourceoriginal.h"
#include "model/taskhandle.h"
#include "model/workspacesearch.h"
#include "platform/badgeservice.h"
#include "platform/clock.h"
#include "platform/panelservice.h"
#include "platform/revealservice.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class OutlineCommands;
class OutlineIndex;

// Types of observable fields, named so that the property macros can take them.
using DocumentTabSets = QMap<QString, DocumentTabs>;
using PropertyDraftMap = QMap<QString, PropertyDraft>;
using TextMap = QMap<QString, QString>;
using TextSet = QSet<QString>;
using SearchItems = QList<SearchItem>;

// What the model takes from its surroundings; tests replace them.
struct HolletModelServices
{
    Clock *clock = nullptr;                         // Clock::system() when none
    BadgeService *badge = nullptr;                  // BadgeService::shared() when none
    std::optional<QProcessEnvironment> environment; // the process's own when none
    PanelService *panels = nullptr;                 // PanelService::shared() when none
    RevealService *reveal = nullptr;                // RevealService::shared() when none
    // Whether document-layout processing can run here; none: the helper's own check.
    std::optional<bool> documentLayout = std::nullopt;
};

// A page whose text could not be read, and why.
struct UnreadPage
{
    QString id;
    QString sentence;
    // The core answered that it can't give the text (the page is gone, say); false when the core
    // could not be asked at all, which says nothing about the page.
    bool refused = false;
    friend bool operator==(const UnreadPage &, const UnreadPage &) = default;
};

// The application's one model: the snapshot of every workspace, the current workspace, selection
// and open page, the unsaved work and its recovery files. Lives on the main thread; every field
// is read and written there. Its collaborators wait for its steps (ModelSteps) and tell it the
// rest through their signals.
class HolletModel : public QObject, private ModelSteps
{
    Q_OBJECT
public:
    using Services = HolletModelServices;

    static constexpr std::chrono::milliseconds refreshInterval{3000};

    static inline const QString coreExitSentence =
        QStringLiteral("The local core stopped. Quit and reopen Corvel. Drafts are preserved.");

    // automaticallyRefresh starts the 3.0 s refresh timer and a first refresh; draftLocation
    // replaces the drafts recovery file (the others lie beside it); automaticallySave follows
    // automaticallyRefresh when none.
    HolletModel(bool automaticallyRefresh, std::optional<QString> draftLocation,
                std::unique_ptr<CoreClient> coreClient,
                std::optional<bool> automaticallySave = std::nullopt, Services services = {},
                QObject *parent = nullptr);
    ~HolletModel() override;

    // The folder of the application's data: HOLLET_DATA_DIR when it is an absolute path, else
    // ".local/share/Ondrel Hollet" in the home folder.
    static QString dataFolder(const QProcessEnvironment &environment);
    // The environment the model was given (the process's own when none was).
    const QProcessEnvironment &environment() const { return m_environment; }

    CoreClient *core() const { return m_core.get(); }

    // The current workspace: the first of the snapshot's workspaces with the id holletID.
    std::optional<HolletInfo> hollet() const;
    // The selected node of the current workspace.
    std::optional<HolletNode> selected() const;
    // The current workspace's first node with this id, deleted or not, through its index.
    std::optional<HolletNode> node(const QString &id) const { return nodeWithID(id); }
    // The node whose page the document area shows: the selected node, or for a source shown as
    // notes its notes page.
    std::optional<HolletNode> contentNode() const;

    const QMap<QString, Draft> &drafts() const { return m_pages->all(); }
    const QMap<QString, EditorBookmark> &bookmarks() const { return m_recovery->bookmarks(); }
    const QString &draftURL() const { return m_recovery->draftURL(); }
    const QString &bookmarkURL() const { return m_recovery->bookmarkURL(); }
    QString propertiesURL() const { return m_recovery->propertiesURL(); }
    QString tabsURL() const { return m_recovery->tabsURL(); }
    const QString &editorSession() const { return m_editorSession; }
    bool automaticSaving() const { return m_automaticSaving; }
    bool isRefreshing() const { return m_refreshing; }

    // The editor host, once its first user made it; the model keeps it from then on.
    EditorController *existingEditor() const { return m_existingEditor; }
    void adoptEditor(EditorController *editor);
    // The editor host, adopted on first use from whoever answers editorWanted (the application,
    // since the model cannot link the editor); none when nobody does.
    EditorController *editor();
    // Answers editorWanted with make(this), in place of an earlier factory.
    template <class Make> void setEditorFactory(Make make)
    {
        disconnect(m_editorFactory);
        m_editorFactory =
            connect(this, &HolletModel::editorWanted, this,
                    [this, make = std::move(make)]() mutable { adoptEditor(make(this)); });
    }

    // Re-reads the snapshot and brings the current workspace, selection and open page in line.
    // One "snapshot" at a time: a call during a running refresh is served by one more that starts
    // when it ends (the change the caller made may be newer than the running one's reply); the
    // calls made during one run share that next. Never fails.
    QCoro::Task<> refresh() override;
    // Reads the content node's page into document; answers a newer load overtook are dropped.
    QCoro::Task<> loadDocument();

    // Schedules one write of both draft files: 0.3 s after this change, at most 2.0 s after the
    // first change not yet written.
    void persistDrafts();
    // Writes the draft files and the positions file now and waits for the draft files; false
    // (with the error line set) when one could not be written.
    QCoro::Task<bool> flushRecovery();
    // Keeps a page's reading position and writes the positions file 0.5 s after the last report.
    void remember(const QString &hollet, const QString &id, qint64 revision,
                  const EditorPosition &position);
    // Drops a page's reading position; the positions file follows with the next write.
    void forgetBookmark(const QString &hollet, const QString &id);
    // Where the model and its editor take the time from.
    Clock *clock() const { return m_clock; }

    // Selection, destinations and open tabs, run by Navigation (navigation.h); page drafts and
    // saving.

    // The one way to navigate to a node: leaves the open page (flush, recovery files, finishing
    // saves) and then selects id, unless a newer navigation started meanwhile. selectedIDs is
    // given only by the outline's multiple selection; keep makes the page a fixed tab.
    QCoro::Task<> select(std::optional<QString> id, std::optional<TextSet> selectedIDs = {},
                         bool keep = false)
    {
        return m_navigation->select(std::move(id), std::move(selectedIDs), keep);
    }
    // Hands over the editor's last batch, writes the recovery files and saves the open page and
    // its properties with finishing semantics. Failures keep the drafts and never stop the caller.
    QCoro::Task<> leaveDocument() { return m_navigation->leaveDocument(); }
    // Switches the main pane; finishes editing first when unsaved work could be left behind.
    QCoro::Task<> showDestination(QString destination)
    {
        return m_navigation->showDestination(std::move(destination));
    }
    // Toggles between the outline and the trash, clearing the selection.
    QCoro::Task<> showTrash() { return m_navigation->showTrash(); }
    // What a selected source shows: "extracted" or "notes".
    QCoro::Task<> showSourceMode(QString mode)
    {
        return m_navigation->showSourceMode(std::move(mode));
    }

    // The open tabs of the current workspace (empty without one).
    DocumentTabs tabs() const { return m_navigation->tabs(); }
    void activateTab(const QString &id) { m_navigation->activateTab(id); }
    // Turns a page's preview tab into a fixed one; hollet defaults to the current workspace.
    void keepTab(const QString &id, std::optional<QString> hollet = {})
    {
        m_navigation->keepTab(id, std::move(hollet));
    }
    // Closes a tab; when it was the page on screen, the nearest live tab to its right, else to
    // its left, is selected.
    void closeTab(const QString &id) { m_navigation->closeTab(id); }
    // Records the content node as a tab (a preview unless kept or unsaved).
    void recordDocumentTab(bool keep) { m_navigation->recordDocumentTab(keep); }

    // Takes the body of an applied change batch; revision is what the editor shows.
    void setEditorBody(const QString &body, const QString &hollet, const QString &id,
                       qint64 revision);
    // Saves a page's draft (one save per page at a time), or with finalize and no draft ends its
    // editing with a checkpoint. True when saved or when nothing was to be saved.
    QCoro::Task<bool> saveDocument(QString hollet, QString id, bool finalize);
    // Saves the open page with finishing semantics.
    QCoro::Task<bool> save();
    // save(), then the open page's properties.
    QCoro::Task<bool> savePage();
    // The text the editor shows: the content node's draft, else its loaded document.
    QString body() const;
    bool dirty() const;
    // Whether the local document-layout processor can run on this computer, for the pickers
    // that offer it.
    bool documentLayoutAvailable() const { return m_documentLayout; }
    std::optional<Draft> currentDraft() const;

    // Workspaces, page links, search, property drafts and finishing editing
    static inline const QString invalidLinkSentence =
        QStringLiteral("This Corvel page link is invalid.");
    static inline const QString linkWorkspaceNotOpenSentence =
        QStringLiteral("This link points to a workspace that is not open. Open that workspace and "
                       "try the link again.");
    static inline const QString linkPageMissingSentence =
        QStringLiteral("The linked page could not be found in this workspace.");
    // The panels of "New Workspace…" and "Open Workspace…".
    static PanelService::SaveRequest createHolletPanel();
    static PanelService::FolderRequest openHolletPanel();

    // Asks for a folder (a new one when create is true) and registers it in a task.
    void openHollet(bool create);
    // "hollet.open" for the folder; on success refreshes and switches to the workspace.
    QCoro::Task<> registerHollet(QString path, std::optional<QString> name);
    // Asks the core to look for new pages in the current workspace's folder.
    QCoro::Task<> scanHollet();
    // Leaves the open page, then shows the workspace id with nothing selected, unless a newer
    // navigation started meanwhile. Already started when returned.
    QCoro::Task<> switchHollet(std::optional<QString> id)
    {
        return m_navigation->switchHollet(std::move(id));
    }
    // Opens a page link: switches workspace when needed and selects the page. Failures go to
    // the error line.
    QCoro::Task<> openLink(QUrl url);
    // Searches the current workspace for the search text. Only the answer of the latest search,
    // while its workspace is still current, reaches results.
    QCoro::Task<> performSearch();
    // Keeps the values typed for a node's properties as its draft and autosaves them 0.7 s later.
    void editProperties(const QString &id, const DocumentProperties &values);
    // Gives up a node's property draft for its saved properties.
    void discardProperties(const QString &id);
    // Saves a node's property draft after its page body; true when nothing is left to save.
    // Failures go to propertySaveErrors only.
    QCoro::Task<bool> saveProperties(QString id);
    // Saves every page and property draft and writes the recovery files; true when the user's
    // work is safe: on disk in the recovery files, or nothing unsaved left.
    QCoro::Task<bool> finishEditing();

    // Outline operations, notes pages, saving a draft as a page, folder and source actions

    static inline const QString recoveredDraftSuffix = QStringLiteral(" — recovered draft");

    // nodes sorted stably: by "position" then "id"; with a sort name by the title's localized,
    // numeric, case-insensitive order then "id", both reversed for exactly "name_desc".
    static QList<HolletNode> ordered(QList<HolletNode> nodes,
                                     const std::optional<QString> &sourceSort);
    // The live children of parent (none: the workspace roots) that are not notes, in outline
    // order; inside an attached folder by title, in the folder's sort order.
    QList<HolletNode> orderedChildren(const std::optional<QString> &parent) const;
    // The nodes of ids that have no selected ancestor, in outline order.
    QList<HolletNode> selectionRoots(const QSet<QString> &ids) const;
    // The page a node would move under when indented: its previous sibling, when that is a page.
    std::optional<QString> indentParent(const HolletNode &node) const;

    // The outline's commands, run by OutlineCommands (outlinecommands.h).
    // A new "Untitled" page under parent (none: the top level), after the node after when given;
    // then selects it and asks the outline to edit its title.
    QCoro::Task<> create(std::optional<QString> parent, std::optional<QString> after);
    // Renames a page or note to title exactly as typed, after saving its body; true when the
    // title is saved or unchanged.
    QCoro::Task<bool> rename(QString id, QString title);
    // "indent", "outdent", "sibling" or "child" from the outline, for the row id.
    QCoro::Task<> outlineAction(QString action, std::optional<QString> id);
    // "indent" or "outdent" of the multi-selection.
    QCoro::Task<> moveSelection(QString action);
    // Moves nodes (at the revisions they carry) under parent after after, in the workspace
    // hollet; drafts, editor buffers and reading positions at the old revisions follow.
    QCoro::Task<> moveNodes(QList<HolletNode> nodes, QString hollet, std::optional<QString> parent,
                            std::optional<QString> after);

    // Makes sure the selected source has a notes page, then shows it.
    QCoro::Task<> addNotes();
    // Saves the open page's draft as a new page beside it, then opens that page.
    QCoro::Task<> saveDraftAsPage();

    // Asks for a folder and attaches it under the selected page or note (else the focus root).
    // The panel is shown before this returns; callers need not wait for the rest.
    QCoro::Task<> attach();
    // Asks for the originals of a detached or archived folder and reconnects it. The panel is
    // shown before this returns; callers need not wait for the rest.
    QCoro::Task<> reconnect(HolletNode folder);
    // One node command (method) for node (none: the selected node), with extra parameters that
    // win over the standard ones.
    QCoro::Task<> action(QString method, std::optional<HolletNode> node = std::nullopt,
                         QJsonObject extra = {});
    // The order of a folder's documents: "name_asc" or "name_desc".
    QCoro::Task<> sortSources(HolletNode folder, QString order);
    // Shows the original of node (none: the selected node) in the file manager.
    QCoro::Task<> reveal(std::optional<HolletNode> node = std::nullopt);
    // How the original of a source document can be shown; none when it cannot.
    std::optional<SourceOriginal> original(const HolletNode &node) const;
    // The attached folder a node belongs to: itself when it is one.
    std::optional<HolletNode> attachment(const HolletNode &node) const;
    // The current workspace's tree, indexed once per snapshot; none without a workspace.
    std::shared_ptr<const OutlineIndex> outlineIndex() const;
    // The revision a node has after this model's own saves, moves and renames that started from
    // revision; revision itself when none did. A change made elsewhere is never followed.
    qint64 ownRevision(const QString &hollet, const QString &id, qint64 revision) const;

signals:
    // The refresh timer fired (tests follow the ticks with it).
    void ticked();
    // editor() found no editor host: a receiver makes one and hands it to adoptEditor.
    void editorWanted();

private:
    friend struct HolletModelTestAccess;

    // After a creation: the refresh that shows the new node, then its selection.
    QCoro::Task<> refreshAndSelect(QString id) override;
    void carryRevisionOutsideDrafts(const QString &hollet, const QString &id, qint64 from,
                                    qint64 to);

    // Workspaces, page links, search, property drafts and finishing editing
    // The model's side of entering a workspace: the workspace and its page loads.
    void enterWorkspace(std::optional<QString> id);
    PanelService *panels() const;
    PanelService *m_panels = nullptr;

    // Outline operations, notes pages, folder and source actions
    // Sends one command; a failure is shown on the error line and answers none, as does a model
    // that went away meanwhile.
    template <class T>
    QCoro::Task<std::optional<T>> sendCommand(QString method, QJsonObject params);
    // Makes the editor hand over the batch it still holds (through setEditorBody); false when the
    // model went away meanwhile. The one way an operation flushes the editor first.
    QCoro::Task<bool> flushEditor() override;
    QCoro::Task<> journalDrafts() override;
    // The current workspace's first node with this id, deleted or not, found through its index.
    std::optional<HolletNode> nodeWithID(const QString &id) const;
    // A node this model created or renamed, shown from the core's reply before a refresh brings
    // it. A reply requested before the change is older than the node: the node is laid over it.
    // A reply requested after the change is the core's word, and the node is forgotten.
    struct LocalNode
    {
        quint64 generation = 0;
        QString hollet;
        HolletNode node;
        bool created = false;
    };
    void showLocalNode(const QString &hollet, HolletNode node, bool created);
    // A page saved or renamed in hollet: when it is the page on screen, it shows saved.
    void showSaved(const QString &hollet, const QString &id, const Document &saved);
    // Lays the local nodes that a reply requested at generation sentAt can't know over its
    // snapshot and forgets the others; true when the snapshot was changed.
    bool layLocalNodes(Snapshot &snapshot, quint64 sentAt);
    std::vector<LocalNode> m_localNodes;
    quint64 m_localGeneration = 0;
    mutable std::shared_ptr<const OutlineIndex> m_outlineIndex;
    QSet<QString> m_savingDraftPages; // pages whose draft is being saved as a separate page
    // A refused save of a draft behind another writer's save goes to the error line, naming the
    // page; the line clears once that draft is gone (saved, saved aside or dropped).
    void showChangedElsewhere(const QString &hollet, const QString &id);
    void clearSettledRefusal();
    struct Refusal
    {
        QString page;
        QString sentence;
    };
    std::optional<Refusal> m_refusal;
    bool m_documentLayout = false;

    void startRefresh();
    void scheduleTick();
    void finishRefresh();
    void updateBadge();
    void installCoreCallbacks();

    struct RefreshWaiter
    {
        HolletModel *model;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            model->m_refreshWaiters.push_back(handle);
        }
        void await_resume() const noexcept {}
    };

    // The fields, in this order.
    // The open tabs of every workspace, kept by the navigation.
    HOLLET_FORWARDED(DocumentTabSets, tabSets, m_navigation)
    std::unique_ptr<CoreClient> m_core;
    HOLLET_OBSERVABLE(std::optional<QString>, initialLoadError, setInitialLoadError);
    HOLLET_OBSERVABLE(std::optional<Snapshot>, snapshot, setSnapshot);
    HOLLET_OBSERVABLE(std::optional<QString>, holletID, setHolletID);
    // Where the user is, kept by the navigation.
    HOLLET_FORWARDED(std::optional<QString>, selection, m_navigation)
    HOLLET_FORWARDED_VIEW_STATE(TextSet, selectedIDs, setSelectedIDs, m_navigation)
    HOLLET_OBSERVABLE(std::optional<Document>, document, setDocument);
public:
    // The content node's text could not be read (the core stopped, the page went): the page says
    // so instead of waiting for it. Reported through its signal alone.
    const std::optional<UnreadPage> &unreadPage() const { return m_unreadPage; }
    Q_SIGNAL void unreadPageChanged();

private:
    void setUnreadPage(std::optional<UnreadPage> page)
    {
        m_unreadPage = std::move(page);
        emit unreadPageChanged();
    }
    std::optional<UnreadPage> m_unreadPage;
    // The page drafts' change count, whether a save runs and the last save's failure, kept by
    // their collaborator.
    Q_PROPERTY(qint64 draftState READ draftState NOTIFY draftStateChanged)
    Q_PROPERTY(std::optional<QString> saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    qint64 draftState() const { return m_pages->state(); }
    Q_SIGNAL void draftStateChanged();
    const std::optional<QString> &saveError() const { return m_pages->saveError(); }
    // The failed save's text when it was this page's save.
    std::optional<QString> saveErrorOf(const QString &id) const { return m_pages->saveErrorOf(id); }
    Q_SIGNAL void saveErrorChanged();
    bool saving() const { return m_pages->saving(); }
    Q_SIGNAL void savingChanged();

private:
    HOLLET_VIEW_STATE(TextMap, titleDrafts, setTitleDrafts);
    HOLLET_VIEW_STATE(std::optional<QString>, error, setError);
    HOLLET_VIEW_STATE(bool, rawMarkdown, setRawMarkdown) = false;
    HOLLET_VIEW_STATE(bool, commentsOpen, setCommentsOpen) = false;
    HOLLET_VIEW_STATE(std::optional<QString>, focusedComment, setFocusedComment);
    HOLLET_FORWARDED(QString, sourceMode, m_navigation)
    // The folders being verified, kept by their collaborator.
    Q_PROPERTY(TextSet verifyingFolders READ verifyingFolders NOTIFY verifyingFoldersChanged)
public:
    const TextSet &verifyingFolders() const { return m_sources->verifyingFolders(); }
    Q_SIGNAL void verifyingFoldersChanged();

private:
    HOLLET_OBSERVABLE(bool, creatingNotes, setCreatingNotes) = false;
    HOLLET_FORWARDED_VIEW_STATE(std::optional<QString>, focusRoot, setFocusRoot, m_navigation)
    HOLLET_FORWARDED(QString, historyMode, m_navigation)
    HOLLET_FORWARDED(QString, destination, m_navigation)
    HOLLET_VIEW_STATE(std::optional<QString>, inboxProposalID, setInboxProposalID);
    // The property drafts and their save errors, kept by their collaborator.
    Q_PROPERTY(PropertyDraftMap propertyDrafts READ propertyDrafts NOTIFY propertyDraftsChanged)
    Q_PROPERTY(TextMap propertySaveErrors READ propertySaveErrors NOTIFY propertySaveErrorsChanged)
public:
    const PropertyDraftMap &propertyDrafts() const { return m_properties->drafts(); }
    Q_SIGNAL void propertyDraftsChanged();
    const TextMap &propertySaveErrors() const { return m_properties->saveErrors(); }
    Q_SIGNAL void propertySaveErrorsChanged();

private:
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(SearchItems results READ results WRITE setResults NOTIFY resultsChanged)
public:
    // The search text and its hits, kept by their collaborator. The search field writes both.
    const QString &search() const { return m_search->text(); }
    void setSearch(QString value) { m_search->setText(std::move(value)); }
    Q_SIGNAL void searchChanged();
    const SearchItems &results() const { return m_search->results(); }
    void setResults(SearchItems value) { m_search->setResults(std::move(value)); }
    Q_SIGNAL void resultsChanged();

private:
    HOLLET_VIEW_STATE(std::optional<QString>, titleToFocus, setTitleToFocus);
    HOLLET_FORWARDED(qint64, navigationGeneration, m_navigation)
    // The timer's ticks are bound to this object; none when the model does not refresh itself.
    std::unique_ptr<QObject> m_timer;
    bool m_refreshing = false;
    // The digest of the "snapshot" reply the current snapshot was decoded from. Only a refresh
    // sets the snapshot.
    QByteArray m_snapshotDigest;
    // That reply's snapshot while nodes shown locally since make the current one differ from it:
    // the core's next delta goes over it.
    std::optional<Snapshot> m_deltaBase;
    // Callers waiting for the refresh that starts after the running one, and those waiting for
    // the running one.
    std::vector<std::coroutine_handle<>> m_refreshWaiters;
    std::vector<std::coroutine_handle<>> m_runWaiters;
    qint64 m_loadGeneration = 0;

    // The collaborators behind the facade, each with its own state.
    RecoveryFiles *m_recovery = nullptr;    // the four recovery files; a child of the model
    WorkspaceSearch *m_search = nullptr;    // the search text, its hits and its requests; a child
    PageDrafts *m_pages = nullptr;          // page drafts, their saves and own revisions; a child
    PropertyDrafts *m_properties = nullptr; // property drafts and their saves; a child
    SourceActions *m_sources = nullptr;     // source and folder actions; a child
    OutlineCommands *m_outline = nullptr;   // the outline's commands; a child
    Navigation *m_navigation = nullptr;     // the selection, the pane and the open tabs; a child
    QString m_editorSession;
    bool m_automaticSaving = false;
    QPointer<EditorController> m_existingEditor;
    QMetaObject::Connection m_editorFactory;

    // Not fields of the model's state: where it takes time, the badge and its environment.
    Clock *m_clock;
    BadgeService *m_badge;
    QProcessEnvironment m_environment;
};
