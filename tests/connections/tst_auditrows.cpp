// The audit rows: document text, the outcome label, the filter, the order and the identities of
// merged records.
#include "connections/auditrows.h"
#include "model/outlineindex.h"

#include <QTest>

namespace {

// A ready page for the outline. Any deleted value other than 0 puts it in the trash.
HolletNode page(const QString &id, const QString &title, int deleted = 0)
{
    HolletNode n;
    n.id = id;
    n.title = title;
    n.kind = QStringLiteral("page");
    n.deleted = deleted;
    n.status = QStringLiteral("ready");
    return n;
}

// The defaults give a direct save by the owner that concerns no page; a case passes only what it
// is about. There is no argument for the proposal and revision ids, so rowFields sets them
// afterwards.
ActivityItem record(const QString &id, const QString &at, std::optional<QString> node = {},
                   const QString &outcome = QStringLiteral("direct"),
                   const QString &detail = QString(), const QString &action = "Saved page",
                   const QString &actor = "You")
{
    return ActivityItem{id, at, actor, action, outcome, node, {}, {}, detail};
}

// Connection records carry no page, detail, proposal or revision. The name and outcome are fixed,
// since only the id, time and action matter to the cases.
ConnectionActivity connection(const QString &id, const QString &at,
                              const QString &action = "Paused connection")
{
    return ConnectionActivity{id, at, QStringLiteral("Helper"), action, QStringLiteral("applied")};
}

// The input of one AuditRows::build call with the rows it should give. The cases fill it by
// position, so the order of the fields matters. noWorkspace passes a null index, which is
// different from an index that lacks the page.
struct Case
{
    QList<ActivityItem> events;
    QList<ConnectionActivity> connections;
    QString filter;
    bool noWorkspace = false;
    // Each row as "id|document".
    QStringList rows;
};

} // namespace

// Lets a Case travel through the test table as a column value. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Case)

