// The items the coordinator builds from the snapshot's node list: the wanted tree, a list applied
// in place, the first tree made lazily from the list's index, and the rows kept in step with it.

#include "window/nativeoutlinecoordinator.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/nodesymbol.h"
#include "model/outlineindex.h"
#include "window/nativeoutlineparts.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace NativeOutlineParts;

namespace {

const QString trashMode = QStringLiteral("trash");

// The fields a row is built from: equal lists draw the same tree.
bool drawsSame(const HolletNode &a, const HolletNode &b)
{
    return a.id == b.id && a.parent_id == b.parent_id && a.title == b.title &&
           a.status == b.status && a.position == b.position && a.deleted == b.deleted &&
           a.revision == b.revision && a.source_sort == b.source_sort;
}

// Every field the outline reads of a node it keeps.
bool readsSame(const HolletNode &a, const HolletNode &b)
{
    return drawsSame(a, b) && a.kind == b.kind && a.error == b.error &&
           a.attachment_id == b.attachment_id;
}

// The fields that decide whether a node has a row and where it goes, compared exactly: when none
// of them changed in any node, the tree keeps its shape (titles aside, which order the rows of an
// attached folder).
bool placesSame(const HolletNode &a, const HolletNode &b)
{
    return a.id == b.id && a.parent_id == b.parent_id && a.position == b.position &&
           a.deleted == b.deleted && a.kind == b.kind && a.attachment_id == b.attachment_id &&
           a.source_sort == b.source_sort;
}

} // namespace

NativeOutline::Coordinator::Wanted NativeOutline::Coordinator::wanted(QList<HolletNode> nodes,
                                                                      QString scope) const
{
    Wanted w;
    w.scope = std::move(scope);
    w.nodes = std::move(nodes);
    const QString mode = m_model->historyMode();
    const std::optional<QString> focus = m_model->focusRoot();
    const bool trash = mode == trashMode;
    w.visible.reserve(w.nodes.size());
    w.visibleAt.reserve(w.nodes.size());
    w.placedUnder.reserve(w.nodes.size());
    for (const HolletNode &node : std::as_const(w.nodes)) {
        if (isKind(node, u"note") || node.isDeleted() != trash)
            continue;
        const QString key = OutlineIndex::key(node.id);
        if (w.visibleAt.contains(key))
            continue; // the first node of an id is the one shown
        w.visibleAt.insert(key, &node);
        w.visible.append(&node);
    }
    const auto visibleNode = [&w](const QString &id) -> const HolletNode * {
        return w.visibleAt.value(OutlineIndex::key(id), nullptr);
    };

    if (mode == outlineMode) {
        for (const HolletNode *node : std::as_const(w.visible)) {
            if (node->parent_id && visibleNode(*node->parent_id))
                w.children[OutlineIndex::key(*node->parent_id)].append(node);
            if (Text::same(node->parent_id, focus))
                w.roots.append(node);
        }
        for (auto it = w.children.begin(); it != w.children.end(); ++it) {
            std::optional<QString> sort;
            if (const HolletNode *parent = w.visibleAt.value(it.key(), nullptr)) {
                const std::optional<HolletNode> folder = attachedFolder(*parent, visibleNode);
                if (folder)
                    sort = folder->sourceSort();
            }
            if (!sort) {
                OutlineIndex::sort(*it, sort);
                continue;
            }
            // Sorting by title collates every pair: reuse the last order of an unchanged list.
            QString signature = *sort;
            for (const HolletNode *child : std::as_const(*it))
                signature += u'\x1f' + child->id + u'\x1e' + child->title;
            TitleOrder &cached = m_titleOrders[it.key()];
            QList<const HolletNode *> sorted;
            sorted.reserve(it->size());
            if (cached.signature == signature && cached.order.size() == it->size()) {
                for (const int at : std::as_const(cached.order))
                    sorted.append(it->at(at));
            } else {
                QHash<const HolletNode *, int> place;
                for (int i = 0; i < it->size(); ++i)
                    place.insert(it->at(i), i);
                sorted = *it;
                OutlineIndex::sort(sorted, sort);
                cached.signature = std::move(signature);
                cached.order.clear();
                for (const HolletNode *child : std::as_const(sorted))
                    cached.order.append(place.value(child));
            }
            *it = std::move(sorted);
        }
    } else {
        w.roots = w.visible;
    }
    OutlineIndex::sort(w.roots, std::nullopt);

    // Where each node with a row sits; a node reached twice (a cycle) keeps its first place.
    QList<std::pair<QString, const QList<const HolletNode *> *>> pending{{QString(), &w.roots}};
    while (!pending.isEmpty()) {
        const auto [parentKey, list] = pending.takeLast();
        for (const HolletNode *node : *list) {
            const QString key = OutlineIndex::key(node->id);
            if (w.placedUnder.contains(key))
                continue;
            w.placedUnder.insert(key, parentKey);
            const auto children = w.children.constFind(key);
            if (children != w.children.constEnd())
                pending.append({key, &*children});
        }
    }
    return w;
}

