/*
 * Turns activity events and connection records into one list of rows, ordered by descending
 * creation time. build drops repeated events, names each event's document through title and
 * appends the connection records. The filter then runs over the finished rows, so it matches the
 * wording of outcomeLabel and not the raw code. Sorting comes last.
 */
#include "connections/auditrows.h"

#include "core/text.h"
#include "model/outlineindex.h"

#include <QSet>

#include <algorithm>

namespace AuditRows {

// Codes without a wording of their own are made readable: "not_found" becomes "not found" and is
// then capitalized.
QString outcomeLabel(const QString &code)
{
    if (code == QLatin1String("direct"))
        return QStringLiteral("Without review");
    if (code == QLatin1String("proposed") || code == QLatin1String("pending"))
        return QStringLiteral("Pending review");
    QString text = code;
    text.replace(u'_', u' ');
    return Text::capitalized(text);
}

std::optional<QString> title(const OutlineIndex *nodes, const QString &nodeID)
{
    // The index matches composed ids; the records name a node by its exact id.
    const HolletNode *node = nodes ? nodes->node(nodeID) : nullptr;
    if (!node || node->id != nodeID)
        return std::nullopt;
    return node->title;
}

QList<AuditRow> build(const QList<ActivityItem> &events,
                      const QList<ConnectionActivity> &connections, const QString &filter,
                      const OutlineIndex *nodes)
{
    QList<AuditRow> rows;
    rows.reserve(events.size() + connections.size());
    // Pages are read by offset, so a record that arrives in front between two requests pushes an
    // earlier one onto the next page, where it is read again. The first copy is kept.
    QSet<QString> seen;
    seen.reserve(events.size());
    for (const ActivityItem &event : events) {
        if (seen.contains(event.id))
            continue;
        seen.insert(event.id);
        QString document;
        // An event without a node belongs to the workspace; one whose node is not found in the
        // index still gets a row.
        if (!event.node_id)
            document = QStringLiteral("Workspace");
        else
            document =
                title(nodes, *event.node_id).value_or(QStringLiteral("Unavailable document"));
        // The prefix keeps row ids distinct when an event and a connection record share an id: 7
        // gives "event:7" and "connection:7".
        rows.append(AuditRow{QStringLiteral("event:") + event.id, document, event.node_id,
                             event.action, event.outcome, event.actor_name, event.created_at,
                             event.detail, event.proposal_id, event.revision_id});
    }
    for (const ConnectionActivity &record : connections) {
        rows.append(AuditRow{QStringLiteral("connection:") + record.id,
                             QStringLiteral("Connection settings"), std::nullopt, record.action,
                             record.outcome, record.connection_name, record.created_at, QString(),
                             std::nullopt, std::nullopt});
    }
    if (!filter.isEmpty()) {
        // Case is ignored, accents are not; canonically equivalent forms match.
        const QString wanted = filter.normalized(QString::NormalizationForm_C);
        const auto keep = [&](const AuditRow &row) {
            // The fields are joined by spaces, so a filter can also match across two neighbouring
            // fields.
            const QString text = row.document + u' ' + row.action + u' ' +
                                 outcomeLabel(row.outcome) + u' ' + row.actor + u' ' + row.detail;
            return text.normalized(QString::NormalizationForm_C)
                .contains(wanted, Qt::CaseInsensitive);
        };
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const AuditRow &row) { return !keep(row); }),
                   rows.end());
    }
    // The stable sort keeps rows of equal time in the order built above, events before connection
    // records, so they don't swap places between reloads.
    std::stable_sort(rows.begin(), rows.end(), [](const AuditRow &a, const AuditRow &b) {
        return a.createdAt > b.createdAt;
    });
    return rows;
}

} // namespace AuditRows
