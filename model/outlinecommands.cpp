// The outline's commands: creating, renaming, indenting and outdenting, moving nodes with their
// revisions.

#include "model/outlinecommands.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "model/pagedrafts.h"
#include "model/reportedsend.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

QJsonValue idOrNull(const std::optional<QString> &id)
{
    return id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Room for the next copy of a node list: default nodes whose memory was written once on a copying
// thread. A large workspace's list takes tens of megabytes, and the first write to fresh memory
// costs several times the copy itself; made ahead, it is off the road of a new page or title.
class NodeListRoom
{
public:
    explicit NodeListRoom(qsizetype capacity) : m_capacity(capacity) {}

    void make()
    {
        QList<HolletNode> list;
        list.reserve(m_capacity);
        list.resize(list.capacity());
        const std::lock_guard lock(m_mutex);
        m_list = std::move(list);
        m_ready = true;
    }

    bool ready()
    {
        const std::lock_guard lock(m_mutex);
        return m_ready;
    }

    // Room for nodes nodes: enough, and not so much that the list would hold a lot unused.
    bool fits(qsizetype nodes) const { return m_capacity >= nodes && m_capacity <= 2 * nodes; }

    // The room, once made; none while it is being made or when it doesn't fit.
    std::optional<QList<HolletNode>> take(qsizetype nodes)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_ready || !fits(nodes) || m_list.capacity() < nodes)
            return std::nullopt;
        m_ready = false;
        return std::move(m_list);
    }

private:
    const qsizetype m_capacity;
    QList<HolletNode> m_list;
    bool m_ready = false;
    std::mutex m_mutex;
};

// A node list copied in slices: the copying threads take the slices one by one, and whoever
// needs the copy first copies those still untaken itself, waiting only for the ones under way.
class NodeListCopy
{
public:
    // into: room made ahead for the copy and a node more, if any.
    NodeListCopy(QList<HolletNode> of, QList<HolletNode> into)
        : m_of(std::move(of)), m_copy(std::move(into))
    {
    }
    // A copy that is there already: nothing is left to copy.
    static std::shared_ptr<NodeListCopy> made(QList<HolletNode> of, QList<HolletNode> copy)
    {
        auto out = std::make_shared<NodeListCopy>(std::move(of), std::move(copy));
        out->m_next = slices;
        out->m_done = slices;
        return out;
    }

    const QList<HolletNode> &of() const { return m_of; }

    // Copies untaken slices until none is left.
    void work()
    {
        if (m_next >= slices)
            return;
        std::call_once(m_allocated, [this] {
            // Room for a new node without moving the others.
            if (m_copy.capacity() < m_of.size() + 1) {
                m_copy = {};
                m_copy.reserve(m_of.size() + 1);
            }
            m_copy.resize(m_of.size());
        });
        const qsizetype n = m_of.size();
        HolletNode *out = m_copy.data();
        for (int i = m_next++; i < slices; i = m_next++) {
            for (qsizetype at = n * i / slices; at < n * (i + 1) / slices; ++at)
                out[at] = m_of.at(at);
            const std::lock_guard lock(m_mutex);
            if (++m_done == slices)
                m_finished.notify_all();
        }
    }

    // Whether every slice is copied.
    bool finished()
    {
        const std::lock_guard lock(m_mutex);
        return m_done == slices;
    }

    QList<HolletNode> take()
    {
        work();
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [this] { return m_done == slices; });
        return std::move(m_copy);
    }

    // No slice is begun after this.
    void cancel() { m_next = slices; }

    static constexpr int threads = 3;

private:
    static constexpr int slices = 16;
    const QList<HolletNode> m_of;
    QList<HolletNode> m_copy;
    std::once_flag m_allocated;
    std::atomic<int> m_next = 0;
    int m_done = 0;
    std::mutex m_mutex;
    std::condition_variable m_finished;
};

