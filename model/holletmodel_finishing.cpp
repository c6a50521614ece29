// Finishing editing: every unsaved page and property draft saved, or at least on disk.

#include "model/holletmodel.h"

#include "core/text.h"

QCoro::Task<bool> HolletModel::finishEditing()
{
    const QPointer<HolletModel> self(this);
    if (!co_await flushEditor())
        co_return false;
    // The drafts are on disk before any request to the core.
    co_await flushRecovery();
    if (!self)
        co_return false;

    const QMap<QString, Draft> drafts = m_pages->all();
    for (auto it = drafts.constBegin(); it != drafts.constEnd(); ++it) {
        std::optional<QString> hollet = it->holletID;
        if (!hollet) {
            // A draft from an older recovery file: saved only as the page on screen.
            const std::optional<HolletNode> content = contentNode();
            if (!content || !m_holletID || !Text::same(content->id, it.key()))
                continue;
            hollet = m_holletID;
        }
        co_await saveDocument(*hollet, it.key(), true);
        if (!self)
            co_return false;
    }

    const QStringList propertyIDs = m_properties->drafts().keys();
    for (const QString &id : propertyIDs) {
        co_await saveProperties(id);
        if (!self)
            co_return false;
    }

    const bool written = co_await flushRecovery();
    if (!self)
        co_return false;
    co_return written || (m_pages->all().isEmpty() && m_properties->drafts().isEmpty());
}
