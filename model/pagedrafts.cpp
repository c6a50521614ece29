// Page drafts, the autosave and saving. One body save runs per page at a time; every other save
// of the page waits for it, so no two "page.update" requests race on one revision.

#include "model/pagedrafts.h"

#include "core/text.h"

#include <QPointer>

#include <algorithm>

namespace {

// Ends a page's editing without a body to save; its outcome does not matter. Everything it needs
// is in its own frame, so it may run on unawaited.
QCoro::Task<> sendCheckpoint(CoreClient *core, QString hollet, QString id)
{
    const QJsonObject params{{QStringLiteral("holletId"), hollet}, {QStringLiteral("id"), id}};
    co_await core->attempt<std::optional<ResultOK>>(QStringLiteral("page.checkpoint"), params);
}

} // namespace

PageDrafts::PageDrafts(Drafts recovered, CoreClient *core, Clock *clock, QString editorSession,
                       bool automaticSaving, ModelSteps *steps, QObject *parent)
    : QObject(parent), m_core(core), m_clock(clock), m_editorSession(std::move(editorSession)),
      m_automaticSaving(automaticSaving), m_steps(steps), m_drafts(std::move(recovered))
{}

TaskHandle<>::FailureReport PageDrafts::failureReport()
{
    const QPointer<PageDrafts> self(this);
    return [self](const QString &sentence) {
        if (self)
            emit self->failed(sentence);
    };
}

QString PageDrafts::changedElsewhereText(const std::optional<QString> &title)
{
    const QString page =
        title ? QStringLiteral("“%1”").arg(*title) : QStringLiteral("A page you edited");
    return page + QStringLiteral(" was changed elsewhere, so your draft wasn’t saved over it. "
                                 "Your draft is kept: compare it in the page’s history or save "
                                 "it as a separate page.");
}

std::optional<Draft> PageDrafts::draft(const QString &id) const
{
    const auto found = m_drafts.constFind(id);
    if (found == m_drafts.cend())
        return std::nullopt;
    return *found;
}

void PageDrafts::setSaveError(std::optional<QString> sentence, const QString &id)
{
    m_saveErrorPage = sentence ? id : QString();
    m_saveError = std::move(sentence);
    emit saveErrorChanged();
}

std::optional<QString> PageDrafts::saveErrorOf(const QString &id) const
{
    return m_saveError && m_saveErrorPage == id ? m_saveError : std::nullopt;
}

void PageDrafts::setSaving(bool saving)
{
    m_saving = saving;
    emit savingChanged();
}

void PageDrafts::bumpState()
{
    ++m_state;
    emit stateChanged();
}

void PageDrafts::abandonTasks()
{
    for (const TaskHandle<> &task : std::as_const(m_autosaveTasks))
        task.abandon();
    for (const auto &entry : std::as_const(m_saveTasks))
        entry.second.abandon();
}

void PageDrafts::edit(const QString &body, const QString &hollet, const QString &id,
                      qint64 revision)
{
    // Bodies compare exactly: a draft is dropped only when the core holds exactly its text.
    const auto existing = m_drafts.constFind(id);
    const bool hadDraft = existing != m_drafts.cend();
    if (hadDraft && existing->body == body)
        return;
    // An existing draft keeps the revision it started from.
    const qint64 baseRevision = hadDraft ? existing->baseRevision : revision;

    emit edited(hollet, id);
    Draft next{body, baseRevision, hollet};
    if (hadDraft)
        next.steps = existing->steps;
    m_drafts.insert(id, std::move(next));
    if (!hadDraft)
        bumpState();
    // Another page's failed save stays shown on that page.
    if (m_saveError && m_saveErrorPage == id)
        setSaveError(std::nullopt);
    emit persistRequested();
    if (m_automaticSaving)
        scheduleAutosave(hollet, id);
}

bool PageDrafts::dropIfStill(const QString &id, const QString &body)
{
    const auto left = m_drafts.constFind(id);
    if (left == m_drafts.constEnd() || !Text::same(left->body, body))
        return false;
    m_drafts.remove(id);
    bumpState();
    // Nothing of the page is left unsaved: a failed save of its draft no longer speaks for it,
    // and what waited for its body may go.
    if (m_saveError && m_saveErrorPage == id)
        setSaveError(std::nullopt);
    emit bodySaved(id);
    return true;
}

void PageDrafts::scheduleAutosave(const QString &hollet, const QString &id)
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

    const QPointer<PageDrafts> self(this);
    Clock *clock = m_clock;
    m_autosaveTasks.insert(
        id, TaskHandle<>::start(
                [self, clock, delay, hollet, id](TaskHandle<> task) -> QCoro::Task<> {
                    co_await clock->sleep(std::chrono::milliseconds(delay));
                    if (task.isCancelled() || !self)
                        co_return;
                    co_await self->save(hollet, id, false);
                },
                failureReport()));
}

QCoro::Task<bool> PageDrafts::save(QString hollet, QString id, bool finalize)
{
    const QPointer<PageDrafts> self(this);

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
        if (saved && !m_drafts.contains(id))
            emit bodySaved(id);
        co_return saved;
    }

    // Not waited for: its outcome does not matter, and the core takes requests in the order
    // they were sent, so whatever is asked next (the page opened instead) finds the editing
    // ended. Waiting would add a round trip to every change of page.
    if (finalize)
        sendCheckpoint(m_core, hollet, id);
    co_return true;
}

QCoro::Task<bool> PageDrafts::saveBeforeTitle(QString hollet, QString id)
{
    if (m_drafts.contains(id) || m_saveTasks.contains(id))
        co_return co_await save(std::move(hollet), std::move(id), true);
    sendCheckpoint(m_core, hollet, id);
    co_return true;
}

