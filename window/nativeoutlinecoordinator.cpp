// The coordinator's side facing the model and the user: when the tree is brought in line, the
// selection and expansion kept in step both ways, title focus and editing, outline commands and
// the context menu.

#include "window/nativeoutlinecoordinator.h"

#include "core/text.h"
#include "model/holletlink.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "platform/allocatorsettings.h"
#include "window/nativeoutlineparts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

#include <QCoro/QCoroTask>

using namespace NativeOutlineParts;

namespace {

// Node lists at least this long are released on a pool thread.
constexpr qsizetype releaseElsewhereNodes = 500;
// Lists this long are compared through the model's index, which lists the nodes that changed.
constexpr qsizetype listedChangesNodes = 500;

// The destination under which the tree shows a selection. For any other destination syncSelection
// clears the rows, and a click on a row selects its node again to lead back here.
const QString documentPane = QStringLiteral("document");

bool sameWorkspace(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return Text::same(a, b);
}

// Outline commands and menu actions run as tasks nobody waits for. Each holds the outline
// weakly and checks that the workspace it was chosen in is still the current one.

QCoro::Task<> trashTask(QPointer<HolletModel> model, std::optional<QString> hollet, HolletNode node)
{
    if (!model || !sameWorkspace(model->holletID(), hollet))
        co_return;
    // The node was copied from the drawn tree, so its revision may be older than a change this
    // model has made since. It is brought up to date before the request carries it.
    if (hollet)
        node.revision = model->ownRevision(*hollet, node.id, node.revision);
    const QString method = QStringLiteral("page.trash");
    co_await model->action(method, node);
}

QCoro::Task<> outlineActionTask(QPointer<HolletModel> model, QString command)
{
    if (!model)
        co_return;
    const std::optional<QString> id = model->selection();
    co_await model->outlineAction(command, id);
}

// A menu action waits for the selection it started: leaving the open page saves it, which raises
// its revision. The node's revision then follows that save (and only this model's own changes).
QCoro::Task<> menuTask(QPointer<HolletModel> model, std::optional<QCoro::Task<>> selection,
                       QString hollet, HolletNode node, QString action)
{
    // The task is taken over by moving it, and nothing below runs until the selection has
    // finished, including any save it set off.
    if (selection)
        co_await std::move(*selection);
    // The wait may have outlasted the model, and another workspace may have been opened meanwhile.
    // The node belongs to the workspace the menu was opened in, so the action is dropped then.
    if (!model || !model->holletID() || !Text::same(*model->holletID(), hollet))
        co_return;
    node.revision = model->ownRevision(hollet, node.id, node.revision);
    const QJsonObject none;
    if (action == QStringLiteral("focus")) {
        model->setFocusRoot(node.id);
    } else if (action == QStringLiteral("reconnect")) {
        co_await model->reconnect(node);
    } else if (action == QStringLiteral("reveal")) {
        co_await model->reveal(node);
    } else if (action == QStringLiteral("child") || action == QStringLiteral("sibling") ||
               action == QStringLiteral("indent") || action == QStringLiteral("outdent")) {
        // These commands go by id alone. The revision set above matters to the branches that hand
        // over the node itself.
        co_await model->outlineAction(action, node.id);
    } else {
        // Two pairs of actions share a method and differ in the extra fields: "retry" and "ocr"
        // both send source.retry, with forceOCR false or true, and "pause" and "resume" both send
        // source.pause, with paused true or false. An action missing from this table ends the task
        // without a request.
        static const QHash<QString, std::pair<QString, QJsonObject>> methods = {
            {QStringLiteral("trash"), {QStringLiteral("page.trash"), {}}},
            {QStringLiteral("restore"), {QStringLiteral("page.restore"), {}}},
            {QStringLiteral("detach"), {QStringLiteral("source.detach"), {}}},
            {QStringLiteral("archive"), {QStringLiteral("source.archive"), {}}},
            {QStringLiteral("refresh"), {QStringLiteral("source.refresh"), {}}},
            {QStringLiteral("retry"),
             {QStringLiteral("source.retry"), {{QStringLiteral("forceOCR"), false}}}},
            {QStringLiteral("ocr"),
             {QStringLiteral("source.retry"), {{QStringLiteral("forceOCR"), true}}}},
            {QStringLiteral("pause"),
             {QStringLiteral("source.pause"), {{QStringLiteral("paused"), true}}}},
            {QStringLiteral("resume"),
             {QStringLiteral("source.pause"), {{QStringLiteral("paused"), false}}}},
        };
        const auto found = methods.constFind(action);
        if (found == methods.constEnd())
            co_return;
        const QString method = found->first;
        const QJsonObject extra = found->second;
        co_await model->action(method, node, extra);
    }
}

} // namespace