class TestAuditRows : public QObject
{
    Q_OBJECT
private slots:
    // Codes with a label of their own must match exactly. Others are turned into words:
    // underscores become spaces and each word gets one capital, as in partially_accepted to
    // "Partially Accepted".
    void outcomeLabel_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("direct") << "direct"
                                << "Without review";
        QTest::newRow("proposed") << "proposed"
                                  << "Pending review";
        QTest::newRow("pending") << "pending"
                                 << "Pending review";
        QTest::newRow("partially accepted") << "partially_accepted"
                                            << "Partially Accepted";
        // "Direct" is not the code "direct", so it misses "Without review" and is only formatted
        // as a word.
        QTest::newRow("case counts") << "Direct"
                                     << "Direct";
        QTest::newRow("upper rest lowered") << "REFUSED"
                                            << "Refused";
        QTest::newRow("empty") << ""
                               << "";
    }
    void outcomeLabel()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(AuditRows::outcomeLabel(code), label);
    }

    void build_data()
    {
        QTest::addColumn<Case>("c");
        const QString t1 = "2025-01-01T10:00:00Z", t2 = "2025-01-02T10:00:00Z";
        QTest::newRow("nothing loaded") << Case{{}, {}, "x", false, {}};
        // No page id gives "Workspace", and an id missing from the index gives "Unavailable
        // document". A trashed page keeps its title: the "t1" in quotes is the id of page "Old",
        // not the time of the same name.
        QTest::newRow("workspace, page, unavailable, trashed") << Case{
            {record("a", t1), record("b", t1, "p1"), record("c", t1, "gone"), record("d", t1, "t1")},
            {},
            "",
            false,
            {"event:a|Workspace", "event:b|Plan", "event:c|Unavailable document", "event:d|Old"}};
        // Without an index even p1 cannot be named, but a record with no page is still
        // "Workspace".
        QTest::newRow("no workspace information")
            << Case{{record("a", t1), record("b", t1, "p1")},
                    {},
                    "",
                    true,
                    {"event:a|Workspace", "event:b|Unavailable document"}};
        // The prefixes keep the two ids named "a" apart. At equal times events come before
        // connections.
        QTest::newRow("connection row after events at one time; one id in both kinds")
            << Case{{record("a", t1)},
                    {connection("a", t1)},
                    "",
                    false,
                    {"event:a|Workspace", "connection:a|Connection settings"}};
        // Only a is labelled "Without review". The other two read "Pending review", and the word
        // "direct" in the detail of c does not help.
        QTest::newRow("label is searched, not the code")
            << Case{{record("a", t1), record("b", t1, {}, "proposed"),
                     record("c", t1, {}, "proposed", "direct hit")},
                    {},
                    "without rev",
                    false,
                    {"event:a|Workspace"}};
        // Record a has the code direct but shows "Without review", so it drops out; c stays
        // because its detail contains the word.
        QTest::newRow("code alone finds nothing else")
            << Case{{record("a", t1), record("c", t1, {}, "proposed", "direct hit")},
                    {},
                    "direct",
                    false,
                    {"event:c|Workspace"}};
        // The document and the action are searched as one text with a space between, so "Plan
        // Saved" is found in "Plan Saved page". Record b reads "Workspace Saved page" there.
        QTest::newRow("a filter spanning two fields") << Case{
            {record("a", t1, "p1"), record("b", t1)}, {}, "Plan Saved", false, {"event:a|Plan"}};
        QTest::newRow("one space keeps every row")
            << Case{{record("a", t1)},
                    {connection("c", t2)},
                    " ",
                    false,
                    {"connection:c|Connection settings", "event:a|Workspace"}};
        QTest::newRow("case ignored") << Case{
            {record("a", t1, {}, "direct", "Café")}, {}, "CAFÉ", false, {"event:a|Workspace"}};
        QTest::newRow("accent counts")
            << Case{{record("a", t1, {}, "direct", "Café")}, {}, "Cafe", false, {}};
        // The record spells the letter as e plus a combining accent, the filter as one character;
        // both forms have to compare as equal.
        QTest::newRow("canonically equivalent forms match")
            << Case{{record("a", t1, {}, "direct", QStringLiteral("Cafe\u0301"))},
                    {},
                    QStringLiteral("caf\u00e9"),
                    false,
                    {"event:a|Workspace"}};
        // The word is the id, the time and the page id of the record, none of which is shown as
        // searchable text. The page is unknown, so its document text doesn't contain it either.
        QTest::newRow("ids, dates and node ids are not searched")
            << Case{{record("needle", "needle", "needle")}, {}, "needle", false, {}};
        // Merged order is a, b, c, x, y. The later time takes b and x to the front, then a, c and
        // y follow, each group in its merged order.
        QTest::newRow("newest first, equal times keep the merge order")
            << Case{{record("a", t1), record("b", t2), record("c", t1)},
                    {connection("x", t2), connection("y", t1)},
                    "",
                    false,
                    {"event:b|Workspace", "connection:x|Connection settings", "event:a|Workspace",
                     "event:c|Workspace", "connection:y|Connection settings"}};
        // Times are compared as strings, not as moments. "11" sorts after "10", so zone comes
        // first although it is 09:00 in UTC, and "Z" sorts after ".", so plain precedes frac
        // although it is half a second older.
        QTest::newRow("mixed forms ordered as text") << Case{
            {record("frac", "2025-01-01T10:00:00.500Z"), record("plain", "2025-01-01T10:00:00Z"),
             record("zone", "2025-01-01T11:00:00+02:00")},
            {},
            "",
            false,
            {"event:zone|Workspace", "event:plain|Workspace", "event:frac|Workspace"}};
        // The first record with an id wins: the second b names page p1, yet the row still says
        // "Workspace".
        QTest::newRow("a repeated id across pages is one row")
            << Case{{record("a", t2), record("b", t1), record("b", t1, "p1")},
                    {},
                    "",
                    false,
                    {"event:a|Workspace", "event:b|Workspace"}};
    }
    void build()
    {
        QFETCH(Case, c);
        // p1 is in the outline twice and the cases expect "Plan", so the first page with an id
        // gives the title.
        const OutlineIndex index({page("p1", "Plan"), page("t1", "Old", 1), page("p1", "Second")});
        const QList<AuditRow> rows =
            AuditRows::build(c.events, c.connections, c.filter, c.noWorkspace ? nullptr : &index);
        QStringList got;
        for (const AuditRow &r : rows)
            got.append(r.id + u'|' + r.document);
        QCOMPARE(got, c.rows);
    }

    // Compares whole rows, field by field, where build only looks at ids and documents. The
    // outcome stays the raw code here; turning it into a label is left to outcomeLabel.
    void rowFields()
    {
        ActivityItem e = record("a", "t", "p1", "proposed", "why", "Proposed edit", "Agent");
        e.proposal_id = "pr";
        e.revision_id = "rv";
        const OutlineIndex index({page("p1", "Plan")});
        // Both records have the time "t", so the event has to be the first row.
        const QList<AuditRow> rows = AuditRows::build({e}, {connection("c", "t")}, "", &index);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), (AuditRow{"event:a", "Plan", "p1", "Proposed edit", "proposed",
                                       "Agent", "t", "why", "pr", "rv"}));
        QCOMPARE(rows.at(1),
                 (AuditRow{"connection:c", "Connection settings", std::nullopt, "Paused connection",
                           "applied", "Helper", "t", "", std::nullopt, std::nullopt}));
    }
};

// The rows are built from plain data, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestAuditRows)
#include "tst_auditrows.moc"
