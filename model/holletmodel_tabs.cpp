// The open tabs of each workspace: recorded on every selection, kept, activated and closed. Every
// change writes the whole set to the tabs recovery file.

#include "holletmodel.h"

#include "text.h"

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
    if (!m_holletID)
        return {};
    return m_tabSets.value(*m_holletID);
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
    const DocumentTabs before = tabs();
    DocumentTabs after = before;
    after.open(content->id, keep || m_drafts.contains(content->id));
    if (after == before)
        return;
    DocumentTabSets sets = m_tabSets;
    sets.insert(*m_holletID, after);
    setTabSets(std::move(sets));
    saveTabs();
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
    if (!workspace)
        return;
    const auto entry = m_tabSets.constFind(*workspace);
    if (entry == m_tabSets.cend() || !Text::same(entry->preview, id))
        return;
    DocumentTabSets sets = m_tabSets;
    sets[*workspace].preview.reset();
    setTabSets(std::move(sets));
    saveTabs();
}

void HolletModel::closeTab(const QString &id)
{
    if (!m_holletID)
        return;
    const auto entry = m_tabSets.constFind(*m_holletID);
    if (entry == m_tabSets.cend())
        return;
    DocumentTabs set = *entry;
    qsizetype at = -1;
    for (qsizetype i = 0; i < set.ids.size(); ++i) {
        if (Text::same(set.ids.at(i), id)) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return;
    set.ids.removeAt(at);
    if (Text::same(set.preview, id))
        set.preview.reset();
    DocumentTabSets sets = m_tabSets;
    sets.insert(*m_holletID, set);
    setTabSets(std::move(sets));
    saveTabs();

    // Only closing the page on screen moves the selection.
    if (m_destination != QStringLiteral("document"))
        return;
    const std::optional<HolletNode> content = contentNode();
    if (!content || !Text::same(content->id, id))
        return;

    QList<QString> live;
    if (const std::optional<HolletInfo> current = hollet()) {
        for (const HolletNode &node : current->nodes) {
            if (!node.isDeleted())
                live.append(node.id);
        }
    }
    auto isLive = [&live](const QString &candidate) {
        for (const QString &liveID : live) {
            if (Text::same(liveID, candidate))
                return true;
        }
        return false;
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
