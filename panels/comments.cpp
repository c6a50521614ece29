/*
 * Rebuilds one document's comment list from the core whenever a key made of revision, page count,
 * resolved switch and comment counter changes. Model signals and the two list settings lead to
 * identityMaybeChanged(), which starts a new load() and lets an older one tied to the view stop at
 * its next reply. The constructor only records the key, so the first load comes from
 * startLoading() or from a change of key. add() and resolve() send their request, then await an
 * untied load() and stay busy until it ends. The coroutines can outlive the object, so they test a
 * QPointer to it after a wait before using members.
 */
#include "panels/comments.h"

#include "core/coreclient.h"
#include "model/editorcontroller.h"
#include "model/holletmodel.h"

#include <QJsonObject>
#include <QPointer>

namespace {

const QString listMethod = QStringLiteral("comments.list");
const QString noPassage =
    QStringLiteral("Select a passage of up to 4,000 characters in the editor.");
const QString saveFirst = QStringLiteral("Save the document and select the passage again.");

} // namespace

Comments::Comments(HolletModel *model, QString hollet, HolletNode node, QObject *parent)
    : QObject(parent), m_model(model), m_hollet(std::move(hollet)), m_node(std::move(node))
{
    connect(m_model, &HolletModel::snapshotChanged, this, [this] {
        // The node's revision follows each snapshot while it is the document shown.
        const std::optional<HolletNode> content = m_model->contentNode();
        // When the window moves to another document, m_node keeps its last state instead of taking
        // on a foreign node.
        if (content && content->id == m_node.id && m_model->holletID() == m_hollet)
            m_node = *content;
        // Runs even when m_node was left alone, because the comment counter in the key can change
        // without a new revision.
        identityMaybeChanged();
    });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] { identityMaybeChanged(); });
    m_identity = loadIdentity();
}

QString Comments::loadIdentity() const
{
    // The counter stays 0 while the model has no workspace. Revision 7, one page, resolved hidden
    // and counter 3 give "7-1-false-3".
    qint64 generation = 0;
    if (const std::optional<HolletInfo> current = m_model->hollet())
        generation = current->commentCounter();
    return QStringLiteral("%1-%2-%3-%4")
        .arg(m_node.revision)
        .arg(m_pageCount)
        .arg(m_showResolved ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(generation);
}

void Comments::startLoading()
{
    restartLoad();
}

void Comments::setShowResolved(bool show)
{
    m_showResolved = show;
    // Sent before the reload so that a view can filter the list it already has at once; the new
    // list follows when the load is applied.
    emit commentsChanged();
    identityMaybeChanged();
}

void Comments::loadMore()
{
    // The larger count changes the key, and the load it starts fetches again from offset 0 rather
    // than adding a page to the old list.
    ++m_pageCount;
    identityMaybeChanged();
}

void Comments::identityMaybeChanged()
{
    const QString identity = loadIdentity();
    if (identity == m_identity)
        return;
    m_identity = identity;
    restartLoad();
}

void Comments::restartLoad()
{
    // Must come before load(), which copies the generation as its ticket when it starts.
    m_request.next();
    detach(load(true), this);
}

QCoro::Task<> Comments::load(bool tiedToView)
{
    const QPointer<Comments> self(this);
    const qint64 ticket = m_request.generation;
    // An untied load ignores the ticket, so a key change does not cut short the load that add() or
    // resolve() is waiting for.
    auto cancelled = [&] { return !self || (tiedToView && !m_request.isCurrent(ticket)); };
    const QString hollet = m_hollet;
    const QString id = m_node.id;
    const qint64 revision = m_node.revision;
    const bool showResolved = m_showResolved;
    const int pageCount = m_pageCount;
    CoreClient *core = m_model->core();

    // One request; none when the load is to stop (a failure has then been shown, if current).
    auto fetch = [&](qint64 offset, bool openOnly) -> QCoro::Task<std::optional<CommentPage>> {
        QJsonObject params{{QStringLiteral("holletId"), hollet},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("offset"), offset}};
        if (openOnly)
            params.insert(QStringLiteral("openOnly"), true);
        CoreOutcome<CommentPage> outcome = co_await core->attempt<CommentPage>(listMethod, params);
        if (cancelled())
            co_return std::nullopt;
        if (!outcome) {
            setError(outcome.failure);
            co_return std::nullopt;
        }
        // A page of another revision: the load ends silently.
        if (outcome->revision != revision)
            co_return std::nullopt;
        co_return std::move(*outcome.value);
    };
    auto ended = [&] {
        if (self)
            emit loadEnded();
    };

    QList<InlineComment> open;
    std::optional<qint64> offset = 0;
    // Open comments are read to the last page whatever m_pageCount says, since the editor marks
    // all of them.
    while (offset) {
        std::optional<CommentPage> page = co_await fetch(*offset, true);
        if (!page) {
            ended();
            co_return;
        }
        open += page->items;
        offset = page->next_offset;
    }

    QList<InlineComment> shown = open;
    bool hasMore = false;
    if (showResolved) {
        shown.clear();
        offset = 0;
        // With m_pageCount at 2, at most two requests run; if the second still returns a
        // next_offset, hasMore becomes true.
        for (int request = 0; offset && request < pageCount; ++request) {
            std::optional<CommentPage> page = co_await fetch(*offset, false);
            if (!page) {
                ended();
                co_return;
            }
            shown += page->items;
            offset = page->next_offset;
        }
        hasMore = offset.has_value();
    }

    const std::optional<HolletNode> content = m_model->contentNode();
    if (cancelled() || !content || content->id != id || m_model->holletID() != hollet) {
        ended();
        co_return;
    }
    m_comments = shown;
    m_hasMore = hasMore;
    emit commentsChanged();
    QList<InlineComment> marks = open;
    if (showResolved) {
        for (const InlineComment &comment : std::as_const(shown)) {
            // Open comments are already in marks, so only resolved ones are added from the mixed
            // list; otherwise an open one could be marked twice.
            if (comment.isResolved())
                marks.append(comment);
        }
    }
    if (EditorController *editor = m_model->editor())
        editor->showComments(marks, hollet, id, revision);
    emit applied();
    ended();
}