NativeOutline::Coordinator::InPlace
NativeOutline::Coordinator::updateInPlace(const QList<HolletNode> &nodes,
                                          const OutlineIndex *index,
                                          const QList<OutlineIndex::Change> *changes)
{
    // A refresh after a save, a retitle, a move, a trash or a new page changes a few nodes;
    // finding them is a walk of plain comparisons, where building the wanted tree hashes every id
    // several times. Without listed changes, the lists are compared place by place.
    if (!changes && nodes.size() != m_renderedNodes.size())
        return InPlace::Reshaped;
    const bool trash = m_model->historyMode() == trashMode;
    // Rows are placed anew in place only in the plain outline (no focus, not the trash), with
    // the index of the list to find a branch's children and the changes listed (ids unique).
    const bool replaces =
        index && changes && m_model->historyMode() == outlineMode && !m_model->focusRoot();
    const auto shownIn = [trash](const HolletNode &node) {
        return !isKind(node, u"note") && node.isDeleted() == trash;
    };
    // Only a change a row draws counts: a list whose nodes all draw the same leaves the tree
    // alone, whatever else changed. Once the shape is known to change, the walk only looks for
    // such a change.
    constexpr qsizetype mostChanged = 32;
    // With the index, each changed row is found without a walk of the list.
    const qsizetype mostChangedRows = index ? OutlineIndex::mostChangesListed : mostChanged;
    QList<std::pair<qsizetype, qsizetype>> changedAt; // places now and in the list drawn before
    // Nodes whose row may come, go or move: by id key, with the node now (none: not shown).
    QList<std::pair<QString, const HolletNode *>> placed;
    QList<QString> retitled; // keys of nodes whose title orders their siblings' rows
    bool drawn = false;
    bool reshaped = false;
    bool readSame = true; // no shown node changed in a field the outline reads
    // Nodes not listed as changed are the same in every field.
    const qsizetype count = changes ? changes->size() : nodes.size();
    for (qsizetype c = 0; c < count; ++c) {
        const qsizetype i = changes ? changes->at(c).at : c;
        const qsizetype was = changes ? changes->at(c).was : c;
        if (i < 0) {
            // A removed node loses the row it had.
            const HolletNode &before = m_renderedNodes.at(was);
            if (!shownIn(before))
                continue;
            drawn = true;
            if (!replaces)
                reshaped = true;
            else if (!reshaped)
                placed.append({OutlineIndex::key(before.id), nullptr});
        } else if (was < 0) {
            // An added node draws a row when it is shown.
            const HolletNode &now = nodes.at(i);
            if (!shownIn(now))
                continue;
            drawn = true;
            if (!replaces)
                reshaped = true;
            else if (!reshaped)
                placed.append({OutlineIndex::key(now.id), &now});
        } else {
            const HolletNode &now = nodes.at(i);
            const HolletNode &before = m_renderedNodes.at(was);
            const bool draws = drawsSame(now, before);
            drawn = drawn || !draws;
            if ((shownIn(now) || shownIn(before)) && !readsSame(now, before))
                readSame = false;
            if (!reshaped) {
                if (!placesSame(now, before)) {
                    // A new parent, place or liveness; any other field that places rows
                    // builds the tree again.
                    HolletNode moved = before;
                    moved.parent_id = now.parent_id;
                    moved.position = now.position;
                    moved.deleted = now.deleted;
                    if (!replaces || !placesSame(now, moved))
                        reshaped = true;
                    else if (shownIn(now) || shownIn(before))
                        placed.append({OutlineIndex::key(now.id), shownIn(now) ? &now : nullptr});
                }
                // (A row that comes or goes is made or dropped whole.)
                if (!reshaped && shownIn(now) && shownIn(before) &&
                    (!draws || !readsSame(now, before))) {
                    if (changedAt.size() == mostChangedRows)
                        reshaped = true;
                    else
                        changedAt.append({i, was});
                }
            }
        }
        if (reshaped && drawn)
            return InPlace::Reshaped;
    }
    if (!drawn)
        return changes && readSame ? InPlace::Same : InPlace::Unchanged;
    if (reshaped)
        return InPlace::Reshaped;

    // Each changed node must be the first of its id (the one an item shows), and its title must
    // not order its siblings, unless their branch is ordered again.
    if (index) {
        // The index shares the list: its first node of an id is that node itself.
        for (const auto &[at, was] : std::as_const(changedAt)) {
            if (index->node(nodes.at(at).id) != &nodes.at(at))
                return InPlace::Reshaped;
        }
    } else if (!changedAt.isEmpty()) {
        QList<QString> changedKeys;
        for (const auto &[at, was] : std::as_const(changedAt))
            changedKeys.append(OutlineIndex::key(nodes.at(at).id));
        for (qsizetype i = 0; i < changedAt.last().first; ++i) {
            const QString key = OutlineIndex::key(nodes.at(i).id);
            for (qsizetype c = 0; c < changedAt.size(); ++c) {
                if (changedAt.at(c).first > i && key == changedKeys.at(c))
                    return InPlace::Reshaped;
            }
        }
    }
    QList<TreeItem *> items;
    for (const auto &[at, was] : std::as_const(changedAt)) {
        const HolletNode &now = nodes.at(at);
        TreeItem *shown =
            shownIn(now) ? m_items.value(OutlineIndex::key(now.id), nullptr) : nullptr;
        if (shown && now.title != m_renderedNodes.at(was).title && shown->parent) {
            const HolletNode &parent = nodeOf(shown->parent);
            if (isKind(parent, u"attachment") || parent.attachment_id) {
                if (!replaces)
                    return InPlace::Reshaped;
                retitled.append(shown->key);
            }
        }
        items.append(shown);
    }

    // The branches whose rows change: the one each placed node leaves and the one it joins,
    // where that branch has rows before and after. A branch that gains its rows is built whole
    // with its parent's row; one that loses them goes with its parent's row.
    // Whether a shown node has a row: its parents lead to the top (a cycle never does).
    const auto rowNow = [&](const HolletNode *node) {
        for (qsizetype steps = 0; node && steps <= nodes.size(); ++steps) {
            if (!node->parent_id)
                return true;
            node = shownNode(*index, *node->parent_id);
        }
        return false;
    };
    const auto rowBefore = [this](const QString &key) {
        const TreeItem *item = m_items.value(key, nullptr);
        return item && item->row >= 0;
    };
    QList<TreeItem *> branches; // parent items; none for the top
    bool topBranch = false;
    const auto addBranch = [&](const QString &key) {
        // The top, or a row that stays a row.
        if (key.isEmpty()) {
            topBranch = true;
            return true;
        }
        TreeItem *parent = m_items.value(key, nullptr);
        const HolletNode *node = shownNode(*index, key);
        if (!parent || parent->row < 0 || !node || !rowNow(node))
            return true;
        if (!branches.contains(parent)) {
            if (branches.size() == mostChanged)
                return false;
            branches.append(parent);
        }
        return true;
    };
    for (const auto &[key, now] : std::as_const(placed)) {
        const TreeItem *item = m_items.value(key, nullptr);
        const bool hadRow = item && item->row >= 0;
        const bool hasRow = now && rowNow(now);
        if (hadRow && !addBranch(item->parent ? item->parent->key : QString()))
            return InPlace::Reshaped;
        if (!hasRow)
            continue;
        const QString parentKey = now->parent_id ? OutlineIndex::key(*now->parent_id) : QString();
        // A row that moves into a branch built whole would be built there a second time.
        if (hadRow && !parentKey.isEmpty() && !rowBefore(parentKey))
            return InPlace::Reshaped;
        if (!addBranch(parentKey))
            return InPlace::Reshaped;
    }
    for (const QString &key : std::as_const(retitled)) {
        if (!addBranch(m_items.value(key)->parent->key))
            return InPlace::Reshaped;
    }

    m_rebuilding = true;
    // From here on the items show the new list: those of unchanged nodes keep their places,
    // checked as they are read (the index finds any that moved in the list).
    m_replacedNodes = std::exchange(m_renderedNodes, nodes);
    m_placeOfList = nullptr;
    m_placeOf.clear();
    if (index)
        m_renderedIndex = index->weak_from_this();
    const TextMap &drafts = m_model->titleDrafts();
    const auto show = [&](TreeItem *item, const HolletNode &node) {
        place(item, node);
        RowLook look = describe(node);
        const bool looksSame = look == item->look;
        item->look = std::move(look);
        if (item->row < 0)
            return;
        markDrafted(item, drafts.contains(node.id));
        if (!looksSame) {
            const QModelIndex index = createIndex(item->row, 0, item);
            emit dataChanged(index, index);
        }
    };
    for (qsizetype c = 0; c < changedAt.size(); ++c) {
        if (TreeItem *item = items.at(c))
            show(item, nodes.at(changedAt.at(c).first));
    }
    // Rows that show a title draft, or showed one, are drawn again as a rebuild draws them
    // (without drafts now or before, there are none to look for).
    // The drafts are few: each finds its row, rather than every row being looked up in them.
    if (!drafts.isEmpty() || m_anyDrafted) {
        QList<TreeItem *> redrawn;
        for (TreeItem *item : std::as_const(m_items)) {
            if (item->row >= 0 && item->drafted)
                redrawn.append(item);
        }
        for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
            TreeItem *item = m_items.value(OutlineIndex::key(it.key()), nullptr);
            if (item && item->row >= 0 && !item->drafted && nodeOf(item).id == it.key())
                redrawn.append(item);
        }
        for (TreeItem *item : std::as_const(redrawn))
            show(item, nodeOf(item));
        bool any = false;
        for (const TreeItem *item : std::as_const(m_items))
            any = any || item->drafted;
        m_anyDrafted = any;
    }
    // Every shown node keeps an item, with or without a row.
    for (const auto &[key, now] : std::as_const(placed)) {
        if (!now)
            continue;
        TreeItem *&item = m_items[key];
        if (!item) {
            item = new TreeItem;
            item->key = key;
            place(item, *now);
            item->look = describe(*now);
        }
    }

    // Each branch is laid out as a rebuild orders it: rows that stay are moved, rows from
    // another branch are moved over with their own rows, new rows are built with theirs. Rows
    // left over at a branch's end go once every branch is laid out, as one may be moved away.
    if (topBranch)
        branches.prepend(nullptr);
    QList<bool> hadChildren;
    for (TreeItem *parent : std::as_const(branches))
        hadChildren.append(parent && !parent->children.isEmpty());
    QList<qsizetype> kept;
    for (TreeItem *parent : std::as_const(branches)) {
        QList<TreeItem *> &list = parent ? parent->children : m_roots;
        const QModelIndex parentIndex = indexFor(parent);
        QList<const HolletNode *> wanted =
            index->childNodes(parent ? std::optional<QString>(nodeOf(parent).id) : std::nullopt);
        OutlineIndex::sort(wanted, parent ? sortOf(nodeOf(parent), *index) : std::nullopt);
        for (qsizetype at = 0; at < wanted.size(); ++at) {
            const QString key = OutlineIndex::key(wanted.at(at)->id);
            if (at < list.size() && list.at(at)->key == key)
                continue;
            TreeItem *item = m_items.value(key, nullptr);
            if (item && item->row >= 0) {
                QList<TreeItem *> &from = item->parent ? item->parent->children : m_roots;
                const int row = item->row;
                beginMoveRows(indexFor(item->parent), row, row, parentIndex, int(at));
                from.removeAt(row);
                renumber(from);
                list.insert(at, item);
                item->parent = parent;
                renumber(list);
                endMoveRows();
            } else {
                item = makeItem(*wanted.at(at), parent, *index);
                beginInsertRows(parentIndex, int(at), int(at));
                list.insert(at, item);
                renumber(list);
                endInsertRows();
            }
        }
        kept.append(wanted.size());
    }
    for (qsizetype b = 0; b < branches.size(); ++b) {
        TreeItem *parent = branches.at(b);
        QList<TreeItem *> &list = parent ? parent->children : m_roots;
        if (list.size() > kept.at(b)) {
            beginRemoveRows(indexFor(parent), int(kept.at(b)), int(list.size() - 1));
            const QList<TreeItem *> gone = list.mid(kept.at(b));
            list.resize(kept.at(b));
            for (TreeItem *item : gone)
                dropItem(item);
            endRemoveRows();
        }
        if (parent && hadChildren.at(b) != !parent->children.isEmpty()) {
            const QModelIndex index = createIndex(parent->row, 0, parent);
            emit dataChanged(index, index); // the expand arrow comes or goes
        }
    }
    // Nodes no longer shown lose their items, their rows gone with a branch above.
    for (const auto &[key, now] : std::as_const(placed)) {
        if (!now)
            delete m_items.take(key);
    }
    m_rebuilding = false;
    return branches.isEmpty() ? InPlace::Redrawn : InPlace::Updated;
}