OutlineCommands::OutlineCommands(HolletModel *model, CoreClient *core, PageDrafts *pages,
                                 ModelSteps *steps, QObject *parent)
    : QObject(parent), m_model(model), m_core(core), m_pages(pages), m_steps(steps)
{
    m_copying.setMaxThreadCount(NodeListCopy::threads);
    // Room is made once the workspace shown has been quiet for a while, not while it is opened.
    m_roomTimer.setSingleShot(true);
    m_roomTimer.setInterval(roomAfterMs);
    connect(&m_roomTimer, &QTimer::timeout, this, &OutlineCommands::makeRoom);
    m_aheadTimer.setSingleShot(true);
    m_aheadTimer.setInterval(copyAheadAfterMs);
    connect(&m_aheadTimer, &QTimer::timeout, this, &OutlineCommands::copyAhead);
    const auto follow = [this] {
        const std::optional<HolletInfo> shown = m_model->hollet();
        if (!shown || shown->nodes.size() < copyAheadNodes) {
            m_roomTimer.stop();
            m_aheadTimer.stop();
            dropRoom();
            dropAhead();
            return;
        }
        if (!m_room && !m_ahead && !m_roomTimer.isActive())
            m_roomTimer.start();
        // A list that replaced one shown a while (which has room or a copy made for it) is
        // copied ahead.
        if ((m_room || m_ahead) && !m_aheadTimer.isActive())
            m_aheadTimer.start();
    };
    connect(model, &HolletModel::snapshotChanged, this, follow);
    connect(model, &HolletModel::holletIDChanged, this, follow);
}

OutlineCommands::~OutlineCommands() = default;

template <class T>
QCoro::Task<std::optional<T>> OutlineCommands::send(QString method, QJsonObject params)
{
    return sendReportingFailure<T>(this, m_core, std::move(method), std::move(params));
}

std::optional<HolletNode> OutlineCommands::newPage(const QString &id,
                                                   const std::optional<QString> &parent,
                                                   const std::optional<QString> &after) const
{
    if (parent && !m_model->node(*parent))
        return std::nullopt;
    // After the given sibling, or last when there is none or it is gone; halfway to the next.
    const QList<HolletNode> siblings = m_model->orderedChildren(parent);
    qsizetype at = siblings.size() - 1;
    if (after) {
        for (qsizetype i = 0; i < siblings.size(); ++i) {
            if (Text::same(siblings.at(i).id, *after))
                at = i;
        }
    }
    double position = 1;
    if (at >= 0 && at + 1 < siblings.size()) {
        const double previous = siblings.at(at).position;
        const double next = siblings.at(at + 1).position;
        position = previous + (next - previous) / 2;
        // No room between them: the core renumbers, and only its refresh can show where.
        if (!(position > previous && position < next))
            return std::nullopt;
    } else if (at >= 0) {
        position = siblings.at(at).position + 1;
    }
    HolletNode node;
    node.id = id;
    node.parent_id = parent;
    node.title = QStringLiteral("Untitled");
    node.kind = QStringLiteral("page");
    node.position = position;
    node.revision = 1;
    node.status = QStringLiteral("ready");
    return node;
}

