/*
 * Turns a reply that holds only the changes since an earlier snapshot into a full new snapshot.
 * isDelta() recognizes such a line by its first bytes, readDelta() parses it and throws on
 * malformed input, and applied() lays the result over the base. Changes that do not go with the
 * base make applied() return none. To avoid copying a large node list each time, applied() can
 * write into the list of an older snapshot, handed from call to call as a SpareNodes.
 */
#include "core/snapshotline.h"
#include "core/strictjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace SnapshotLine {

using namespace StrictJson;

bool isDelta(QByteArrayView line)
{
    constexpr QByteArrayView after = R"(","result":{"delta":)";
    const std::optional<QByteArrayView> id = leadingId(line);
    // The id is a view into line, so the pointer difference is the offset just past it, and the
    // text compared begins with the quote that closes the id. A delta that is not the first member
    // of the result is not recognized.
    return id && line.sliced(id->data() + id->size() - line.data()).startsWith(after);
}

namespace {

// The text of the result's "delta" member; none when the line has none or is not read surely.
std::optional<QByteArray> deltaMember(QByteArrayView line)
{
    std::optional<QByteArray> out;
    try {
        const auto readResult = [&out](Reader &r) {
            r.members([&](QByteArrayView key, const char *) {
                r.space();
                const char *start = r.p;
                r.skip(1);
                if (key == "delta") {
                    if (out)
                        unsure();
                    out = QByteArray(start, r.p - start);
                }
            });
        };
        if (!walkReply(line, readResult))
            return std::nullopt;
    } catch (const Unsure &) {
        return std::nullopt;
    }
    return out;
}

QByteArray digestFrom(const QJsonValue &value, const QString &key)
{
    const QByteArray hex = value.toString().toLatin1();
    const QByteArray digest = QByteArray::fromHex(hex);
    // fromHex() skips characters that are not hex digits, so the bytes are turned back into hex
    // and compared: 64 digits with a stray z still give 32 bytes but differ in the text. Upper
    // case is accepted.
    if (!value.isString() || digest.size() != 32 || digest.toHex() != hex.toLower())
        throw WireDecodingError(QStringLiteral("delta.") + key, QStringLiteral("is not a digest"));
    return digest;
}

} // namespace

Delta readDelta(QByteArrayView line)
{
    const std::optional<QByteArray> member = deltaMember(line);
    if (!member)
        throw WireDecodingError(QStringLiteral("delta"), QStringLiteral("is missing"));
    const QJsonObject delta = QJsonDocument::fromJson(*member).object();
    Delta out;
    out.base = digestFrom(delta.value(QLatin1String("base")), QStringLiteral("base"));
    out.digest = digestFrom(delta.value(QLatin1String("digest")), QStringLiteral("digest"));
    const QJsonValue hollets = delta.value(QLatin1String("hollets"));
    if (!hollets.isArray())
        throw WireDecodingError(QStringLiteral("delta.hollets"), QStringLiteral("is not a list"));
    for (const QJsonValue &entry : hollets.toArray()) {
        const QString at = QStringLiteral("delta.hollets[%1]").arg(out.hollets.size());
        Delta::Nodes nodes;
        const QJsonValue removed = entry.toObject().value(QLatin1String("removed"));
        const QJsonValue added = entry.toObject().value(QLatin1String("added"));
        if (!removed.isArray() || !added.isArray())
            throw WireDecodingError(at, QStringLiteral("lacks its lists of removed and added nodes"));
        for (const QJsonValue &id : removed.toArray()) {
            if (!id.isString())
                throw WireDecodingError(at + QStringLiteral(".removed"), QStringLiteral("holds a value that is not text"));
            nodes.removed.insert(id.toString());
        }
        for (const QJsonValue &pair : added.toArray()) {
            const QJsonArray two = pair.toArray();
            // A pair names a new node and the node it comes after: ["b","a"] puts b behind a,
            // ["b",null] at the start. A value that is not a list has size 0 here and fails too.
            if (two.size() != 2 || !two.at(0).isString() || !(two.at(1).isString() || two.at(1).isNull()))
                throw WireDecodingError(at + QStringLiteral(".added"), QStringLiteral("holds a value that is not [id, id or null]"));
            nodes.added.append({two.at(0).toString(), two.at(1).isNull()
                                                          ? std::nullopt
                                                          : std::optional<QString>(two.at(1).toString())});
        }
        out.hollets.append(std::move(nodes));
    }
    // The whole line is read once more as a snapshot. Its node lists hold only the new and changed
    // nodes, until applied() fills in the rest from the base.
    out.changes = read(line).snapshot;
    return out;
}

