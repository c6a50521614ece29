/*
 * Turns the core's JSON into records, and the settings back into JSON. Records with many fields go
 * through a field table, the smaller ones through one required read per key, and nested records
 * decode along with their parent. Decoding errors pass to the caller except in extraction(), which
 * turns them into an absent document.
 */
#include "processing/processingrecords.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <array>

ProcessingRow ProcessingRow::decode(const QJsonValue &value)
{
    // Built at the first call and reused, since a list decodes row after row with the same table.
    static const std::array fields{
        WIRE_FIELD(ProcessingRow, id),
        WIRE_FIELD(ProcessingRow, title),
        WIRE_FIELD(ProcessingRow, folder),
        WIRE_FIELD(ProcessingRow, state),
        WIRE_FIELD(ProcessingRow, processor),
        WIRE_FIELD(ProcessingRow, actor),
        WIRE_FIELD(ProcessingRow, updated_at),
        WIRE_FIELD(ProcessingRow, error),
        WIRE_FIELD(ProcessingRow, source_revision),
        WIRE_FIELD(ProcessingRow, job_id),
        WIRE_FIELD(ProcessingRow, candidate_id),
        WIRE_FIELD(ProcessingRow, proposal_id),
    };
    return Wire::decodeFields(value, fields);
}

ProcessingSettings ProcessingSettings::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    // The values fill the members in declaration order. Mode and processor are both strings, so
    // swapping them would still compile.
    return {Wire::required<QString>(o, u"mode"), Wire::required<QString>(o, u"processor"),
            Wire::required<bool>(o, u"review")};
}

QJsonObject ProcessingSettings::encode() const
{
    return {{QStringLiteral("mode"), mode},
            {QStringLiteral("processor"), processor},
            {QStringLiteral("review"), review}};
}

ProcessingList ProcessingList::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<qint64>(o, u"total"), Wire::required<QList<ProcessingRow>>(o, u"items"),
            Wire::required<ProcessingSettings>(o, u"settings")};
}

ProcessedDocument::Page ProcessedDocument::Page::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<qint64>(o, u"number"), Wire::required<QString>(o, u"text")};
}

ProcessedDocument ProcessedDocument::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<QString>(o, u"provider"), Wire::required<QString>(o, u"version"),
            Wire::required<QList<Page>>(o, u"pages"),
            Wire::required<QList<QString>>(o, u"warnings")};
}

ProcessingResult ProcessingResult::decode(const QJsonValue &value)
{
    static const std::array fields{
        WIRE_FIELD(ProcessingResult, id),
        WIRE_FIELD(ProcessingResult, node_id),
        WIRE_FIELD(ProcessingResult, source_revision),
        WIRE_FIELD(ProcessingResult, processor),
        WIRE_FIELD(ProcessingResult, actor_name),
        WIRE_FIELD(ProcessingResult, created_at),
        WIRE_FIELD(ProcessingResult, proposal_id),
        WIRE_FIELD(ProcessingResult, result),
        WIRE_FIELD(ProcessingResult, body),
    };
    ProcessingResult decoded = Wire::decodeFields(value, fields);
    // Gives this result a cache of its own. Copies made later share the pointer, so the first one
    // asked reads the document for all of them.
    decoded.m_parsed = std::make_shared<Parsed>();
    return decoded;
}

std::optional<ProcessedDocument> ProcessingResult::extraction() const
{
    if (!result)
        return std::nullopt;
    Parsed &parsed = *m_parsed;
    // Compares buffer address and length instead of the characters. The cached text keeps its
    // buffer alive, so the address cannot pass to another text meanwhile; an equal text in another
    // buffer is merely parsed again.
    const bool same = parsed.done && parsed.text.size() == result->size() &&
                      parsed.text.constData() == result->constData();
    if (!same) {
        // Marked done before parsing, so an unreadable text is remembered as having no document
        // and is not parsed again at each call.
        parsed = Parsed{*result, true, std::nullopt};
        QJsonParseError error;
        const QJsonDocument json = QJsonDocument::fromJson(result->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && json.isObject()) {
            try {
                parsed.document = ProcessedDocument::decode(json.object());
            } catch (const DecodingError &) {
                // Unreadable: no extraction.
            }
        }
    }
    return parsed.document;
}
