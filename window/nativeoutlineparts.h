#pragma once

// What the outline's own files share: the tree a snapshot asks for, the plain outline's mode name
// and the questions they ask of a node. Only the outline's .cpp files include it.

#include "window/nativeoutlinecoordinator.h"

#include "model/outlineindex.h"

#include <QHash>
#include <QList>
#include <QString>

#include <initializer_list>

struct NativeOutline::Coordinator::Wanted
{
    QString scope;
    QList<HolletNode> nodes;                            // the snapshot's list; pointers below
    QList<const HolletNode *> visible;                  // in list order
    QHash<QString, const HolletNode *> visibleAt;       // by id key
    QHash<QString, QList<const HolletNode *>> children; // by parent key, ordered
    QList<const HolletNode *> roots;                    // ordered
    QHash<QString, QString> placedUnder;                // id key → parent key ("" for a root)

    const QList<const HolletNode *> &childrenOf(const QString &key) const
    {
        static const QList<const HolletNode *> none;
        const auto found = children.constFind(key);
        return found == children.constEnd() ? none : *found;
    }
};

namespace NativeOutlineParts {

// Each file keeps its own copies, as when the outline was one file: calls and reads stay local.

static const QString outlineMode = QStringLiteral("outline");

[[maybe_unused]] static bool liveOfKind(const HolletNode &node,
                                        std::initializer_list<const char16_t *> kinds)
{
    if (node.isDeleted())
        return false;
    for (const char16_t *kind : kinds) {
        if (isKind(node, kind))
            return true;
    }
    return false;
}

// The node of an id in the list's index when it is shown in the plain outline: live, not a note.
[[maybe_unused]] static const HolletNode *shownNode(const OutlineIndex &index, const QString &id)
{
    const HolletNode *node = index.node(id);
    return node && !isKind(*node, u"note") && !node->isDeleted() ? node : nullptr;
}

// Whether a node of a list is the one an item of this key shows.
[[maybe_unused]] static bool hasKey(const HolletNode &node, const QString &key)
{
    return node.id == key || OutlineIndex::key(node.id) == key;
}

} // namespace NativeOutlineParts