namespace {

bool sameList(const QList<HolletNode> &a, const QList<HolletNode> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

void OutlineCommands::prepareLocalNode()
{
    const std::optional<HolletInfo> shown = m_model->hollet();
    if (!shown || shown->nodes.size() < copyAheadNodes)
        return;
    if (m_prepared && Text::same(m_preparedHollet, shown->id) &&
        sameList(m_prepared->of(), shown->nodes))
        return;
    dropPreparedNodes();
    m_preparedHollet = shown->id;
    // A spare that stands for the list shown is the copy, once its stale places are brought up
    // to date.
    const qsizetype needed = shown->nodes.size() + 1;
    if (std::optional<QList<HolletNode>> spare = spareFor(shown->nodes)) {
        m_prepared = NodeListCopy::made(shown->nodes, std::move(*spare));
        // Room for the next copy.
        if (!hasRoom(needed))
            makeRoom();
        return;
    }
    // So is a copy made ahead, finished here if it is still under way.
    if (aheadOf(shown->id, shown->nodes)) {
        m_prepared = std::exchange(m_ahead, nullptr);
        if (!hasRoom(needed))
            makeRoom();
        return;
    }
    // The copy goes into the room made ahead when it is ready, else into fresh memory.
    std::optional<QList<HolletNode>> room = m_room ? m_room->take(needed) : std::nullopt;
    m_prepared = std::make_shared<NodeListCopy>(shown->nodes, room ? std::move(*room)
                                                                   : QList<HolletNode>());
    for (int i = 0; i < NodeListCopy::threads; ++i)
        m_copying.start([copy = m_prepared] { copy->work(); });
    // Room for the next copy, when this one took it or there is none that fits.
    if (room || !hasRoom(needed))
        makeRoom();
}

void OutlineCommands::makeRoom()
{
    const std::optional<HolletInfo> shown = m_model->hollet();
    if (!shown || shown->nodes.size() < copyAheadNodes)
        return;
    dropRoom();
    // A spare or a copy made ahead of the list shown serves the next copy: no room beside it.
    if (spareStandsFor(shown->nodes) || aheadOf(shown->id, shown->nodes))
        return;
    // Pages added later fit too.
    const qsizetype nodes = shown->nodes.size();
    m_room = std::make_shared<NodeListRoom>(nodes + 1 + nodes / 32 + 64);
    // Queued behind a copy under way, which needs the threads first.
    m_copying.start([room = m_room] { room->make(); });
}

bool OutlineCommands::hasRoom(qsizetype nodes) const
{
    return m_room && m_room->fits(nodes);
}

bool OutlineCommands::roomReady() const
{
    return m_room && m_room->ready();
}

void OutlineCommands::dropRoom()
{
    std::shared_ptr<NodeListRoom> room = std::exchange(m_room, nullptr);
    if (!room)
        return;
    // Freed where it was made, after it is made.
    m_copying.start([room = std::move(room)]() mutable { room.reset(); });
}

void OutlineCommands::copyAhead()
{
    const std::optional<HolletInfo> shown = m_model->hollet();
    if (!shown || shown->nodes.size() < copyAheadNodes || spareStandsFor(shown->nodes))
        return;
    if (aheadOf(shown->id, shown->nodes))
        return;
    // A node about to be shown changes the list, and its change copies ahead again.
    if (m_prepared)
        return;
    // Not while a refresh may replace the list, and into room made for it: the first write to
    // fresh memory costs more than the copy.
    const qsizetype needed = shown->nodes.size() + 1;
    if (m_model->isRefreshing() || !roomReady() || !hasRoom(needed)) {
        if (!hasRoom(needed))
            makeRoom();
        m_aheadTimer.start();
        return;
    }
    std::optional<QList<HolletNode>> room = std::exchange(m_room, nullptr)->take(needed);
    if (!room) {
        makeRoom();
        m_aheadTimer.start();
        return;
    }
    dropAhead();
    m_aheadHollet = shown->id;
    m_ahead = std::make_shared<NodeListCopy>(shown->nodes, std::move(*room));
    for (int i = 0; i < NodeListCopy::threads; ++i)
        m_copying.start([copy = m_ahead] { copy->work(); });
}

bool OutlineCommands::copiedAhead(const QList<HolletNode> &nodes) const
{
    return m_ahead && sameList(m_ahead->of(), nodes) && m_ahead->finished();
}

bool OutlineCommands::aheadOf(const QString &hollet, const QList<HolletNode> &nodes) const
{
    return m_ahead && Text::same(m_aheadHollet, hollet) && sameList(m_ahead->of(), nodes);
}

void OutlineCommands::dropAhead()
{
    std::shared_ptr<NodeListCopy> ahead = std::exchange(m_ahead, nullptr);
    if (!ahead)
        return;
    ahead->cancel();
    // Freed behind the copy under way, if any.
    m_copying.start([ahead = std::move(ahead)]() mutable { ahead.reset(); });
}

SnapshotLine::SpareNodes OutlineCommands::takeSpareNodes(const Snapshot *over)
{
    if (!m_spare.nodes.isEmpty() || !over || !m_ahead || !m_ahead->finished())
        return std::exchange(m_spare, {});
    // A copy made ahead of the list the delta goes over stands for it at every place.
    for (qsizetype i = 0; i < over->hollets.size(); ++i) {
        const HolletInfo &info = over->hollets.at(i);
        if (Text::same(info.id, m_aheadHollet) && sameList(info.nodes, m_ahead->of())) {
            return SnapshotLine::SpareNodes{i, std::exchange(m_ahead, nullptr)->take(), info.nodes,
                                            {}};
        }
    }
    return std::exchange(m_spare, {});
}

void OutlineCommands::keepSpareNodes(SnapshotLine::SpareNodes spare)
{
    releaseNodes(std::exchange(m_spare, std::move(spare)));
    // The spare serves the next copy of the list shown in place of the room or a copy ahead.
    const std::optional<HolletInfo> shown = m_model->hollet();
    if (shown && spareStandsFor(shown->nodes)) {
        m_roomTimer.stop();
        m_aheadTimer.stop();
        dropRoom();
        dropAhead();
    }
}

bool OutlineCommands::spareStandsFor(const QList<HolletNode> &nodes) const
{
    // (With room for a new page: laid over a list without it, the list would move whole.)
    return !m_spare.nodes.isEmpty() && m_spare.standsFor.constData() == nodes.constData() &&
           m_spare.standsFor.size() == nodes.size() && m_spare.nodes.size() == nodes.size() &&
           m_spare.nodes.capacity() > nodes.size();
}

std::optional<QList<HolletNode>> OutlineCommands::spareFor(const QList<HolletNode> &nodes)
{
    if (!spareStandsFor(nodes) || !m_spare.nodes.isDetached())
        return std::nullopt;
    SnapshotLine::SpareNodes spare = std::exchange(m_spare, {});
    for (const qsizetype at : std::as_const(spare.differsAt)) {
        if (at < 0 || at >= nodes.size()) {
            releaseNodes(std::move(spare));
            return std::nullopt;
        }
        spare.nodes[at] = nodes.at(at);
    }
    return std::move(spare.nodes);
}

void OutlineCommands::releaseNodes(SnapshotLine::SpareNodes spare)
{
    if (spare.nodes.isEmpty() && spare.standsFor.isEmpty())
        return;
    m_copying.start([spare = std::move(spare)]() mutable { spare = {}; });
}

std::optional<QList<HolletNode>> OutlineCommands::takePreparedNodes(const QString &hollet,
                                                                    const QList<HolletNode> &shown)
{
    if (!m_prepared || !Text::same(m_preparedHollet, hollet) ||
        !sameList(m_prepared->of(), shown)) {
        dropPreparedNodes();
        return std::nullopt;
    }
    QList<HolletNode> copy = std::exchange(m_prepared, nullptr)->take();
    return copy;
}

void OutlineCommands::dropPreparedNodes()
{
    std::shared_ptr<NodeListCopy> prepared = std::exchange(m_prepared, nullptr);
    if (!prepared)
        return;
    prepared->cancel();
    // Freeing the copy takes about as long as making it: off the window's thread too (by the
    // last copying thread when one is still at work).
    QThreadPool::globalInstance()->start([prepared = std::move(prepared)]() mutable {
        prepared.reset();
    });
}

QCoro::Task<> OutlineCommands::create(std::optional<QString> parent, std::optional<QString> after)
{
    if (!m_model->holletID())
        co_return;
    const QString hollet = *m_model->holletID();
    const QPointer<OutlineCommands> self(this);
    QJsonObject params{{QStringLiteral("holletId"), hollet},
                       {QStringLiteral("parentId"), idOrNull(parent)},
                       {QStringLiteral("title"), QStringLiteral("Untitled")}};
    if (after)
        params.insert(QStringLiteral("afterId"), *after);
    prepareLocalNode();
    const std::optional<Created> created =
        co_await send<Created>(QStringLiteral("page.create"), params);
    if (!self || !created)
        co_return;
    // The row shows at once; the refresh brings the core's record of the page.
    const std::optional<QString> &current = m_model->holletID();
    if (current && Text::same(*current, hollet)) {
        if (std::optional<HolletNode> page = newPage(created->id, parent, after))
            emit nodeShown(hollet, *page, true);
    }
    co_await m_steps->refreshAndSelect(created->id);
    if (!self)
        co_return;
    m_model->setTitleToFocus(created->id);
}

QCoro::Task<bool> OutlineCommands::rename(QString id, QString title)
{
    if (!m_model->holletID())
        co_return false;
    const QString hollet = *m_model->holletID();
    const std::optional<HolletNode> node = m_model->node(id);
    if (!node || !(isKind(*node, u"page") || isKind(*node, u"note")))
        co_return false;

    if (Text::same(title.trimmed(), node->title)) {
        TextMap titles = m_model->titleDrafts();
        if (titles.remove(id) > 0)
            m_model->setTitleDrafts(std::move(titles));
        // A title held for the body goes back to the saved one too.
        const auto held = m_model->propertyDrafts().constFind(id);
        if (held != m_model->propertyDrafts().constEnd() && held->values.title &&
            !Text::same(*held->values.title, node->title))
            holdTitle(id, node->title);
        co_return true;
    }
    TextMap titles = m_model->titleDrafts();
    titles.insert(id, title);
    m_model->setTitleDrafts(std::move(titles));
    prepareLocalNode();

    // The body goes first, so that the title's revision check sees the saved page.
    const QPointer<OutlineCommands> self(this);
    const bool flushed = co_await m_steps->flushEditor();
    if (!self)
        co_return false;
    bool saved = false;
    if (flushed) {
        saved = co_await m_pages->saveBeforeTitle(hollet, id);
        if (!self)
            co_return false;
    }
    if (!saved || m_pages->has(id)) {
        holdTitle(id, title);
        co_return false;
    }

    const std::optional<HolletNode> fresh = m_model->node(id);
    if (!fresh)
        co_return false;
    const qint64 sent = fresh->revision;
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("expectedRevision"), sent},
                             {QStringLiteral("title"), title}};
    std::optional<Document> renamedPage =
        co_await send<Document>(QStringLiteral("page.update"), params);
    if (!self || !renamedPage)
        co_return false;

