/*
 * Builds a node tree in memory whose shape, titles and positions are the same on each call while
 * its ids are new. workspace() appends a parent before its children and links them by id through
 * makeNode(). The constants restate what its loops append, so a change to a loop must be carried
 * into them: 64 × 131 + 1,617 = 10,001.
 */
#pragma once

// The workspace both outline benchmarks measure.

#include "core/snapshot.h"

#include <QStringList>
#include <QUuid>

inline HolletNode makeNode(const QString &id, std::optional<QString> parent, const QString &title,
                           double position, const QString &kind,
                           std::optional<QString> attachment = {})
{
    HolletNode n;
    n.id = id;
    n.parent_id = std::move(parent);
    n.title = title;
    n.kind = kind;
    n.position = position;
    n.revision = 1;
    n.status = QStringLiteral("ready");
    n.attachment_id = std::move(attachment);
    return n;
}

inline QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Top-level pages (64 by default) with 100 children each (every tenth with 3 of its own), and an
// attached folder of 16 folders with 100 documents each: about 10,000 nodes, 131 more per page.
constexpr int nodesBesidePages = 1 + 16 * 101;
// One page, its 100 children, and 3 leaves under each of the 10 children where j % 10 is 0: 1 +
// 100 + 30.
constexpr int nodesPerPage = 131;
inline QList<HolletNode> workspace(QStringList *expand = nullptr, int pages = 64)
{
    QList<HolletNode> nodes;
    for (int i = 0; i < pages; ++i) {
        const QString top = newID();
        nodes.append(makeNode(top, {}, QStringLiteral("Page %1").arg(i), i, "page"));
        if (expand && i < 10)
            expand->append(top); // 10 × 100 children shown
        for (int j = 0; j < 100; ++j) {
            const QString id = newID();
            // Positions run against the order of appending: child 0 gets 100, child 99 gets 1.
            nodes.append(makeNode(id, top, QStringLiteral("Child %1").arg(j), 100 - j, "page"));
            if (j % 10 == 0) {
                for (int k = 0; k < 3; ++k)
                    nodes.append(makeNode(newID(), id, QStringLiteral("Leaf"), k, "page"));
            }
        }
    }
    const QString attachment = newID();
    // The attachment's root carries no attachment_id itself; the folders and documents below name
    // it.
    nodes.append(makeNode(attachment, {}, QStringLiteral("Papers"), 99, "attachment"));
    for (int f = 0; f < 16; ++f) {
        const QString folder = newID();
        nodes.append(makeNode(folder, attachment, QStringLiteral("Folder %1").arg(f), 0, "folder",
                              attachment));
        for (int d = 0; d < 100; ++d)
            nodes.append(makeNode(newID(), folder, QStringLiteral("Doc %1.pdf").arg(d), 0, "source",
                                  attachment));
    }
    return nodes;
}