std::optional<QString> NativeOutline::Coordinator::sortOf(const HolletNode &parent,
                                                          const OutlineIndex &index)
{
    // Children of an attached folder, or of a folder inside one, go by title.
    const std::optional<HolletNode> folder =
        attachedFolder(parent, [&index](const QString &id) { return shownNode(index, id); });
    return folder ? std::optional<QString>(folder->sourceSort()) : std::nullopt;
}

TreeItem *NativeOutline::Coordinator::makeItem(const HolletNode &node, TreeItem *parent,
                                               const OutlineIndex &index)
{
    // As a rebuild makes a row and its branch, from the index of the list shown.
    TreeItem *item = freshItem(node, parent);
    QList<const HolletNode *> children = index.childNodes(node.id);
    OutlineIndex::sort(children, sortOf(node, index));
    for (const HolletNode *child : std::as_const(children))
        item->children.append(makeItem(*child, item, index));
    renumber(item->children);
    return item;
}

void NativeOutline::Coordinator::rebuild(const Wanted &w, bool selectionChanged)
{
    m_rebuilding = true;
    if (w.scope != m_scope) {
        m_scope = w.scope;
        resetTree(w);
    } else {
        completeTree();
        syncTree(w);
    }
    // Visible nodes without a row keep an item too.
    for (const HolletNode *node : w.visible) {
        TreeItem *&item = m_items[OutlineIndex::key(node->id)];
        if (!item) {
            item = new TreeItem;
            item->key = OutlineIndex::key(node->id);
        }
        if (item->row < 0) {
            const HolletNode *before = shownBefore(item);
            if (!before || !readsSame(*before, *node))
                item->look = describe(*node);
            place(item, *node);
        }
    }
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!w.visibleAt.contains(it.key())) {
            delete *it;
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    applyExpansion(selectionChanged);
    m_rebuilding = false;
}

