// Building the audit rows, as the log does at every redraw and every 3 s: 1,000 workspace records
// and 200 connection records over a workspace of 10,000 nodes, with and without a filter, through
// the workspace's node index against the obvious way (a linear search of the node list for every
// record). Prints the median time per build and the ratio; the target is under 5 ms per build.

#include "connections/auditrows.h"
#include "model/outlineindex.h"

#include <QElapsedTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The median is read from the middle of this many sorted samples, so it must be at least 1.
constexpr int rounds = 50;

// Workspace records go in first, then connection records; the filter and the sort then work on the
// joined list. Each record that names a node scans the list until its id matches, so the work
// grows with records times nodes.
QList<AuditRow> naive(const QList<ActivityItem> &events,
                      const QList<ConnectionActivity> &connections, const QString &filter,
                      const QList<HolletNode> &nodes)
{
    QList<AuditRow> rows;
    for (const ActivityItem &e : events) {
        QString document = QStringLiteral("Workspace");
        // A record without a node id concerns the workspace as a whole; one whose id is not in the
        // list keeps the "Unavailable document" label. A deleted node still gives its title, since
        // the flag is not looked at.
        if (e.node_id) {
            document = QStringLiteral("Unavailable document");
            for (const HolletNode &n : nodes) {
                if (n.id == *e.node_id) {
                    document = n.title;
                    break;
                }
            }
        }
        // The prefix keeps row ids apart when a workspace record and a connection record carry the
        // same id.
        rows.append(AuditRow{"event:" + e.id, document, e.node_id, e.action, e.outcome,
                             e.actor_name, e.created_at, e.detail, e.proposal_id, e.revision_id});
    }
    for (const ConnectionActivity &c : connections)
        rows.append(AuditRow{"connection:" + c.id,
                             "Connection settings",
                             {},
                             c.action,
                             c.outcome,
                             c.connection_name,
                             c.created_at,
                             {},
                             {},
                             {}});
    if (!filter.isEmpty()) {
        QList<AuditRow> kept;
        for (const AuditRow &r : rows) {
            // The fields are joined with spaces, so a filter can also match across the end of one
            // field and the start of the next.
            const QString text = r.document + ' ' + r.action + ' ' +
                                 AuditRows::outcomeLabel(r.outcome) + ' ' + r.actor + ' ' +
                                 r.detail;
            // Both sides are brought to the composed form, so an accented letter matches whether
            // it is stored as one code point or as a letter and a mark.
            if (text.normalized(QString::NormalizationForm_C)
                    .contains(filter.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive))
                kept.append(r);
        }
        rows = kept;
    }
    // Newest first. Equal times keep the order of appending, which needs the stable sort: events
    // 0, 420 and 840 below all get 2025-03-01T10:00.
    std::stable_sort(rows.begin(), rows.end(), [](const AuditRow &a, const AuditRow &b) {
        return a.createdAt > b.createdAt;
    });
    return rows;
}

// The median time of one build over the rounds, so that other work on the machine weighs less.
template <class F> double msPerBuild(F build, qsizetype &count)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        // The returned list is a temporary destroyed at the end of this statement, so the time
        // includes freeing it.
        count = build().size();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 50 samples this is index 25, the upper of the two middle values.
    return times[times.size() / 2];
}

} // namespace

int main()
{
    QList<HolletNode> nodes;
    for (int i = 0; i < 10000; ++i) {
        HolletNode n;
        n.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        n.title = QStringLiteral("Page %1 about topic %2").arg(i).arg(i % 97);
        n.kind = QStringLiteral("page");
        n.deleted = i % 50 == 0 ? 1 : 0;
        nodes.append(n);
    }
    QList<ActivityItem> events;
    const char *actions[] = {"Saved page", "Read page", "Proposed edit", "Renamed page"};
    for (int i = 0; i < 1000; ++i) {
        ActivityItem e;
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Day and minute are padded to two digits, so comparing these times as text gives their
        // order in time.
        e.created_at = QStringLiteral("2025-03-%1T10:%2:00.000Z")
                           .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                           .arg(i % 60, 2, 10, QLatin1Char('0'));
        e.actor_name = i % 3 ? QStringLiteral("You") : QStringLiteral("Research agent");
        e.action = QString::fromLatin1(actions[i % 4]);
        e.outcome = i % 4 == 2 ? QStringLiteral("proposed") : QStringLiteral("direct");
        // Every tenth event names no node. 7919 shares no factor with 10,000, so the others name
        // different nodes spread over the list: event 1 takes node 7919, event 2 node 5838.
        if (i % 10)
            e.node_id = nodes.at((i * 7919) % nodes.size()).id;
        e.detail = i % 5 ? QString() : QStringLiteral("Checked against the source of %1").arg(i);
        events.append(e);
    }
    QList<ConnectionActivity> connections;
    for (int i = 0; i < 200; ++i)
        connections.append(ConnectionActivity{
            QString::number(i), QStringLiteral("2025-03-02T09:%1:00Z").arg(i % 60),
            QStringLiteral("Agent %1").arg(i % 7), QStringLiteral("Changed access"),
            QStringLiteral("applied")});
    // Built once, before any timing, so the index figure covers its lookups but not its making.
    const OutlineIndex index(nodes);
    // No filter keeps all 1,200 rows; "topic 4" also matches topics 40 to 49; "agent" matches by
    // actor whatever the case, both "Research agent" and "Agent 3".
    for (const QString filter : {QString(), QStringLiteral("topic 4"), QStringLiteral("agent")}) {
        qsizetype ours = 0, theirs = 0;
        const double fast =
            msPerBuild([&] { return AuditRows::build(events, connections, filter, &index); }, ours);
        const double slow =
            msPerBuild([&] { return naive(events, connections, filter, nodes); }, theirs);
        // A ratio above 1 means the index is faster. Only the row counts are compared, not the
        // rows' contents or order.
        std::printf("filter \"%s\": %lld rows, index %.3f ms/build, linear search %.3f ms/build, "
                    "ratio %.1fx%s\n",
                    qPrintable(filter), static_cast<long long>(ours), fast, slow, slow / fast,
                    ours == theirs ? "" : " (row counts differ!)");
    }
    return 0;
}
