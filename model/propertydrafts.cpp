// Property drafts: keeping what the user typed, the 0.7 s autosave, and saving after the body.

#include "model/propertydrafts.h"

#include "core/snapshot.h"
#include "core/text.h"
#include "model/pagedrafts.h"
#include "model/savedproperties.h"

#include <QPointer>

namespace {

// Kinds that carry a title among their properties; for other kinds performSave strips the title
// before sending.
bool takesTitle(const QString &kind)
{
    return Text::same(kind, QStringLiteral("page")) || Text::same(kind, QStringLiteral("note"));
}

} // namespace

PropertyDrafts::PropertyDrafts(Drafts recovered, CoreClient *core, Clock *clock,
                               bool automaticSaving, PageDrafts *pages, ModelSteps *steps,
                               QObject *parent)
    : QObject(parent), m_core(core), m_clock(clock), m_automaticSaving(automaticSaving),
      m_pages(pages), m_steps(steps), m_drafts(std::move(recovered))
{}

TaskHandle<>::FailureReport PropertyDrafts::failureReport()
{
    // The report can be called after this object is gone, so it holds a guarded pointer and then
    // says nothing.
    const QPointer<PropertyDrafts> self(this);
    return [self](const QString &sentence) {
        if (self)
            emit self->failed(sentence);
    };
}

void PropertyDrafts::setDrafts(Drafts drafts)
{
    m_drafts = std::move(drafts);
    emit draftsChanged();
}

void PropertyDrafts::setSaveErrors(Errors errors)
{
    m_saveErrors = std::move(errors);
    emit saveErrorsChanged();
}

void PropertyDrafts::abandonTasks()
{
    for (const TaskHandle<> &task : std::as_const(m_autosaveTasks))
        task.abandon();
    for (const TaskHandle<bool> &task : std::as_const(m_saveTasks))
        task.abandon();
}

void PropertyDrafts::setError(const QString &id, std::optional<QString> sentence)
{
    // Clearing an error that isn't there returns early, so saveErrorsChanged isn't raised for
    // nothing.
    if (!sentence && !m_saveErrors.contains(id))
        return;
    Errors errors = m_saveErrors;
    if (sentence)
        errors.insert(id, *sentence);
    else
        errors.remove(id);
    setSaveErrors(std::move(errors));
}

void PropertyDrafts::setDraft(const QString &id, std::optional<PropertyDraft> draft)
{
    // Likewise, removing a draft that doesn't exist raises no draftsChanged.
    if (!draft && !m_drafts.contains(id))
        return;
    Drafts drafts = m_drafts;
    if (draft)
        drafts.insert(id, std::move(*draft));
    else
        drafts.remove(id);
    setDrafts(std::move(drafts));
}

void PropertyDrafts::edit(const QString &id, const QString &hollet,
                          const DocumentProperties &values, const DocumentProperties &saved)
{
    // An existing draft keeps the baseline it began with. If it began at title A and the saved
    // title has since become B, keeping A lets performSave notice the difference; taking B here
    // would let the draft overwrite it silently.
    DocumentProperties baseline = saved;
    if (const auto existing = m_drafts.constFind(id); existing != m_drafts.constEnd())
        baseline = existing->baseline;

    emit edited(id);
    // A running save settles against the draft when it ends, so the draft stays until then.
    if (values == baseline && !m_saveTasks.contains(id))
        setDraft(id, std::nullopt);
    else
        setDraft(id, PropertyDraft{values, baseline, hollet});
    setError(id, std::nullopt);
    emit persistRequested();
    // Comes after setDraft because it looks the draft up: when the edit returned to the baseline
    // and the draft was dropped, this only cancels the sleeping autosave.
    scheduleAutosave(id);
}

void PropertyDrafts::bodySaved(const QString &id)
{
    if (m_waitingForBody.contains(id))
        scheduleAutosave(id);
}

void PropertyDrafts::scheduleAutosave(const QString &id)
{
    // Each call restarts the delay: edits at 0 ms and 500 ms lead to one save, at 1200 ms. There
    // is no upper limit, so steady typing keeps postponing it.
    if (const auto pending = m_autosaveTasks.constFind(id); pending != m_autosaveTasks.constEnd()) {
        pending->cancel();
        m_autosaveTasks.remove(id);
    }
    if (!m_automaticSaving || !m_drafts.contains(id))
        return;

    const QPointer<PropertyDrafts> self(this);
    // Copied out so that the task can start its sleep without going through this object.
    Clock *clock = m_clock;
    m_autosaveTasks.insert(id, TaskHandle<>::start(
                                   [self, clock, id](TaskHandle<> task) -> QCoro::Task<> {
                                       co_await clock->sleep(autosaveDelay);
                                       if (task.isCancelled() || !self)
                                           co_return;
                                       // Out of the table before saving: a later edit cancels only
                                       // a sleeping autosave.
                                       if (const auto own = self->m_autosaveTasks.constFind(id);
                                           own != self->m_autosaveTasks.constEnd() && *own == task)
                                           self->m_autosaveTasks.remove(id);
                                       co_await self->save(id);
                                   },
                                   failureReport()));
}

void PropertyDrafts::discard(const QString &id)
{
    // Only a sleeping autosave is cancelled. A save already running goes on with its own copy of
    // the draft, and doesn't bring the discarded draft back when it ends.
    if (const auto pending = m_autosaveTasks.constFind(id); pending != m_autosaveTasks.constEnd()) {
        pending->cancel();
        m_autosaveTasks.remove(id);
    }
    m_waitingForBody.remove(id);
    setDraft(id, std::nullopt);
    setError(id, std::nullopt);
    emit persistRequested();
}

