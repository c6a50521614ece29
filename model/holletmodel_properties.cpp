// The facade's side of property drafts; PropertyDrafts holds the drafts and runs the saves.

#include "model/holletmodel.h"

void HolletModel::editProperties(const QString &id, const DocumentProperties &values)
{
    if (!m_holletID)
        return;
    const std::optional<HolletNode> node = nodeWithID(id);
    if (!node || node->isDeleted())
        return;

    // What the node has saved, for a draft that starts now.
    DocumentProperties saved;
    if (node->properties)
        saved = *node->properties;
    else
        saved.title = node->title;
    m_properties->edit(id, *m_holletID, values, saved);
}

void HolletModel::discardProperties(const QString &id)
{
    m_properties->discard(id);
    // The bar then shows the saved properties of a fresh snapshot.
    refresh();
}

QCoro::Task<bool> HolletModel::saveProperties(QString id)
{
    return m_properties->save(std::move(id));
}
