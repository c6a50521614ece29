// The open tabs of each workspace: recorded on every selection, kept, activated and closed. The
// tabs themselves are OpenTabs'; what a tab does to the selection is the model's.

#include "model/holletmodel.h"

#include "core/text.h"

namespace {

bool opensAsTab(const HolletNode &node)
{
    return !node.isDeleted() && (Text::same(node.kind, QStringLiteral("page")) ||
                                 Text::same(node.kind, QStringLiteral("source")) ||
                                 Text::same(node.kind, QStringLiteral("note")));
}

} // namespace

DocumentTabs HolletModel::tabs() const
{
    return m_tabs->of(m_holletID);
}

void HolletModel::recordDocumentTab(bool keep)
{
    const std::optional<HolletNode> content = contentNode();
    if (!m_holletID || !content)
        return;
    // A notes page whose source is in the trash is not recorded either.
    const std::optional<HolletNode> shown = selected();
    if (!opensAsTab(*content) || !shown || shown->isDeleted())
        return;
    m_tabs->open(*m_holletID, content->id, keep || m_pages->has(content->id));
}

void HolletModel::activateTab(const QString &id)
{
    if (m_focusRoot)
        setFocusRoot(std::nullopt);
    clearSearch();
    select(id);
}

void HolletModel::keepTab(const QString &id, std::optional<QString> hollet)
{
    const std::optional<QString> workspace = hollet ? hollet : m_holletID;
    if (workspace)
        m_tabs->keep(*workspace, id);
}

void HolletModel::closeTab(const QString &id)
{
    if (!m_holletID)
        return;
    const auto closed = m_tabs->close(*m_holletID, id);
    if (!closed)
        return;
    const auto &[set, at] = *closed;

    // Only closing the page on screen moves the selection.
    if (m_destination != QStringLiteral("document"))
        return;
    const std::optional<HolletNode> content = contentNode();
    if (!content || !Text::same(content->id, id))
        return;

    auto isLive = [this](const QString &candidate) {
        const std::optional<HolletNode> node = nodeWithID(candidate);
        return node && !node->isDeleted();
    };
    // The nearest tab to the right first, then the nearest to the left.
    std::optional<QString> next;
    for (qsizetype i = at; i < set.ids.size() && !next; ++i) {
        if (isLive(set.ids.at(i)))
            next = set.ids.at(i);
    }
    for (qsizetype i = at - 1; i >= 0 && !next; --i) {
        if (isLive(set.ids.at(i)))
            next = set.ids.at(i);
    }
    select(next);
}
