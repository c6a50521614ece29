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
    return m_pages->draft(content->id);
}

bool HolletModel::dirty() const
{
    const std::optional<HolletNode> content = contentNode();
    return content && m_pages->has(content->id);
}

QString HolletModel::body() const
{
    const std::optional<HolletNode> content = contentNode();
    if (content) {
        if (const std::optional<Draft> draft = m_pages->draft(content->id))
            return draft->body;
    }
    if (m_document && content && Text::same(m_document->id, content->id))
        return m_document->body;
    return QString();
}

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
            if (buffer && Text::same(buffer->hollet(), hollet) && Text::same(buffer->id(), id) &&
                buffer->revision() == from)
                buffer->setRevision(to);
        }
    }
    m_recovery->moveBookmark(hollet + u':' + id, from, to);
}
