/*
 * Defines how the small records are decoded from the core's replies, and the few operations they
 * have beyond that: display lines for revisions and retention, image bytes from Base64 text, and
 * writing and comparing a page's properties. Optional fields keep their absence throughout.
 */
#include "core/records.h"

#include "core/text.h"

#include <QJsonArray>

WIRE_DECODE(Document, id, body, revision)

WIRE_DECODE(RevisionInfo, id, body, revision, reason, created_at)

QString RevisionInfo::historyLine() const
{
    return QString::number(revision) + QStringLiteral(" · ") + reason + QStringLiteral(" · ") +
           created_at;
}

WIRE_DECODE(ActivityItem, id, created_at, actor_name, action, outcome, node_id, revision_id,
            proposal_id, detail)

WIRE_DECODE(ConnectionActivity, id, created_at, connection_name, action, outcome)

WIRE_DECODE(HistoryRetention, limit)

QString HistoryRetention::statusText() const
{
    // Tests whether a limit is present, not its value: a limit of 0 goes on to read "Currently
    // keeping 0 checkpoints per document".
    if (!limit)
        return QStringLiteral("Currently keeping all history");
    return QStringLiteral("Currently keeping ") + QString::number(*limit) +
           QStringLiteral(" checkpoints per document");
}

WIRE_DECODE(Created, id)

WIRE_DECODE(Location, path)

WIRE_DECODE(PreviewImage, data, mimeType)

std::optional<QByteArray> PreviewImage::imageBytes() const
{
    return Wire::strictBase64(data);
}

WIRE_DECODE(SearchItem, id, title, snippet)

WIRE_DECODE(SearchResult, items)

WIRE_DECODE(DocumentProperties, title, description, tags, aliases)

QJsonObject DocumentProperties::encode() const
{
    QJsonObject o;
    if (title)
        o.insert(QLatin1String("title"), *title);
    if (description)
        o.insert(QLatin1String("description"), *description);
    // A present but empty list passes this test and is written as [], which keeps it distinct from
    // an absent one.
    if (tags)
        o.insert(QLatin1String("tags"), QJsonArray::fromStringList(*tags));
    if (aliases)
        o.insert(QLatin1String("aliases"), QJsonArray::fromStringList(*aliases));
    return o;
}

// Written out by hand, so a new field must be added here and in encode() too, or a difference in
// it goes unnoticed.
bool operator==(const DocumentProperties &a, const DocumentProperties &b)
{
    return Text::same(a.title, b.title) && Text::same(a.description, b.description) &&
           Text::same(a.tags, b.tags) && Text::same(a.aliases, b.aliases);
}

WIRE_DECODE(InlineComment, id, quote, message, actor_name, actor_kind, revision, resolved,
            current_start)

WIRE_DECODE(CommentPage, revision, items, next_offset)
