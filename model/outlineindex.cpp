/*
 * Resolves a flat node list into two hash tables, from id key to place in the list and from parent
 * key to the places of its live children, so that lookups and tree walks need no scan. Sorting is
 * left to the moment children are asked for. An index made from another one shares its tables and
 * lays its own additions over them, and the lookups merge the two layers. Beside the tree, an
 * index may carry a list of changes against one earlier index, which can be read only by naming
 * that same index.
 */
#include "model/outlineindex.h"

#include <QCollator>

#include <algorithm>
#include <vector>

namespace {

// Text wholly below U+0300 is already in composed form, so it can skip normalization. The test is
// coarse: other scripts and surrogates pass it too, which costs them only a normalization that may
// change nothing.
bool hasCombiningRange(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x0300; });
}

// Decides what the child lists and roots hold. Deleted nodes and notes still get an entry in the
// id table.
bool live(const HolletNode &node)
{
    return node.deleted == 0 && !Text::same(node.kind, QStringLiteral("note"));
}

} // namespace

// An "e" followed by U+0301 becomes U+00E9, while an id already written with U+00E9 is returned as
// it is: both spellings give one key. Tables are filled and searched by this form, never by the
// raw id.
QString OutlineIndex::key(const QString &id)
{
    return hasCombiningRange(id) ? id.normalized(QString::NormalizationForm_C) : id;
}

namespace {

// The one outline order, over nodes or pointers to them.
template <class List, class Node>
void sortNodes(List &nodes, const std::optional<QString> &sourceSort, Node node)
{
    using Item = typename List::value_type;
    if (!sourceSort) {
        // Stable, so that nodes equal in both position and id, as duplicates can be, keep their
        // list order.
        std::stable_sort(nodes.begin(), nodes.end(), [&node](const Item &x, const Item &y) {
            const HolletNode &a = node(x);
            const HolletNode &b = node(y);
            if (a.position != b.position)
                return a.position < b.position;
            return a.id < b.id;
        });
        return;
    }
    // Any other sort name present means ascending by title.
    const bool descending = *sourceSort == QStringLiteral("name_desc");
    const QCollator collator = Text::titleCollator();
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&collator, descending, &node](const Item &x, const Item &y) {
                         const HolletNode &a = node(x);
                         const HolletNode &b = node(y);
                         const int order = collator.compare(a.title, b.title);
                         if (order != 0)
                             return descending ? order > 0 : order < 0;
                         // The id tie-break turns round too, so descending mirrors ascending: with
                         // ids 1 and 2 sharing a title and 3 sorting after them, the orders are 1,
                         // 2, 3 and 3, 2, 1.
                         return descending ? b.id < a.id : a.id < b.id;
                     });
}

} // namespace

QList<HolletNode> OutlineIndex::ordered(QList<HolletNode> nodes,
                                        const std::optional<QString> &sourceSort)
{
    // The return type is spelled out because a plain lambda would return a copy of the node at
    // every comparison.
    sortNodes(nodes, sourceSort, [](const HolletNode &n) -> const HolletNode & { return n; });
    return nodes;
}

void OutlineIndex::sort(QList<const HolletNode *> &nodes, const std::optional<QString> &sourceSort)
{
    sortNodes(nodes, sourceSort, [](const HolletNode *n) -> const HolletNode & { return *n; });
}

OutlineIndex::OutlineIndex(const QList<HolletNode> &nodes) : m_nodes(nodes)
{
    QHash<QString, qsizetype> byID;
    QHash<QString, QList<qsizetype>> children;
    byID.reserve(m_nodes.size());
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        const HolletNode &node = m_nodes.at(i);
        const QString id = key(node.id);
        // The first node of an id wins. A duplicate leaves the table smaller than the list, which
        // is what idsUnique() detects.
        if (!byID.contains(id))
            byID.insert(id, i);
        // Comes after the id entry, so that a deleted node or a note can still be found by id
        // though it is nobody's child.
        if (!live(node))
            continue;
        // The parent need not be in the list: its children are then filed under its key, but no
        // walk from the roots reaches them. Places are appended in ascending order, which
        // updated() relies on for its binary search.
        if (node.parent_id)
            children[key(*node.parent_id)].append(i);
        else
            m_roots.append(i);
    }
    m_byID = std::make_shared<const QHash<QString, qsizetype>>(std::move(byID));
    m_children = std::make_shared<const QHash<QString, QList<qsizetype>>>(std::move(children));
}