// Connects each model change the tree depends on to the same deferred update, which works out for
// itself what has to be redrawn. The tree stays empty until setOutline runs the first update.
NativeOutline::Coordinator::Coordinator(HolletModel *model, QSettings *settings, QObject *parent)
    : QAbstractItemModel(parent), m_model(model), m_settings(settings),
      m_fillTimer(new QTimer(this))
{
    // With an interval of zero the timer fires whenever the event loop has handled its waiting
    // events, so fillSome can work in pieces without holding up input. The timer is not started
    // here.
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &Coordinator::fillSome);
    const auto schedule = [this] { scheduleUpdate(); };
    connect(model, &HolletModel::snapshotChanged, this, schedule);
    connect(model, &HolletModel::holletIDChanged, this, schedule);
    connect(model, &HolletModel::selectionChanged, this, schedule);
    connect(model, &HolletModel::selectedIDsChanged, this, schedule);
    connect(model, &HolletModel::focusRootChanged, this, schedule);
    connect(model, &HolletModel::historyModeChanged, this, schedule);
    connect(model, &HolletModel::destinationChanged, this, schedule);
    connect(model, &HolletModel::navigationGenerationChanged, this, schedule);
    connect(model, &HolletModel::titleDraftsChanged, this, schedule);
    connect(model, &HolletModel::titleToFocusChanged, this, schedule);
}

NativeOutline::Coordinator::~Coordinator()
{
    // The items are freed through this table. The pointers in m_roots and in each item's children
    // are plain references and are not deleted here.
    qDeleteAll(m_items);
}

void NativeOutline::Coordinator::setOutline(HolletOutlineView *outline)
{
    m_outline = outline;
    // Setting the model gives the view a new selection model, so this has to come before the
    // connection to selectionModel() below. In the other order that connection would listen to an
    // object the view no longer uses.
    outline->setModel(this);
    outline->setItemDelegate(new TitleDelegate(this, outline));
    // The two callbacks are plain functions stored in the view. Unlike signal connections they are
    // not cut when the coordinator is destroyed, so they check a guarded pointer.
    const QPointer<Coordinator> self(this);
    outline->command = [self](const QString &command) {
        if (self)
            self->perform(command);
    };
    outline->editorClosing = [self](QWidget *editor) {
        if (self)
            self->editingEnded(editor);
    };
    connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Coordinator::selectionChangedByUser);
    // m_viewExpanded follows what the view really shows, so it also records expansions made by
    // code. Whether one is saved in the settings as well is decided in rememberExpansion.
    connect(outline, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        m_viewExpanded.insert(OutlineIndex::key(index.data(idRole).toString()));
        rememberExpansion(index, true);
    });
    connect(outline, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        m_viewExpanded.remove(OutlineIndex::key(index.data(idRole).toString()));
        rememberExpansion(index, false);
    });
    // A click on a row that is selected already changes no selection, so selectionChangedByUser
    // would not hear of it. This connection covers that case while another pane is shown.
    connect(outline, &QAbstractItemView::clicked, this, &Coordinator::activateSelectedRow);
    connect(outline, &QAbstractItemView::doubleClicked, this, &Coordinator::keepSelectedRow);
    connect(outline, &QWidget::customContextMenuRequested, this, &Coordinator::showMenu);
    update();
}

QString NativeOutline::Coordinator::expansionKey() const
{
    // One settings entry per workspace: the id a1 gives "expanded.a1", and no open workspace gives
    // "expanded." alone.
    return QStringLiteral("expanded.") + m_model->holletID().value_or(QString());
}

// Gathers a burst of signals into one update: the first sets the flag and queues the call, and the
// rest return at once. The flag is cleared before update() runs, so a change signalled during the
// update queues another one.
void NativeOutline::Coordinator::scheduleUpdate()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(0, this, [this] {
        m_updatePending = false;
        update();
    });
}

void NativeOutline::Coordinator::rebuildFromScratch()
{
    // An empty scope equals no real one, since a real one holds at least its two line breaks.
    // Together with the cleared m_built this rules out the in-place path, while the lazy path
    // stays open.
    m_scope.clear();
    m_built = false;
    update();
}