    const qint64 revision = renamedPage->revision;
    m_pages->carryRevision(hollet, id, sent, revision);

    emit renamed(hollet, id, *renamedPage);

    // The saved title shows at once; the refresh brings the core's record of it.
    const bool here = m_model->holletID() && Text::same(*m_model->holletID(), hollet);
    if (std::optional<HolletNode> shown = here ? m_model->node(id) : std::nullopt) {
        shown->title = title;
        shown->revision = revision;
        emit nodeShown(hollet, *shown, false);
    }
    titles = m_model->titleDrafts();
    titles.remove(id);
    m_model->setTitleDrafts(std::move(titles));
    co_await m_steps->refresh();
    co_return true;
}

void OutlineCommands::holdTitle(const QString &id, const QString &title)
{
    // As a title typed in the Title field waits: the page's property draft, which says why on
    // the page, outlives a restart and is saved once the body is. The row shows the saved title
    // meanwhile, as the header does.
    DocumentProperties values;
    if (const auto draft = m_model->propertyDrafts().constFind(id);
        draft != m_model->propertyDrafts().constEnd())
        values = draft->values;
    else if (const std::optional<HolletNode> node = m_model->node(id); node && node->properties)
        values = *node->properties;
    values.title = title;
    m_model->editProperties(id, values);
    TextMap titles = m_model->titleDrafts();
    if (titles.remove(id) > 0)
        m_model->setTitleDrafts(std::move(titles));
}

