#include "core/sourcerecords.h"

PropertyDetails::Entry PropertyDetails::Entry::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(PropertyDetails::Entry, key),
        WIRE_FIELD(PropertyDetails::Entry, value),
    };
    return Wire::decodeFields(value, fields);
}

PropertyDetails PropertyDetails::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(PropertyDetails, error),
        WIRE_FIELD(PropertyDetails, other),
    };
    return Wire::decodeFields(value, fields);
}

SourceCandidate SourceCandidate::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SourceCandidate, id),          WIRE_FIELD(SourceCandidate, title),
        WIRE_FIELD(SourceCandidate, kind),        WIRE_FIELD(SourceCandidate, status),
        WIRE_FIELD(SourceCandidate, hasChildren),
    };
    return Wire::decodeFields(value, fields);
}

SourceCandidates SourceCandidates::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SourceCandidates, items),
        WIRE_FIELD(SourceCandidates, next_offset),
    };
    return Wire::decodeFields(value, fields);
}

SourceState SourceState::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SourceState, document_id), WIRE_FIELD(SourceState, title),
        WIRE_FIELD(SourceState, status),      WIRE_FIELD(SourceState, current),
        WIRE_FIELD(SourceState, baseline),    WIRE_FIELD(SourceState, checked_at),
        WIRE_FIELD(SourceState, checked_by),
    };
    return Wire::decodeFields(value, fields);
}

SourceStatus SourceStatus::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SourceStatus, document_id), WIRE_FIELD(SourceStatus, revision),
        WIRE_FIELD(SourceStatus, title),       WIRE_FIELD(SourceStatus, status),
        WIRE_FIELD(SourceStatus, sources),
    };
    return Wire::decodeFields(value, fields);
}
