// Pages made on the user's behalf: a source's notes page, and a draft saved as a new page when
// it can no longer be saved over its own.

#include "model/holletmodel.h"

#include "core/text.h"
#include "model/holletmodelcommand.h"

#include <QTextBoundaryFinder>

namespace {

// The first count user-perceived characters of text (a flag, an emoji sequence or a letter with
// its combining marks is one).
QString firstCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

} // namespace

QCoro::Task<> HolletModel::addNotes()
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    const std::optional<HolletNode> source = selected();
    if (!source || !Text::same(source->kind, QStringLiteral("source")))
        co_return;
    if (m_creatingNotes)
        co_return;
    setCreatingNotes(true);

    const QPointer<HolletModel> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), source->id}};
    const std::optional<Created> ensured =
        co_await sendCommand<Created>(QStringLiteral("notes.ensure"), params);
    if (!self)
        co_return;
    if (!ensured) {
        setCreatingNotes(false);
        co_return;
    }
    co_await refresh();
    if (!self)
        co_return;
    // The user may have moved on while the notes page was made; then nothing is shown.
    if (!m_holletID || !Text::same(*m_holletID, hollet) || !selection() ||
        !Text::same(*selection(), source->id)) {
        setCreatingNotes(false);
        co_return;
    }
    m_navigation->showNotes();
    co_await loadDocument();
    if (!self)
        co_return;
    setCreatingNotes(false);
}

QCoro::Task<> HolletModel::saveDraftAsPage()
{
    if (!m_holletID)
        co_return;
    const QString hollet = *m_holletID;
    const std::optional<HolletNode> page = contentNode();
    if (!page)
        co_return;
    const std::optional<Draft> draft = m_pages->draft(page->id);
    if (!draft)
        co_return;
    // One rescue per page at a time: a second press while the first runs would make a second
    // page from the same draft.
    if (m_savingDraftPages.contains(page->id))
        co_return;
    m_savingDraftPages.insert(page->id);
    const QString body = draft->body;

    std::optional<QString> parent;
    if (page->parent_id) {
        if (const std::optional<HolletNode> node = nodeWithID(*page->parent_id);
            node && node->deleted == 0)
            parent = node->id;
    }
    const QJsonObject params{
        {QStringLiteral("holletId"), hollet},
        {QStringLiteral("title"), firstCharacters(page->title, 100) + recoveredDraftSuffix},
        {QStringLiteral("parentId"), parent ? QJsonValue(*parent) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("body"), body}};

    const QPointer<HolletModel> self(this);
    const std::optional<Created> created =
        co_await sendCommand<Created>(QStringLiteral("page.create"), params);
    if (!self)
        co_return;
    if (created) {
        // Text typed while the request ran stays as the old page's draft.
        if (m_pages->dropIfStill(page->id, body))
            persistDrafts();
        co_await refreshAndSelect(created->id);
        if (!self)
            co_return;
    }
    m_savingDraftPages.remove(page->id);
}
