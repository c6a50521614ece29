#include "core/snapshot.h"

#include "core/text.h"

HolletNode HolletNode::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(HolletNode, id),
        WIRE_FIELD(HolletNode, parent_id),
        WIRE_FIELD(HolletNode, title),
        WIRE_FIELD(HolletNode, kind),
        WIRE_FIELD(HolletNode, position),
        WIRE_FIELD(HolletNode, revision),
        WIRE_FIELD(HolletNode, deleted),
        WIRE_FIELD(HolletNode, status),
        WIRE_FIELD(HolletNode, error),
        WIRE_FIELD(HolletNode, attachment_id),
        WIRE_FIELD(HolletNode, relative_path),
        WIRE_FIELD(HolletNode, source_revision),
        WIRE_FIELD(HolletNode, extracted_source_revision),
        WIRE_FIELD(HolletNode, hasChildren),
        WIRE_FIELD(HolletNode, source_id),
        WIRE_FIELD(HolletNode, notes_id),
        WIRE_FIELD(HolletNode, properties),
        WIRE_FIELD(HolletNode, properties_error),
        WIRE_FIELD(HolletNode, source_sort),
    };
    return Wire::decodeFields(value, fields);
}

QString HolletNode::sourceSort() const
{
    return source_sort.value_or(QStringLiteral("name_asc"));
}

bool HolletNode::showsStatusLine() const
{
    return !error.isEmpty() || !Text::same(status, QStringLiteral("ready"));
}

QString HolletNode::statusLineText() const
{
    if (Text::same(status, QStringLiteral("missing")))
        return QStringLiteral("Original unavailable. The extracted Markdown is retained.");
    if (!error.isEmpty())
        return error;
    return Text::capitalized(status);
}

QString HolletNode::statusLineSymbol() const
{
    return Text::same(status, QStringLiteral("processing"))
               ? QStringLiteral("arrow.triangle.2.circlepath")
               : QStringLiteral("info.circle");
}

bool operator==(const HolletNode &a, const HolletNode &b)
{
    return Text::same(a.id, b.id) && Text::same(a.parent_id, b.parent_id) &&
           Text::same(a.title, b.title) && Text::same(a.kind, b.kind) && a.position == b.position &&
           a.revision == b.revision && a.deleted == b.deleted && Text::same(a.status, b.status) &&
           Text::same(a.error, b.error) && Text::same(a.attachment_id, b.attachment_id) &&
           Text::same(a.relative_path, b.relative_path) &&
           Text::same(a.source_revision, b.source_revision) &&
           Text::same(a.extracted_source_revision, b.extracted_source_revision) &&
           a.hasChildren == b.hasChildren && Text::same(a.source_id, b.source_id) &&
           Text::same(a.notes_id, b.notes_id) && a.properties == b.properties &&
           Text::same(a.properties_error, b.properties_error) &&
           Text::same(a.source_sort, b.source_sort);
}

FolderWatchState FolderWatchState::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(FolderWatchState, id),
        WIRE_FIELD(FolderWatchState, paused),
    };
    return Wire::decodeFields(value, fields);
}

ConflictInfo ConflictInfo::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(ConflictInfo, id),
        WIRE_FIELD(ConflictInfo, node_id),
        WIRE_FIELD(ConflictInfo, path),
    };
    return Wire::decodeFields(value, fields);
}

HolletInfo HolletInfo::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(HolletInfo, id),
        WIRE_FIELD(HolletInfo, name),
        WIRE_FIELD(HolletInfo, path),
        WIRE_FIELD(HolletInfo, nodes),
        WIRE_FIELD(HolletInfo, conflicts),
        WIRE_FIELD(HolletInfo, attachments),
        WIRE_FIELD(HolletInfo, pendingReviews),
        WIRE_FIELD(HolletInfo, commentGeneration),
    };
    return Wire::decodeFields(value, fields);
}

std::optional<qint64> HolletInfo::inboxCount() const
{
    if (pendingReviews && *pendingReviews >= 1)
        return pendingReviews;
    return std::nullopt;
}

bool HolletInfo::isPaused(const QString &attachmentID) const
{
    if (!attachments)
        return false;
    for (const FolderWatchState &state : *attachments) {
        if (state.paused == 1 && Text::same(state.id, attachmentID))
            return true;
    }
    return false;
}

GrantScopeInfo GrantScopeInfo::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(GrantScopeInfo, hollet_id),
        WIRE_FIELD(GrantScopeInfo, hollet_name),
        WIRE_FIELD(GrantScopeInfo, root_ids),
        WIRE_FIELD(GrantScopeInfo, root_names),
    };
    return Wire::decodeFields(value, fields);
}

QString GrantScopeInfo::displayText() const
{
    // Present but empty roots still read as selected branches (with no titles).
    if (root_ids)
        return hollet_name + QStringLiteral(" · Selected branches: ") +
               root_names.join(QStringLiteral(", "));
    return hollet_name + QStringLiteral(" · Entire workspace");
}

GrantInfo GrantInfo::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(GrantInfo, id),
        WIRE_FIELD(GrantInfo, name),
        WIRE_FIELD(GrantInfo, can_write),
        WIRE_FIELD(GrantInfo, original),
        WIRE_FIELD(GrantInfo, revoked),
        WIRE_FIELD(GrantInfo, scopes),
        WIRE_FIELD(GrantInfo, review_content),
        WIRE_FIELD(GrantInfo, review_sources),
        WIRE_FIELD(GrantInfo, process_enabled),
        WIRE_FIELD(GrantInfo, review_processing),
        WIRE_FIELD(GrantInfo, rights),
    };
    return Wire::decodeFields(value, fields);
}

QString GrantInfo::reviewLabel(const std::optional<Wire::Flag> &flag)
{
    return flag == 1 ? QStringLiteral("review") : QStringLiteral("direct");
}

GrantCreated GrantCreated::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(GrantCreated, id),
        WIRE_FIELD(GrantCreated, token),
        WIRE_FIELD(GrantCreated, url),
    };
    return Wire::decodeFields(value, fields);
}

Snapshot Snapshot::decode(const QJsonValue &value)
{
    static constexpr std::array fields{
        WIRE_FIELD(Snapshot, version),   WIRE_FIELD(Snapshot, port),
        WIRE_FIELD(Snapshot, errors),    WIRE_FIELD(Snapshot, hollets),
        WIRE_FIELD(Snapshot, grants),    WIRE_FIELD(Snapshot, configuredPort),
        WIRE_FIELD(Snapshot, httpError),
    };
    return Wire::decodeFields(value, fields);
}

QString Snapshot::endpointText() const
{
    if (port == 0)
        return QStringLiteral("HTTP unavailable");
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/mcp");
}