namespace {

// One workspace's node list with its changes laid over it; none when they don't go with it.
// The changed nodes laid over their places in was, found by placeOf; none when any is not there.
// The capacity of a list made for this many nodes: a list laid over later (a new page shown
// before the core's record of it, in the list a spare was) takes a few more without moving.
qsizetype roomFor(qsizetype nodes)
{
    // About 3 percent and 64 more: 1000 nodes get room for 1000 + 31 + 64 = 1095.
    return nodes + nodes / 32 + 64;
}

// Whether spare stands for was and may be written: nothing else holds its nodes.
bool fits(const SpareNodes &spare, const QList<HolletNode> &was)
{
    // Comparing addresses is enough to know the list, because standsFor shares its buffer and so
    // keeps that address from being reused for another one.
    if (spare.standsFor.constData() != was.constData() || spare.standsFor.size() != was.size() ||
        spare.nodes.size() != was.size() || !spare.nodes.isDetached())
        return false;
    return std::all_of(spare.differsAt.cbegin(), spare.differsAt.cend(),
                       [&](qsizetype at) { return at >= 0 && at < was.size(); });
}

std::optional<QList<HolletNode>> replaced(const QList<HolletNode> &was, QList<HolletNode> &changed,
                                          const std::function<qsizetype(const QString &)> &placeOf,
                                          QList<qsizetype> &places, SpareNodes *spare)
{
    QSet<qsizetype> taken;
    // All places are checked before anything is moved or the spare is touched, so on failure
    // changed is still whole and appliedNodes() can go on to the full merge. places keeps the
    // order of changed.
    for (const HolletNode &node : std::as_const(changed)) {
        const qsizetype at = placeOf(node.id);
        if (at < 0 || at >= was.size() || was.at(at).id != node.id || taken.contains(at))
            return std::nullopt;
        taken.insert(at);
        places.append(at);
    }
    QList<HolletNode> nodes;
    if (spare && fits(*spare, was)) {
        // Held here alone: written in place, without a copy.
        nodes = std::exchange(spare->nodes, {});
        // The spare is one step behind and is first brought up to date where it differs from was.
        // If the last step replaced place 5 and this one replaces 9, two nodes are written, not
        // the whole list.
        for (const qsizetype at : std::as_const(spare->differsAt))
            nodes[at] = was.at(at);
        *spare = {};
    } else {
        nodes.reserve(roomFor(was.size()));
        nodes.append(was);
    }
    for (qsizetype i = 0; i < changed.size(); ++i)
        nodes[places.at(i)] = std::move(changed[i]);
    return nodes;
}

std::optional<QList<HolletNode>>
appliedNodes(const QList<HolletNode> &was, QList<HolletNode> changed, const Delta::Nodes &how,
             const std::function<qsizetype(const QString &)> &placeOf, QList<qsizetype> *places,
             SpareNodes *spare)
{
    // Returns the same shared list, not a rebuilt one; applied() recognizes an untouched workspace
    // by that address.
    if (changed.isEmpty() && how.removed.isEmpty())
        return was;
    // With nothing added or removed, each node keeps its place. If a place does not check out, the
    // merge below finds the nodes by id.
    if (placeOf && how.added.isEmpty() && how.removed.isEmpty()) {
        QList<qsizetype> found;
        if (std::optional<QList<HolletNode>> nodes =
                replaced(was, changed, placeOf, found, spare)) {
            if (places)
                *places = std::move(found);
            return nodes;
        }
    }
    QHash<QString, qsizetype> changedAt;
    changedAt.reserve(changed.size());
    for (qsizetype i = 0; i < changed.size(); ++i) {
        if (changedAt.contains(changed.at(i).id))
            return std::nullopt;
        changedAt.insert(changed.at(i).id, i);
    }
    // Each new node under the node it follows (first: at the very start).
    QList<qsizetype> first;
    QHash<QString, QList<qsizetype>> following;
    QSet<QString> added;
    for (const auto &[id, before] : how.added) {
        // A new node must come with its record in changed, and be listed as added only once.
        const qsizetype at = changedAt.value(id, -1);
        if (at < 0 || added.contains(id))
            return std::nullopt;
        added.insert(id);
        (before ? following[*before] : first).append(at);
    }
    QList<HolletNode> nodes;
    nodes.reserve(roomFor(was.size() + added.size()));
    qsizetype placed = 0;
    // The new nodes that follow a node, each followed by those that follow it in turn.
    std::vector<std::pair<const QList<qsizetype> *, qsizetype>> stack;
    // Uses a stack of its own, so that a long chain of new nodes does not deepen the call stack.
    // With b and d after a, and c after b, the result is a, b, c, d.
    const auto place = [&](const QList<qsizetype> *list) {
        if (list)
            stack.push_back({list, 0});
        while (!stack.empty()) {
            auto &[from, next] = stack.back();
            if (next == from->size()) {
                stack.pop_back();
                continue;
            }
            // next moves on before the push below, which may move the stack's storage and make
            // both references invalid.
            const HolletNode &node = changed.at(from->at(next++));
            nodes.append(node);
            ++placed;
            const auto more = following.constFind(node.id);
            if (more != following.cend())
                stack.push_back({&*more, 0});
        }
    };
    place(&first);
    for (const HolletNode &node : was) {
        // A moved node is in removed and in added: its old place is skipped here, and place() puts
        // it behind its new predecessor. Without the removal it would appear twice, which the test
        // on added below refuses.
        if (!how.removed.isEmpty() && how.removed.contains(node.id))
            continue;
        const auto at = changedAt.constFind(node.id);
        if (at == changedAt.cend()) {
            nodes.append(node);
        } else {
            if (added.contains(node.id))
                return std::nullopt;
            nodes.append(changed.at(*at));
            ++placed;
        }
        if (!following.isEmpty()) {
            const auto more = following.constFind(node.id);
            if (more != following.cend())
                place(&*more);
        }
    }
    // Catches a changed node that was does not hold and a new node whose predecessor was never
    // placed, two new nodes that follow each other included.
    if (placed != changed.size())
        return std::nullopt;
    return nodes;
}

} // namespace

