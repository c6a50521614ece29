// Navigation: selecting nodes, switching the main pane, the trash and a source's mode, entering a
// workspace, and the open tabs of each workspace (recorded on every selection, kept, activated and
// closed).

#include "model/navigation.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/workspacesearch.h"

#include <QPointer>

namespace {

const QString documentPane = QStringLiteral("document");

// Folders and attachments get no tab, nor does a node in the trash, whatever its kind.
bool opensAsTab(const HolletNode &node)
{
    return !node.isDeleted() && (Text::same(node.kind, QStringLiteral("page")) ||
                                 Text::same(node.kind, QStringLiteral("source")) ||
                                 Text::same(node.kind, QStringLiteral("note")));
}

} // namespace

Navigation::Navigation(HolletModel *model, TabSets tabSets, WorkspaceSearch *search,
                       ModelSteps *steps, QObject *parent)
    : QObject(parent), m_model(model), m_search(search), m_steps(steps),
      m_tabSets(std::move(tabSets))
{}

QCoro::Task<> Navigation::select(std::optional<QString> id,
                                 std::optional<QSet<QString>> selectedIDs, bool keep)
{
    // Each call takes the next number and compares it after the wait. If call 5 is still leaving
    // the page when call 6 starts, m_request is 6 by the time call 5 resumes, so call 5 changes
    // nothing.
    const qint64 request = ++m_request;
    const QPointer<Navigation> self(this);
    // The leave runs to its end even when a newer navigation overtakes this one.
    co_await leaveDocument();
    if (!self || m_request != request)
        co_return;
    // performSelect reduces selectedIDs to the one selected node, so a multiple selection has to
    // be set after it.
    performSelect(id, keep);
    if (selectedIDs)
        setSelectedIDs(std::move(*selectedIDs));
}

void Navigation::followTrash(const QString &nodeID)
{
    // A node the model doesn't know leaves the mode as it is.
    if (const std::optional<HolletNode> node = m_model->node(nodeID))
        setHistoryMode(node->isDeleted() ? QStringLiteral("trash") : QStringLiteral("outline"));
}

void Navigation::performSelect(const std::optional<QString> &id, bool keep)
{
    setDestination(documentPane);
    // Raised on every selection, also when the same node is selected again.
    setNavigationGeneration(m_navigationGeneration + 1);

    // A notes page stands for its source, shown in notes mode.
    std::optional<HolletNode> asNote = id ? m_model->node(*id) : std::nullopt;
    if (asNote && !Text::same(asNote->kind, QStringLiteral("note")))
        asNote.reset();
    // For a note n1 with source s1, the selection becomes s1 and the mode "notes"; n1 itself is
    // never selected. A note without a source takes the other branch and is selected like any
    // other node.
    if (asNote && asNote->source_id) {
        const QString source = *asNote->source_id;
        setSelection(source);
        setSourceMode(QStringLiteral("notes"));
        followTrash(source);
    } else {
        setSelection(id);
        setSourceMode(QStringLiteral("extracted"));
        if (id)
            followTrash(*id);
    }

    // The tab comes after the selection and the mode, because recordDocumentTab asks the model
    // which node is shown now.
    recordDocumentTab(keep);
    setSelectedIDs(m_selection ? QSet<QString>{*m_selection} : QSet<QString>{});
    emit documentCleared();
    // The old page is dropped before the load starts. The load isn't awaited, so select() can
    // finish before the new page is there.
    m_model->loadDocument();
}

QCoro::Task<> Navigation::leaveDocument()
{
    // The page being left, even if the selection changes during the waits below.
    const std::optional<QString> holletID = m_model->holletID();
    const std::optional<HolletNode> content = m_model->contentNode();
    const QPointer<Navigation> self(this);

    // The editor's last batch must be in before the recovery files and the saves, or they would
    // miss it. A false answer means the model is gone, so nothing more is touched.
    if (!co_await m_steps->flushEditor())
        co_return;
    co_await m_model->flushRecovery();
    if (!self)
        co_return;
    if (holletID && content) {
        // A failure keeps the draft and is shown by the save; leaving goes on.
        co_await m_model->saveDocument(*holletID, content->id, true);
        if (!self)
            co_return;
        co_await m_model->saveProperties(content->id);
    }
}

