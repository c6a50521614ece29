// The snapshot refresh, the page load it may start, and the refresh that selects a new node.

#include "model/holletmodel.h"

#include "core/snapshotline.h"
#include "core/text.h"
#include "model/outlinecommands.h"
#include "model/outlineindex.h"
#include "platform/allocatorsettings.h"
#include "platform/startstamps.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// A "snapshot" reply, looked at off the window's thread: its digest, and the snapshot decoded from
// it unless it is the reply the current one came from.
struct FetchedSnapshot
{
    std::optional<Snapshot> snapshot;
    QByteArray digest;
    bool same = false;
    // A delta that doesn't go over the snapshot held: the whole is to be asked for.
    bool askWhole = false;
    QString failure;
    // The index of the shown workspace's nodes (the first workspace's when none is shown yet),
    // made here so that the window's thread doesn't walk every node after the snapshot is set.
    std::shared_ptr<OutlineIndex> index;
};

QByteArray digestOf(const CoreClient::SnapshotReply &reply)
{
    if (!reply.digest.isEmpty())
        return reply.digest;
    if (reply.line.isEmpty())
        return QCryptographicHash::hash(
            QJsonDocument(reply.result.toObject()).toJson(QJsonDocument::Compact),
            QCryptographicHash::Sha256);
    // Only digests are compared, so the line needs no reading to find them.
    return SnapshotLine::digest(reply.line);
}

// The index of the shown workspace's nodes (the first's when none is shown), with its changes
// since earlier.
void indexShown(FetchedSnapshot &out, const std::optional<QString> &shownHollet,
                const std::shared_ptr<const OutlineIndex> &earlier)
{
    for (const HolletInfo &info : std::as_const(out.snapshot->hollets)) {
        if (!shownHollet || Text::same(info.id, *shownHollet)) {
            auto index = std::make_shared<OutlineIndex>(info.nodes);
            if (shownHollet)
                index->noteChangesSince(earlier);
            out.index = std::move(index);
            break;
        }
    }
}

// A delta laid over base, the snapshot held, whose digest is currentDigest.
// spare: the list to lay the shown workspace's replaced nodes into, if it fits; next: the spare
// for the delta after this one.
FetchedSnapshot readDeltaReply(const CoreClient::SnapshotReply &reply,
                               const QByteArray &currentDigest, const std::optional<Snapshot> &base,
                               const std::optional<QString> &shownHollet,
                               const std::shared_ptr<const OutlineIndex> &earlier,
                               SnapshotLine::SpareNodes &spare, SnapshotLine::SpareNodes &next)
{
    FetchedSnapshot out;
    try {
        SnapshotLine::Delta delta = SnapshotLine::readDelta(reply.line);
        if (!base || currentDigest.isEmpty() || delta.base != currentDigest) {
            out.askWhole = true;
            return out;
        }
        out.digest = delta.digest;
        if (out.digest == currentDigest) {
            out.same = true;
            return out;
        }
        // The shown workspace's nodes are found through its index rather than by a look
        // through the list, and its index follows the nodes replaced rather than being made
        // again, when the delta only replaced nodes there.
        qsizetype shownAt = -1;
        for (qsizetype i = 0; shownHollet && earlier && i < base->hollets.size(); ++i) {
            if (Text::same(base->hollets.at(i).id, *shownHollet) &&
                earlier->covers(base->hollets.at(i).nodes))
                shownAt = i;
        }
        const SnapshotLine::PlaceOf placeOf = [&](qsizetype i, const QString &id) -> qsizetype {
            const HolletNode *node = i == shownAt ? earlier->node(id) : nullptr;
            return node ? node - base->hollets.at(i).nodes.constData() : -1;
        };
        QHash<qsizetype, QList<qsizetype>> replacedAt;
        SnapshotLine::SpareNodes none{shownAt, {}, {}, {}};
        SnapshotLine::SpareNodes *into = spare.hollet == shownAt ? &spare : &none;
        out.snapshot = SnapshotLine::applied(*base, std::move(delta),
                                             shownAt >= 0 ? placeOf : SnapshotLine::PlaceOf(),
                                             &replacedAt, shownAt >= 0 ? into : nullptr, &next);
        if (out.snapshot && shownAt >= 0) {
            const QList<HolletNode> &shown = out.snapshot->hollets.at(shownAt).nodes;
            // Unchanged: the index held serves it still.
            if (earlier->covers(shown))
                return out;
            if (replacedAt.contains(shownAt))
                out.index = OutlineIndex::updated(*earlier, shown, replacedAt.value(shownAt));
        }
    } catch (const HolletError &) {
        // Whatever is wrong with it, the whole snapshot says it plainly.
    }
    if (!out.snapshot) {
        out.askWhole = true;
        return out;
    }
    StartStamps::mark("snapshot delta applied");
    if (!out.index)
        indexShown(out, shownHollet, earlier);
    return out;
}

