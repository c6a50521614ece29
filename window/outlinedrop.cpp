/*
 * Turns the data of dragged outline rows into a place in the tree, or refuses the drop. Drags
 * travel as a JSON array; once decoded, each is checked against the model as it stands at the
 * drop: same workspace, same revision, a movable node and a live target page. The result names the
 * parent and the sibling to go after instead of an index, so the dragged nodes' own positions do
 * not distort it. A group resolves only if each of its drags would resolve alone.
 */
#include "window/outlinedrop.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"

#include <QJsonArray>
#include <QJsonDocument>

QJsonObject OutlineDrag::toJson() const
{
    return {{QStringLiteral("holletID"), holletID},
            {QStringLiteral("nodeID"), nodeID},
            {QStringLiteral("revision"), revision}};
}

std::optional<OutlineDrag> OutlineDrag::decode(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue hollet = object.value(QStringLiteral("holletID"));
    const QJsonValue node = object.value(QStringLiteral("nodeID"));
    const QJsonValue revision = object.value(QStringLiteral("revision"));
    if (!hollet.isString() || !node.isString() || !revision.isDouble())
        return std::nullopt;
    // A revision is a whole number: 7.5 is refused, 7.0 read as 7.
    const double number = revision.toDouble();
    if (number != double(qint64(number)))
        return std::nullopt;
    return OutlineDrag{hollet.toString(), node.toString(), qint64(number)};
}

QByteArray OutlineDrag::encodeList(const QList<OutlineDrag> &drags)
{
    QJsonArray array;
    for (const OutlineDrag &drag : drags)
        array.append(drag.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<OutlineDrag>> OutlineDrag::decodeList(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    // So what encodeList() writes for an empty list, [], does not decode back.
    if (array.isEmpty())
        return std::nullopt;
    QList<OutlineDrag> drags;
    for (const QJsonValue &element : array) {
        std::optional<OutlineDrag> drag = decode(element);
        if (!drag)
            return std::nullopt;
        drags.append(std::move(*drag));
    }
    return drags;
}

namespace {

bool draggable(const HolletNode &node)
{
    return (isKind(node, u"page") || isKind(node, u"attachment")) && !node.isDeleted();
}

// The live siblings before index among the target's children; all of them for −1. None when
// the index lies outside 0…count.
std::optional<QList<HolletNode>> siblingsBefore(const HolletModel &model,
                                                const std::optional<QString> &parent, int index)
{
    QList<HolletNode> siblings = model.orderedChildren(parent);
    if (index == -1)
        return siblings;
    if (index < 0 || index > siblings.size())
        return std::nullopt;
    // With children A, B and C an index of 2 leaves A and B. An index of 0 leaves none, so no
    // sibling is named to go after: the first place.
    siblings.resize(index);
    return siblings;
}

} // namespace

std::optional<OutlineDrop> OutlineDrop::resolve(const OutlineDrag &drag, const HolletModel &model,
                                                const std::optional<QString> &parent, int index)
{
    if (model.historyMode() != QStringLiteral("outline"))
        return std::nullopt;
    if (!model.holletID() || !Text::same(*model.holletID(), drag.holletID))
        return std::nullopt;
    const auto tree = model.outlineIndex();
    if (!tree)
        return std::nullopt;
    const HolletNode *node = tree->node(drag.nodeID);
    // A different revision means the node has changed since the drag began, so the drop is refused
    // rather than applied to a node the user has not seen in that state.
    if (!node || !draggable(*node) || node->revision != drag.revision)
        return std::nullopt;

    if (parent) {
        const HolletNode *target = tree->node(*parent);
        if (!target || !isKind(*target, u"page") || target->isDeleted())
            return std::nullopt;
        // The dragged node must not be the target or one of its ancestors.
        QSet<QString> seen;
        // Climbs from the target by parent_id. Dropping A onto its grandchild C visits C, B and A
        // and refuses at A, since the move would cut a loop off from the tree. The seen set stops
        // the climb when parent links form a circle, and a parent that is not in the tree ends it
        // as the top would.
        for (std::optional<QString> id = *parent; id;) {
            const QString key = OutlineIndex::key(*id);
            if (Text::same(*id, node->id) || seen.contains(key))
                return std::nullopt;
            seen.insert(key);
            const HolletNode *step = tree->node(*id);
            if (!step)
                break;
            id = step->parent_id;
        }
    }

    const std::optional<QList<HolletNode>> siblings = siblingsBefore(model, parent, index);
    if (!siblings)
        return std::nullopt;
    // The nearest earlier sibling that is not the dragged node, as a node cannot follow itself.
    // With A, B, C and B dropped at index 2, the walk starts at B, skips it and finds A, so B
    // stays where it is.
    std::optional<QString> after;
    for (auto it = siblings->crbegin(); it != siblings->crend(); ++it) {
        if (!Text::same(it->id, node->id)) {
            after = it->id;
            break;
        }
    }
    return OutlineDrop{*node, parent, after};
}

std::optional<OutlineGroupDrop> OutlineGroupDrop::resolve(const QList<OutlineDrag> &drags,
                                                          const HolletModel &model,
                                                          const std::optional<QString> &parent,
                                                          int index)
{
    if (drags.isEmpty())
        return std::nullopt;
    QSet<QString> ids;
    for (const OutlineDrag &drag : drags) {
        const QString key = OutlineIndex::key(drag.nodeID);
        // The same node listed twice refuses the whole group.
        if (ids.contains(key))
            return std::nullopt;
        ids.insert(key);
    }
    for (const OutlineDrag &drag : drags) {
        // Only success counts here: the sibling found for a single drag may itself be part of the
        // group. Nested nodes are held to the same checks, though they do not appear in the
        // result.
        if (!OutlineDrop::resolve(drag, model, parent, index))
            return std::nullopt;
    }
    // A dragged node that lies under another dragged one travels with it, so just the outermost
    // ones are moved.
    const QList<HolletNode> nodes = model.selectionRoots(ids);
    QSet<QString> moved;
    for (const HolletNode &node : nodes)
        moved.insert(OutlineIndex::key(node.id));

    const std::optional<QList<HolletNode>> siblings = siblingsBefore(model, parent, index);
    if (!siblings)
        return std::nullopt;
    // Walks back past all the moving nodes, not just one. With A, B, C, D and both B and C dropped
    // at index 3, it skips C and B and finds A.
    std::optional<QString> after;
    for (auto it = siblings->crbegin(); it != siblings->crend(); ++it) {
        if (!moved.contains(OutlineIndex::key(it->id))) {
            after = it->id;
            break;
        }
    }
    return OutlineGroupDrop{nodes, parent, after};
}