QCoro::Task<> Navigation::showDestination(QString destination)
{
    const qint64 request = ++m_request;
    // Drafts of any page count here, not just those of the page on screen.
    const bool mustFinish = (m_model->existingEditor() && m_destination == documentPane) ||
                            !m_model->drafts().isEmpty() || !m_model->propertyDrafts().isEmpty();
    if (!mustFinish) {
        // Nothing is waited for on this path, so no newer navigation can have come in between.
        presentDestination(destination);
        co_return;
    }
    const QPointer<Navigation> self(this);
    const bool finished = co_await m_model->finishEditing();
    if (!self)
        co_return;
    // Unsaved work that could not be made safe keeps the pane where it is.
    if (finished && m_request == request)
        presentDestination(destination);
}

void Navigation::presentDestination(const QString &destination)
{
    setDestination(destination);
    // Leaving the document pane also leaves the trash; going to the document pane keeps the mode.
    if (destination != documentPane)
        setHistoryMode(QStringLiteral("outline"));
}

QCoro::Task<> Navigation::showTrash()
{
    const qint64 request = ++m_request;
    const QPointer<Navigation> self(this);
    co_await leaveDocument();
    if (!self || m_request != request)
        co_return;
    // The mode is read after the wait. Of two calls in quick succession, the first is dropped if
    // it is still waiting, and the second toggles once: from "outline" to "trash", not back again.
    setHistoryMode(m_historyMode == QStringLiteral("trash") ? QStringLiteral("outline")
                                                            : QStringLiteral("trash"));
    setDestination(documentPane);
    setFocusRoot(std::nullopt);
    setSelection(std::nullopt);
    setSelectedIDs({});
    emit documentCleared();
}

QCoro::Task<> Navigation::showSourceMode(QString mode)
{
    const QPointer<Navigation> self(this);
    co_await leaveDocument();
    if (!self)
        co_return;
    setSourceMode(std::move(mode));
    recordDocumentTab(false);
    emit documentCleared();
    // Awaited, unlike in performSelect: this task ends only after the load does.
    co_await m_model->loadDocument();
}

QCoro::Task<> Navigation::switchHollet(std::optional<QString> id)
{
    const qint64 request = ++m_request;
    const QPointer<Navigation> self(this);
    co_await leaveDocument();
    if (!self || m_request != request)
        co_return;
    // Leaving has to come first: it saves under the model's current workspace id, which entering
    // replaces.
    enterWorkspace(std::move(id));
}

void Navigation::enterWorkspace(std::optional<QString> id)
{
    setDestination(documentPane);
    setHistoryMode(QStringLiteral("outline"));
    emit workspaceEntered(id);
    setSourceMode(QStringLiteral("extracted"));
    setSelection(std::nullopt);
    setSelectedIDs({});
    emit documentCleared();
    setFocusRoot(std::nullopt);
    m_search->clear();
}

QCoro::Task<> Navigation::showNode(HolletNode target)
{
    setFocusRoot(std::nullopt);
    m_search->clear();
    // The mode is taken from the target as handed in; once select() gets through, followTrash sets
    // it again from the model's own node, if it has one.
    setHistoryMode(target.isDeleted() ? QStringLiteral("trash") : QStringLiteral("outline"));
    co_await select(target.id, std::nullopt, false);
}

void Navigation::showNotes()
{
    // The selection stays on the source and nothing is loaded here; only the mode and the tab
    // change.
    setSourceMode(QStringLiteral("notes"));
    recordDocumentTab(true);
}

void Navigation::setTabSets(TabSets sets)
{
    m_tabSets = std::move(sets);
    emit tabSetsChanged();
}

void Navigation::saveTabs()
{
    emit tabsSaveRequested(m_tabSets);
}

void Navigation::replaceTabs(const QString &hollet, DocumentTabs tabs)
{
    // A changed copy replaces the whole map, so that tabSetsChanged goes out with the new tabs in
    // place. Saving comes second because it sends m_tabSets as it then stands.
    TabSets sets = m_tabSets;
    sets.insert(hollet, std::move(tabs));
    setTabSets(std::move(sets));
    saveTabs();
}

