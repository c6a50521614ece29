/*
 * Picks a node's symbol name from its kind and, for attachments alone, its status.
 */
#include "model/nodesymbol.h"

#include "core/text.h"

QString symbol(const HolletNode &node)
{
    if (Text::same(node.kind, QStringLiteral("attachment"))) {
        if (Text::same(node.status, QStringLiteral("archived")))
            return QStringLiteral("folder");
        if (Text::same(node.status, QStringLiteral("detached")))
            return QStringLiteral("folder.badge.minus");
        // Any status other than archived or detached ends up here.
        return QStringLiteral("folder.badge.gearshape");
    }
    if (Text::same(node.kind, QStringLiteral("folder")))
        return QStringLiteral("folder");
    if (Text::same(node.kind, QStringLiteral("source")))
        return QStringLiteral("doc.text.magnifyingglass");
    // Notes, pages and kinds not named above share this symbol.
    return QStringLiteral("doc.text");
}