RowLook NativeOutline::Coordinator::describe(const HolletNode &node) const
{
    RowLook look;
    RowLook::Detail detail;
    const bool attachment = isKind(node, u"attachment");
    const bool detached = Text::same(node.status, QStringLiteral("detached"));
    const bool away = detached || Text::same(node.status, QStringLiteral("archived"));
    const bool missing = Text::same(node.status, QStringLiteral("missing"));
    if (Text::same(node.status, QStringLiteral("failed")) || missing) {
        detail.iconSymbol = QStringLiteral("exclamationmark.triangle");
        detail.iconDescription = node.status;
        look.warning = true;
    } else if (attachment) {
        detail.iconSymbol = symbol(node);
        detail.iconDescription =
            away ? QStringLiteral("Detached source folder") : QStringLiteral("Connected folder");
    }
    look.text =
        attachment && detached ? node.title + QStringLiteral(" · Detached") : shownTitle(node);
    if (missing)
        detail.toolTip = QStringLiteral("Original unavailable. Retained text can still be opened.");
    else if (attachment)
        detail.toolTip =
            away ? QStringLiteral("Detached source folder")
                 : QStringLiteral("Attached folder · structure follows the file manager");
    else if (!node.error.isEmpty())
        detail.toolTip = node.error;
    if (!detail.toolTip.isEmpty() || !detail.iconSymbol.isEmpty())
        look.detail = std::make_unique<const RowLook::Detail>(std::move(detail));
    look.editable = liveOfKind(node, {u"page", u"note"});
    return look;
}

