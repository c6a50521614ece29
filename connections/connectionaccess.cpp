/*
 * Turns access settings into JSON and lists the nodes that access can be granted on.
 * AccessSelectionRow::rows flattens the tree so that each row carries its ancestors' ids, and
 * inherited later needs only those to tell whether a selection above covers the row.
 */
#include "connections/connectionaccess.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

// QSet has no fixed order; sorting makes equal sets give equal lists.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

QJsonObject ConnectionAccess::grantJson() const
{
    return QJsonObject{
        {"write", write},
        {"original", original},
        {"rights", QJsonArray::fromStringList(sortedList(rights))},
        {"reviewContent", reviewContent},
        {"reviewSources", reviewSources},
        {"process", sendsProcess()},
        {"reviewProcessing", reviewProcessing},
    };
}

// Looks at ancestors only: a row that is itself selected doesn't count, and a top-level row gives
// false.
bool AccessSelectionRow::inherited(const QSet<QString> &selected) const
{
    return std::any_of(ancestors.begin(), ancestors.end(),
                       [&](const QString &id) { return selected.contains(id); });
}

// Walks depth first, parents before children. Whatever lies below a skipped or absent parent is
// not reached, so it gets no row.
QList<AccessSelectionRow> AccessSelectionRow::rows(const QList<HolletNode> &nodes)
{
    QHash<QString, QList<const HolletNode *>> groups;
    for (const HolletNode &node : nodes) {
        if (node.deleted != 0 || node.kind == QLatin1String("note"))
            continue;
        groups[node.parent_id.value_or(QString())].append(&node);
    }
    QList<AccessSelectionRow> out;
    QSet<QString> visited;
    // An explicit stack keeps a deep tree from exhausting the call stack.
    struct Frame
    {
        QList<const HolletNode *> children;
        qsizetype next = 0;
        QStringList titles;
        QStringList ancestors;
    };
    const auto frameFor = [&](const QString &key, QStringList titles, QStringList ancestors) {
        Frame frame{groups.value(key), 0, std::move(titles), std::move(ancestors)};
        std::stable_sort(frame.children.begin(), frame.children.end(),
                         [](const HolletNode *a, const HolletNode *b) {
                             // The id breaks ties between equal positions.
                             if (a->position != b->position)
                                 return a->position < b->position;
                             return a->id < b->id;
                         });
        return frame;
    };
    QList<Frame> stack{frameFor(QString(), {}, {})};
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        if (top.next >= top.children.size()) {
            stack.removeLast();
            continue;
        }
        const HolletNode *child = top.children[top.next++];
        // A repeated id gives one row.
        if (visited.contains(child->id))
            continue;
        visited.insert(child->id);
        QStringList titles = top.titles;
        titles.append(child->title);
        // "Plan" under "Work" gets the path "Work / Plan".
        out.append({*child, top.ancestors, titles.join(QStringLiteral(" / "))});
        QStringList ancestors = top.ancestors;
        ancestors.append(child->id);
        // Appending may move the stack's frames, so top must not be used after this.
        stack.append(frameFor(child->id, titles, ancestors));
    }
    return out;
}