// Brings the tree in line with the model: tries to change the rows in place, else builds them
// lazily or from the wanted tree, then applies expansion, selection and title focus in that order.
// Expansion comes before selection because it fills rows that the selection may need.
void NativeOutline::Coordinator::update()
{
    // While a title is being edited the tree is left alone, so the open editor keeps its row.
    // editingEnded schedules the update that was skipped here.
    if (!m_outline || m_editingField)
        return;

    // The tree is built again only when what its rows are made of changed.
    const std::optional<HolletInfo> hollet = m_model->hollet();
    QList<HolletNode> nodes = hollet ? hollet->nodes : QList<HolletNode>();
    // Workspace, focus root and mode separated by line breaks: h1 focused on p7 begins with "h1",
    // a break and "p7". A change in any of the three rules out an in-place update.
    QString scope = m_model->holletID().value_or(QString()) + u'\n' +
                    m_model->focusRoot().value_or(QString()) + u'\n' + m_model->historyMode();
    std::optional<Wanted> w;
    const bool sameScope = m_built && scope == m_renderedScope;
    // A tree that keeps its shape is changed in place, without building the wanted tree.
    InPlace found = InPlace::Reshaped;
    // The model's index of the list knows the nodes that changed since the list drawn before,
    // when that list was indexed too.
    std::shared_ptr<const OutlineIndex> listIndex;
    // The index is used only if it covers this very list. The model may hold one made for another
    // list, whose changes would be applied to the wrong rows.
    if (hollet && nodes.size() >= listedChangesNodes) {
        listIndex = m_model->outlineIndex();
        if (listIndex && !listIndex->covers(nodes))
            listIndex.reset();
    }
    if (sameScope) {
        // Compares the shared buffer instead of the records, which takes the same time for a list
        // of any length. m_renderedNodes holds its own reference, so the buffer can be neither
        // altered by another holder nor freed and its address reused.
        const bool sameList = nodes.constData() == m_renderedNodes.constData() &&
                              nodes.size() == m_renderedNodes.size();
        // Changes are applied to a whole tree.
        if (!sameList)
            completeTree();
        const QList<OutlineIndex::Change> *changes =
            listIndex ? listIndex->changesSince(m_renderedIndex) : nullptr;
        found = sameList ? InPlace::Unchanged
                         : updateInPlace(nodes, changes ? listIndex.get() : nullptr, changes);
    }
    const bool differs = found != InPlace::Unchanged;
    const bool inPlace = found == InPlace::Updated || found == InPlace::Redrawn;
    if (differs) {
        m_renderedIndex = listIndex;
        // (A list applied in place took over already.) The list drawn before is kept until the
        // tree is built: items compare what they showed with the new list's nodes.
        if (m_renderedNodes.constData() != nodes.constData() ||
            m_renderedNodes.size() != nodes.size())
            m_replacedNodes = std::exchange(m_renderedNodes, nodes);
        m_placeOfList = nullptr;
        m_placeOf.clear();
    }
    // A new workspace, focus or mode (or a first list) in the plain outline is built lazily,
    // from the index of its list, when no id is given twice (the index then places every node
    // as the wanted tree does).
    std::shared_ptr<const OutlineIndex> lazyIndex;
    if (found == InPlace::Reshaped) {
        m_built = true;
        m_renderedScope = scope;
        ++m_treeBuilds;
        if (hollet && (scope != m_scope || (m_roots.isEmpty() && m_items.isEmpty())) &&
            m_model->historyMode() == outlineMode && !m_model->focusRoot()) {
            lazyIndex = listIndex ? listIndex : m_model->outlineIndex();
            if (lazyIndex && (!lazyIndex->covers(nodes) || !lazyIndex->idsUnique()))
                lazyIndex.reset();
        }
        // The strings and nodes are moved from here: scope in both branches, nodes in the second.
        // Neither may be read further down.
        if (lazyIndex)
            m_scope = std::move(scope);
        else
            w.emplace(wanted(std::move(nodes), std::move(scope)));
    }

    // The selection key: every navigation counts as a change, also to the same node. Parents
    // come from the tree about to be shown, else from the whole node list.
    std::shared_ptr<const OutlineIndex> index;
    // found tells an unknown id from a node at the top level, as both return no parent.
    const auto parentOf = [&](const QString &id, bool &found) -> std::optional<QString> {
        const HolletNode *node = nullptr;
        if (w)
            node = w->visibleAt.value(OutlineIndex::key(id), nullptr);
        else if (lazyIndex)
            node = shownNode(*lazyIndex, id);
        else if (const TreeItem *shown = item(id))
            node = &nodeOf(shown);
        if (!node) {
            if (!index)
                index = m_model->outlineIndex();
            node = index ? index->node(id) : nullptr;
        }
        found = node != nullptr;
        return node ? node->parent_id : std::nullopt;
    };
    // The selected id and those of its ancestors, innermost first: page c inside b inside a gives
    // c, b, a. An id that comes up again ends the walk, so parents that form a circle cannot loop
    // forever.
    QStringList chain;
    for (std::optional<QString> id = m_model->selection(); id;) {
        if (chain.contains(*id))
            break;
        chain.append(*id);
        // This is the lookup's own flag; it hides the in-place result of the same name outside the
        // loop.
        bool found = false;
        id = parentOf(*id, found);
        if (!found)
            break;
    }
    // With workspace h1, no focus root, mode m and generation 4, page c inside b gives
    // "h1//m/4/c/b". As the ancestors are part of the key, moving the selected page under another
    // parent also counts as a change and reveals it again.
    const QString selectionKey =
        QStringList{m_model->holletID().value_or(QString()),
                    m_model->focusRoot().value_or(QString()), m_model->historyMode(),
                    QString::number(m_model->navigationGeneration())}
            .join(u'/') +
        u'/' + chain.join(u'/');
    const bool selectionChanged = selectionKey != m_revealedSelectionKey;
    m_revealedSelectionKey = selectionKey;

    if (w) {
        rebuild(*w, selectionChanged);
    } else if (lazyIndex) {
        // While this flag is set, selectionChangedByUser and rememberExpansion ignore the view's
        // signals. Without it, changes made by this code would be taken for the user's and written
        // back to the model and the settings.
        m_rebuilding = true;
        resetLazily(std::move(lazyIndex));
        applyExpansion(selectionChanged);
        m_rebuilding = false;
    } else if (inPlace && (found == InPlace::Updated || selectionChanged)) {
        // Rows drawn again in place (a save's new revision) leave every row's children and the
        // stored set as they were: the walk over the expanded rows would change nothing.
        m_rebuilding = true;
        applyExpansion(selectionChanged);
        m_rebuilding = false;
    }
    syncSelection(selectionChanged);
    scheduleTitleFocus();

    // The list drawn before may be the last holder of an earlier snapshot's nodes: tens of
    // thousands of records are freed on a pool thread, not between two frames.
    QList<HolletNode> old = std::exchange(m_replacedNodes, {});
    // The lambda takes over this reference, so the last one is dropped on the pool thread. If
    // someone else still shares the list, only the reference count goes down there.
    if (old.size() >= releaseElsewhereNodes)
        QThreadPool::globalInstance()->start([old = std::move(old)]() mutable {
            old = {};
            // The allocator's arenas keep freed pages (see the model's refresh).
            AllocatorSettings::trimWhenQuiet();
        });
}

