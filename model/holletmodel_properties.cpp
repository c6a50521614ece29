// Property drafts: keeping what the user typed, the 0.7 s autosave, and saving after the body.

#include "holletmodel.h"

#include "savedproperties.h"
#include "text.h"

namespace {

bool takesTitle(const QString &kind)
{
    return Text::same(kind, QStringLiteral("page")) || Text::same(kind, QStringLiteral("note"));
}

} // namespace

void HolletModel::setPropertySaveError(const QString &id, std::optional<QString> sentence)
{
    if (!sentence && !m_propertySaveErrors.contains(id))
        return;
    TextMap errors = m_propertySaveErrors;
    if (sentence)
        errors.insert(id, *sentence);
    else
        errors.remove(id);
    setPropertySaveErrors(std::move(errors));
}

void HolletModel::setPropertyDraft(const QString &id, std::optional<PropertyDraft> draft)
{
    if (!draft && !m_propertyDrafts.contains(id))
        return;
    PropertyDraftMap drafts = m_propertyDrafts;
    if (draft)
        drafts.insert(id, std::move(*draft));
    else
        drafts.remove(id);
    setPropertyDrafts(std::move(drafts));
}

void HolletModel::editProperties(const QString &id, const DocumentProperties &values)
{
    if (!m_holletID)
        return;
    const std::optional<HolletNode> node = nodeWithID(id);
    if (!node || node->isDeleted())
        return;

    DocumentProperties baseline;
    if (const auto existing = m_propertyDrafts.constFind(id);
        existing != m_propertyDrafts.constEnd())
        baseline = existing->baseline;
    else if (node->properties)
        baseline = *node->properties;
    else
        baseline.title = node->title;

    keepTab(id);
    // A running save settles against the draft when it ends, so the draft stays until then.
    if (values == baseline && !m_propertySaveTasks.contains(id))
        setPropertyDraft(id, std::nullopt);
    else
        setPropertyDraft(id, PropertyDraft{values, baseline, *m_holletID});
    setPropertySaveError(id, std::nullopt);
    persistDrafts();
    schedulePropertyAutosave(id);
}

void HolletModel::schedulePropertyAutosave(const QString &id)
{
    if (const auto pending = m_propertyAutosaveTasks.constFind(id);
        pending != m_propertyAutosaveTasks.constEnd()) {
        pending->cancel();
        m_propertyAutosaveTasks.remove(id);
    }
    if (!m_automaticSaving || !m_propertyDrafts.contains(id))
        return;

    const QPointer<HolletModel> self(this);
    Clock *clock = m_clock;
    m_propertyAutosaveTasks.insert(
        id, TaskHandle<>::start(
                [self, clock, id](TaskHandle<> task) -> QCoro::Task<> {
                    co_await clock->sleep(propertyAutosaveDelay);
                    if (task.isCancelled() || !self)
                        co_return;
                    // Out of the table before saving: a later edit cancels only a sleeping
                    // autosave.
                    if (const auto own = self->m_propertyAutosaveTasks.constFind(id);
                        own != self->m_propertyAutosaveTasks.constEnd() && *own == task)
                        self->m_propertyAutosaveTasks.remove(id);
                    co_await self->saveProperties(id);
                },
                failureReport()));
}

void HolletModel::discardProperties(const QString &id)
{
    if (const auto pending = m_propertyAutosaveTasks.constFind(id);
        pending != m_propertyAutosaveTasks.constEnd()) {
        pending->cancel();
        m_propertyAutosaveTasks.remove(id);
    }
    m_propertiesWaitingForBody.remove(id);
    setPropertyDraft(id, std::nullopt);
    setPropertySaveError(id, std::nullopt);
    persistDrafts();
    // The bar then shows the saved properties of a fresh snapshot.
    refresh();
}

