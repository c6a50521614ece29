#pragma once

#include "core/records.h"

#include <QList>
#include <QString>

#include <optional>

class OutlineIndex;

// One line of the audit table: a workspace record ("event:" + its id) or a connection record
// ("connection:" + its id), so that the two kinds never share an identity.
struct AuditRow
{
    QString id;
    QString document;
    std::optional<QString> nodeID;
    QString action;
    QString outcome; // the raw code
    QString actor;
    QString createdAt; // as the core wrote it
    QString detail;
    std::optional<QString> proposalID;
    std::optional<QString> revisionID;

    bool operator==(const AuditRow &) const = default;
};

namespace AuditRows {

// The text of the "Result" column, also what the filter searches.
QString outcomeLabel(const QString &code);

// The rows on screen: workspace records then connection records, filtered, newest first (as text,
// stable). nodes: the workspace's node index, deleted nodes included; none without workspace
// information. Pages fetched by offset can overlap when activity arrives between two requests;
// a record id seen before is dropped, so every row keeps one identity.
QList<AuditRow> build(const QList<ActivityItem> &events,
                      const QList<ConnectionActivity> &connections, const QString &filter,
                      const OutlineIndex *nodes);

// The title of the node with exactly this id, or none when the index has no such node.
std::optional<QString> title(const OutlineIndex *nodes, const QString &nodeID);

} // namespace AuditRows
