// Stand-ins for operations another branch builds; this file goes when that branch is merged.

#include "holletmodel.h"

#include "text.h"

// Moves the selection once the page being left has been dealt with. select waits for
// leaveDocument, which flushes the editor and recovery files, then runs saveDocument and
// saveProperties; only then does it set the new selection and load. A failed save doesn't stop the
// move, as its result goes unread.
QCoro::Task<> HolletModel::select(std::optional<QString> id, std::optional<TextSet> selectedIDs,
                                  bool)
{
    const qint64 number = ++m_navigationRequest;
    const QPointer<HolletModel> self(this);
    co_await leaveDocument();
    // A later select raises the counter during the wait: a call holding 5 then finds 6 and stops
    // before touching the selection.
    if (!self || number != m_navigationRequest)
        co_return;
    setDestination(QStringLiteral("document"));
    setSelection(id);
    setSelectedIDs(selectedIDs.value_or(id ? TextSet{*id} : TextSet{}));
    setDocument(std::nullopt);
    co_await loadDocument();
}

QCoro::Task<> HolletModel::leaveDocument()
{
    // Taken before the first wait, so the saves below still go to this page if the selection
    // changes meanwhile.
    const std::optional<QString> hollet = m_holletID;
    const std::optional<HolletNode> content = contentNode();
    const QPointer<HolletModel> self(this);
    if (m_existingEditor)
        co_await m_existingEditor->flush();
    co_await flushRecovery();
    if (!self || !hollet || !content)
        co_return;
    co_await saveDocument(*hollet, content->id, true);
    if (!self)
        co_return;
    co_await saveProperties(content->id);
}

QCoro::Task<bool> HolletModel::saveDocument(QString hollet, QString id, bool finalize)
{
    const QPointer<HolletModel> self(this);
    const auto draft = m_drafts.constFind(id);
    if (draft == m_drafts.constEnd()) {
        // Without a draft there is no text to send; a failed checkpoint is swallowed and still
        // counts as saved.
        if (finalize) {
            try {
                const QJsonObject params{{"holletId", hollet}, {"id", id}};
                co_await m_core->call<ResultOK>(QStringLiteral("page.checkpoint"), params);
            } catch (...) {
            }
        }
        co_return true;
    }
    const Draft sent = *draft;
    try {
        const QJsonObject params{{"holletId", hollet},
                                 {"id", id},
                                 {"expectedRevision", sent.baseRevision},
                                 {"body", sent.body}};
        const Document saved = co_await m_core->call<Document>(QStringLiteral("page.update"), params);
        if (!self)
            co_return false;
        // Text typed during the request stays a draft: with "ab" sent and "abc" now held, nothing
        // is removed.
        if (m_drafts.contains(id) && m_drafts.value(id).body == sent.body)
            m_drafts.remove(id);
        persistDrafts();
        co_return true;
    } catch (const HolletError &e) {
        if (self) {
            setSaveError(QStringLiteral("Couldn’t save"));
            setError(e.message());
        }
        co_return false;
    }
}

void HolletModel::keepTab(const QString &, std::optional<QString>) {}
