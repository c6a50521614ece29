// Outline order and the operations that change the page tree: creating, renaming, the outline's
// commands and moving nodes with their revisions.

#include "holletmodel.h"

#include "holletmodelcommand.h"
#include "outlineindex.h"
#include "text.h"

namespace {

QJsonValue idOrNull(const std::optional<QString> &id)
{
    return id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null);
}

// Lays node over its workspace's nodes in snapshot: in place of an older revision of it, or added
// when it was created and is absent. The node's place in its workspace's list when the snapshot
// changed.
std::optional<qsizetype> layNode(Snapshot &snapshot, const QString &hollet, const HolletNode &node,
                                 bool created)
{
    for (HolletInfo &info : snapshot.hollets) {
        if (!Text::same(info.id, hollet))
            continue;
        for (qsizetype i = 0; i < info.nodes.size(); ++i) {
            const HolletNode &present = info.nodes.at(i);
            if (!Text::same(present.id, node.id))
                continue;
            if (present.revision >= node.revision)
                return std::nullopt;
            info.nodes[i] = node;
            return i;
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

std::optional<HolletNode> HolletModel::newPage(const QString &id,
                                               const std::optional<QString> &parent,
                                               const std::optional<QString> &after) const
{
    if (parent && !nodeWithID(*parent))
        return std::nullopt;
    // After the given sibling, or last when there is none or it is gone; halfway to the next.
    const QList<HolletNode> siblings = orderedChildren(parent);
    qsizetype at = siblings.size() - 1;
    if (after) {
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            if (Text::same(siblings.at(i).id, *after))
                at = i;
        }
    }
    double position = 1;
    if (at >= 0 && at + 1 < siblings.size()) {
        const double previous = siblings.at(at).position;
        const double next = siblings.at(at + 1).position;
        position = previous + (next - previous) / 2;
        // No room between them: the core renumbers, and only its refresh can show where.
        if (!(position > previous && position < next))
            return std::nullopt;
    } else if (at >= 0) {
        position = siblings.at(at).position + 1;
    }
    HolletNode node;
    node.id = id;
    node.parent_id = parent;
    node.title = QStringLiteral("Untitled");
    node.kind = QStringLiteral("page");
    node.position = position;
    node.revision = 1;
    node.status = QStringLiteral("ready");
    return node;
}

void HolletModel::showLocalNode(const QString &hollet, HolletNode node, bool created)
{
    if (!m_snapshot)
        return;
    Snapshot shown = *m_snapshot;
    const std::optional<qsizetype> at = layNode(shown, hollet, node, created);
    if (!at)
        return;
    // The shown workspace's index follows the one changed node instead of being built again.
    std::shared_ptr<const OutlineIndex> index;
    const std::optional<HolletInfo> before = this->hollet();
    if (m_outlineIndex && before && Text::same(before->id, hollet) &&
        m_outlineIndex->covers(before->nodes)) {
        for (const HolletInfo &info : std::as_const(shown.hollets)) {
            if (Text::same(info.id, hollet)) {
                index = OutlineIndex::derived(*m_outlineIndex, info.nodes, *at);
                break;
            }
        }
    }
    m_localNodes.push_back(LocalNode{++m_localGeneration, hollet, std::move(node), created});
    // The snapshot is no longer the reply the digest was taken of.
    m_snapshotDigest.clear();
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

QCoro::Task<> HolletModel::create(std::optional<QString> parent, std::optional<QString> after)
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    const QPointer<HolletModel> self(this);
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("parentId"), idOrNull(parent)},
                       {QStringLiteral("title"), QStringLiteral("Untitled")}};
    if (after)
        params.insert(QStringLiteral("afterId"), *after);
    const std::optional<Created> created =
        co_await sendCommand<Created>(QStringLiteral("page.create"), params);
    if (!self || !created)
        co_return;
    // The row shows at once; the refresh brings the core's record of the page.
    if (m_holletID && Text::same(*m_holletID, hollet)) {
        if (std::optional<HolletNode> page = newPage(created->id, parent, after))
            showLocalNode(hollet, std::move(*page), true);
    }
    co_await refreshAndSelect(created->id);
    if (!self)
        co_return;
    setTitleToFocus(created->id);
}

QCoro::Task<bool> HolletModel::rename(QString id, QString title)
{
    if (!m_holletID)
        co_return false;
    const QString hollet = *m_holletID;
    const std::optional<HolletNode> node = nodeWithID(id);
    if (!node || !(isKind(*node, u"page") || isKind(*node, u"note")))
        co_return false;

    if (Text::same(title.trimmed(), node->title)) {
        TextMap titles = m_titleDrafts;
        if (titles.remove(id) > 0)
            setTitleDrafts(std::move(titles));
        co_return true;
    }
    TextMap titles = m_titleDrafts;
    titles.insert(id, title);
    setTitleDrafts(std::move(titles));

    // The body goes first, so that the title's revision check sees the saved page.
    const QPointer<HolletModel> self(this);
    if (!co_await flushEditor())
        co_return false;
    const bool saved = co_await saveDocument(hollet, id, true);
    if (!self || !saved || m_pages->has(id))
        co_return false;

    const std::optional<HolletNode> fresh = nodeWithID(id);
    if (!fresh)
        co_return false;
    const qint64 sent = fresh->revision;
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("expectedRevision"), sent},
                             {QStringLiteral("title"), title}};
    std::optional<Document> renamed =
        co_await sendCommand<Document>(QStringLiteral("page.update"), params);
    if (!self || !renamed)
        co_return false;

    const qint64 revision = renamed->revision;
    carryRevision(hollet, id, sent, revision);

    const bool here = m_holletID && Text::same(*m_holletID, hollet);
    const std::optional<HolletNode> content = contentNode();
    if (content && Text::same(content->id, id) && here)
        setDocument(std::move(*renamed));

    // The saved title shows at once; the refresh brings the core's record of it.
    if (std::optional<HolletNode> shown = here ? nodeWithID(id) : std::nullopt) {
        shown->title = title;
        shown->revision = revision;
        showLocalNode(hollet, std::move(*shown), false);
    }
    titles = m_titleDrafts;
    titles.remove(id);
    setTitleDrafts(std::move(titles));
    co_await refresh();
    co_return true;
}