QString NativeOutline::Coordinator::shownTitle(const HolletNode &node) const
{
    const auto draft = m_model->titleDrafts().constFind(node.id);
    return draft != m_model->titleDrafts().constEnd() ? *draft : node.title;
}

TreeItem *NativeOutline::Coordinator::makeItem(const HolletNode &node, TreeItem *parent,
                                               const Wanted &w)
{
    TreeItem *item = freshItem(node, parent);
    const QString &key = item->key;
    for (const HolletNode *child : w.childrenOf(key)) {
        if (w.placedUnder.value(OutlineIndex::key(child->id)) == key)
            item->children.append(makeItem(*child, item, w));
    }
    renumber(item->children);
    return item;
}

TreeItem *NativeOutline::Coordinator::freshItem(const HolletNode &node, TreeItem *parent)
{
    const QString key = OutlineIndex::key(node.id);
    TreeItem *&slot = m_items[key];
    if (!slot)
        slot = new TreeItem;
    TreeItem *item = slot;
    item->key = key;
    place(item, node);
    item->parent = parent;
    item->children.clear();
    item->pending = false;
    item->look = describe(node);
    markDrafted(item, m_model->titleDrafts().contains(node.id));
    return item;
}

void NativeOutline::Coordinator::place(TreeItem *item, const HolletNode &node) const
{
    // A node from elsewhere is found by its id when read.
    const HolletNode *begin = m_renderedNodes.constData();
    const std::less<const HolletNode *> before;
    item->at =
        !before(&node, begin) && before(&node, begin + m_renderedNodes.size()) ? &node - begin : -1;
}

