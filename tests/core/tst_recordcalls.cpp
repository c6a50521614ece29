// The records through the core link: each typed request decodes its reply as its record (plain,
// optional or list), and a reply that breaks a record fails the request with the decoding error.
// The peer is a tiny scripted core that answers each method with a fixed result.

#include "coreclient.h"
#include "records.h"
#include "snapshot.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char *script = R"JS(
const node = {id: "n1", title: "A", kind: "page", position: 1, revision: 3, deleted: 0,
              status: "ready", error: ""};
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
};
let pending = "";
process.stdin.on("data", chunk => {
  pending += chunk;
  let end;
  while ((end = pending.indexOf("\n")) >= 0) {
    const request = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    process.stdout.write(JSON.stringify({id: request.id, result: replies[request.method]}) + "\n");
  }
});
process.stdin.on("end", () => process.exit(0));
)JS";

template <class T> struct Outcome
{
    std::optional<T> value;
    QString error;
};

template <class T> QCoro::Task<Outcome<T>> attempt(CoreClient *client, QString method)
{
    try {
        T value = co_await client->call<T>(std::move(method));
        co_return Outcome<T>{std::move(value), QString()};
    } catch (const HolletError &e) {
        co_return Outcome<T>{std::nullopt, e.message()};
    }
}

template <class T> Outcome<T> run(CoreClient *client, const char *method)
{
    return QCoro::waitFor(attempt<T>(client, QString::fromLatin1(method)));
}

} // namespace

class TestRecordCalls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void recordsComeBackTyped();
    void badReplyFailsWithTheDecodingError();

private:
    QTemporaryDir m_bundle;
    CoreClient *m_client = nullptr;
};

void TestRecordCalls::initTestCase()
{
    QVERIFY(m_bundle.isValid());
    const AppBundle bundle(m_bundle.path());
    QVERIFY(QDir().mkpath(bundle.helpersDir()) && QDir().mkpath(bundle.resourcesDir()));
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/node"), bundle.runtimePath()));
    QFile core(bundle.coreScriptPath());
    QVERIFY(core.open(QIODevice::WriteOnly));
    core.write(script);
    core.close();
    m_client = new CoreClient(bundle);
}

void TestRecordCalls::cleanupTestCase()
{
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

    const auto created = run<std::optional<GrantCreated>>(m_client, "grant.create");
    QVERIFY2(created.value, qPrintable(created.error));
    QVERIFY(!*created.value);

    const auto moved = run<QList<Document>>(m_client, "page.moveMany");
    QVERIFY2(moved.value, qPrintable(moved.error));
    QCOMPARE(moved.value->size(), 2);
    QCOMPARE(moved.value->at(0).id, QStringLiteral("b"));
    QCOMPARE(moved.value->at(1).revision, 5);

    const auto checkpoint = run<std::optional<ResultOK>>(m_client, "page.checkpoint");
    QVERIFY2(checkpoint.value, qPrintable(checkpoint.error));
    QVERIFY(!*checkpoint.value);
    QVERIFY(run<ResultOK>(m_client, "page.checkpoint").value);
    QVERIFY(run<ResultOK>(m_client, "review.decide").value);

    const auto retention = run<std::optional<HistoryRetention>>(m_client, "history.configure");
    QVERIFY2(retention.value, qPrintable(retention.error));
    QCOMPARE((*retention.value)->limit, 50);
}

void TestRecordCalls::badReplyFailsWithTheDecodingError()
{
    const auto bad = run<Snapshot>(m_client, "snapshot.bad");
    QVERIFY(!bad.value);
    QCOMPARE(bad.error, QStringLiteral("The core’s reply couldn’t be read: "
                                       "“hollets[0].nodes[1].hasChildren” is a number, not a "
                                       "boolean."));
    const auto document = run<Document>(m_client, "page.read");
    QCOMPARE(document.error,
             QStringLiteral("The core’s reply couldn’t be read: it is null, not an object."));
    // The link is unharmed: the next request still works.
    QVERIFY(run<Snapshot>(m_client, "snapshot").value);
}

QTEST_GUILESS_MAIN(TestRecordCalls)
#include "tst_recordcalls.moc"