// Takes over base's places unchecked, so they must still hold for nodes; derived() and updated()
// check what they can and then lay their change over the result.
OutlineIndex::OutlineIndex(const OutlineIndex &base, const QList<HolletNode> &nodes)
    : m_nodes(nodes), m_byID(base.m_byID), m_children(base.m_children),
      m_addedByID(base.m_addedByID), m_addedChildren(base.m_addedChildren),
      m_roots(base.m_roots)
{}

// Expects a text already passed through key(). The two tables share no id, since derived() adds
// only ids found in neither.
qsizetype OutlineIndex::placeOf(const QString &key) const
{
    const auto found = m_byID->constFind(key);
    return found != m_byID->cend() ? *found : m_addedByID.value(key, -1);
}

const QList<qsizetype> *OutlineIndex::childrenOf(const QString &key) const
{
    // The laid-over list is the parent's whole list and replaces the shared one, even when it is
    // empty, so it must be looked up first.
    if (const auto added = m_addedChildren.constFind(key); added != m_addedChildren.cend())
        return &*added;
    const auto found = m_children->constFind(key);
    return found == m_children->cend() ? nullptr : &*found;
}

bool OutlineIndex::differ(const HolletNode &a, const HolletNode &b)
{
    // A field not compared here would change without the node being listed as changed.
    return a.id != b.id || a.parent_id != b.parent_id || a.title != b.title ||
           a.kind != b.kind || a.position != b.position || a.revision != b.revision ||
           a.deleted != b.deleted || a.status != b.status || a.error != b.error ||
           a.attachment_id != b.attachment_id || a.relative_path != b.relative_path ||
           a.source_revision != b.source_revision ||
           a.extracted_source_revision != b.extracted_source_revision ||
           a.hasChildren != b.hasChildren || a.source_id != b.source_id ||
           a.notes_id != b.notes_id || a.properties != b.properties ||
           a.properties_error != b.properties_error || a.source_sort != b.source_sort;
}

void OutlineIndex::noteChangesSince(const std::shared_ptr<const OutlineIndex> &earlier)
{
    m_changedFrom = earlier;
    m_changes.clear();
    // Stays false on every early return below, so an emptied list reads as unknown and not as
    // "nothing changed".
    m_changesKnown = false;
    // Nodes are matched by id, so each id must name one node in either list.
    if (!earlier || !idsUnique() || !earlier->idsUnique())
        return;
    const QList<HolletNode> &before = earlier->m_nodes;
    std::vector<bool> matched(size_t(before.size()), false);
    // The earlier list mostly holds the same nodes in the same order: the next node is looked
    // for where the last one was, and by its id only when it isn't there.
    qsizetype next = 0;
    for (qsizetype i = 0; i < m_nodes.size(); ++i) {
        const HolletNode &node = m_nodes.at(i);
        // With A B C D before and A C D B now, C is found by id at 2 and moves the walk to 3, D
        // matches there, and B is found by id at 1 without moving the walk back. An id spelled
        // differently but with the same key also takes the lookup.
        qsizetype was = next < before.size() && before.at(next).id == node.id
                            ? next
                            : earlier->placeOf(key(node.id));
        if (was >= 0) {
            matched[size_t(was)] = true;
            // A few nodes skipped: they moved or come later. A node from far away (one added
            // at the end and now in its place) leaves the walk where it was.
            if (was >= next && was - next <= 8)
                next = was + 1;
            if (!differ(node, before.at(was)))
                continue;
        }
        // Exactly 1024 changes are still listed; one more gives up the whole list.
        if (m_changes.size() == mostChangesListed) {
            m_changes.clear();
            return;
        }
        m_changes.append({i, was});
    }
    // With unique ids, an earlier node matched by none is one removed.
    for (qsizetype was = 0; was < before.size(); ++was) {
        if (matched[size_t(was)])
            continue;
        if (m_changes.size() == mostChangesListed) {
            m_changes.clear();
            return;
        }
        m_changes.append({-1, was});
    }
    m_changesKnown = true;
}