DocumentTabs Navigation::tabs() const
{
    const std::optional<QString> holletID = m_model->holletID();
    return holletID ? m_tabSets.value(*holletID) : DocumentTabs();
}

void Navigation::recordDocumentTab(bool keep)
{
    const std::optional<QString> holletID = m_model->holletID();
    const std::optional<HolletNode> content = m_model->contentNode();
    if (!holletID || !content)
        return;
    // A notes page whose source is in the trash is not recorded either.
    const std::optional<HolletNode> shown = m_model->selected();
    if (!opensAsTab(*content) || !shown || shown->isDeleted())
        return;
    const DocumentTabs before = m_tabSets.value(*holletID);
    DocumentTabs after = before;
    // A page with an unsaved draft is kept even when the caller asked for a preview.
    after.open(content->id, keep || m_model->drafts().contains(content->id));
    // Selecting a page whose tab is already as it should be neither notifies nor writes.
    if (after != before)
        replaceTabs(*holletID, std::move(after));
}

void Navigation::activateTab(const QString &id)
{
    // The setter notifies even when the value is unchanged, so it is called only when there is a
    // root to clear.
    if (m_focusRoot)
        setFocusRoot(std::nullopt);
    m_search->clear();
    select(id, std::nullopt, false);
}

void Navigation::keepTab(const QString &id, std::optional<QString> hollet)
{
    const std::optional<QString> workspace = hollet ? hollet : m_model->holletID();
    // Having no workspace and having no tabs for it both end up as cend(), so one test covers
    // them.
    const auto entry = workspace ? m_tabSets.constFind(*workspace) : m_tabSets.cend();
    // Only the preview tab changes; a kept one stays as it is.
    if (entry == m_tabSets.cend() || !Text::same(entry->preview, id))
        return;
    DocumentTabs tabs = *entry;
    tabs.preview.reset();
    replaceTabs(*workspace, std::move(tabs));
}

void Navigation::closeTab(const QString &id)
{
    const std::optional<QString> holletID = m_model->holletID();
    if (!holletID)
        return;
    const auto entry = m_tabSets.constFind(*holletID);
    if (entry == m_tabSets.cend())
        return;
    DocumentTabs set = *entry;
    qsizetype at = -1;
    for (qsizetype i = 0; i < set.ids.size() && at < 0; ++i) {
        if (Text::same(set.ids.at(i), id))
            at = i;
    }
    if (at < 0)
        return;
    set.ids.removeAt(at);
    if (Text::same(set.preview, id))
        set.preview.reset();
    // The tab is closed and written whatever becomes of the selection below. The set is passed as
    // a copy, since the search for a neighbour still needs it.
    replaceTabs(*holletID, set);

    // Only closing the page on screen moves the selection.
    if (m_destination != documentPane)
        return;
    const std::optional<HolletNode> content = m_model->contentNode();
    if (!content || !Text::same(content->id, id))
        return;

    // Tabs can outlast their pages: one whose node is in the trash or unknown to the model is
    // passed over.
    auto isLive = [this](const QString &candidate) {
        const std::optional<HolletNode> node = m_model->node(candidate);
        return node && !node->isDeleted();
    };
    // The nearest tab to the right first, then the nearest to the left.
    std::optional<QString> next;
    // After the removal, index at holds the former right neighbour. Closing B in [A, B, C, D]
    // gives at = 1 and leaves [A, C, D], so C is tried first, then D, and then A from the left.
    for (qsizetype i = at; i < set.ids.size() && !next; ++i) {
        if (isLive(set.ids.at(i)))
            next = set.ids.at(i);
    }
    for (qsizetype i = at - 1; i >= 0 && !next; --i) {
        if (isLive(set.ids.at(i)))
            next = set.ids.at(i);
    }
    // With no live tab left, next is empty and the selection is cleared. Either way select() first
    // leaves the closed page, which saves its changes.
    select(next, std::nullopt, false);
}
