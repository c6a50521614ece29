// The records through the core link: each typed request decodes its reply as its record (plain,
// optional or list), and a reply that breaks a record fails the request with the decoding error.
// The peer is a tiny scripted core that answers each method with a fixed result.

#include "core/coreclient.h"
#include "core/records.h"
#include "core/reviewrecords.h"
#include "core/snapshot.h"
#include "core/sourcerecords.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each request is one JSON line, and stdin chunks needn't end on line boundaries, so `pending`
// keeps the unfinished tail until its line feed arrives. The reply is looked up under "method#id"
// when the request has an id and that entry exists, otherwise under the bare method: "review.read"
// with id "gone" finds its own null entry, while id "p1" has none and gets the plain proposal. The
// ".bad" names are ordinary methods to this script. A test that calls a new method needs an entry
// here, since an unknown key yields a reply without any `result`.
const char *script = R"JS(
const node = {id: "n1", title: "A", kind: "page", position: 1, revision: 3, deleted: 0,
              status: "ready", error: ""};
const proposal = {id: "p1", kind: "content", state: "pending", actor_name: "Agent",
                  created_at: "2025-03-04T05:06:07Z", decision_note: "", restart_choices: true};
const evidence = {document_id: "s1", revision: 2, content_hash: "h"};
const replies = {
  "snapshot": {version: "1", port: 0, errors: [], grants: [],
               hollets: [{id: "w", name: "W", path: "/w", conflicts: [], nodes: [node]}]},
  "snapshot.bad": {version: "1", port: 0, errors: [], grants: [],
                   hollets: [{id: "w", name: "W", path: "/w", conflicts: [],
                              nodes: [node, {...node, id: "n2", hasChildren: 1}]}]},
  "grant.create": null,
  "page.moveMany": [{id: "b", body: "", revision: 2}, {id: "a", body: "x", revision: 5}],
  "page.checkpoint": null,
  "page.read": null,
  "history.configure": {limit: 50},
  "review.decide": "ok",
  "review.list": [proposal, {...proposal, id: "p2", edits: {key: "k", ranges: [], choices: [null]}}],
  "review.read": proposal,
  "review.read#gone": null,
  "review.list.bad": [proposal, {...proposal, restart_choices: 1}],
  "sources.changes": [{document_id: "n1", title: "A", status: "changed",
                       sources: [{document_id: "s1", title: "S", status: "changed",
                                  current: evidence, baseline: null}]}],
  "activity.list": [{id: "a", created_at: "t", actor_name: "You", action: "Saved page",
                     outcome: "direct", detail: "", node_id: null, revision_id: "r"}],
  "activity.list.bad": [{id: "a", created_at: "t", actor_name: "You", action: "Saved page",
                         outcome: "direct"}],
  "connection.activity": [{id: "c", created_at: "t", connection_name: "Agent",
                           action: "Paused connection", outcome: "applied"}],
  "activity.revision": null,
  "sources.compare": {document_id: "s1", title: "S", kind: "source", after: evidence,
                      after_body: "x", baseline_known: true},
};
let pending = "";
process.stdin.on("data", chunk => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\n")) >= 0) {
    const request = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    const id = request.params && request.params.id;
    const key = id && (request.method + "#" + id) in replies ? request.method + "#" + id
                                                              : request.method;
    process.stdout.write(JSON.stringify({id: request.id, result: replies[key]}) + "\n");
  }
});
process.stdin.on("end", () => process.exit(0));
)JS";

// Holds either a decoded value or the error text. When T is itself an optional there are two
// levels: the outer one says whether decoding succeeded, the inner one whether the reply was null.
template <class T> struct Outcome
{
    std::optional<T> value;
    QString error;
};

// Turns the exception of a failed call into data that the tests can compare. The method and params
// are taken by value so that the coroutine frame owns them across the suspension; the client is
// only pointed to and must outlive the task.
template <class T>
QCoro::Task<Outcome<T>> attempt(CoreClient *client, QString method, QJsonObject params)
{
    // The co_await has to sit inside the try, because the failure is rethrown at the point where
    // the coroutine resumes. Exceptions of other types pass through to the caller.
    try {
        T value = co_await client->call<T>(std::move(method), std::move(params));
        // With T = std::optional<X> and a null reply, this still fills the outer optional, now
        // holding an empty inner one. The nullopt below leaves the outer one empty.
        co_return Outcome<T>{std::move(value), QString()};
    } catch (const HolletError &e) {
        co_return Outcome<T>{std::nullopt, e.message()};
    }
}