QCoro::Task<> OutlineCommands::outlineAction(QString action, std::optional<QString> id)
{
    const bool move = action == QStringLiteral("indent") || action == QStringLiteral("outdent");
    if (move && m_model->selectedIDs().size() > 1) {
        co_await moveSelection(action);
        co_return;
    }
    const std::optional<HolletNode> row = id ? m_model->node(*id) : std::nullopt;

    if (action == QStringLiteral("sibling")) {
        const std::optional<QString> parent =
            row && row->parent_id ? row->parent_id : m_model->focusRoot();
        // Named first: g++ 12 destroys a conditional's temporary twice inside co_await.
        const std::optional<QString> after = row ? std::optional<QString>(row->id) : std::nullopt;
        co_await create(parent, after);
        co_return;
    }
    if (action == QStringLiteral("child")) {
        if (row && (isKind(*row, u"page") || isKind(*row, u"note")))
            co_await create(row->id, std::nullopt);
        co_return;
    }
    if (!row || !(isKind(*row, u"page") || isKind(*row, u"attachment")) || !m_model->holletID())
        co_return;
    const QString hollet = *m_model->holletID();
    if (action == QStringLiteral("indent")) {
        const std::optional<QString> parent = m_model->indentParent(*row);
        if (!parent)
            co_return;
        const QList<HolletNode> moved{*row};
        co_await moveNodes(moved, hollet, parent, std::nullopt);
    } else if (action == QStringLiteral("outdent")) {
        if (!row->parent_id)
            co_return;
        const std::optional<HolletNode> former = m_model->node(*row->parent_id);
        if (!former)
            co_return;
        const QList<HolletNode> moved{*row};
        co_await moveNodes(moved, hollet, former->parent_id, former->id);
    }
}