std::optional<Snapshot> applied(const Snapshot &base, Delta delta, const PlaceOf &placeOf,
                                QHash<qsizetype, QList<qsizetype>> *replacedAt, SpareNodes *spare,
                                SpareNodes *next)
{
    // Cleared first, so next is empty after a failure. It must not be the same object as spare,
    // which would be emptied with it.
    if (next)
        *next = {};
    Snapshot out = std::move(delta.changes);
    // Workspaces are matched by position and id, so one opened, closed or reordered since the base
    // gives none.
    if (out.hollets.size() != base.hollets.size() || delta.hollets.size() != out.hollets.size())
        return std::nullopt;
    // Held back until every workspace has succeeded; next is filled only then.
    std::optional<SpareNodes> following;
    for (qsizetype i = 0; i < out.hollets.size(); ++i) {
        HolletInfo &info = out.hollets[i];
        if (info.id != base.hollets.at(i).id)
            return std::nullopt;
        QList<qsizetype> places;
        std::function<qsizetype(const QString &)> place;
        if (placeOf)
            place = [&placeOf, i](const QString &id) { return placeOf(i, id); };
        // One workspace at most uses the spare. Even when its list does not fit, its hollet still
        // says for which workspace the next spare is made.
        const bool spareHere = spare && spare->hollet == i;
        std::optional<QList<HolletNode>> nodes =
            appliedNodes(base.hollets.at(i).nodes, std::exchange(info.nodes, {}),
                         delta.hollets.at(i), place, &places, spareHere ? spare : nullptr);
        if (!nodes)
            return std::nullopt;
        // The base's list stands for the one made, but at the places replaced, once its other
        // holders let it go.
        if (spareHere && next && !places.isEmpty())
            following = SpareNodes{i, base.hollets.at(i).nodes, *nodes, places};
        // A list left as it was: the spare stands for it still.
        else if (spareHere && next && nodes->constData() == base.hollets.at(i).nodes.constData() &&
                 spare->standsFor.constData() == nodes->constData())
            following = std::exchange(*spare, {});
        // Reports only workspaces whose nodes were replaced at known places, not merged ones. The
        // move comes last, because the next spare takes its copy of places above.
        if (replacedAt && !places.isEmpty())
            replacedAt->insert(i, std::move(places));
        info.nodes = std::move(*nodes);
    }
    if (following)
        *next = std::move(*following);
    return out;
}

} // namespace SnapshotLine