// An empty list means no changes and null means unknown. The pointer is into this index, so noting
// or carrying changes later alters what it shows.
const QList<OutlineIndex::Change> *
OutlineIndex::changesSince(const std::weak_ptr<const OutlineIndex> &earlier) const
{
    // Compared by owner: a weak pointer names its index even after it is gone, and no later
    // index can be mistaken for it.
    const bool same = !m_changedFrom.owner_before(earlier) && !earlier.owner_before(m_changedFrom);
    // (Known changes were found against an index, so an empty pointer never matches.)
    if (!m_changesKnown || !same)
        return nullptr;
    return &m_changes;
}

bool OutlineIndex::carryChangesOnto(const std::shared_ptr<const OutlineIndex> &later)
{
    // The earlier index must still be alive: the id of a node removed since then can be read only
    // from its list.
    const std::shared_ptr<const OutlineIndex> earlier = m_changedFrom.lock();
    const QList<Change> *mine = changesSince(m_changedFrom);
    const QList<Change> *theirs = later ? later->changesSince(m_changedFrom) : nullptr;
    if (!earlier || !mine || !theirs || !later->idsUnique())
        return false;
    // A node neither list names is the same in all three lists; each node one of them names is
    // compared between this list and later's.
    QList<Change> changes;
    // A node named by both lists is compared once.
    QSet<QString> seen;
    const auto look = [&](const QString &id) {
        if (seen.contains(id))
            return true;
        seen.insert(id);
        const qsizetype at = placeOf(id);
        const qsizetype was = later->placeOf(id);
        // Nothing to list when both lack the node or both hold it alike: the same edit made on
        // both sides cancels out, while an edit made only in later is listed, as this index still
        // has the older node.
        if ((at < 0 && was < 0) ||
            (at >= 0 && was >= 0 && !differ(m_nodes.at(at), later->m_nodes.at(was))))
            return true;
        if (changes.size() == mostChangesListed)
            return false;
        changes.append({at, was});
        return true;
    };
    using Listed = std::pair<const QList<Change> *, const OutlineIndex *>;
    for (const auto &[list, from] : {Listed{mine, this}, Listed{theirs, later.get()}}) {
        for (const Change &change : *list) {
            // A change's "at" counts in the list of the index it came from, its "was" in
            // earlier's.
            const HolletNode &node =
                change.at >= 0 ? from->m_nodes.at(change.at) : earlier->m_nodes.at(change.was);
            if (!look(key(node.id)))
                return false;
        }
    }
    // In list order, then the removed nodes in later's order.
    std::sort(changes.begin(), changes.end(), [](const Change &a, const Change &b) {
        // Removed nodes have -1 as their place and would sort first by number: {-1, 2}, {5, -1},
        // {3, 3} becomes {3, 3}, {5, -1}, {-1, 2}.
        if ((a.at < 0) != (b.at < 0))
            return b.at < 0;
        return a.at < 0 ? a.was < b.was : a.at < b.at;
    });
    // Members are written only from here on, so each failure above leaves the old changes intact.
    m_changedFrom = later;
    m_changes = std::move(changes);
    m_changesKnown = true;
    return true;
}