QStringList NativeOutline::Coordinator::storedExpansion() const
{
    return m_settings->value(expansionKey()).toStringList();
}

// Makes the view's expanded rows match the stored ids, adding the ancestors of a newly selected
// node first. With a and c stored and the nesting a, b, c, only a is expanded: the walk stops at
// b, which is not stored, while c stays in the settings for when b is opened.
void NativeOutline::Coordinator::applyExpansion(bool selectionChanged)
{
    QStringList stored = storedExpansion();
    // Ids are only appended below, so comparing the sizes is enough to tell whether the list
    // changed.
    const qsizetype storedBefore = stored.size();
    QSet<QString> set;
    for (const QString &id : std::as_const(stored))
        set.insert(OutlineIndex::key(id));
    if (selectionChanged && m_model->selection()) {
        const TreeItem *selected = item(*m_model->selection());
        std::optional<QString> id = selected ? nodeOf(selected).parent_id : std::nullopt;
        QSet<QString> seen;
        // Climbs from the parent of the selected node, which is itself not added. The walk ends at
        // an ancestor without an item in this tree, or at one met before.
        while (id) {
            const TreeItem *ancestor = item(*id);
            const QString key = OutlineIndex::key(*id);
            if (!ancestor || seen.contains(key))
                break;
            seen.insert(key);
            if (!set.contains(key)) {
                set.insert(key);
                stored.append(*id);
            }
            id = nodeOf(ancestor).parent_id;
        }
    }
    // Written only when it changed: each write saves the settings file and waits for the disk on
    // this thread, after every refresh of the outline.
    if (m_model->historyMode() == outlineMode &&
        (stored.size() != storedBefore || !m_settings->contains(expansionKey())))
        m_settings->setValue(expansionKey(), stored);

    // Expanded: the rows in the set whose ancestors are expanded too; every other row collapsed.
    QSet<QString> expand;
    QList<TreeItem *> walk = m_roots;
    while (!walk.isEmpty()) {
        TreeItem *item = walk.takeLast();
        const QString &key = item->key;
        if (!set.contains(key))
            continue;
        // A lazily built item may have no children yet, so it is filled before they are read. Rows
        // outside the stored set are skipped earlier and cost no filling.
        fill(item);
        if (item->children.isEmpty())
            continue;
        expand.insert(key);
        walk.append(item->children);
    }
    // Loops over a copy, because collapse() emits the signal whose handler removes the key from
    // m_viewExpanded.
    const QSet<QString> shown = m_viewExpanded;
    for (const QString &key : shown) {
        if (expand.contains(key))
            continue;
        const TreeItem *item = m_items.value(key);
        if (item && item->row >= 0)
            m_outline->collapse(indexFor(item));
        // Also drops the keys of items that are gone or have no row, for which no collapse was
        // sent.
        m_viewExpanded.remove(key);
    }
    for (const QString &key : std::as_const(expand)) {
        const TreeItem *item = m_items.value(key);
        const QModelIndex index = indexFor(item);
        if (!m_outline->isExpanded(index))
            m_outline->expand(index);
        m_viewExpanded.insert(key);
    }
}