const HolletNode *NativeOutline::Coordinator::shownBefore(const TreeItem *item) const
{
    if (item->at < 0 || item->at >= m_replacedNodes.size())
        return nullptr;
    const HolletNode &node = m_replacedNodes.at(item->at);
    return hasKey(node, item->key) ? &node : nullptr;
}

void NativeOutline::Coordinator::markDrafted(TreeItem *item, bool drafted)
{
    item->drafted = drafted;
    m_anyDrafted = m_anyDrafted || drafted;
}

void NativeOutline::Coordinator::renumber(QList<TreeItem *> &list)
{
    for (int i = 0; i < list.size(); ++i)
        list[i]->row = i;
}

void NativeOutline::Coordinator::dropItem(TreeItem *item)
{
    // The item and its branch lose their rows; items of nodes still visible are reused.
    item->row = -1;
    item->parent = nullptr;
    item->pending = false;
    m_viewExpanded.remove(item->key);
    for (TreeItem *child : std::as_const(item->children))
        dropItem(child);
    item->children.clear();
}

void NativeOutline::Coordinator::resetTree(const Wanted &w)
{
    beginResetModel();
    m_lazyIndex.reset();
    m_unfilled.clear();
    m_fillTimer->stop();
    for (TreeItem *item : std::as_const(m_items)) {
        item->row = -1;
        item->parent = nullptr;
        item->children.clear();
        item->pending = false;
    }
    m_roots.clear();
    m_viewExpanded.clear();
    for (const HolletNode *node : w.roots) {
        if (w.placedUnder.value(OutlineIndex::key(node->id)) == QString())
            m_roots.append(makeItem(*node, nullptr, w));
    }
    renumber(m_roots);
    endResetModel();
}