QCoro::Task<bool> PropertyDrafts::save(QString id)
{
    // A second caller shares the running save and its result; edits made meanwhile are picked up
    // by that save's loop. The handle is copied first, because the table may change during the
    // wait and invalidate the iterator.
    if (const auto running = m_saveTasks.constFind(id); running != m_saveTasks.constEnd()) {
        const TaskHandle<bool> task = *running;
        co_return co_await task.result();
    }
    if (!m_drafts.contains(id))
        co_return true;
    setError(id, std::nullopt);

    const QPointer<PropertyDrafts> self(this);
    const TaskHandle<bool> task = TaskHandle<bool>::start(
        [self, id](TaskHandle<bool>) -> QCoro::Task<bool> {
            // A draft still there after a successful pass holds edits made while it ran.
            while (self) {
                // Looked up anew on each pass and copied before the wait, since edits can replace
                // or remove the entry while performSave is suspended.
                const auto draft = self->m_drafts.constFind(id);
                if (draft == self->m_drafts.constEnd())
                    co_return true;
                const PropertyDraft copy = *draft;
                if (!co_await self->performSave(id, copy))
                    co_return false;
            }
            co_return false;
        },
        failureReport());
    m_saveTasks.insert(id, task);
    const bool saved = co_await task.result();
    if (!self)
        co_return saved;
    // Only the caller that started the task removes it; those that joined have returned above.
    // While the entry stands, edit keeps even a draft that equals its baseline.
    if (const auto entry = m_saveTasks.constFind(id);
        entry != m_saveTasks.constEnd() && *entry == task)
        m_saveTasks.remove(id);
    co_return saved;
}

QCoro::Task<bool> PropertyDrafts::performSave(QString id, PropertyDraft draft)
{
    // A title that is absent passes; one that is present but blank, such as two spaces, stops the
    // save before any request, and the draft stays.
    if (draft.values.title && draft.values.title->trimmed().isEmpty()) {
        setError(id, titleSentence);
        co_return false;
    }
    const QPointer<PropertyDrafts> self(this);
    // The wait is evaluated before self, so the pointer is tested as it stands afterwards. The
    // same test follows the other waits below, before members are used again.
    if (!co_await m_steps->flushEditor() || !self)
        co_return false;
    // The body first: properties are never saved over an unsaved page.
    const bool bodySaved = co_await m_pages->save(draft.holletID, id, true);
    if (!self)
        co_return false;
    // The body save can succeed and the page still have a draft, when it was edited again
    // meanwhile; that counts as unsaved too. The id is remembered so that bodySaved can schedule
    // another try.
    if (!bodySaved || m_pages->has(id)) {
        m_waitingForBody.insert(id);
        setError(id, waitForBodySentence);
        co_return false;
    }
    m_waitingForBody.remove(id);

    const QJsonObject address{{QStringLiteral("holletId"), draft.holletID},
                              {QStringLiteral("id"), id}};
    // Read only after the body save, which can move the page to a new revision; the one read here
    // goes out as expected_revision.
    const CoreOutcome<HolletNode> node =
        co_await m_core->attempt<HolletNode>(QStringLiteral("page.read"), address);
    if (!self)
        co_return false;
    if (!node) {
        setError(id, node.failure);
        co_return false;
    }
    const CoreOutcome<DocumentProperties> stored =
        co_await m_core->attempt<DocumentProperties>(QStringLiteral("properties.read"), address);
    if (!self)
        co_return false;
    if (!stored) {
        setError(id, stored.failure);
        co_return false;
    }
    // Someone else saved properties since the draft began: the user decides, not us.
    if (!(*stored == draft.baseline)) {
        // The draft keeps its old baseline, so a retry stops here again for as long as the saved
        // properties differ from it.
        setError(id, changedSentence);
        co_return false;
    }
    QJsonObject properties = draft.values.encode();
    if (!takesTitle(node->kind))
        properties.remove(QStringLiteral("title"));
    const QJsonObject change{{QStringLiteral("kind"), QStringLiteral("properties")},
                             {QStringLiteral("document_id"), id},
                             {QStringLiteral("expected_revision"), node->revision},
                             {QStringLiteral("properties"), properties},
                             {QStringLiteral("reason"), changeReason}};
    const QJsonObject params{{QStringLiteral("holletId"), draft.holletID},
                             {QStringLiteral("change"), change}};
    const CoreOutcome<SavedProperties> saved =
        co_await m_core->attempt<SavedProperties>(QStringLiteral("workflow.apply"), params);
    if (!self)
        co_return false;
    if (!saved) {
        setError(id, saved.failure);
        co_return false;
    }

    // Edits that arrived while this save ran stay a draft, now based on what was stored.
    if (const auto current = m_drafts.constFind(id); current != m_drafts.constEnd()) {
        // If title A was sent and B typed meanwhile, B stays as the draft with the stored
        // properties as its baseline, and the loop in save sends it next. With the old baseline
        // that pass would end in changedSentence. A draft discarded meanwhile isn't recreated.
        if (current->values == draft.values)
            setDraft(id, std::nullopt);
        else
            setDraft(id, PropertyDraft{current->values, saved->properties, draft.holletID});
    }
    emit persistRequested();
    // No member is used after this wait, so self needs no further test.
    co_await m_steps->refresh();
    co_return true;
}