void NativeOutline::Coordinator::syncSelection(bool selectionChanged)
{
    QItemSelectionModel *selection = m_outline->selectionModel();
    // Another pane is on screen, so no row may look like the open page. The model's own selection
    // is kept, and the rows are selected again when the document returns.
    if (m_model->destination() != documentPane) {
        m_rebuilding = true;
        selection->clearSelection();
        m_rebuilding = false;
        return;
    }
    const std::optional<QString> selectedID = m_model->selection();
    const TreeItem *selected = selectedID ? item(*selectedID) : nullptr;
    // A selected node that has no item in this tree leaves the view's selection as it was.
    if (!selected)
        return;
    if (selectionChanged) {
        QList<const TreeItem *> ancestors;
        QSet<QString> seen;
        for (std::optional<QString> id = nodeOf(selected).parent_id; id;) {
            const TreeItem *ancestor = item(*id);
            if (!ancestor || seen.contains(OutlineIndex::key(*id)))
                break;
            seen.insert(OutlineIndex::key(*id));
            // Prepending puts the outermost ancestor first, so each row is expanded after the rows
            // that contain it.
            ancestors.prepend(ancestor);
            id = nodeOf(ancestor).parent_id;
        }
        // Not flagged: in the outline these expansions are remembered like the user's.
        for (const TreeItem *ancestor : std::as_const(ancestors)) {
            if (ancestor->row >= 0 && !m_outline->isExpanded(indexFor(ancestor)))
                m_outline->expand(indexFor(ancestor));
        }
    }
    if (selected->row < 0)
        return;
    // An empty set stands for the open page alone. Ids without a row are passed over below.
    QSet<QString> wantedIDs = m_model->selectedIDs();
    if (wantedIDs.isEmpty())
        wantedIDs.insert(*selectedID);
    QItemSelection wantedRows;
    QSet<QModelIndex> wantedSet;
    for (const QString &id : std::as_const(wantedIDs)) {
        const TreeItem *wantedItem = item(id);
        if (!wantedItem || wantedItem->row < 0)
            continue;
        const QModelIndex index = indexFor(wantedItem);
        wantedRows.select(index, index);
        wantedSet.insert(index);
    }
    // Compared as sets, since the order of the rows means nothing. When they are equal the view is
    // not touched, so the current row the keyboard moves from stays where it is.
    const QModelIndexList current = selection->selectedRows();
    const QSet<QModelIndex> currentSet(current.begin(), current.end());
    if (currentSet != wantedSet) {
        m_rebuilding = true;
        selection->select(wantedRows,
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the current row without altering the selection just made; otherwise
        // several selected rows could shrink to one.
        selection->setCurrentIndex(indexFor(selected), QItemSelectionModel::NoUpdate);
        m_rebuilding = false;
    }
    // Scrolls only after a navigation or a move of the page. A refresh of the same selection
    // leaves the user's scroll position alone.
    if (selectionChanged)
        m_outline->scrollTo(indexFor(selected));
}

void NativeOutline::Coordinator::scheduleTitleFocus()
{
    const std::optional<QString> id = m_model->titleToFocus();
    if (!id || !item(*id))
        return;
    // Editing starts in a later pass of the event loop, after this update has finished. The id is
    // captured because the request may change until then, which focusTitle checks.
    const QPointer<Coordinator> self(this);
    const QString wanted = *id;
    QTimer::singleShot(0, this, [self, wanted] {
        if (self)
            self->focusTitle(wanted);
    });
}

void NativeOutline::Coordinator::focusTitle(const QString &id)
{
    if (!m_model->titleToFocus() || !Text::same(*m_model->titleToFocus(), id) || !m_outline)
        return;
    // The request is used up before the checks below, so a title that cannot be edited now is not
    // tried again with every update.
    m_model->setTitleToFocus(std::nullopt);
    const TreeItem *target = item(id);
    if (!target || target->row < 0 || !target->look.editable)
        return;
    const QModelIndex index = indexFor(target);
    // A row under a collapsed one has no place on screen to edit.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) {
        if (!m_outline->isExpanded(up))
            return;
    }
    m_outline->scrollTo(index);
    m_outline->setFocus();
    m_outline->edit(index);
    // Set by beginEditing when a title field opens; null when edit() opened none.
    TitleField *field = m_editingField;
    if (field) {
        field->setFocus();
        field->selectAll();
        if (m_titleSelectionToRestore) {
            // The saved range is cut to the present text, which may have become shorter: start 6
            // and count 5 in a text of 8 characters select 2. A count of zero places the caret
            // only.
            const int length = int(field->text().size());
            const int start = std::min(m_titleSelectionToRestore->first, length);
            const int count = std::min(m_titleSelectionToRestore->second, length - start);
            if (count > 0)
                field->setSelection(start, count);
            else
                field->setCursorPosition(start);
        }
    }
    m_titleSelectionToRestore.reset();
}

