/*
 * Keeps a map of tab sets and changes one workspace's set at a time. The changing operations work
 * on a copy and hand it to replace(), which stores it, notifies and then asks for a write. Nothing
 * is written here directly; the owner of the signal does that.
 */
#include "model/opentabs.h"

#include "core/text.h"

OpenTabs::OpenTabs(Sets sets, QObject *parent) : QObject(parent), m_sets(std::move(sets)) {}

void OpenTabs::setSets(Sets sets)
{
    m_sets = std::move(sets);
    emit setsChanged();
}

void OpenTabs::save()
{
    emit saveRequested(m_sets);
}

DocumentTabs OpenTabs::of(const std::optional<QString> &hollet) const
{
    if (!hollet)
        return {};
    return m_sets.value(*hollet);
}

void OpenTabs::replace(const QString &hollet, DocumentTabs tabs)
{
    Sets sets = m_sets;
    sets.insert(hollet, tabs);
    setSets(std::move(sets));
    save();
}

void OpenTabs::open(const QString &hollet, const QString &id, bool keep)
{
    const DocumentTabs before = of(hollet);
    DocumentTabs after = before;
    after.open(id, keep);
    // Opening a tab that is already in the wanted state sends no signal.
    if (after == before)
        return;
    replace(hollet, after);
}

void OpenTabs::keep(const QString &hollet, const QString &id)
{
    const auto entry = m_sets.constFind(hollet);
    // A tab that is already kept, or not open, is left alone.
    if (entry == m_sets.cend() || !Text::same(entry->preview, id))
        return;
    DocumentTabs tabs = *entry;
    tabs.preview.reset();
    replace(hollet, tabs);
}

std::optional<std::pair<DocumentTabs, qsizetype>> OpenTabs::close(const QString &hollet,
                                                                  const QString &id)
{
    const auto entry = m_sets.constFind(hollet);
    if (entry == m_sets.cend())
        return std::nullopt;
    DocumentTabs tabs = *entry;
    qsizetype at = -1;
    for (qsizetype i = 0; i < tabs.ids.size(); ++i) {
        if (Text::same(tabs.ids.at(i), id)) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return std::nullopt;
    tabs.ids.removeAt(at);
    if (Text::same(tabs.preview, id))
        tabs.preview.reset();
    replace(hollet, tabs);
    // The position refers to the list before the removal, so it now names the right neighbour:
    // closing B in [A, B, C] answers [A, C] and 1, where C stands. For the last tab it equals the
    // new size.
    return std::make_pair(tabs, at);
}