// earlier: the index of the shown workspace's nodes now, which the new index lists its changes
// against.
FetchedSnapshot readSnapshotReply(const CoreClient::SnapshotReply &reply,
                                  const QByteArray &currentDigest,
                                  const std::optional<QString> &shownHollet, bool indexed,
                                  const std::shared_ptr<const OutlineIndex> &earlier)
{
    StartStamps::mark("snapshot read started");
    FetchedSnapshot out;
    if (reply.unchanged) {
        out.same = true;
        return out;
    }
    // With nothing to compare against (the first reply, on the way to the first rows), the
    // digest is made beside the decoding rather than before it.
    QFuture<QByteArray> digest;
    if (currentDigest.isEmpty() && indexed) {
        digest = QtConcurrent::run([&reply] { return digestOf(reply); });
    } else {
        out.digest = digestOf(reply);
        if (!currentDigest.isEmpty() && out.digest == currentDigest) {
            out.same = true;
            return out;
        }
    }
    try {
        // A reply that came in one line is read from its bytes, without a JSON document.
        out.snapshot = reply.line.isEmpty() ? Snapshot::decode(reply.result)
                                            : SnapshotLine::read(reply.line).snapshot;
    } catch (const HolletError &e) {
        out.failure = QString::fromUtf8(DecodingError(e.message()).what());
    }
    StartStamps::mark("snapshot decoded");
    if (out.snapshot && indexed)
        indexShown(out, shownHollet, earlier);
    if (digest.isValid())
        out.digest = digest.result();
    StartStamps::mark("snapshot read");
    return out;
}

} // namespace

