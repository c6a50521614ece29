/*
 * Fetches a page's saved revisions and the workspace's history retention from the core, changes
 * that retention, and puts an old revision back into the editor. Each operation is a coroutine
 * that stores its result here and then emits signals for the view. Loading and configuring share
 * one busy flag and refuse to start while it is set. As the object may be deleted during a wait,
 * each checks a weak pointer to itself before touching a member again.
 */
#include "window/history.h"

#include "model/editorcontroller.h"
#include "model/holletmodel.h"

#include <QJsonObject>
#include <QSet>

History::History(HolletModel *model, QObject *parent) : QObject(parent), m_model(model) {}

void History::setBusy(bool busy)
{
    m_request.busy = busy;
    emit changed();
}

QCoro::Task<> History::loadMore()
{
    const QPointer<History> self = this;
    if (m_request.busy || !m_model)
        co_return;
    HolletModel *model = m_model;
    const std::optional<HolletNode> content = model->contentNode();
    if (!model->holletID() || !content)
        co_return;
    setBusy(true);
    const QJsonObject params{
        {"holletId", *model->holletID()}, {"id", content->id}, {"offset", m_offset}};
    // The offset sent is the number of revisions received so far. A failure leaves the list,
    // offset and m_hasMore as they were, so the next call asks for the same page again.
    const auto reply = co_await model->core()->attempt<QList<RevisionInfo>>(
        QStringLiteral("page.history"), params);
    if (!self)
        co_return;
    if (reply) {
        // Ids listed before this page are dropped, but the offset moves past all of them.
        QSet<QString> known;
        for (const RevisionInfo &revision : std::as_const(m_revisions))
            known.insert(revision.id);
        for (const RevisionInfo &revision : *reply) {
            if (!known.contains(revision.id))
                m_revisions.append(revision);
        }
        // If 1 of 100 revisions received is already listed, 99 are appended but the offset still
        // grows by 100. A full page means there may be more: with exactly 200 revisions the third
        // request comes back empty and ends it.
        m_offset += reply->size();
        m_hasMore = reply->size() == pageSize;
        m_request.error.reset();
    } else {
        m_request.error = reply.failure;
    }
    // Set directly and not through setBusy(), so that revisionsChanged goes out before changed and
    // listeners to both already see the history idle.
    m_request.busy = false;
    emit revisionsChanged();
    emit changed();
}

QCoro::Task<> History::readRetention()
{
    const QPointer<History> self = this;
    if (!m_model || !m_model->holletID())
        co_return;
    const QJsonObject params{{"holletId", *m_model->holletID()}};
    const auto reply = co_await m_model->core()->attempt<HistoryRetention>(
        QStringLiteral("history.retention"), params);
    if (!self)
        co_return;
    if (reply) {
        // Success leaves the error alone, so a failure from an earlier loadMore() stays visible.
        m_retention = *reply;
        emit retentionRead(*reply);
    } else {
        m_request.error = reply.failure;
    }
    emit changed();
}

QCoro::Task<> History::configure(std::optional<qint64> limit, bool confirmed)
{
    const QPointer<History> self = this;
    if (m_request.busy || !m_model || !m_model->holletID())
        co_return;
    setBusy(true);
    // No limit is sent as JSON null, which stands for keeping all history. The reply may itself
    // hold no retention, and the stored one then becomes empty.
    const QJsonObject params{{"holletId", *m_model->holletID()},
                             {"confirmPruning", confirmed},
                             {"limit", limit ? QJsonValue(*limit) : QJsonValue()}};
    const auto reply = co_await m_model->core()->attempt<std::optional<HistoryRetention>>(
        QStringLiteral("history.configure"), params);
    if (!self)
        co_return;
    if (reply) {
        m_retention = *reply;
        m_request.error.reset();
    } else {
        m_request.error = reply.failure;
    }
    setBusy(false);
}

QCoro::Task<bool> History::loadIntoEditor(RevisionInfo revision)
{
    const QPointer<History> self = this;
    QPointer<HolletModel> model = m_model;
    if (!model)
        co_return false;
    const std::optional<HolletNode> content = model->contentNode();
    if (!content || !model->holletID())
        co_return false;
    // Both ids are taken before the save, since the selection may change while it runs.
    // replaceBody() gets them to tell which page the text is meant for. A failed save ends here
    // with the editor's text untouched.
    const QString hollet = *model->holletID();
    const bool saved = co_await model->save();
    if (!self || !model || !saved)
        co_return false;
    // The text goes into the page only while the editor shows that very page; otherwise it
    // could land in another page and be saved over it.
    EditorController *editor = model->editor();
    bool replaced = false;
    if (editor)
        replaced = co_await editor->replaceBody(hollet, content->id, revision.body);
    if (!self)
        co_return false;
    if (!replaced) {
        m_request.error = notShowingText;
        emit changed();
    }
    co_return replaced;
}