void NativeOutline::Coordinator::resetLazily(std::shared_ptr<const OutlineIndex> index)
{
    beginResetModel();
    m_unfilled.clear();
    // No item of the tree before is kept: the new one makes its items as it needs them.
    qDeleteAll(m_items);
    m_items.clear();
    m_roots.clear();
    m_viewExpanded.clear();
    m_lazyIndex = std::move(index);
    QList<const HolletNode *> roots = m_lazyIndex->childNodes(std::nullopt);
    OutlineIndex::sort(roots, std::nullopt);
    m_roots.reserve(roots.size());
    for (const HolletNode *node : std::as_const(roots))
        m_roots.append(lazyItem(*node, nullptr));
    renumber(m_roots);
    m_rowlessFrom = 0;
    endResetModel();
    if (!m_fillHeld)
        m_fillTimer->start();
}

TreeItem *NativeOutline::Coordinator::lazyItem(const HolletNode &node, TreeItem *parent)
{
    TreeItem *item = freshItem(node, parent);
    if (m_lazyIndex->hasChildren(node.id)) {
        item->pending = true;
        m_unfilled.append(item);
    }
    return item;
}

void NativeOutline::Coordinator::fill(TreeItem *item)
{
    if (!item->pending)
        return;
    item->pending = false;
    QList<const HolletNode *> children = m_lazyIndex->childNodes(nodeOf(item).id);
    OutlineIndex::sort(children, sortOf(nodeOf(item), *m_lazyIndex));
    item->children.reserve(children.size());
    for (const HolletNode *child : std::as_const(children))
        item->children.append(lazyItem(*child, item));
    renumber(item->children);
}

TreeItem *NativeOutline::Coordinator::itemMade(const QString &id)
{
    const QString key = OutlineIndex::key(id);
    if (TreeItem *found = m_items.value(key, nullptr); found || !m_lazyIndex)
        return found;
    const HolletNode *node = shownNode(*m_lazyIndex, id);
    if (!node)
        return nullptr;
    // A node whose parents lead to the top has a row: its ancestors' branches are made from the
    // top down. Any other shown node (under a missing or deleted parent, or in a cycle) has an
    // item without a row.
    QList<const HolletNode *> ancestors; // nearest first
    bool top = true;
    for (const HolletNode *at = node; at->parent_id;) {
        at = shownNode(*m_lazyIndex, *at->parent_id);
        if (!at || ancestors.size() > m_renderedNodes.size()) {
            top = false;
            break;
        }
        ancestors.append(at);
    }
    if (top) {
        for (qsizetype i = ancestors.size() - 1; i >= 0; --i) {
            if (TreeItem *ancestor = m_items.value(OutlineIndex::key(ancestors.at(i)->id), nullptr))
                fill(ancestor);
        }
        return m_items.value(key, nullptr);
    }
    auto *item = new TreeItem;
    item->key = key;
    place(item, *node);
    item->look = describe(*node);
    m_items.insert(key, item);
    return item;
}

void NativeOutline::Coordinator::holdIdleFill(bool held)
{
    m_fillHeld = held;
    if (held)
        m_fillTimer->stop();
    else if (m_lazyIndex)
        m_fillTimer->start();
}