QCoro::Task<> HolletModel::refresh()
{
    if (m_refreshing) {
        // Served by the next refresh, which finishRefresh starts.
        co_await RefreshWaiter{this};
        co_return;
    }
    m_refreshing = true;
    // Whoever asked before this one started is served by it.
    m_runWaiters = std::exchange(m_refreshWaiters, {});
    const QPointer<HolletModel> self(this);

    // The reply is compared and decoded off the window's thread. A reply equal to the one the
    // current snapshot came from changes nothing, so nothing is set or announced; a refresh every
    // 3 s of a large workspace then costs the window nothing. The core is told that reply's
    // digest, and answers "unchanged" instead of sending its megabytes again, which would hold
    // up the replies behind them (a page being opened).
    const QByteArray currentDigest = m_snapshot ? m_snapshotDigest : QByteArray();
    const quint64 sentAt = m_localGeneration;
    FetchedSnapshot fresh;
    bool large = false;
    // The index of the nodes shown now, if made: the next index lists what changed since.
    const auto shownIndex = [this]() -> std::shared_ptr<const OutlineIndex> {
        const std::optional<HolletInfo> shown = m_holletID ? hollet() : std::nullopt;
        if (shown && m_outlineIndex && m_outlineIndex->covers(shown->nodes))
            return m_outlineIndex;
        return nullptr;
    };
    std::shared_ptr<const OutlineIndex> earlier = shownIndex();
    // A large reply is read on a pool thread, with the workspace shown when it was asked for (an
    // index of another workspace's nodes only goes unused).
    // (Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.)
    // A delta is laid over the snapshot the digest was taken of (a shallow copy: the lists are
    // shared until changed); it is read off the window's thread however short, as laying it
    // walks every node.
    std::optional<Snapshot> base = currentDigest.isEmpty() ? std::nullopt
                                   : m_deltaBase            ? m_deltaBase
                                                            : m_snapshot;
    // The list a delta that replaces nodes is laid into, and the one for the next such delta.
    SnapshotLine::SpareNodes spare = m_outline->takeSpareNodes(base ? &*base : nullptr);
    SnapshotLine::SpareNodes nextSpare;
    std::function<void(CoreClient::SnapshotReply)> read =
        [&fresh, &large, &base, &spare, &nextSpare, currentDigest, shown = m_holletID,
         earlier](CoreClient::SnapshotReply reply) {
            large = reply.bytes >= CoreClient::readElsewhereBytes || reply.delta;
            if (reply.delta)
                fresh =
                    readDeltaReply(reply, currentDigest, base, shown, earlier, spare, nextSpare);
            else
                fresh = large ? readSnapshotReply(reply, currentDigest, shown, true, earlier)
                              : readSnapshotReply(reply, currentDigest, std::nullopt, false, nullptr);
        };
    std::function<void(CoreClient::SnapshotReply)> readWhole = read;
    try {
        co_await m_core->snapshot(std::move(read), currentDigest, true);
        // A delta over another snapshot than the one held: the whole, as at the first refresh.
        if (fresh.askWhole) {
            fresh = {};
            co_await m_core->snapshot(std::move(readWhole), {});
        }
    } catch (const std::exception &e) {
        // A HolletError's what() is its sentence.
        fresh.failure = QString::fromUtf8(e.what());
    }
    base.reset();
    if (!self)
        co_return;
    // The spare made for the next delta, else the one held, while it stands for the list the
    // next delta goes over (the reply's, under nodes shown locally since).
    const auto keepSpare = [&] {
        const Snapshot *over = m_deltaBase ? &*m_deltaBase : m_snapshot ? &*m_snapshot : nullptr;
        const auto stands = [over](const SnapshotLine::SpareNodes &candidate) {
            if (!over || candidate.nodes.isEmpty() || candidate.hollet < 0 ||
                candidate.hollet >= over->hollets.size())
                return false;
            const QList<HolletNode> &nodes = over->hollets.at(candidate.hollet).nodes;
            return candidate.standsFor.constData() == nodes.constData() &&
                   candidate.standsFor.size() == nodes.size();
        };
        if (stands(nextSpare))
            std::swap(spare, nextSpare);
        if (stands(spare))
            m_outline->keepSpareNodes(std::exchange(spare, {}));
        m_outline->releaseNodes(std::move(spare));
        m_outline->releaseNodes(std::move(nextSpare));
    };

    if (!fresh.same && !fresh.snapshot) {
        keepSpare();
        if (m_snapshot)
            setError(fresh.failure);
        else
            setInitialLoadError(fresh.failure);
        finishRefresh();
        co_return;
    }

    // Unchanged since the reply the digest was taken of, while nodes shown locally since lie
    // over it: that reply is laid out again with the local nodes still newer than it.
    if (fresh.same && m_deltaBase) {
        fresh.same = false;
        fresh.snapshot = std::exchange(m_deltaBase, std::nullopt);
        fresh.digest = currentDigest;
    }
    if (!fresh.same) {
        // A large workspace's replaced snapshot is released on a pool thread: freeing tens of
        // thousands of records takes the window longer than comparing them.
        // A node shown from a reply since this request went out is newer than this snapshot;
        // the reply's own snapshot is kept for the next delta to go over.
        std::optional<Snapshot> reply = *fresh.snapshot;
        const bool laid = layLocalNodes(*fresh.snapshot, sentAt);
        std::optional<Snapshot> previousBase = std::exchange(m_deltaBase, std::nullopt);
        if (laid && !fresh.digest.isEmpty())
            m_deltaBase = std::move(reply);
        else
            reply.reset();
        // A node shown locally since the request (a new page, a title) is drawn from an index
        // made after the one the reply's changes were found against: they are listed against
        // that one instead, so that the outline applies the core's record of it in place.
        if (fresh.index && earlier) {
            const std::shared_ptr<const OutlineIndex> drawn = shownIndex();
            if (drawn && drawn != earlier)
                fresh.index->carryChangesOnto(drawn);
        }
        std::optional<Snapshot> previous = std::exchange(m_snapshot, std::nullopt);
        // The index made with the reply serves the snapshot only while it covers the node list
        // the snapshot holds (laying local nodes copies it); the old index shares the old list.
        std::shared_ptr<const OutlineIndex> previousIndex;
        if (fresh.index)
            previousIndex = std::exchange(m_outlineIndex, std::move(fresh.index));
        setSnapshot(std::move(fresh.snapshot));
        StartStamps::mark("snapshot applied");
        m_snapshotDigest = fresh.digest;
        keepSpare();
        // (The index the request was made with goes too: it is mostly the old index, and its
        // last holder would free it here.)
        if ((previous || previousIndex || previousBase) && large)
            QThreadPool::globalInstance()->start(
                [old = std::move(previous), oldIndex = std::move(previousIndex),
                 asked = std::move(earlier), oldBase = std::move(previousBase)]() mutable {
                    asked.reset();
                    oldIndex.reset();
                    old.reset();
                    oldBase.reset();
                    // Each snapshot is decoded on whichever pool thread is free, so its records
                    // lie in several of the allocator's arenas, which keep freed pages: a large
                    // workspace's process would grow by a snapshot's size per arena.
                    AllocatorSettings::trimWhenQuiet();
                });
    } else {
        keepSpare();
    }
    if (m_initialLoadError)
        setInitialLoadError(std::nullopt);
    // Drafts read back at start are saved once their pages are known.
    m_pages->resumeRecovered(
        [this](const QString &hollet, const QString &id) -> std::optional<qint64> {
            for (const HolletInfo &info : std::as_const(m_snapshot->hollets)) {
                if (!Text::same(info.id, hollet))
                    continue;
                for (const HolletNode &node : info.nodes) {
                    if (Text::same(node.id, id))
                        return node.isDeleted() ? std::nullopt
                                                : std::optional<qint64>(node.revision);
                }
            }
            return std::nullopt;
        });

    // A workspace that is gone gives way to the first one, reset as a switch would, so that no
    // focus, search or pane of the vanished workspace stays behind. Nothing is left or saved:
    // unsaved drafts keep their own ids.
    bool known = false;
    if (m_holletID) {
        for (const HolletInfo &info : std::as_const(m_snapshot->hollets)) {
            if (Text::same(info.id, *m_holletID)) {
                known = true;
                break;
            }
        }
    }
    if (!known) {
        m_navigation->enterWorkspace(m_snapshot->hollets.isEmpty()
                                         ? std::nullopt
                                         : std::optional<QString>(m_snapshot->hollets.first().id));
    }

    const std::optional<HolletNode> content = contentNode();
    if (content && !(m_document && Text::same(m_document->id, content->id) &&
                     m_document->revision == content->revision)) {
        co_await loadDocument();
        if (!self)
            co_return;
    }
    finishRefresh();
}