// Blocks in an event loop until the reply is decoded or has failed, so the tests read as straight
// code with one request in flight at a time.
template <class T> Outcome<T> run(CoreClient *client, const char *method, const char *id = nullptr)
{
    QJsonObject params;
    if (id)
        params.insert(QStringLiteral("id"), QString::fromLatin1(id));
    return QCoro::waitFor(attempt<T>(client, QString::fromLatin1(method), params));
}

} // namespace

// Both tests talk to one client and one peer process setup, made once before them. The bad replies
// therefore go over the same link as the good ones.
class TestRecordCalls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsComeBackTyped();
    void badReplyFailsWithTheDecodingError();

private:
    // Removed together with the test object, which is after cleanupTestCase() has deleted the
    // client, so the bundle's files last as long as the client does.
    QTemporaryDir m_bundle;
    CoreClient *m_client = nullptr;
};

// Lays out a miniature bundle on disk: Node linked in as the runtime and the script above as the
// core.
void TestRecordCalls::initTestCase()
{
    QVERIFY(m_bundle.isValid());
    const AppBundle bundle(m_bundle.path());
    // Neither QFile::link() nor QFile::open() creates missing parent directories.
    QVERIFY(QDir().mkpath(bundle.helpersDir()) && QDir().mkpath(bundle.resourcesDir()));
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/node"), bundle.runtimePath()));
    QFile core(bundle.coreScriptPath());
    QVERIFY(core.open(QIODevice::WriteOnly));
    core.write(script);
    // Closing flushes the buffered script to disk, so it is complete before the client is given
    // the bundle.
    core.close();
    m_client = new CoreClient(bundle);
}

void TestRecordCalls::cleanupTestCase()
{
    // If setup stopped early the pointer is still null, which delete accepts.
    delete m_client;
}