QCoro::Task<bool> PageDrafts::performSave(QString hollet, QString id, Draft draft, bool finalize)
{
    // The workspace sent is always the one asked for, never the draft's own.
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("expectedRevision"), draft.baseRevision},
                       {QStringLiteral("body"), draft.body}};
    if (!finalize)
        params.insert(QStringLiteral("autosaveSession"), m_editorSession);
    const QPointer<PageDrafts> self(this);

    // The save is written down before it is sent: should the application end before the
    // recovery file hears of the reply, the revision it made is still known as its own at the
    // next start, and not taken for another writer's.
    if (const auto current = m_drafts.find(id);
        current != m_drafts.end() && current->baseRevision == draft.baseRevision) {
        current->addStep({draft.baseRevision, draft.baseRevision + 1, Draft::digest(draft.body)});
        co_await m_steps->journalDrafts();
        if (!self)
            co_return false;
    }

    const CoreOutcome<Document> saved =
        co_await m_core->attempt<Document>(QStringLiteral("page.update"), params);
    if (!self)
        co_return false;
    if (!saved) {
        // The draft, the buffers and the reading position stay as they were.
        setSaveError(saveFailedText, id);
        // The core's refusal of a save against an older revision asks for a reload the window
        // does not have; the ways out are on the page.
        if (saved.refused && saved.failure == coreStaleText)
            emit changedElsewhere(hollet, id);
        else
            emit failed(saved.failure);
        co_return false;
    }

    // What still shows the revision the draft was based on moves to the saved one: the editor's
    // buffer among them, so that the page it shows is not taken for another writer's revision.
    carryRevision(hollet, id, draft.baseRevision, saved->revision);

    // The page on screen takes the saved document before the draft goes: views react at once,
    // and between the two steps they would see no draft beside the old document, which reads as
    // an older revision than the editor's and opens the page again (caret, selection and undo
    // history lost, the next keys typed at the top).
    emit stored(hollet, id, *saved);

    // Text typed while the request ran stays a draft, now based on the saved revision.
    if (const auto current = m_drafts.find(id); current != m_drafts.end()) {
        if (current->body == draft.body) {
            m_drafts.erase(current);
            bumpState();
        } else {
            current->baseRevision = saved->revision;
            current->pruneSteps();
        }
    }
    emit persistRequested();
    if (m_saveError && m_saveErrorPage == id)
        setSaveError(std::nullopt);
    co_await m_steps->refresh();
    co_return true;
}

void PageDrafts::resumeRecovered(
    const std::function<std::optional<qint64>(const QString &, const QString &)> &live)
{
    if (m_recoveredResumed || !m_automaticSaving)
        return;
    m_recoveredResumed = true;
    // A draft read back from the recovery files is saved as the edit it was, once its page is
    // known to exist; a draft without its workspace, or of a page that is gone, waits for the
    // user.
    const QList<QString> ids = m_drafts.keys();
    for (const QString &id : ids) {
        const Draft &draft = m_drafts[id];
        if (!draft.holletID)
            continue;
        const QString hollet = *draft.holletID;
        const std::optional<qint64> revision = live(hollet, id);
        if (!revision)
            continue;
        if (*revision == draft.baseRevision)
            scheduleAutosave(hollet, id);
        else
            TaskHandle<>::start(
                [self = QPointer<PageDrafts>(this), hollet, id](TaskHandle<>) -> QCoro::Task<> {
                    if (self)
                        co_await self->settleRecovered(hollet, id);
                },
                failureReport());
    }
}

QCoro::Task<> PageDrafts::settleRecovered(QString hollet, QString id)
{
    const QPointer<PageDrafts> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), hollet}, {QStringLiteral("id"), id}};
    const CoreOutcome<Document> page =
        co_await m_core->attempt<Document>(QStringLiteral("page.read"), params);
    if (!self)
        co_return;
    const auto draft = m_drafts.find(id);
    // The writer has taken the draft up meanwhile: it is theirs now.
    if (draft == m_drafts.end() || m_saveTasks.contains(id) || m_autosaveTasks.contains(id))
        co_return;
    if (page && page->revision != draft->baseRevision) {
        // The crash came after the page was saved and before the recovery file heard of it.
        if (dropIfStill(id, page->body)) {
            emit persistRequested();
            emit stored(hollet, id, *page);
            co_return;
        }
        if (draft->ownUpTo(page->revision, page->body))
            carryRevision(hollet, id, draft->baseRevision, page->revision);
    }
    // Saved as the edit it was; against another writer's revision the save is refused and the
    // page shows the newer version beside the draft.
    scheduleAutosave(hollet, id);
}

void PageDrafts::carryRevision(const QString &hollet, const QString &id, qint64 from, qint64 to)
{
    // A later step from the end of the last one extends it, so that a chain of own saves is
    // followed from where an outline action read the revision.
    std::pair<qint64, qint64> &step = m_ownRevisions[hollet + u':' + id];
    step = step.second == from && step.first != 0 ? std::pair{step.first, to} : std::pair{from, to};
    const auto draft = m_drafts.find(id);
    if (draft != m_drafts.end() && draft->baseRevision == from) {
        draft->baseRevision = to;
        draft->pruneSteps();
        emit persistRequested();
    } else if (draft != m_drafts.end() && draft->baseRevision < from) {
        // A draft behind the page: this step is still known as an own one after a restart.
        draft->addStep({from, to, std::nullopt});
        emit persistRequested();
    }
    emit revisionCarried(hollet, id, from, to);
}

qint64 PageDrafts::ownRevision(const QString &hollet, const QString &id, qint64 revision) const
{
    const auto step = m_ownRevisions.constFind(hollet + u':' + id);
    return step != m_ownRevisions.constEnd() && step->first == revision ? step->second : revision;
}