std::shared_ptr<const OutlineIndex> OutlineIndex::derived(const OutlineIndex &base,
                                                          const QList<HolletNode> &nodes,
                                                          qsizetype changedAt)
{
    const qsizetype before = base.m_nodes.size();
    // With 5 nodes in base, place 3 needs a list of 5 and place 5 a list of 6. That the other
    // nodes are unchanged is not checked: the caller must see to it.
    if (changedAt < 0 || changedAt >= nodes.size() ||
        nodes.size() != (changedAt < before ? before : before + 1))
        return nullptr;
    const HolletNode &node = nodes.at(changedAt);
    const QString id = key(node.id);
    std::shared_ptr<OutlineIndex> out(new OutlineIndex(base, nodes));
    // The one change is known against base when base can be named (it is held by a shared
    // pointer) and its ids are unique.
    const std::weak_ptr<const OutlineIndex> from = base.weak_from_this();
    const bool named = !from.expired() && base.idsUnique();
    if (changedAt < before) {
        // In place: the tables stay right while the node keeps its place in them.
        const HolletNode &was = base.m_nodes.at(changedAt);
        // Parent ids are compared exactly here, so even a respelled parent id asks for a new
        // index, whereas updated() compares their keys.
        if (key(was.id) != id || was.parent_id != node.parent_id || live(was) != live(node))
            return nullptr;
        if (named) {
            out->m_changedFrom = from;
            // An identical node leaves an empty but known list.
            if (differ(was, node))
                out->m_changes.append({changedAt, changedAt});
            out->m_changesKnown = true;
        }
        return out;
    }
    // Added: a node of an id already present is reached through the first one only.
    const bool fresh = out->placeOf(id) < 0;
    if (fresh)
        out->m_addedByID.insert(id, changedAt);
    if (live(node)) {
        if (node.parent_id) {
            const QString parent = key(*node.parent_id);
            QList<qsizetype> siblings;
            // The list is copied before it grows, as base still uses its own. Children {2, 4} with
            // a node added at 7 become {2, 4, 7} here; the new place is the highest, so appending
            // keeps list order.
            if (const QList<qsizetype> *present = out->childrenOf(parent))
                siblings = *present;
            siblings.append(changedAt);
            out->m_addedChildren.insert(parent, std::move(siblings));
        } else {
            out->m_roots.append(changedAt);
        }
    }
    // A repeated id makes matching by id ambiguous, so the changes stay unknown.
    if (named && fresh) {
        out->m_changedFrom = from;
        out->m_changes.append({changedAt, -1});
        out->m_changesKnown = true;
    }
    return out;
}

std::shared_ptr<OutlineIndex> OutlineIndex::updated(const OutlineIndex &base,
                                                         const QList<HolletNode> &nodes,
                                                         QList<qsizetype> changedAt)
{
    if (nodes.size() != base.m_nodes.size())
        return nullptr;
    // Sorted, so that the changes come out in list order; without repeats, since a second pass
    // over one place would insert it into its new parent's list twice.
    std::sort(changedAt.begin(), changedAt.end());
    changedAt.erase(std::unique(changedAt.begin(), changedAt.end()), changedAt.end());
    std::shared_ptr<OutlineIndex> out(new OutlineIndex(base, nodes));
    // A parent's children, as laid over the tables: their places in list order.
    const auto children = [&out](const std::optional<QString> &parent) -> QList<qsizetype> & {
        if (!parent)
            return out->m_roots;
        const QString k = key(*parent);
        const auto laid = out->m_addedChildren.find(k);
        if (laid != out->m_addedChildren.end())
            return *laid;
        const QList<qsizetype> *present = out->childrenOf(k);
        // Copies the parent's list into the overlay on first use, so that edits never touch the
        // shared table. The reference holds only until the next insertion into the overlay.
        return *out->m_addedChildren.insert(k, present ? *present : QList<qsizetype>());
    };
    for (const qsizetype at : changedAt) {
        if (at < 0 || at >= nodes.size())
            return nullptr;
        const HolletNode &was = base.m_nodes.at(at);
        const HolletNode &node = nodes.at(at);
        if (key(was.id) != key(node.id))
            return nullptr;
        const bool wasListed = live(was);
        const bool listed = live(node);
        const bool sameParent = (!was.parent_id && !node.parent_id) ||
                                (was.parent_id && node.parent_id &&
                                 key(*was.parent_id) == key(*node.parent_id));
        // The lists stay right when the node is listed under the same parent as before, or listed
        // neither time. Otherwise a deletion only removes, a restored node is only inserted, and a
        // move does both.
        if (wasListed == listed && (sameParent || !listed))
            continue;
        if (wasListed)
            children(was.parent_id).removeOne(at);
        if (listed) {
            QList<qsizetype> &list = children(node.parent_id);
            // Keeps places ascending: 5 goes into {2, 4, 7} before the 7.
            list.insert(std::lower_bound(list.begin(), list.end(), at) - list.begin(), at);
        }
    }
    const std::weak_ptr<const OutlineIndex> from = base.weak_from_this();
    // The limit counts the places given, changed or not. Beyond it the index is still returned,
    // with its changes unknown.
    if (!from.expired() && base.idsUnique() && changedAt.size() <= mostChangesListed) {
        out->m_changedFrom = from;
        for (const qsizetype at : changedAt) {
            if (differ(base.m_nodes.at(at), nodes.at(at)))
                out->m_changes.append({at, at});
        }
        out->m_changesKnown = true;
    }
    return out;
}

