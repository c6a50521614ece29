#pragma once

#include "core/snapshot.h"
#include "core/text.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

// The page tree of one workspace, indexed once, so that walking all of it does not search the
// node list again at every level. Ids are matched as canonically equivalent text.
class OutlineIndex : public std::enable_shared_from_this<OutlineIndex>
{
public:
    explicit OutlineIndex(const QList<HolletNode> &nodes);
    // The index of nodes, a copy of base's list with one node laid over it: changed in place, or
    // added at the end. Null when the index must be built anew: the list is not base's with that
    // one change, or the node changed its id, parent or liveness. Shares base's tables (a large
    // workspace's title edit doesn't walk every node again), and lists its change since base
    // when base is held by a shared pointer.
    static std::shared_ptr<const OutlineIndex> derived(const OutlineIndex &base,
                                                       const QList<HolletNode> &nodes,
                                                       qsizetype changedAt);
    // The index of nodes, base's list with the nodes at these places replaced (a snapshot's
    // delta that added and removed none): base's tables shared, the children of the parents the
    // changed nodes left and joined laid over them, and the changes since base listed, so that
    // neither the tables nor the list of changes walks every node. Null when a node changed its
    // id, or the list is not base's with those places replaced.
    static std::shared_ptr<OutlineIndex> updated(const OutlineIndex &base,
                                                       const QList<HolletNode> &nodes,
                                                       QList<qsizetype> changedAt);
    OutlineIndex(const OutlineIndex &) = delete;
    OutlineIndex &operator=(const OutlineIndex &) = delete;

    // Whether this index was made from exactly this list (not merely an equal one). The index
    // shares the list's data, so a later list can never take over its address.
    bool covers(const QList<HolletNode> &nodes) const
    {
        return m_nodes.constData() == nodes.constData() && m_nodes.size() == nodes.size();
    }

    // A node of this index's list that differs from the earlier list's node of its id, or that
    // the earlier list lacks.
    struct Change
    {
        qsizetype at;  // its place in this index's list; -1 for a node removed
        qsizetype was; // its place in the earlier list; -1 for a node added
        friend bool operator==(const Change &, const Change &) = default;
    };
    // The changes since an earlier index, nodes matched by id, found once where the index is
    // made, off the window's thread, so that a refresh that changed or added a few nodes is
    // applied by looking at those alone. Nodes that only changed places in the list are not
    // listed.
    void noteChangesSince(const std::shared_ptr<const OutlineIndex> &earlier);
    // Those changes, in list order and then the removed nodes in the earlier list's order, when
    // earlier is the index they were found against; none when unknown: an id appears twice in
    // either list, or more than mostChangesListed nodes changed.
    static constexpr qsizetype mostChangesListed = 1024;
    const QList<Change> *changesSince(const std::weak_ptr<const OutlineIndex> &earlier) const;
    // Lists the changes since later instead of since the earlier index they were found against:
    // later is made from a list shown after earlier's (a node shown locally while the reply this
    // index comes from was on its way), with its own changes since earlier known. False, the
    // changes left as they were, when either list of changes is unknown.
    bool carryChangesOnto(const std::shared_ptr<const OutlineIndex> &later);
    // Whether no two nodes of the list share an id.
    bool idsUnique() const { return idCount() == m_nodes.size(); }
    // Whether any live node that is not a note names this id as its parent.
    bool hasChildren(const QString &id) const
    {
        // (A parent's list laid over the tables may have lost its last child.)
        const QList<qsizetype> *children = childrenOf(key(id));
        return children && !children->isEmpty();
    }
    // Whether two nodes differ in any field (texts exactly, not as canonically equivalent).
    static bool differ(const HolletNode &a, const HolletNode &b);

    // The first node with this id, in snapshot order, deleted or not. The node belongs to the
    // index: the pointer is valid while the index is.
    const HolletNode *node(const QString &id) const;
    // The live children of parent (none: the workspace roots) that are not notes, in list order;
    // the nodes belong to the index.
    QList<const HolletNode *> childNodes(const std::optional<QString> &parent) const;
    // The live children of parent (none: the workspace roots) that are not notes, in outline
    // order: by position, or by title inside an attached folder.
    QList<HolletNode> orderedChildren(const std::optional<QString> &parent) const;
    // The selected nodes that have no selected ancestor, in outline order, walking from the
    // workspace roots; notes and deleted nodes are never reached.
    QList<HolletNode> selectionRoots(const QSet<QString> &ids) const;

    // Sorted stably: by "position" then "id"; with a sort name by the title's localized,
    // numeric, case-insensitive order then "id", both reversed for exactly "name_desc".
    static QList<HolletNode> ordered(QList<HolletNode> nodes,
                                     const std::optional<QString> &sourceSort);
    // The same order over nodes held elsewhere, sorted in place without copying them.
    static void sort(QList<const HolletNode *> &nodes, const std::optional<QString> &sourceSort);

    // The key under which an id is matched: its composed form.
    static QString key(const QString &id);

private:
    OutlineIndex(const OutlineIndex &base, const QList<HolletNode> &nodes);

    std::optional<QString> sortName(const std::optional<QString> &parent) const;
    // The first place of the id key in the list; -1 when none.
    qsizetype placeOf(const QString &key) const;
    qsizetype idCount() const { return m_byID->size() + m_addedByID.size(); }
    // The places of parent key's children; null when it has none.
    const QList<qsizetype> *childrenOf(const QString &key) const;

    QList<HolletNode> children(const QList<qsizetype> &positions) const;

    // The index owns its nodes (sharing the snapshot's list, which is never changed through
    // it) and refers to them by their place in that list, never by address.
    const QList<HolletNode> m_nodes;
    // The tables of the list the index was built from, shared by the indexes derived from it;
    // what those add is kept beside them, so that adding a node never copies the tables.
    std::shared_ptr<const QHash<QString, qsizetype>> m_byID;
    std::shared_ptr<const QHash<QString, QList<qsizetype>>> m_children; // by parent key
    QHash<QString, qsizetype> m_addedByID;                 // ids absent from m_byID
    QHash<QString, QList<qsizetype>> m_addedChildren;      // a parent's whole list, when added to
    QList<qsizetype> m_roots;
    // Held weakly: it identifies the earlier index without keeping its nodes alive.
    std::weak_ptr<const OutlineIndex> m_changedFrom;
    QList<Change> m_changes;
    bool m_changesKnown = false;
};

// Whether the node is of this kind ("page", "note", "attachment", "source", …).
inline bool isKind(const HolletNode &node, const char16_t *kind)
{
    return Text::same(node.kind, QString::fromUtf16(kind));
}

// The attached folder of a node: the node itself when it is one, else the node its
// "attachment_id" names (whatever its kind), found through lookup.
template <class Lookup>
std::optional<HolletNode> attachedFolder(const HolletNode &node, Lookup &&lookup)
{
    if (Text::same(node.kind, QStringLiteral("attachment")))
        return node;
    if (!node.attachment_id)
        return std::nullopt;
    if (const HolletNode *found = lookup(*node.attachment_id))
        return *found;
    return std::nullopt;
}