// --- Selection, clicks, expansion memory ----------------------------------------------------

void NativeOutline::Coordinator::selectionChangedByUser()
{
    if (m_rebuilding || !m_outline)
        return;
    QItemSelectionModel *selection = m_outline->selectionModel();
    const QModelIndexList rows = selection->selectedRows();
    // The current row can be unselected, for instance after a Ctrl+click that took it out of the
    // selection. The last selected row then stands for the page to open.
    QModelIndex latest = selection->currentIndex();
    if (!latest.isValid() || !selection->isSelected(latest))
        latest = rows.isEmpty() ? QModelIndex() : rows.last();
    const TreeItem *picked = itemAt(latest);
    if (!picked)
        return; // an emptied selection leaves the model alone
    TextSet ids;
    for (const QModelIndex &row : rows) {
        if (const TreeItem *selected = itemAt(row))
            ids.insert(nodeOf(selected).id);
    }
    // The page is open already, so only the set of selected rows changes. Calling select() here
    // would navigate to the same page again.
    if (m_model->selection() && Text::same(*m_model->selection(), nodeOf(picked).id) &&
        m_model->destination() == documentPane) {
        m_model->setSelectedIDs(ids);
        return;
    }
    m_model->select(nodeOf(picked).id, ids, false);
}

void NativeOutline::Coordinator::activateSelectedRow(const QModelIndex &index)
{
    // With the document on screen, selectionChangedByUser deals with the row, and nothing is left
    // for the click to do.
    if (m_model->destination() == documentPane)
        return;
    if (const TreeItem *clicked = itemAt(index))
        m_model->select(nodeOf(clicked).id, std::nullopt, false);
}

void NativeOutline::Coordinator::keepSelectedRow(const QModelIndex &index)
{
    if (const TreeItem *clicked = itemAt(index))
        m_model->select(nodeOf(clicked).id, std::nullopt, true);
}

void NativeOutline::Coordinator::rememberExpansion(const QModelIndex &index, bool expanded)
{
    if (m_rebuilding || m_model->historyMode() != outlineMode)
        return;
    const TreeItem *changed = itemAt(index);
    if (!changed)
        return;
    QStringList stored = storedExpansion();
    // Removing the id before it is appended keeps it in the list once. Collapsing a row leaves the
    // ids of rows inside it stored, so applyExpansion can open those again once the row itself is
    // expanded.
    stored.removeIf([&](const QString &id) { return Text::same(id, nodeOf(changed).id); });
    if (expanded)
        stored.append(nodeOf(changed).id);
    m_settings->setValue(expansionKey(), stored);
}

// --- Keys, title editing, context menu -------------------------------------------------------

void NativeOutline::Coordinator::perform(const QString &command)
{
    // Moving to the trash takes the node's record, not just an id, so it has its own task. With
    // several rows selected it applies to the current one, or else the last; with none the command
    // goes on to the general path below.
    if (command == QStringLiteral("trash") && m_outline) {
        const QModelIndexList rows = m_outline->selectionModel()->selectedRows();
        QModelIndex latest = m_outline->selectionModel()->currentIndex();
        if (!latest.isValid() || !m_outline->selectionModel()->isSelected(latest))
            latest = rows.isEmpty() ? QModelIndex() : rows.last();
        if (const TreeItem *selected = itemAt(latest)) {
            trashTask(m_model, m_model->holletID(), nodeOf(selected));
            return;
        }
    }
    outlineActionTask(m_model, command);
}

void NativeOutline::Coordinator::beginEditing(TitleField *field)
{
    // From here until editingEnded, update() returns early.
    m_editingField = field;
}

void NativeOutline::Coordinator::titleEdited(TitleField *field)
{
    m_model->keepTab(field->itemID, std::nullopt);
    // The model hands out a copy of the drafts, so the changed map has to be set back as a whole.
    TextMap drafts = m_model->titleDrafts();
    drafts.insert(field->itemID, field->text());
    m_model->setTitleDrafts(std::move(drafts));
}