void NativeOutline::Coordinator::fillSome()
{
    // Slices short enough that the window answers between them.
    constexpr qint64 sliceNs = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    while (m_lazyIndex && slice.nsecsElapsed() < sliceNs) {
        if (!m_unfilled.isEmpty()) {
            for (int i = 0; i < 64 && !m_unfilled.isEmpty(); ++i)
                fill(m_unfilled.takeLast());
            continue;
        }
        // Once every row has its item, the shown nodes without a row get theirs.
        const qsizetype end = std::min(m_rowlessFrom + 1024, m_renderedNodes.size());
        for (; m_rowlessFrom < end; ++m_rowlessFrom) {
            const HolletNode &node = m_renderedNodes.at(m_rowlessFrom);
            if (!isKind(node, u"note") && !node.isDeleted())
                itemMade(node.id);
        }
        if (m_rowlessFrom == m_renderedNodes.size()) {
            m_lazyIndex.reset();
            m_fillTimer->stop();
        }
    }
}

void NativeOutline::Coordinator::completeTree()
{
    while (!m_unfilled.isEmpty())
        fill(m_unfilled.takeLast());
    if (m_lazyIndex) {
        for (; m_rowlessFrom < m_renderedNodes.size(); ++m_rowlessFrom) {
            const HolletNode &node = m_renderedNodes.at(m_rowlessFrom);
            if (!isKind(node, u"note") && !node.isDeleted())
                itemMade(node.id);
        }
    }
    m_lazyIndex.reset();
    m_fillTimer->stop();
}

void NativeOutline::Coordinator::syncTree(const Wanted &w)
{
    // First every row whose place is gone or elsewhere leaves, with its branch.
    std::function<void(TreeItem *, QList<TreeItem *> &)> prune = [&](TreeItem *parent,
                                                                     QList<TreeItem *> &list) {
        const QString parentKey = parent ? parent->key : QString();
        for (int i = int(list.size()) - 1; i >= 0; --i) {
            TreeItem *child = list.at(i);
            const auto place = w.placedUnder.constFind(child->key);
            if (place == w.placedUnder.constEnd() || *place != parentKey) {
                beginRemoveRows(indexFor(parent), i, i);
                list.removeAt(i);
                dropItem(child);
                renumber(list);
                endRemoveRows();
            } else {
                prune(child, child->children);
            }
        }
    };
    prune(nullptr, m_roots);
    syncChildren(nullptr, w.roots, w);
}

void NativeOutline::Coordinator::syncChildren(TreeItem *parent,
                                              const QList<const HolletNode *> &nodes,
                                              const Wanted &w)
{
    QList<TreeItem *> &list = parent ? parent->children : m_roots;
    const QString parentKey = parent ? parent->key : QString();
    const QModelIndex parentIndex = indexFor(parent);
    const TextMap &drafts = m_model->titleDrafts();
    int at = 0;
    for (const HolletNode *node : nodes) {
        const QString key = OutlineIndex::key(node->id);
        if (w.placedUnder.value(key, QStringLiteral("\n")) != parentKey)
            continue;
        if (at >= list.size() || list.at(at)->key != key) {
            int from = -1;
            for (int j = at + 1; j < list.size(); ++j) {
                if (list.at(j)->key == key) {
                    from = j;
                    break;
                }
            }
            if (from < 0) {
                TreeItem *item = makeItem(*node, parent, w);
                beginInsertRows(parentIndex, at, at);
                list.insert(at, item);
                renumber(list);
                endInsertRows();
                ++at;
                continue;
            }
            beginMoveRows(parentIndex, from, from, parentIndex, at);
            list.move(from, at);
            renumber(list);
            endMoveRows();
        }
        TreeItem *item = list.at(at);
        const bool drafted = drafts.contains(node->id);
        const HolletNode *before = shownBefore(item);
        place(item, *node);
        if (drafted || item->drafted || !before || !readsSame(*before, *node)) {
            markDrafted(item, drafted);
            RowLook look = describe(*node);
            if (!(look == item->look)) {
                item->look = std::move(look);
                const QModelIndex index = createIndex(item->row, 0, item);
                emit dataChanged(index, index);
            }
        }
        const bool hadChildren = !item->children.isEmpty();
        syncChildren(item, w.childrenOf(key), w);
        if (hadChildren != !item->children.isEmpty()) {
            const QModelIndex index = createIndex(item->row, 0, item);
            emit dataChanged(index, index); // the expand arrow comes or goes
        }
        ++at;
    }
}
