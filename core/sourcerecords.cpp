/*
 * Names, record by record, the members WIRE_DECODE handles for the header's types, with
 * PropertyDetails::Entry ahead of PropertyDetails, which holds it.
 */
#include "core/sourcerecords.h"

WIRE_DECODE(PropertyDetails::Entry, key, value)

WIRE_DECODE(PropertyDetails, error, other)

WIRE_DECODE(SourceCandidate, id, title, kind, status, hasChildren)

WIRE_DECODE(SourceCandidates, items, next_offset)

WIRE_DECODE(SourceState, document_id, title, status, current, baseline, checked_at, checked_by)

WIRE_DECODE(SourceStatus, document_id, revision, title, status, sources)
