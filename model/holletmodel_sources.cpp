// Attached source folders and single-node commands: attaching, reconnecting, trash and restore,
// the folder commands, the sort order of a folder, revealing an original, and the two lookups
// of a node's folder and original.

#include "holletmodel.h"

#include "holletmodelcommand.h"
#include "outlineindex.h"
#include "text.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool hasStatus(const HolletNode &node, const char16_t *status)
{
    return Text::same(node.status, QString::fromUtf16(status));
}

} // namespace

void HolletModel::setVerifying(const QString &id, bool verifying)
{
    TextSet folders = m_verifyingFolders;
    if (verifying)
        folders.insert(id);
    else
        folders.remove(id);
    setVerifyingFolders(std::move(folders));
}

QCoro::Task<> HolletModel::attach()
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    const std::optional<HolletNode> chosen = selected();
    const std::optional<QString> parent =
        chosen && (isKind(*chosen, u"page") || isKind(*chosen, u"note"))
            ? std::optional<QString>(chosen->id)
            : m_focusRoot;

    const PanelService::FolderRequest request{
        QStringLiteral("Attach a source folder"),
        QStringLiteral("Corvel reads PDF and Markdown files here. Originals stay in this folder; "
                       "extraction creates Markdown in your workspace."),
        QStringLiteral("Attach")};
    const std::optional<QString> path = panels()->chooseFolder(request);
    if (!path || path->isEmpty())
        co_return;

    const QPointer<HolletModel> self(this);
    const QJsonObject params{
        {QStringLiteral("holletId"), hollet},
        {QStringLiteral("parentId"), parent ? QJsonValue(*parent) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("path"), *path},
        {QStringLiteral("title"), QFileInfo(QDir::cleanPath(*path)).fileName()}};
    const std::optional<Created> created =
        co_await sendCommand<Created>(QStringLiteral("source.attach"), params);
    if (!self || !created)
        co_return;
    co_await refreshAndSelect(created->id);
}

QCoro::Task<> HolletModel::reconnect(HolletNode folder)
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    if (!isKind(folder, u"attachment") ||
        !(hasStatus(folder, u"detached") || hasStatus(folder, u"archived")))
        co_return;
    const PanelService::FolderRequest request{
        QStringLiteral("Reconnect folder"),
        QStringLiteral(
            "Choose the originals. Corvel will verify their contents before reconnecting."),
        QStringLiteral("Reconnect")};
    const std::optional<QString> path = panels()->chooseFolder(request);
    if (!path || path->isEmpty())
        co_return;
    if (m_verifyingFolders.contains(folder.id))
        co_return;
    setVerifying(folder.id, true);

    const QPointer<HolletModel> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), folder.id},
                             {QStringLiteral("expectedRevision"), folder.revision},
                             {QStringLiteral("path"), *path}};
    const std::optional<ResultOK> done =
        co_await sendCommand<ResultOK>(QStringLiteral("source.reconnect"), params);
    if (!self)
        co_return;
    if (done) {
        co_await refresh();
        if (!self)
            co_return;
    }
    setVerifying(folder.id, false);
}

QCoro::Task<> HolletModel::action(QString method, std::optional<HolletNode> node, QJsonObject extra)
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    if (!node)
        node = selected();
    if (!node)
        co_return;
    const bool detach = method == QStringLiteral("source.detach");
    if (detach) {
        if (m_verifyingFolders.contains(node->id))
            co_return;
        setVerifying(node->id, true);
    }
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("id"), node->id},
                       {QStringLiteral("expectedRevision"), node->revision}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        params.insert(it.key(), it.value());

    const QPointer<HolletModel> self(this);
    const std::optional<ResultOK> done = co_await sendCommand<ResultOK>(method, params);
    if (!self)
        co_return;
    if (done) {
        co_await refresh();
        if (!self)
            co_return;
    }
    if (detach)
        setVerifying(node->id, false);
}

QCoro::Task<> HolletModel::sortSources(HolletNode folder, QString order)
{
    if (!m_holletID)
        co_return;
    const QJsonObject params{{QStringLiteral("holletId"), *m_holletID},
                             {QStringLiteral("id"), folder.id},
                             {QStringLiteral("expectedRevision"), folder.revision},
                             {QStringLiteral("order"), order}};
    const QPointer<HolletModel> self(this);
    const std::optional<ResultOK> done =
        co_await sendCommand<ResultOK>(QStringLiteral("source.sort"), params);
    if (self && done)
        co_await refresh();
}

QCoro::Task<> HolletModel::reveal(std::optional<HolletNode> node)
{
    if (!m_holletID)
        co_return;
    if (!node)
        node = selected();
    if (!node)
        co_return;
    const QJsonObject params{{QStringLiteral("holletId"), *m_holletID},
                             {QStringLiteral("id"), node->id}};
    const QPointer<HolletModel> self(this);
    const std::optional<Location> location =
        co_await sendCommand<Location>(QStringLiteral("source.location"), params);
    if (self && location)
        m_reveal->reveal(location->path);
}

std::optional<HolletNode> HolletModel::attachment(const HolletNode &node) const
{
    const auto index = outlineIndex();
    return attachedFolder(node, [&index](const QString &id) -> const HolletNode * {
        return index ? index->node(id) : nullptr;
    });
}

std::optional<SourceOriginal> HolletModel::original(const HolletNode &node) const
{
    if (!isKind(node, u"source") || node.deleted != 0 || hasStatus(node, u"missing"))
        return std::nullopt;
    const std::optional<HolletNode> folder = attachment(node);
    if (!folder || folder->deleted != 0)
        return std::nullopt;
    if (isKind(*folder, u"attachment") &&
        (hasStatus(*folder, u"detached") || hasStatus(*folder, u"archived")))
        return std::nullopt;
    if (!node.title.toLower().endsWith(QStringLiteral(".pdf")))
        return SourceOriginal::finder();
    if (!node.source_revision)
        return std::nullopt;
    const std::optional<HolletInfo> current = hollet();
    if (current && current->isPaused(folder->id))
        return std::nullopt;
    return SourceOriginal::pdf(*node.source_revision);
}
