// Page drafts, the autosave and saving. One body save runs per page at a time; every other save
// of the page waits for it, so no two "page.update" requests race on one revision.

#include "holletmodel.h"

#include "text.h"

#include <algorithm>

void HolletModel::setEditorBody(const QString &body, const QString &hollet, const QString &id,
                                qint64 revision)
{
    // Bodies compare exactly: a draft is dropped only when the core holds exactly its text.
    const auto existing = m_drafts.constFind(id);
    const bool hadDraft = existing != m_drafts.cend();
    if (hadDraft && existing->body == body)
        return;
    // An existing draft keeps the revision it started from.
    const qint64 baseRevision = hadDraft ? existing->baseRevision : revision;

    keepTab(id, hollet);
    m_drafts.insert(id, Draft{body, baseRevision, hollet});
    if (!hadDraft)
        setDraftState(m_draftState + 1);
    if (m_saveError)
        setSaveError(std::nullopt);
    persistDrafts();
    if (m_automaticSaving)
        scheduleAutosave(hollet, id);
}

void HolletModel::scheduleAutosave(const QString &hollet, const QString &id)
{
    if (const auto pending = m_autosaveTasks.constFind(id); pending != m_autosaveTasks.cend())
        pending->cancel();
    // Due one second after this edit, but never later than five seconds after the first edit
    // that no save has covered yet, so that continuous typing still saves.
    const qint64 now = m_clock->nowMs();
    const qint64 start = m_autosaveStarted.value(id, now);
    m_autosaveStarted.insert(id, start);
    const qint64 delay = std::max<qint64>(
        0, std::min<qint64>(autosaveDelay.count(), autosaveMaxDelay.count() - (now - start)));

    const QPointer<HolletModel> self(this);
    Clock *clock = m_clock;
    m_autosaveTasks.insert(
        id, TaskHandle<>::start(
                [self, clock, delay, hollet, id](TaskHandle<> task) -> QCoro::Task<> {
                    co_await clock->sleep(std::chrono::milliseconds(delay));
                    if (task.isCancelled() || !self)
                        co_return;
                    co_await self->saveDocument(hollet, id, false);
                },
                failureReport()));
}

QCoro::Task<bool> HolletModel::saveDocument(QString hollet, QString id, bool finalize)
{
    const QPointer<HolletModel> self(this);

    // Wait for the page's running save; the draft may have changed or gone meanwhile.
    for (auto running = m_saveTasks.constFind(id); running != m_saveTasks.cend();
         running = m_saveTasks.constFind(id)) {
        const QUuid token = running->first;
        const TaskHandle<bool> task = running->second;
        const bool saved = co_await task.result();
        if (!self)
            co_return false;
        // Behind a failed save nothing is sent: the user's next edit or save tries again.
        if (!saved)
            co_return false;
        if (const auto still = m_saveTasks.find(id);
            still != m_saveTasks.end() && still->first == token)
            m_saveTasks.erase(still);
    }

    if (const auto draft = m_drafts.constFind(id); draft != m_drafts.cend()) {
        const Draft sent = *draft;
        m_autosaveStarted.remove(id);
        const QUuid token = QUuid::createUuid();
        const TaskHandle<bool> task = TaskHandle<bool>::start(
            [self, hollet, id, sent, finalize](TaskHandle<bool>) {
                return self ? self->performSave(hollet, id, sent, finalize)
                            : []() -> QCoro::Task<bool> { co_return false; }();
            },
            failureReport());
        // A save that ended at once (the core had already stopped) still goes through the map,
        // so that its result is read the same way.
        m_saveTasks.insert(id, {token, task});
        setSaving(true);
        const bool saved = co_await task.result();
        if (!self)
            co_return false;
        if (const auto still = m_saveTasks.find(id);
            still != m_saveTasks.end() && still->first == token)
            m_saveTasks.erase(still);
        setSaving(!m_saveTasks.isEmpty());
        if (saved && !m_drafts.contains(id) && m_propertiesWaitingForBody.contains(id))
            schedulePropertyAutosave(id);
        co_return saved;
    }

    if (finalize) {
        // Ends the page's editing without a body to save; its outcome does not matter.
        const QJsonObject params{{QStringLiteral("holletId"), hollet}, {QStringLiteral("id"), id}};
        co_await m_core->attempt<std::optional<ResultOK>>(QStringLiteral("page.checkpoint"),
                                                          params);
    }
    co_return true;
}

QCoro::Task<bool> HolletModel::performSave(QString hollet, QString id, Draft draft, bool finalize)
{
    // The workspace sent is always the one asked for, never the draft's own.
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("expectedRevision"), draft.baseRevision},
                       {QStringLiteral("body"), draft.body}};
    if (!finalize)
        params.insert(QStringLiteral("autosaveSession"), m_editorSession);
    const QPointer<HolletModel> self(this);

    const CoreOutcome<Document> saved =
        co_await m_core->attempt<Document>(QStringLiteral("page.update"), params);
    if (!self)
        co_return false;
    if (!saved) {
        // The draft, the buffers and the reading position stay as they were.
        setSaveError(saveFailedText);
        setError(saved.failure);
        co_return false;
    }

    // What still shows the revision the draft was based on moves to the saved one.
    carryRevision(hollet, id, draft.baseRevision, saved->revision);

    // Text typed while the request ran stays a draft, now based on the saved revision.
    if (const auto current = m_drafts.find(id); current != m_drafts.end()) {
        if (current->body == draft.body) {
            m_drafts.erase(current);
            setDraftState(m_draftState + 1);
        } else {
            current->baseRevision = saved->revision;
        }
    }
    persistDrafts();

    const std::optional<HolletNode> content = contentNode();
    if (content && Text::same(content->id, id) && m_holletID && Text::same(*m_holletID, hollet))
        setDocument(*saved);
    if (m_saveError)
        setSaveError(std::nullopt);
    co_await refresh();
    co_return true;
}

QCoro::Task<bool> HolletModel::save()
{
    const std::optional<QString> holletID = m_holletID;
    const std::optional<HolletNode> content = contentNode();
    // A batch the editor page still holds arrives through setEditorBody first.
    if (!co_await flushEditor())
        co_return false;
    if (!holletID || !content)
        co_return true;
    co_return co_await saveDocument(*holletID, content->id, true);
}

QCoro::Task<bool> HolletModel::savePage()
{
    const std::optional<HolletNode> content = contentNode();
    const QPointer<HolletModel> self(this);
    const bool saved = co_await save();
    if (!self)
        co_return false;
    if (!saved || !content)
        co_return saved;
    co_return co_await saveProperties(content->id);
}

std::optional<Draft> HolletModel::currentDraft() const
{
    const std::optional<HolletNode> content = contentNode();
    if (!content)
        return std::nullopt;
    const auto draft = m_drafts.constFind(content->id);
    if (draft == m_drafts.cend())
        return std::nullopt;
    return *draft;
}

bool HolletModel::dirty() const
{
    const std::optional<HolletNode> content = contentNode();
    return content && m_drafts.contains(content->id);
}

QString HolletModel::body() const
{
    const std::optional<HolletNode> content = contentNode();
    if (content) {
        if (const auto draft = m_drafts.constFind(content->id); draft != m_drafts.cend())
            return draft->body;
    }
    if (m_document && content && Text::same(m_document->id, content->id))
        return m_document->body;
    return QString();
}