const HolletNode *OutlineIndex::node(const QString &id) const
{
    const qsizetype at = placeOf(key(id));
    return at < 0 ? nullptr : &m_nodes.at(at);
}

QList<HolletNode> OutlineIndex::children(const QList<qsizetype> &positions) const
{
    QList<HolletNode> out;
    out.reserve(positions.size());
    for (const qsizetype i : positions)
        out.append(m_nodes.at(i));
    return out;
}

// No name means order by position: for the roots, for a parent not in the list, and for one
// without an attached folder.
std::optional<QString> OutlineIndex::sortName(const std::optional<QString> &parent) const
{
    if (!parent)
        return std::nullopt;
    const HolletNode *found = node(*parent);
    if (!found)
        return std::nullopt;
    const std::optional<HolletNode> folder =
        attachedFolder(*found, [this](const QString &id) { return node(id); });
    if (!folder)
        return std::nullopt;
    return folder->sourceSort();
}

QList<const HolletNode *> OutlineIndex::childNodes(const std::optional<QString> &parent) const
{
    const QList<qsizetype> none;
    const QList<qsizetype> *found = parent ? childrenOf(key(*parent)) : &m_roots;
    const QList<qsizetype> &positions = found ? *found : none;
    QList<const HolletNode *> out;
    out.reserve(positions.size());
    // These addresses hold because m_nodes is const and so never detaches from its data.
    for (const qsizetype i : positions)
        out.append(&m_nodes.at(i));
    return out;
}

QList<HolletNode> OutlineIndex::orderedChildren(const std::optional<QString> &parent) const
{
    const QList<qsizetype> *found = parent ? childrenOf(key(*parent)) : &m_roots;
    return ordered(found ? children(*found) : QList<HolletNode>(), sortName(parent));
}

QList<HolletNode> OutlineIndex::selectionRoots(const QSet<QString> &ids) const
{
    QSet<QString> selected;
    for (const QString &id : ids)
        selected.insert(key(id));

    // Depth first, in outline order; a stack of levels keeps deep trees off the call stack.
    struct Level
    {
        QList<HolletNode> children;
        qsizetype next = 0;
    };
    QList<HolletNode> roots;
    std::vector<Level> stack;
    stack.push_back({orderedChildren(std::nullopt)});
    while (!stack.empty()) {
        // The reference dies when a level is pushed or popped, so "next" is advanced before the
        // push and the child is copied out.
        Level &level = stack.back();
        if (level.next == level.children.size()) {
            stack.pop_back();
            continue;
        }
        const HolletNode child = level.children.at(level.next++);
        // A selected node is not descended into, which drops its selected descendants: with A over
        // B over C, selecting A and C gives A alone.
        if (selected.contains(key(child.id)))
            roots.append(child);
        else
            stack.push_back({orderedChildren(child.id)});
    }
    return roots;
}