QCoro::Task<> OutlineCommands::moveSelection(QString action)
{
    if (!m_model->holletID() || m_model->historyMode() != QStringLiteral("outline"))
        co_return;
    const QString hollet = *m_model->holletID();
    const TextSet selection = m_model->selectedIDs();
    const QList<HolletNode> roots = m_model->selectionRoots(selection);
    const bool sameLevel =
        !roots.isEmpty() && std::all_of(roots.begin(), roots.end(), [&](const HolletNode &node) {
            return (isKind(node, u"page") || isKind(node, u"attachment")) &&
                   Text::same(node.parent_id, roots.first().parent_id);
        });
    if (!sameLevel) {
        emit failed(sameLevelSentence);
        co_return;
    }
    const HolletNode &first = roots.first();
    if (action == QStringLiteral("indent")) {
        const std::optional<QString> parent = m_model->indentParent(first);
        if (!parent)
            co_return;
        for (const QString &selected : selection) {
            if (Text::same(selected, *parent))
                co_return;
        }
        const QList<HolletNode> children = m_model->orderedChildren(parent);
        const std::optional<QString> after =
            children.isEmpty() ? std::nullopt : std::optional<QString>(children.last().id);
        co_await moveNodes(roots, hollet, parent, after);
        co_return;
    }
    if (!first.parent_id)
        co_return;
    const std::optional<HolletNode> former = m_model->node(*first.parent_id);
    if (!former)
        co_return;
    co_await moveNodes(roots, hollet, former->parent_id, former->id);
}

QCoro::Task<> OutlineCommands::moveNodes(QList<HolletNode> nodes, QString hollet,
                                         std::optional<QString> parent,
                                         std::optional<QString> after)
{
    if (!m_model->holletID() || !Text::same(*m_model->holletID(), hollet))
        co_return;
    QJsonArray entries;
    for (const HolletNode &node : nodes) {
        entries.append(QJsonObject{{QStringLiteral("id"), node.id},
                                   {QStringLiteral("expectedRevision"), node.revision}});
    }
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("entries"), entries},
                             {QStringLiteral("parentId"), idOrNull(parent)},
                             {QStringLiteral("afterId"), idOrNull(after)}};
    const QPointer<OutlineCommands> self(this);
    const std::optional<QList<Document>> moved =
        co_await send<QList<Document>>(QStringLiteral("page.moveMany"), params);
    if (!self || !moved)
        co_return;
    for (const HolletNode &node : nodes) {
        for (const Document &document : *moved) {
            if (Text::same(document.id, node.id)) {
                m_pages->carryRevision(hollet, node.id, node.revision, document.revision);
                break;
            }
        }
    }
    co_await m_steps->refresh();
}