QCoro::Task<> HolletModel::outlineAction(QString action, std::optional<QString> id)
{
    const bool move = action == QStringLiteral("indent") || action == QStringLiteral("outdent");
    if (move && m_selectedIDs.size() > 1) {
        co_await moveSelection(action);
        co_return;
    }
    const std::optional<HolletNode> row = id ? nodeWithID(*id) : std::nullopt;

    if (action == QStringLiteral("sibling")) {
        const std::optional<QString> parent = row && row->parent_id ? row->parent_id : m_focusRoot;
        // Named first: g++ 12 destroys a conditional's temporary twice inside co_await.
        const std::optional<QString> after = row ? std::optional<QString>(row->id) : std::nullopt;
        co_await create(parent, after);
        co_return;
    }
    if (action == QStringLiteral("child")) {
        if (row && (isKind(*row, u"page") || isKind(*row, u"note")))
            co_await create(row->id, std::nullopt);
        co_return;
    }
    if (!row || !(isKind(*row, u"page") || isKind(*row, u"attachment")) || !m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    if (action == QStringLiteral("indent")) {
        const std::optional<QString> parent = indentParent(*row);
        if (!parent)
            co_return;
        const QList<HolletNode> moved{*row};
        co_await moveNodes(moved, hollet, parent, std::nullopt);
    } else if (action == QStringLiteral("outdent")) {
        if (!row->parent_id)
            co_return;
        const std::optional<HolletNode> former = nodeWithID(*row->parent_id);
        if (!former)
            co_return;
        const QList<HolletNode> moved{*row};
        co_await moveNodes(moved, hollet, former->parent_id, former->id);
    }
}

QCoro::Task<> HolletModel::moveSelection(QString action)
{
    if (!m_holletID || m_historyMode != QStringLiteral("outline"))
        co_return;
    const QString hollet = *m_holletID;
    const QList<HolletNode> roots = selectionRoots(m_selectedIDs);
    const bool sameLevel =
        !roots.isEmpty() && std::all_of(roots.begin(), roots.end(), [&](const HolletNode &node) {
            return (isKind(node, u"page") || isKind(node, u"attachment")) &&
                   Text::same(node.parent_id, roots.first().parent_id);
        });
    if (!sameLevel) {
        setError(sameLevelSentence);
        co_return;
    }
    const HolletNode &first = roots.first();
    if (action == QStringLiteral("indent")) {
        const std::optional<QString> parent = indentParent(first);
        if (!parent)
            co_return;
        for (const QString &selected : m_selectedIDs) {
            if (Text::same(selected, *parent))
                co_return;
        }
        const QList<HolletNode> children = orderedChildren(parent);
        const std::optional<QString> after =
            children.isEmpty() ? std::nullopt : std::optional<QString>(children.last().id);
        co_await moveNodes(roots, hollet, parent, after);
        co_return;
    }
    if (!first.parent_id)
        co_return;
    const std::optional<HolletNode> former = nodeWithID(*first.parent_id);
    if (!former)
        co_return;
    co_await moveNodes(roots, hollet, former->parent_id, former->id);
}

QCoro::Task<> HolletModel::moveNodes(QList<HolletNode> nodes, QString hollet,
                                     std::optional<QString> parent, std::optional<QString> after)
{
    if (!m_holletID || !Text::same(*m_holletID, hollet))
        co_return;
    QJsonArray entries;
    for (const HolletNode &node : nodes) {
        entries.append(QJsonObject{{QStringLiteral("id"), node.id},
                                   {QStringLiteral("expectedRevision"), node.revision}});
    }
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("entries"), entries},
                             {QStringLiteral("parentId"), idOrNull(parent)},
                             {QStringLiteral("afterId"), idOrNull(after)}};
    const QPointer<HolletModel> self(this);
    const std::optional<QList<Document>> moved =
        co_await sendCommand<QList<Document>>(QStringLiteral("page.moveMany"), params);
    if (!self || !moved)
        co_return;
    for (const HolletNode &node : nodes) {
        for (const Document &document : *moved) {
            if (Text::same(document.id, node.id)) {
                carryRevision(hollet, node.id, node.revision, document.revision);
                break;
            }
        }
    }
    co_await refresh();
}

qint64 HolletModel::ownRevision(const QString &hollet, const QString &id, qint64 revision) const
{
    return m_pages->ownRevision(hollet, id, revision);
}

void HolletModel::carryRevision(const QString &hollet, const QString &id, qint64 from, qint64 to)
{
    m_pages->carryRevision(hollet, id, from, to);
}

QCoro::Task<bool> HolletModel::flushEditor()
{
    const QPointer<HolletModel> self(this);
    if (const QPointer<EditorController> editor = m_existingEditor)
        co_await editor->flush();
    co_return !self.isNull();
}