void HolletModel::finishRefresh()
{
    m_refreshing = false;
    // Resumed from the event loop, in order of arrival, once this refresh has returned; a waiter
    // may start the next refresh.
    const auto waiters = std::exchange(m_runWaiters, {});
    const bool more = !m_refreshWaiters.empty();
    if (waiters.empty() && !more)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, waiters] {
            // Those asked during this refresh: the next one, unless a waiter started it already
            // (it took them on at its start).
            if (!m_refreshing && !m_refreshWaiters.empty())
                refresh();
            for (const auto handle : waiters)
                handle.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> HolletModel::loadDocument()
{
    const qint64 generation = ++m_loadGeneration;
    const std::optional<HolletNode> content = contentNode();
    // An attached folder and its subfolders show the folder view, from the snapshot: they have
    // no text to read.
    const bool folder = content && (Text::same(content->kind, QStringLiteral("attachment")) ||
                                    Text::same(content->kind, QStringLiteral("folder")));
    if (!m_holletID || !content || folder) {
        setDocument(std::nullopt);
        co_return;
    }
    const QString hollet = *m_holletID;
    const QString id = content->id;
    const QPointer<HolletModel> self(this);
    const QJsonObject params{{QStringLiteral("holletId"), hollet}, {QStringLiteral("id"), id}};
    CoreOutcome<Document> loaded =
        co_await m_core->attempt<Document>(QStringLiteral("page.read"), params);
    if (!self || m_loadGeneration != generation)
        co_return;
    if (!loaded) {
        setError(loaded.failure);
        setUnreadPage(UnreadPage{id, loaded.failure, loaded.refused});
        co_return;
    }
    if (m_unreadPage)
        setUnreadPage(std::nullopt);
    // A read that a save of this model overtook is older than the document on screen.
    if (m_document && Text::same(m_document->id, id) && m_document->revision > loaded->revision)
        co_return;
    const std::optional<HolletNode> now = contentNode();
    if (now && Text::same(now->id, id) && m_holletID && Text::same(*m_holletID, hollet)) {
        StartStamps::mark("page read");
        setDocument(std::move(*loaded));
    }
}

QCoro::Task<> HolletModel::refreshAndSelect(QString id)
{
    const QPointer<HolletModel> self(this);
    co_await refresh();
    if (!self)
        co_return;
    const std::optional<QString> made = std::move(id);
    co_await select(made);
}
