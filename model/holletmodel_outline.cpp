// Outline order, the nodes this model shows before a refresh brings them, and the outline's
// commands, which OutlineCommands runs.

#include "model/holletmodel.h"

#include "core/text.h"
#include "model/outlinecommands.h"
#include "model/outlineindex.h"

#include <QThreadPool>

namespace {

// A hint that the node is known to be absent from the list (its index lacks the id).
constexpr qsizetype absentFromList = -2;

// Lays node over its workspace's nodes in snapshot: in place of an older revision of it, or added
// when it was created and is absent. hint: where the node is likely to be in the list, looked at
// first. The node's place in its workspace's list when the snapshot changed.
std::optional<qsizetype> layNode(Snapshot &snapshot, const QString &hollet, const HolletNode &node,
                                 bool created, qsizetype hint = -1)
{
    for (HolletInfo &info : snapshot.hollets) {
        if (!Text::same(info.id, hollet))
            continue;
        qsizetype at =
            hint >= 0 && hint < info.nodes.size() && Text::same(info.nodes.at(hint).id, node.id)
                ? hint
                : -1;
        // (A look through a large workspace's ids costs the window tens of ms.)
        for (qsizetype i = 0; at < 0 && hint != absentFromList && i < info.nodes.size(); ++i) {
            if (Text::same(info.nodes.at(i).id, node.id))
                at = i;
        }
        if (at >= 0) {
            if (info.nodes.at(at).revision >= node.revision)
                return std::nullopt;
            info.nodes[at] = node;
            return at;
        }
        if (!created)
            return std::nullopt;
        info.nodes.append(node);
        return info.nodes.size() - 1;
    }
    return std::nullopt;
}

} // namespace

QList<HolletNode> HolletModel::ordered(QList<HolletNode> nodes,
                                       const std::optional<QString> &sourceSort)
{
    return OutlineIndex::ordered(std::move(nodes), sourceSort);
}

std::shared_ptr<const OutlineIndex> HolletModel::outlineIndex() const
{
    const std::optional<HolletInfo> current = hollet();
    if (!current)
        return nullptr;
    // The outline asks for every branch it lays out: one index serves a whole snapshot.
    if (!m_outlineIndex || !m_outlineIndex->covers(current->nodes))
        m_outlineIndex = std::make_shared<const OutlineIndex>(current->nodes);
    return m_outlineIndex;
}

std::optional<HolletNode> HolletModel::nodeWithID(const QString &id) const
{
    const auto index = outlineIndex();
    const HolletNode *node = index ? index->node(id) : nullptr;
    return node ? std::optional<HolletNode>(*node) : std::nullopt;
}

QList<HolletNode> HolletModel::orderedChildren(const std::optional<QString> &parent) const
{
    const auto index = outlineIndex();
    return index ? index->orderedChildren(parent) : QList<HolletNode>();
}

QList<HolletNode> HolletModel::selectionRoots(const QSet<QString> &ids) const
{
    const auto index = outlineIndex();
    return index && !ids.isEmpty() ? index->selectionRoots(ids) : QList<HolletNode>();
}

std::optional<QString> HolletModel::indentParent(const HolletNode &node) const
{
    const QList<HolletNode> siblings = orderedChildren(node.parent_id);
    for (qsizetype i = 0; i < siblings.size(); ++i) {
        if (!Text::same(siblings.at(i).id, node.id))
            continue;
        if (i > 0 && isKind(siblings.at(i - 1), u"page"))
            return siblings.at(i - 1).id;
        return std::nullopt;
    }
    return std::nullopt;
}

