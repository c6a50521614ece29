#pragma once

// A "snapshot" reply read straight from its line's bytes into records: one pass, no JSON document
// in between. The rules are Snapshot::decode's. Whatever this reader is not sure of (any failure,
// a key given twice, numbers or text written unusually) is read the old way instead, so a line
// decodes to the same records, or fails with the same sentence, whichever way it is read; a line
// that is not well-formed JSON is never read the old way, but refused.

#include "core/snapshot.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace SnapshotLine {

// The parts of a reply line that is one valid JSON object with an "id" in plain text and a
// "result", and neither "event" nor "error" nor any key twice at its top level.
struct Reply
{
    QByteArrayView id; // the id's text, between its quotes
    QByteArrayView result;
};
std::optional<Reply> reply(QByteArrayView line);

// The id of a line that begins as the core begins every reply, {"id":"…" with the id in plain
// text, whatever follows: how a reply that can't be read is matched to its request.
std::optional<QByteArrayView> idAtStart(QByteArrayView line);

// The id of a line that begins as the core begins a result, {"id":"…","result": with the id in
// plain text, and ends with a brace: a look at its first bytes, so that a large reply can be
// handed on before it is read. Nothing else is checked: read() checks the whole line.
std::optional<QByteArrayView> leadingId(QByteArrayView line);

// The digest a reply line is known by: SHA-256 of its bytes after the id's text, as the id
// differs from one request to the next. The core answers a "snapshot" that names the digest of
// the line it would send as unchanged.
QByteArray digest(QByteArrayView line);

struct Read
{
    Snapshot snapshot;
    bool direct = false; // read without a JSON document
};

// The snapshot in a reply line's "result". Throws the DecodingError Snapshot::decode throws, or
// the CoreFailure of an invalid response for a line that is not well-formed JSON
// (StrictJson::wellFormed).
Read read(QByteArrayView line);

// A "snapshot" reply whose workspaces don't all fit one line: each continued workspace's index
// in "hollets" and its "nodesNext" token. Empty when none is continued; none when the line is not
// read surely.
std::optional<QList<std::pair<qsizetype, QString>>> continuations(QByteArrayView line);

// The same found in one walk of the line, with where in it each workspace's slices go, so that
// they are joined in (the joined() below) without walking the line again.
struct Continuation
{
    qsizetype index = 0; // the workspace's index in "hollets"
    QString token;       // its "nodesNext"
    // Offsets in the line: the closing bracket of its "nodes", and its "nodesNext" member with
    // one comma beside it.
    qsizetype nodesClose = 0;
    bool nodesEmpty = true;
    qsizetype nextFrom = 0;
    qsizetype nextTo = 0;
};
std::optional<QList<Continuation>> continued(QByteArrayView line);

// A "snapshot" reply that carries only what changed since the snapshot the asker named (asked
// with "seen" and "delta": true). Its result is the whole snapshot's, except that each
// workspace's "nodes" holds only its changed and new nodes, in the whole list's order, and that
// it begins with a member saying how to lay them over the one seen:
//   "delta": {"base": <the digest seen>, "digest": <the digest of the whole line it stands for>,
//             "hollets": [{"removed": [id…], "added": [[id, id before it | null]…]}…]}
// "hollets" of the delta goes with the snapshot's one to one. A changed node takes the place of
// its id; a new one goes right after the node "added" names (null: first of all).
struct Delta
{
    QByteArray base;   // digests as digest() makes them: raw bytes
    QByteArray digest;
    struct Nodes
    {
        QSet<QString> removed;
        QList<std::pair<QString, std::optional<QString>>> added;
    };
    QList<Nodes> hollets;
    Snapshot changes; // the result read as a snapshot
};

// Whether a reply line is a delta: a result that begins with "delta". A look at its first bytes.
bool isDelta(QByteArrayView line);

// The delta in a reply line. Throws the DecodingError read() throws, or one for a "delta" member
// that isn't one.
Delta readDelta(QByteArrayView line);

// The snapshot a delta stands for, laid over base, the snapshot whose digest is delta.base: the
// snapshot read() would make of the whole line. None when the delta doesn't go with base (other
// workspaces, a changed node base lacks, a new one it has): the whole is then to be asked for.
// placeOf(workspace index, id): where the node of that id lies in base's list of that workspace
// (-1: unknown), so that a workspace whose nodes were only replaced is not looked through; the
// places replaced in each such workspace are put in replacedAt, by workspace index.
using PlaceOf = std::function<qsizetype(qsizetype, const QString &)>;
// A node list of one workspace that the asker alone holds, equal to the list standsFor but at
// the places differsAt: the list the last delta that only replaced nodes was laid over. Such a
// delta is laid into it, those places brought up to date first, rather than into a copy of its
// base: copying a large workspace's list touches every record's texts, hundreds of ms at 250,000
// nodes, where this costs what changed.
struct SpareNodes
{
    qsizetype hollet = -1; // the workspace's index in the snapshot
    QList<HolletNode> nodes;
    QList<HolletNode> standsFor;
    QList<qsizetype> differsAt;
};
// spare: its nodes are taken (and it is left empty) when it stands for the base list of its
// workspace and nothing else shares them. next: the spare for the next delta when this one only
// replaced nodes of spare's workspace (the base's list, standing for the list made), else empty.
// A spare not taken is left to the caller to release, off the road of the delta.
std::optional<Snapshot> applied(const Snapshot &base, Delta delta, const PlaceOf &placeOf = {},
                                QHash<qsizetype, QList<qsizetype>> *replacedAt = nullptr,
                                SpareNodes *spare = nullptr, SpareNodes *next = nullptr);

// A "snapshot.nodes" reply line, {"nodes": [node…], "next"?: token}: the text between its list's
// brackets and the next token (empty: the last slice). None when it is not read surely. The
// list's ends are found by its brackets and quotes alone: its nodes are read strictly once, by
// read() of the joined line.
struct NodeSlice
{
    QByteArrayView nodes;
    QString next;
};
std::optional<NodeSlice> nodeSlice(QByteArrayView line);

// The "snapshot" reply line first with each continued workspace's further nodes (the texts
// nodeSlice found, in order, by the workspace's index) appended to its "nodes" and its
// "nodesNext" left out: the line the core would have sent had it fit. Made from the bytes, so
// that the joined line is read as fast as a whole one. None when first is not read surely.
std::optional<QByteArray> joined(QByteArrayView first,
                                 const QHash<qsizetype, QList<QByteArrayView>> &more);
// The same over first's continuations as continued() found them.
QByteArray joined(QByteArrayView first, const QList<Continuation> &continued,
                  const QHash<qsizetype, QList<QByteArrayView>> &more);

} // namespace SnapshotLine
