#pragma once

// A "snapshot" reply read straight from its line's bytes into records: one pass, no JSON document
// in between. The rules are Snapshot::decode's. Whatever this reader is not sure of (any failure,
// a key given twice, numbers or text written unusually) is read the old way instead, so a line
// decodes to the same records, or fails with the same sentence, whichever way it is read.

#include "core/snapshot.h"

#include <QByteArrayView>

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

// The snapshot in a reply line's "result". Throws the DecodingError Snapshot::decode throws.
Read read(QByteArrayView line);

} // namespace SnapshotLine