void HolletModel::showLocalNode(const QString &hollet, HolletNode node, bool created)
{
    if (!m_snapshot)
        return;
    Snapshot shown = *m_snapshot;
    // The shown workspace's index finds the node's place, and follows the one changed node
    // instead of being built again.
    const std::optional<HolletInfo> before = this->hollet();
    const bool indexed = m_outlineIndex && before && Text::same(before->id, hollet) &&
                         m_outlineIndex->covers(before->nodes);
    qsizetype hint = -1;
    if (indexed) {
        if (const HolletNode *present = m_outlineIndex->node(node.id))
            hint = present - before->nodes.constData();
        else
            hint = absentFromList;
    }
    // A copy made meanwhile stands in for the list it copied, if that is still the one shown.
    for (HolletInfo &info : shown.hollets) {
        if (Text::same(info.id, hollet)) {
            if (std::optional<QList<HolletNode>> copy =
                    m_outline->takePreparedNodes(hollet, info.nodes))
                info.nodes = std::move(*copy);
            break;
        }
    }
    const std::optional<qsizetype> at = layNode(shown, hollet, node, created, hint);
    if (!at) {
        // (A copy taken above is freed where it was made.)
        QThreadPool::globalInstance()->start(
            [unused = std::move(shown)]() mutable { unused = {}; });
        return;
    }
    std::shared_ptr<const OutlineIndex> index;
    if (indexed) {
        for (const HolletInfo &info : std::as_const(shown.hollets)) {
            if (Text::same(info.id, hollet)) {
                index = OutlineIndex::derived(*m_outlineIndex, info.nodes, *at);
                break;
            }
        }
    }
    m_localNodes.push_back(LocalNode{++m_localGeneration, hollet, std::move(node), created});
    // The snapshot is no longer the reply the digest was taken of: that one is kept for the
    // core's delta to go over.
    if (!m_deltaBase && !m_snapshotDigest.isEmpty())
        m_deltaBase = m_snapshot;
    if (index)
        m_outlineIndex = std::move(index);
    setSnapshot(std::move(shown));
}

bool HolletModel::layLocalNodes(Snapshot &snapshot, quint64 sentAt)
{
    std::erase_if(m_localNodes, [&](const LocalNode &local) { return local.generation <= sentAt; });
    bool changed = false;
    for (const LocalNode &local : m_localNodes)
        changed = layNode(snapshot, local.hollet, local.node, local.created).has_value() || changed;
    return changed;
}

// The outline's commands run in their collaborator.
QCoro::Task<> HolletModel::create(std::optional<QString> parent, std::optional<QString> after)
{
    const QPointer<HolletModel> self(this);
    co_await m_outline->create(std::move(parent), std::move(after));
    // A copy made for the new page and unused (a failure, a list replaced meanwhile) goes.
    if (self)
        m_outline->dropPreparedNodes();
}

QCoro::Task<bool> HolletModel::rename(QString id, QString title)
{
    const QPointer<HolletModel> self(this);
    const bool renamed = co_await m_outline->rename(std::move(id), std::move(title));
    // A copy made for the title and still unused (nothing to rename, a failure) goes.
    if (self)
        m_outline->dropPreparedNodes();
    co_return renamed;
}

QCoro::Task<> HolletModel::outlineAction(QString action, std::optional<QString> id)
{
    return m_outline->outlineAction(std::move(action), std::move(id));
}

QCoro::Task<> HolletModel::moveSelection(QString action)
{
    return m_outline->moveSelection(std::move(action));
}

QCoro::Task<> HolletModel::moveNodes(QList<HolletNode> nodes, QString hollet,
                                     std::optional<QString> parent, std::optional<QString> after)
{
    return m_outline->moveNodes(std::move(nodes), std::move(hollet), std::move(parent),
                                std::move(after));
}

qint64 HolletModel::ownRevision(const QString &hollet, const QString &id, qint64 revision) const
{
    return m_pages->ownRevision(hollet, id, revision);
}

QCoro::Task<bool> HolletModel::flushEditor()
{
    const QPointer<HolletModel> self(this);
    if (const QPointer<EditorController> editor = m_existingEditor)
        co_await editor->flush();
    co_return !self.isNull();
}
