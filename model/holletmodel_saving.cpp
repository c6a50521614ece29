// The facade's side of page drafts and saving; PageDrafts holds the drafts and runs the saves.

#include "model/holletmodel.h"

#include "core/text.h"

void HolletModel::setEditorBody(const QString &body, const QString &hollet, const QString &id,
                                qint64 revision)
{
    m_pages->edit(body, hollet, id, revision);
}

QCoro::Task<bool> HolletModel::saveDocument(QString hollet, QString id, bool finalize)
{
    return m_pages->save(std::move(hollet), std::move(id), finalize);
}

// Workspace and page are captured before the wait, so a selection change during the flush can't
// redirect the save to another page. A failed flush returns false; with no workspace or page open
// there is nothing to write, and the result is true.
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

// Saves the text first, then the properties of the page that was open at the start. A failed text
// save skips the properties and returns false.
QCoro::Task<bool> HolletModel::savePage()
{
    const std::optional<HolletNode> content = contentNode();
    const QPointer<HolletModel> self(this);
    const bool saved = co_await save();
    // The model can be destroyed during the wait, so no member may be touched until this check
    // passes.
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
    return m_pages->draft(content->id);
}

bool HolletModel::dirty() const
{
    const std::optional<HolletNode> content = contentNode();
    return content && m_pages->has(content->id);
}

// An unsaved draft wins over the loaded document. With neither, the result is an empty string.
QString HolletModel::body() const
{
    const std::optional<HolletNode> content = contentNode();
    if (content) {
        if (const std::optional<Draft> draft = m_pages->draft(content->id))
            return draft->body;
    }
    // The loaded document can belong to a different page than the selected one, so its ID must
    // match before its text is used.
    if (m_document && content && Text::same(m_document->id, content->id))
        return m_document->body;
    return QString();
}

// Replaces the document on screen only if both page and workspace still match, since the selection
// may have moved on by the time a result arrives.
void HolletModel::showSaved(const QString &hollet, const QString &id, const Document &saved)
{
    const std::optional<HolletNode> content = contentNode();
    if (content && Text::same(content->id, id) && m_holletID && Text::same(*m_holletID, hollet))
        setDocument(saved);
}

// The state outside the drafts that follows a page's revision: the editor's buffers and the
// reading position.
void HolletModel::carryRevisionOutsideDrafts(const QString &hollet, const QString &id, qint64 from,
                                             qint64 to)
{
    if (m_existingEditor) {
        for (EditorBuffer *buffer : m_existingEditor->buffers()) {
            // Only a buffer at exactly the old revision moves: going from 4 to 5, a buffer at 4
            // becomes 5 and one at 3 stays.
            if (buffer && Text::same(buffer->hollet(), hollet) && Text::same(buffer->id(), id) &&
                buffer->revision() == from)
                buffer->setRevision(to);
        }
    }
    m_recovery->moveBookmark(hollet + u':' + id, from, to);
}

void HolletModel::showChangedElsewhere(const QString &hollet, const QString &id)
{
    // Stays empty if the page isn't found; the sentence is then built without a title.
    std::optional<QString> title;
    if (m_holletID && Text::same(*m_holletID, hollet)) {
        if (const std::optional<HolletNode> node = nodeWithID(id))
            title = node->title;
    } else if (m_snapshot) {
        // A draft of another workspace's page (read back at start): seldom, so walked.
        for (const HolletInfo &info : std::as_const(m_snapshot->hollets)) {
            if (!Text::same(info.id, hollet))
                continue;
            for (const HolletNode &node : info.nodes) {
                if (Text::same(node.id, id)) {
                    title = node.title;
                    break;
                }
            }
        }
    }
    const QString sentence = PageDrafts::changedElsewhereText(title);
    // The sentence is kept with its page so that clearSettledRefusal can later tell this error
    // from a newer one.
    m_refusal = Refusal{id, sentence};
    setError(sentence);
}

// The refusal stands as long as its page still has a draft.
void HolletModel::clearSettledRefusal()
{
    if (!m_refusal || m_pages->has(m_refusal->page))
        return;
    // Whatever the line says now is another failure's, or the writer closed it.
    if (m_error == m_refusal->sentence)
        setError(std::nullopt);
    m_refusal.reset();
}