QCoro::Task<> Comments::add()
{
    const QPointer<Comments> self(this);
    setBusy(true);
    const QString hollet = m_hollet;
    const QString id = m_node.id;
    std::optional<EditorController::Passage> passage;
    // Without an editor the passage stays empty and the call ends with the noPassage message.
    if (QPointer<EditorController> editor = m_model->editor())
        passage = co_await editor->passage(hollet, id);
    if (!self)
        co_return;
    if (!passage || passage->quote.isEmpty()) {
        setError(noPassage);
        setBusy(false);
        co_return;
    }
    const QString text = m_draft;

    const bool saved = co_await m_model->savePage();
    if (!self)
        co_return;
    const std::optional<HolletNode> content = m_model->contentNode();
    const std::optional<Document> &document = m_model->document();
    // The user may have switched workspace or document during the save, so both are compared with
    // the values copied at the start. The request then names the revision the document has after
    // the save.
    if (!saved || m_model->holletID() != hollet || !content || content->id != id || !document ||
        document->id != id) {
        setError(saveFirst);
        setBusy(false);
        co_return;
    }
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("start"), passage->start},
                             {QStringLiteral("quote"), passage->quote},
                             {QStringLiteral("revision"), document->revision},
                             {QStringLiteral("message"), text}};
    const CoreOutcome<Created> outcome =
        co_await m_model->core()->attempt<Created>(QStringLiteral("comments.add"), params);
    if (!self)
        co_return;
    if (!outcome) {
        setError(outcome.failure);
        setBusy(false);
        co_return;
    }
    // Text typed while the request ran makes the draft differ from what was sent, and the composer
    // then keeps it.
    if (m_draft == text)
        emit draftAdded();
    // Cleared before the load, so that an error set by the load itself stays visible.
    setError(std::nullopt);
    co_await load();
    if (!self)
        co_return;
    setBusy(false);
}

// Toggles the comment: a resolved one is reopened, an open one resolved. It is taken by value
// because the coroutine may run on after the caller's object is gone.
QCoro::Task<> Comments::resolve(InlineComment comment)
{
    const QPointer<Comments> self(this);
    setBusy(true);
    const QJsonObject params{{QStringLiteral("holletId"), m_hollet},
                             {QStringLiteral("id"), m_node.id},
                             {QStringLiteral("commentId"), comment.id},
                             {QStringLiteral("resolved"), !comment.isResolved()}};
    const CoreOutcome<Created> outcome =
        co_await m_model->core()->attempt<Created>(QStringLiteral("comments.resolve"), params);
    if (!self)
        co_return;
    if (!outcome) {
        setError(outcome.failure);
        setBusy(false);
        co_return;
    }
    setError(std::nullopt);
    co_await load();
    if (!self)
        co_return;
    setBusy(false);
}

// Does nothing unless the editor's current buffer holds this document.
void Comments::reveal(const InlineComment &comment)
{
    EditorController *editor = m_model->editor();
    EditorBuffer *current = editor ? editor->current() : nullptr;
    if (!current || current->id() != m_node.id)
        return;
    editor->call(QStringLiteral("revealComment"),
                 QJsonObject{{QStringLiteral("token"), current->token()},
                             {QStringLiteral("id"), comment.id},
                             {QStringLiteral("quote"), comment.quote}});
}

void Comments::setBusy(bool busy)
{
    // idle() is sent only on the step from busy to not busy, and after busyChanged(), so a
    // repeated setBusy(false) does not signal a second end.
    const bool ended = m_request.busy && !busy;
    m_request.busy = busy;
    emit busyChanged();
    if (ended)
        emit idle();
}

void Comments::setError(std::optional<QString> error)
{
    m_request.error = std::move(error);
    emit errorChanged();
}
