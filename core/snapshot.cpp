/*
 * Lists the JSON fields of the snapshot records and derives from the decoded values what the
 * interface shows: status lines, inbox counts, pause states, access labels and the endpoint
 * address. The methods only read their record and change nothing. Status texts and ids are
 * compared through Text::same, while the pause and review flags count only when they are 1.
 */
#include "core/snapshot.h"

#include "core/text.h"

WIRE_DECODE(HolletNode, id, parent_id, title, kind, position, revision, deleted, status, error,
            attachment_id, relative_path, source_revision, extracted_source_revision, hasChildren,
            source_id, notes_id, properties, properties_error, source_sort)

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
    // The order decides: a missing original gets its fixed sentence even when an error is set, and
    // an error text hides the status. The status itself is shown only when neither applies.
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

// Goes field by field so that texts compare through Text::same. A field added to HolletNode has to
// be added here too, or two nodes that differ only in it count as equal.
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

WIRE_DECODE(FolderWatchState, id, paused)

WIRE_DECODE(ConflictInfo, id, node_id, path)

WIRE_DECODE(HolletInfo, id, name, path, nodes, conflicts, attachments, pendingReviews,
            commentGeneration)

std::optional<qint64> HolletInfo::inboxCount() const
{
    // Zero and negative counts give none, so a count of 0 is never shown.
    if (pendingReviews && *pendingReviews >= 1)
        return pendingReviews;
    return std::nullopt;
}

bool HolletInfo::isPaused(const QString &attachmentID) const
{
    if (!attachments)
        return false;
    for (const FolderWatchState &state : *attachments) {
        // Any flag value but 1, and a folder that the list does not name, reads as not paused.
        if (state.paused == 1 && Text::same(state.id, attachmentID))
            return true;
    }
    return false;
}

WIRE_DECODE(GrantScopeInfo, hollet_id, hollet_name, root_ids, root_names)

QString GrantScopeInfo::displayText() const
{
    // Present but empty roots still read as selected branches (with no titles).
    if (root_ids)
        return hollet_name + QStringLiteral(" · Selected branches: ") +
               root_names.join(QStringLiteral(", "));
    return hollet_name + QStringLiteral(" · Entire workspace");
}

WIRE_DECODE(GrantInfo, id, name, can_write, original, revoked, scopes, review_content,
            review_sources, process_enabled, review_processing, rights)

QString GrantInfo::reviewLabel(const std::optional<Wire::Flag> &flag)
{
    // An empty optional never equals 1, so an absent flag needs no test of its own and gives
    // "direct", as 0 or 2 does.
    return flag == 1 ? QStringLiteral("review") : QStringLiteral("direct");
}

WIRE_DECODE(GrantCreated, id, token, url)

WIRE_DECODE(Snapshot, version, port, errors, hollets, grants, configuredPort, httpError)

QString Snapshot::endpointText() const
{
    // Tested first, because a port of 0 would otherwise end up in the address as a number.
    if (port == 0)
        return QStringLiteral("HTTP unavailable");
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/mcp");
}