void NativeOutline::Coordinator::editingEnded(QWidget *editor)
{
    auto *field = qobject_cast<TitleField *>(editor);
    // The closing editor may not be the one being edited now, in which case the newer one stays
    // registered.
    if (editor == m_editingField)
        m_editingField.clear();
    // Closing a title by any way other than a key command saves it here. A command either renames
    // by itself, keeps the text as a draft or, for Escape, throws it away, so a rename here would
    // get in its way.
    if (!m_handlingCommand && field)
        m_model->rename(field->itemID, field->text());
    // Changes that arrived while the title was typed are shown now.
    scheduleUpdate();
}

void NativeOutline::Coordinator::endEditingFromCommand(TitleField *field)
{
    // Closing runs straight through to editingEnded: endEditing calls closeEditor, which calls
    // editorClosing. The flag therefore has to be set before that call and can be cleared right
    // after it.
    m_handlingCommand = true;
    if (m_outline) {
        m_outline->endEditing(field);
        m_outline->setFocus();
    }
    m_handlingCommand = false;
}

namespace {

// Runs the command after the title field has closed. Indent and outdent move the page first and
// then reopen its title with the same text range; child and sibling save the title first and then
// add the page.
QCoro::Task<> titleCommandTask(QPointer<NativeOutline::Coordinator> coordinator,
                               QPointer<HolletModel> model, QString command, QString id,
                               QString text, std::optional<QString> hollet,
                               std::function<void()> restore)
{
    if (!model)
        co_return;
    if (command == QStringLiteral("indent") || command == QStringLiteral("outdent")) {
        co_await model->outlineAction(command, id);
        // The user may have moved on during the wait. The title is reopened only in the same
        // workspace and with the same page still selected, so that it does not take the keyboard
        // from something else.
        if (!model || !coordinator || !sameWorkspace(model->holletID(), hollet) ||
            !model->selection() || !Text::same(*model->selection(), id))
            co_return;
        // The range is put back before the focus is requested, because focusTitle reads it and
        // then clears it.
        restore();
        model->setTitleToFocus(id);
        co_return;
    }
    // If the title cannot be saved the command stops, and no child or sibling is added.
    const bool renamed = co_await model->rename(id, text);
    if (!renamed || !model)
        co_return;
    co_await model->outlineAction(command, id);
}

} // namespace

// Returns true when the key was used up here; false leaves it to the caller.
bool NativeOutline::Coordinator::titleCommand(TitleField *field, QKeyEvent *event)
{
    QString command;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        command = event->modifiers().testFlag(Qt::AltModifier) ? QStringLiteral("child")
                                                               : QStringLiteral("sibling");
        break;
    case Qt::Key_Tab:
        command = event->modifiers().testFlag(Qt::ShiftModifier) ? QStringLiteral("outdent")
                                                                 : QStringLiteral("indent");
        break;
    // Shift+Tab can arrive as this key of its own or as Tab with the modifier, so both lead to
    // outdent.
    case Qt::Key_Backtab:
        command = QStringLiteral("outdent");
        break;
    // Gives up the edit: the draft is removed and the field is set back to the node's title. It
    // closes as a command, so editingEnded renames nothing.
    case Qt::Key_Escape: {
        TextMap drafts = m_model->titleDrafts();
        if (drafts.remove(field->itemID) > 0)
            m_model->setTitleDrafts(std::move(drafts));
        if (const TreeItem *shown = item(field->itemID))
            field->setText(nodeOf(shown).title);
        endEditingFromCommand(field);
        return true;
    }
    default:
        return false;
    }
    // The id, text and range are copied before the field closes, since the task goes on after the
    // field has been released.
    const QString id = field->itemID;
    const QString text = field->text();
    // Start and length of the selection, or the caret with length 0: a caret after the fourth
    // character gives (4, 0), which focusTitle turns back into a caret.
    const std::pair<int, int> range =
        field->hasSelectedText()
            ? std::pair{field->selectionStart(), int(field->selectedText().size())}
            : std::pair{field->cursorPosition(), 0};
    const std::optional<QString> hollet = m_model->holletID();
    // Neither command renames the page, so the typed text is kept as a draft while the page moves
    // and its field is closed.
    if (command == QStringLiteral("indent") || command == QStringLiteral("outdent")) {
        TextMap drafts = m_model->titleDrafts();
        drafts.insert(id, text);
        m_model->setTitleDrafts(std::move(drafts));
    }
    endEditingFromCommand(field);
    const QPointer<Coordinator> self(this);
    titleCommandTask(self, m_model, command, id, text, hollet, [self, range] {
        if (self)
            self->m_titleSelectionToRestore = range;
    });
    return true;
}

void NativeOutline::Coordinator::showMenu(const QPoint &position)
{
    if (!m_outline)
        return;
    auto *menu = new QMenu(m_outline);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(menu, m_outline->indexAt(position));
    // A menu that is not shown does not close either, so the delete-on-close attribute would not
    // free it.
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    m_menu = menu;
    menu->popup(m_outline->viewport()->mapToGlobal(position));
}