QCoro::Task<bool> HolletModel::saveProperties(QString id)
{
    if (const auto running = m_propertySaveTasks.constFind(id);
        running != m_propertySaveTasks.constEnd()) {
        const TaskHandle<bool> task = *running;
        co_return co_await task.result();
    }
    if (!m_propertyDrafts.contains(id))
        co_return true;
    setPropertySaveError(id, std::nullopt);

    const QPointer<HolletModel> self(this);
    const TaskHandle<bool> task = TaskHandle<bool>::start(
        [self, id](TaskHandle<bool>) -> QCoro::Task<bool> {
            // A draft still there after a successful pass holds edits made while it ran.
            while (self) {
                const auto draft = self->m_propertyDrafts.constFind(id);
                if (draft == self->m_propertyDrafts.constEnd())
                    co_return true;
                const PropertyDraft copy = *draft;
                if (!co_await self->performPropertySave(id, copy))
                    co_return false;
            }
            co_return false;
        },
        failureReport());
    m_propertySaveTasks.insert(id, task);
    const bool saved = co_await task.result();
    if (!self)
        co_return saved;
    if (const auto entry = m_propertySaveTasks.constFind(id);
        entry != m_propertySaveTasks.constEnd() && *entry == task)
        m_propertySaveTasks.remove(id);
    co_return saved;
}

QCoro::Task<bool> HolletModel::performPropertySave(QString id, PropertyDraft draft)
{
    if (draft.values.title && draft.values.title->trimmed().isEmpty()) {
        setPropertySaveError(id, propertyTitleSentence);
        co_return false;
    }
    const QPointer<HolletModel> self(this);
    if (!co_await flushEditor())
        co_return false;
    // The body first: properties are never saved over an unsaved page.
    const bool bodySaved = co_await saveDocument(draft.holletID, id, true);
    if (!self)
        co_return false;
    if (!bodySaved || m_drafts.contains(id)) {
        m_propertiesWaitingForBody.insert(id);
        setPropertySaveError(id, propertiesWaitForBodySentence);
        co_return false;
    }
    m_propertiesWaitingForBody.remove(id);

    const QJsonObject address{{QStringLiteral("holletId"), draft.holletID},
                              {QStringLiteral("id"), id}};
    const CoreOutcome<HolletNode> node =
        co_await m_core->attempt<HolletNode>(QStringLiteral("page.read"), address);
    if (!self)
        co_return false;
    if (!node) {
        setPropertySaveError(id, node.failure);
        co_return false;
    }
    const CoreOutcome<DocumentProperties> stored =
        co_await m_core->attempt<DocumentProperties>(QStringLiteral("properties.read"), address);
    if (!self)
        co_return false;
    if (!stored) {
        setPropertySaveError(id, stored.failure);
        co_return false;
    }
    // Someone else saved properties since the draft began: the user decides, not us.
    if (!(*stored == draft.baseline)) {
        setPropertySaveError(id, propertiesChangedSentence);
        co_return false;
    }
    QJsonObject properties = draft.values.encode();
    if (!takesTitle(node->kind))
        properties.remove(QStringLiteral("title"));
    const QJsonObject change{{QStringLiteral("kind"), QStringLiteral("properties")},
                             {QStringLiteral("document_id"), id},
                             {QStringLiteral("expected_revision"), node->revision},
                             {QStringLiteral("properties"), properties},
                             {QStringLiteral("reason"), propertyChangeReason}};
    const QJsonObject params{{QStringLiteral("holletId"), draft.holletID},
                             {QStringLiteral("change"), change}};
    const CoreOutcome<SavedProperties> saved =
        co_await m_core->attempt<SavedProperties>(QStringLiteral("workflow.apply"), params);
    if (!self)
        co_return false;
    if (!saved) {
        setPropertySaveError(id, saved.failure);
        co_return false;
    }

    // Edits that arrived while this save ran stay a draft, now based on what was stored.
    if (const auto current = m_propertyDrafts.constFind(id);
        current != m_propertyDrafts.constEnd()) {
        if (current->values == draft.values)
            setPropertyDraft(id, std::nullopt);
        else
            setPropertyDraft(id, PropertyDraft{current->values, saved->properties, draft.holletID});
    }
    persistDrafts();
    co_await refresh();
    co_return true;
}
