// The facade's side of source and folder actions (SourceActions runs them: attaching,
// reconnecting, trash and restore, the folder commands, sorting, revealing), and the two lookups
// of a node's folder and original.

#include "model/holletmodel.h"

#include "core/text.h"
#include "model/outlineindex.h"

namespace {

// The status must be null-terminated, because fromUtf16 is given no length.
bool hasStatus(const HolletNode &node, const char16_t *status)
{
    return Text::same(node.status, QString::fromUtf16(status));
}

} // namespace

// A selected page or note becomes the parent of what is attached. Any other selection, or none,
// falls back to the focus root, which may itself be empty.
QCoro::Task<> HolletModel::attach()
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    const std::optional<HolletNode> chosen = selected();
    const std::optional<QString> parent =
        chosen && (isKind(*chosen, u"page") || isKind(*chosen, u"note"))
            ? std::optional<QString>(chosen->id)
            : focusRoot();
    co_await m_sources->attach(hollet, parent);
}

QCoro::Task<> HolletModel::reconnect(HolletNode folder)
{
    if (!m_holletID)
        co_return;
    co_await m_sources->reconnect(*m_holletID, std::move(folder));
}

// Without a node, the action applies to the selected one; with no selection either, nothing
// happens.
QCoro::Task<> HolletModel::action(QString method, std::optional<HolletNode> node, QJsonObject extra)
{
    if (!m_holletID)
        co_return;
    if (!node)
        node = selected();
    if (!node)
        co_return;
    co_await m_sources->action(*m_holletID, std::move(method), std::move(*node), std::move(extra));
}

QCoro::Task<> HolletModel::sortSources(HolletNode folder, QString order)
{
    if (!m_holletID)
        co_return;
    co_await m_sources->sort(*m_holletID, std::move(folder), std::move(order));
}

QCoro::Task<> HolletModel::reveal(std::optional<HolletNode> node)
{
    if (!m_holletID)
        co_return;
    if (!node)
        node = selected();
    if (!node)
        co_return;
    co_await m_sources->reveal(*m_holletID, std::move(*node));
}

std::optional<HolletNode> HolletModel::attachment(const HolletNode &node) const
{
    const auto index = outlineIndex();
    // Without an outline index the lookup answers null for every ID.
    return attachedFolder(node, [&index](const QString &id) -> const HolletNode * {
        return index ? index->node(id) : nullptr;
    });
}

// Decides how a source's original can be opened, or returns nothing when it can't be. The source
// must be neither deleted nor missing, and its folder must exist and not be deleted.
std::optional<SourceOriginal> HolletModel::original(const HolletNode &node) const
{
    if (!isKind(node, u"source") || node.deleted != 0 || hasStatus(node, u"missing"))
        return std::nullopt;
    const std::optional<HolletNode> folder = attachment(node);
    if (!folder || folder->deleted != 0)
        return std::nullopt;
    // These two statuses rule out the original only when the folder is an attachment.
    if (isKind(*folder, u"attachment") &&
        (hasStatus(*folder, u"detached") || hasStatus(*folder, u"archived")))
        return std::nullopt;
    // The title's ending decides, in any letter case: "Plan.PDF" goes on to the PDF checks, while
    // "plan.txt" returns here. A paused folder or an absent revision therefore holds back PDFs
    // only.
    if (!node.title.toLower().endsWith(QStringLiteral(".pdf")))
        return SourceOriginal::finder();
    if (!node.source_revision)
        return std::nullopt;
    // With no current workspace the pause check is skipped and the PDF is still offered.
    const std::optional<HolletInfo> current = hollet();
    if (current && current->isPaused(folder->id))
        return std::nullopt;
    return SourceOriginal::pdf(*node.source_revision);
}
