#include "core/records.h"

#include "core/text.h"

#include <QJsonArray>

Document Document::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(Document, id),
        WIRE_FIELD(Document, body),
        WIRE_FIELD(Document, revision),
    };
    return Wire::decodeFields(value, fields);
}

RevisionInfo RevisionInfo::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(RevisionInfo, id),         WIRE_FIELD(RevisionInfo, body),
        WIRE_FIELD(RevisionInfo, revision),   WIRE_FIELD(RevisionInfo, reason),
        WIRE_FIELD(RevisionInfo, created_at),
    };
    return Wire::decodeFields(value, fields);
}

QString RevisionInfo::historyLine() const
{
    return QString::number(revision) + QStringLiteral(" · ") + reason + QStringLiteral(" · ") +
           created_at;
}

ActivityItem ActivityItem::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(ActivityItem, id),          WIRE_FIELD(ActivityItem, created_at),
        WIRE_FIELD(ActivityItem, actor_name),  WIRE_FIELD(ActivityItem, action),
        WIRE_FIELD(ActivityItem, outcome),     WIRE_FIELD(ActivityItem, node_id),
        WIRE_FIELD(ActivityItem, revision_id), WIRE_FIELD(ActivityItem, proposal_id),
        WIRE_FIELD(ActivityItem, detail),
    };
    return Wire::decodeFields(value, fields);
}

ConnectionActivity ConnectionActivity::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(ConnectionActivity, id),
        WIRE_FIELD(ConnectionActivity, created_at),
        WIRE_FIELD(ConnectionActivity, connection_name),
        WIRE_FIELD(ConnectionActivity, action),
        WIRE_FIELD(ConnectionActivity, outcome),
    };
    return Wire::decodeFields(value, fields);
}

HistoryRetention HistoryRetention::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(HistoryRetention, limit),
    };
    return Wire::decodeFields(value, fields);
}

QString HistoryRetention::statusText() const
{
    if (!limit)
        return QStringLiteral("Currently keeping all history");
    return QStringLiteral("Currently keeping ") + QString::number(*limit) +
           QStringLiteral(" checkpoints per document");
}

Created Created::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(Created, id),
    };
    return Wire::decodeFields(value, fields);
}

Location Location::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(Location, path),
    };
    return Wire::decodeFields(value, fields);
}

PreviewImage PreviewImage::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(PreviewImage, data),
        WIRE_FIELD(PreviewImage, mimeType),
    };
    return Wire::decodeFields(value, fields);
}

std::optional<QByteArray> PreviewImage::imageBytes() const
{
    return Wire::strictBase64(data);
}

SearchItem SearchItem::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SearchItem, id),
        WIRE_FIELD(SearchItem, title),
        WIRE_FIELD(SearchItem, snippet),
    };
    return Wire::decodeFields(value, fields);
}

SearchResult SearchResult::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(SearchResult, items),
    };
    return Wire::decodeFields(value, fields);
}

DocumentProperties DocumentProperties::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(DocumentProperties, title),
        WIRE_FIELD(DocumentProperties, description),
        WIRE_FIELD(DocumentProperties, tags),
        WIRE_FIELD(DocumentProperties, aliases),
    };
    return Wire::decodeFields(value, fields);
}

QJsonObject DocumentProperties::encode() const
{
    QJsonObject o;
    if (title)
        o.insert(QLatin1String("title"), *title);
    if (description)
        o.insert(QLatin1String("description"), *description);
    if (tags)
        o.insert(QLatin1String("tags"), QJsonArray::fromStringList(*tags));
    if (aliases)
        o.insert(QLatin1String("aliases"), QJsonArray::fromStringList(*aliases));
    return o;
}

bool operator==(const DocumentProperties &a, const DocumentProperties &b)
{
    return Text::same(a.title, b.title) && Text::same(a.description, b.description) &&
           Text::same(a.tags, b.tags) && Text::same(a.aliases, b.aliases);
}

InlineComment InlineComment::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(InlineComment, id),         WIRE_FIELD(InlineComment, quote),
        WIRE_FIELD(InlineComment, message),    WIRE_FIELD(InlineComment, actor_name),
        WIRE_FIELD(InlineComment, actor_kind), WIRE_FIELD(InlineComment, revision),
        WIRE_FIELD(InlineComment, resolved),   WIRE_FIELD(InlineComment, current_start),
    };
    return Wire::decodeFields(value, fields);
}

CommentPage CommentPage::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(CommentPage, revision),
        WIRE_FIELD(CommentPage, items),
        WIRE_FIELD(CommentPage, next_offset),
    };
    return Wire::decodeFields(value, fields);
}