void TestRecordCalls::recordsComeBackTyped()
{
    const auto snapshot = run<Snapshot>(m_client, "snapshot");
    QVERIFY2(snapshot.value, qPrintable(snapshot.error));
    QCOMPARE(snapshot.value->hollets.size(), 1);
    QCOMPARE(snapshot.value->hollets.first().nodes.first().revision, 3);

    const auto node = run<HolletNode>(m_client, "page.read");
    QVERIFY(!node.value); // null is no node

    // The outer check proves that null was decoded without an error, the inner one that it became
    // an empty optional.
    const auto created = run<std::optional<GrantCreated>>(m_client, "grant.create");
    QVERIFY2(created.value, qPrintable(created.error));
    QVERIFY(!*created.value);

    const auto moved = run<QList<Document>>(m_client, "page.moveMany");
    QVERIFY2(moved.value, qPrintable(moved.error));
    QCOMPARE(moved.value->size(), 2);
    // The reply lists "b" before "a", so this also pins that the order of the reply is kept.
    QCOMPARE(moved.value->at(0).id, QStringLiteral("b"));
    QCOMPARE(moved.value->at(1).revision, 5);

    // The same null reply reads differently by type: the optional comes back empty, while a plain
    // ResultOK accepts null as well as "ok".
    const auto checkpoint = run<std::optional<ResultOK>>(m_client, "page.checkpoint");
    QVERIFY2(checkpoint.value, qPrintable(checkpoint.error));
    QVERIFY(!*checkpoint.value);
    QVERIFY(run<ResultOK>(m_client, "page.checkpoint").value);
    QVERIFY(run<ResultOK>(m_client, "review.decide").value);

    const auto retention = run<std::optional<HistoryRetention>>(m_client, "history.configure");
    QVERIFY2(retention.value, qPrintable(retention.error));
    QCOMPARE((*retention.value)->limit, 50);

    const auto proposals = run<QList<ReviewItem>>(m_client, "review.list");
    QVERIFY2(proposals.value, qPrintable(proposals.error));
    QCOMPARE(proposals.value->size(), 2);
    QCOMPARE(proposals.value->at(0).restart_choices, std::optional<bool>(true));
    // The one choice in the reply is null, and it still counts as an element instead of being
    // dropped.
    QCOMPARE(proposals.value->at(1).edits->choices.size(), 1);

    const auto proposal = run<ReviewItem>(m_client, "review.read", "p1");
    QVERIFY2(proposal.value, qPrintable(proposal.error));
    QCOMPARE(proposal.value->id, QStringLiteral("p1"));
    const auto maybe = run<std::optional<ReviewItem>>(m_client, "review.read", "p1");
    QVERIFY2(maybe.value && *maybe.value, qPrintable(maybe.error));
    const auto gone = run<std::optional<ReviewItem>>(m_client, "review.read", "gone");
    QVERIFY2(gone.value, qPrintable(gone.error));
    QVERIFY(!*gone.value); // null: no such proposal

    const auto changes = run<QList<SourceStatus>>(m_client, "sources.changes");
    QVERIFY2(changes.value, qPrintable(changes.error));
    // The two nullopts are fields that the reply leaves out. The extra parentheses keep the commas
    // in the braces from splitting the macro's arguments.
    QCOMPARE(changes.value->first().sources.first().current,
             (SourceEvidence{"s1", 2, std::nullopt, std::nullopt, "h"}));
    QVERIFY(!changes.value->first().sources.first().baseline);

    const auto activity = run<QList<ActivityItem>>(m_client, "activity.list");
    QVERIFY2(activity.value, qPrintable(activity.error));
    QVERIFY(!activity.value->first().node_id); // null reads as absent
    QCOMPARE(activity.value->first().revision_id, std::optional<QString>(QStringLiteral("r")));
    // The reply has an empty string here, which compares equal to a null QString. Leaving the key
    // out is an error instead, as "activity.list.bad" shows.
    QCOMPARE(activity.value->first().detail, QString());
    const auto connections = run<QList<ConnectionActivity>>(m_client, "connection.activity");
    QVERIFY2(connections.value, qPrintable(connections.error));
    QCOMPARE(connections.value->first().connection_name, QStringLiteral("Agent"));
    const auto saved = run<std::optional<RevisionInfo>>(m_client, "activity.revision");
    QVERIFY2(saved.value && !*saved.value, qPrintable(saved.error));

    const auto comparison = run<SourceComparison>(m_client, "sources.compare");
    QVERIFY2(comparison.value, qPrintable(comparison.error));
    // `before` is missing from the reply altogether, which reads as absent just as an explicit
    // null does.
    QVERIFY(comparison.value->baseline_known && !comparison.value->before);
    QCOMPARE(comparison.value->after_body, QStringLiteral("x"));
}

void TestRecordCalls::badReplyFailsWithTheDecodingError()
{
    // Only the second node carries the number, hence nodes[1] in the path; one wrong field deep
    // inside fails the whole snapshot.
    const auto bad = run<Snapshot>(m_client, "snapshot.bad");
    QVERIFY(!bad.value);
    QCOMPARE(bad.error, QStringLiteral("The core’s reply couldn’t be read: "
                                       "“hollets[0].nodes[1].hasChildren” is a number, not a "
                                       "boolean."));
    // The reply is itself the list, so the path starts with the index. The valid first proposal
    // isn't returned on its own.
    const auto proposals = run<QList<ReviewItem>>(m_client, "review.list.bad");
    QCOMPARE(proposals.error, QStringLiteral("The core’s reply couldn’t be read: "
                                             "“[1].restart_choices” is a number, not a "
                                             "boolean."));
    const auto activity = run<QList<ActivityItem>>(m_client, "activity.list.bad");
    QCOMPARE(activity.error, QStringLiteral("The core’s reply couldn’t be read: "
                                            "“[0].detail” is missing."));
    // The same null that is a valid answer for the optional form is an error for the plain record.
    const auto gone = run<ReviewItem>(m_client, "review.read", "gone");
    QCOMPARE(gone.error,
             QStringLiteral("The core’s reply couldn’t be read: it is null, not an object."));
    const auto document = run<Document>(m_client, "page.read");
    QCOMPARE(document.error,
             QStringLiteral("The core’s reply couldn’t be read: it is null, not an object."));
    // The link is unharmed: the next request still works.
    QVERIFY(run<Snapshot>(m_client, "snapshot").value);
}

// Waiting for replies needs an application object with an event loop, but no GUI.
QTEST_GUILESS_MAIN(TestRecordCalls)
#include "tst_recordcalls.moc"
