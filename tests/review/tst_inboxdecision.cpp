// How the inbox names a proposal's decision.

#include "core/reviewrecords.h"
#include "review/inbox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// The label comes first from the decision kind and, where that is missing or unknown, from the
// state. One test goes through a table of combinations, the other decodes the shared fixture, so
// the record decoding is covered too.
class TestInboxDecision : public QObject
{
    Q_OBJECT
private slots:
    void decision_data();
    void decision();
    void fixtureProposals();
};

void TestInboxDecision::decision_data()
{
    QTest::addColumn<QString>("kind"); // "<absent>": no decision kind
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("label");
    const auto row = [](const char *name, const char *kind, const char *state, const char *label) {
        QTest::newRow(name) << QString::fromUtf8(kind) << QString::fromUtf8(state)
                            << QString::fromUtf8(label);
    };
    row("undecided", "<absent>", "pending", "Pending");
    row("undecided, two words", "<absent>", "needs review", "Needs Review");
    row("undecided, upper case", "<absent>", "APPLIED", "Applied");
    row("empty state", "<absent>", "", "");
    // For an agent just the exact state "rejected" gives the rejected label. Any other row here
    // reads as accepted, even "pending" or "Rejected" with a capital.
    row("agent, rejected", "agent", "rejected", "Rejected by reviewing agent");
    row("agent, applied", "agent", "applied", "Accepted by reviewing agent");
    row("agent, pending", "agent", "pending", "Accepted by reviewing agent");
    row("agent, Rejected", "agent", "Rejected", "Accepted by reviewing agent");
    row("partial", "partial", "applied", "Partially accepted by you");
    // The state plays no part for a human decision: "rejected" still gives "Accepted by you".
    row("human", "human", "rejected", "Accepted by you");
    row("owner", "owner", "pending", "Applied by you");
    row("policy", "policy", "applied", "Applied under connection policy");
    // Kinds are compared by case, so "Agent" is unknown and the label falls back to the state with
    // each word capitalised.
    row("Agent is another kind", "Agent", "rejected", "Rejected");
    row("unknown kind", "machine", "in progress", "In Progress");
    row("empty kind", "", "applied", "Applied");
}

void TestInboxDecision::decision()
{
    QFETCH(QString, kind);
    QFETCH(QString, state);
    ReviewItem item;
    item.state = state;
    // An absent kind leaves the optional unset, which is not the same input as the empty kind in
    // the last row, though both fall back to the state.
    if (kind != u"<absent>")
        item.decision_kind = kind;
    QTEST(Inbox::decision(item), "label");
}

void TestInboxDecision::fixtureProposals()
{
    QFile file(QStringLiteral(HOLLET_SOURCE_DIR "/tests/fixtures/review/proposals.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<ReviewItem> proposals = Wire::decode<QList<ReviewItem>>(
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("proposals")));
    // Keyed by id, so the order in the fixture does not matter. A missing proposal gives an empty
    // label and fails its comparison.
    QHash<QString, QString> labels;
    for (const ReviewItem &p : proposals)
        labels.insert(p.id, Inbox::decision(p));
    QCOMPARE(labels.value("p-edit-threeway"), QStringLiteral("Pending"));
    QCOMPARE(labels.value("p-applied-agent"), QStringLiteral("Accepted by reviewing agent"));
    QCOMPARE(labels.value("p-applied-partial"), QStringLiteral("Partially accepted by you"));
    QCOMPARE(labels.value("p-applied-human"), QStringLiteral("Accepted by you"));
    QCOMPARE(labels.value("p-applied-owner"), QStringLiteral("Applied by you"));
    QCOMPARE(labels.value("p-applied-policy"), QStringLiteral("Applied under connection policy"));
    QCOMPARE(labels.value("p-rejected-agent"), QStringLiteral("Rejected by reviewing agent"));
    QCOMPARE(labels.value("p-rejected"), QStringLiteral("Rejected"));
}

QTEST_GUILESS_MAIN(TestInboxDecision)
#include "tst_inboxdecision.moc"