void NativeOutline::Coordinator::fillMenu(QMenu *menu, const QModelIndex &clicked)
{
    menu->clear();
    if (!m_outline)
        return;
    QModelIndex row = clicked;
    // A click on the empty area below the rows means the current row, provided it is selected.
    if (!row.isValid()) {
        const QModelIndex current = m_outline->selectionModel()->currentIndex();
        if (current.isValid() && m_outline->selectionModel()->isSelected(current))
            row = current;
    }
    const TreeItem *target = itemAt(row);
    if (!target)
        return;
    const HolletNode &node = nodeOf(target);
    using Entry = std::pair<const char *, const char *>;
    QList<Entry> entries;
    const bool attachment = isKind(node, u"attachment");
    const bool detached = Text::same(node.status, QStringLiteral("detached"));
    const bool archived = Text::same(node.status, QStringLiteral("archived"));
    // A function rather than a value, so the attachment is looked up only for nodes that none of
    // the earlier branches took.
    const auto folderAway = [&] {
        const std::optional<HolletNode> folder = m_model->attachment(node);
        return folder && isKind(*folder, u"attachment") &&
               (Text::same(folder->status, QStringLiteral("detached")) ||
                Text::same(folder->status, QStringLiteral("archived")));
    };
    // The order of the branches decides: a deleted folder is offered Restore, whatever its status,
    // and detached or archived folders are caught before the branch for folders in use.
    if (node.isDeleted()) {
        entries = {{"Restore", "restore"}};
    } else if (isKind(node, u"page") || isKind(node, u"note")) {
        entries = {{"Add child", "child"},       {"Add sibling", "sibling"},
                   {"Indent", "indent"},         {"Outdent", "outdent"},
                   {"Focus on branch", "focus"}, {"Move to Trash", "trash"}};
    } else if (attachment && detached) {
        entries = {{"Reconnect folder…", "reconnect"},
                   {"Hide detached reminder", "archive"},
                   {"Move to Trash", "trash"}};
    } else if (attachment && archived) {
        entries = {{"Reconnect folder…", "reconnect"}, {"Move to Trash", "trash"}};
    } else if (attachment) {
        entries = {{"Refresh folder", "refresh"}, {"Pause", "pause"},
                   {"Resume", "resume"},          {"Reveal in File Manager", "reveal"},
                   {"Detach folder", "detach"},   {"Move to Trash", "trash"}};
    } else if (folderAway()) {
        // The folder this node comes from is detached or archived, which leaves the link below as
        // its one entry.
        entries = {};
    } else if (isKind(node, u"source")) {
        entries = {{"Reveal in File Manager", "reveal"},
                   {"Retry extraction", "retry"},
                   {"Retry with OCR", "ocr"}};
    } else {
        entries = {{"Reveal in File Manager", "reveal"}};
    }
    entries.append(Entry{"Copy Link", "copyLink"});
    for (const auto &[label, action] : entries) {
        QAction *item = menu->addAction(QString::fromUtf8(label));
        // The entry carries ids instead of a pointer to the item, since the tree can be rebuilt
        // while the menu is open. menuAction looks the node up again and does nothing when it is
        // gone.
        item->setData(QStringList{node.id, QString::fromLatin1(action)});
    }
    connect(menu, &QMenu::triggered, this,
            [this](QAction *action) { menuAction(action->data().toStringList()); });
}

void NativeOutline::Coordinator::menuAction(const QStringList &data)
{
    if (data.size() != 2)
        return;
    const TreeItem *chosen = item(data.at(0));
    if (!chosen || !m_model->holletID())
        return;
    // Copied, because the selection started below can change the tree, and the task needs the node
    // after this method returns.
    const HolletNode node = nodeOf(chosen);
    const QString action = data.at(1);
    const QString hollet = *m_model->holletID();
    if (action == QStringLiteral("copyLink")) {
        QGuiApplication::clipboard()->setText(HolletLink::markdown(node.title, hollet, node.id));
        return;
    }
    std::optional<QCoro::Task<>> selection;
    // Indenting one of several selected pages must not reduce the selection to that page. With a
    // and b selected, Indent on b keeps both, while Indent on c selects c first.
    const bool keepsSelection =
        (action == QStringLiteral("indent") || action == QStringLiteral("outdent")) &&
        std::any_of(m_model->selectedIDs().begin(), m_model->selectedIDs().end(),
                    [&](const QString &id) { return Text::same(id, node.id); });
    // The selection starts running here, as QCoro tasks do when called. menuTask receives it and
    // waits for its end before it reads the revision.
    if (!keepsSelection)
        selection.emplace(m_model->select(node.id, std::nullopt, false));
    menuTask(m_model, std::move(selection), hollet, node, action);
}
