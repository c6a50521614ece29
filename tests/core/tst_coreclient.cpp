/*
 * Runs CoreClient against a real child process and checks what comes back over its pipes. A Bundle
 * lays out an application folder with a scripted peer in the core's place, and a Client puts a
 * CoreClient on top of it and counts its change and exit callbacks. Test cases steer the peer by
 * the method they request (raw, hold, releaseHeld, exit and so on) and wait for results through
 * awaitTask or StartedTask. An answered "reply" often serves as a barrier: requests made before it
 * have reached the peer by then. The log of starts in the data directory shows how many processes
 * were really started.
 */
#include "awaittask.h"
#include "core/coreclient.h"
#include "core/linebuffer.h"
#include "core/snapshot.h"
#include "core/snapshotline.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// An application folder in a temporary directory whose core is the scripted peer.
struct Bundle
{
    // Removed with the Bundle, so a test declares its Bundle before the client that runs from it.
    QTemporaryDir dir;
    QString root() const { return dir.path() + QStringLiteral("/OndrelHollet"); }
    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }

    // Without the runtime everything but the node link is there, so a start fails for that one
    // reason, and addRuntime() can mend it while a client exists.
    explicit Bundle(bool withRuntime = true)
    {
        QDir().mkpath(root() + QStringLiteral("/Contents/Helpers"));
        QDir().mkpath(root() + QStringLiteral("/Contents/Resources"));
        QDir().mkpath(dataDir());
        QFile::copy(QStringLiteral(HOLLET_TEST_PEER),
                    root() + QStringLiteral("/Contents/Resources/core.cjs"));
        if (withRuntime)
            addRuntime();
    }
    void addRuntime() const
    {
        // A link, not a copy, to the node found on the PATH of the test run; these tests need one
        // installed there.
        QFile::link(QStandardPaths::findExecutable(QStringLiteral("node")),
                    root() + QStringLiteral("/Contents/Helpers/node"));
    }
    int starts() const
    {
        // The peer adds a line to the log at each start, so counting line ends counts processes.
        // No log yet means no start, which is 0 and not an error.
        QFile log(dataDir() + QStringLiteral("/starts.log"));
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count('\n'));
    }
    QProcessEnvironment environment() const
    {
        // Built from nothing instead of from the test's own environment, so HOME and the data
        // directory both lie in the temporary folder and the peer's logs land where starts()
        // looks.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("HOLLET_DATA_DIR"), dataDir());
        return env;
    }
};

struct Client
{
    Bundle &bundle;
    CoreClient core;
    // Atomic, so that callbacks on a thread other than the test's can count while the test reads.
    std::atomic<int> changes = 0;
    std::atomic<int> exits = 0;

    // The client keeps using the clock it is given, so a test with a ManualClock declares it
    // before the Client.
    explicit Client(Bundle &b, Clock *clock = Clock::system())
        : bundle(b), core(AppBundle(b.root()), clock)
    {
        // Set before any request, since the first request is what starts the core, with the
        // environment known at that moment.
        core.setParentEnvironment(b.environment());
        core.setOnChange([this] { ++changes; });
        core.setOnExit([this] { ++exits; });
    }
    TaskOutcome<QJsonValue> request(const QString &method, const QJsonObject &params = {},
                                    int timeoutMs = 30000)
    {
        // Blocks the test until the reply is there or the time is up; a request that never ends
        // then shows as an unfinished outcome rather than a hung test.
        return awaitTask(core.request(method, params), timeoutMs);
    }
};

// Lines of many megabytes take seconds of processor time, and far more on a loaded machine or in
// a sanitizer build: their waits are generous (they end as soon as the reply is there).
constexpr int largeLineMs = 240000;

QJsonObject rawChunks(const QStringList &chunks, int delayMs = 50)
{
    // A chunk holds {id} where the request's own id belongs, as the test can't know that id before
    // it sends the request. The chunks are written apart, so a line can be made to arrive in
    // pieces.
    return {{"chunks", QJsonArray::fromStringList(chunks)}, {"delayMs", delayMs}};
}

// A record for the decoding cases: the shape of a page's text.
struct Page
{
    QString id;
    QString body;
    qint64 revision;
    static Page decode(const QJsonValue &v)
    {
        // A field that is missing or of the wrong type fails the whole record, while fields not
        // asked for are passed over. A revision of 7.0 reads as 7; 7.5 is refused, being no whole
        // number.
        const QJsonObject o = Wire::object(v);
        return {Wire::required<QString>(o, u"id"), Wire::required<QString>(o, u"body"),
                Wire::required<qint64>(o, u"revision")};
    }
};

template <class T>
std::pair<QString, QString> kindAndError(const TaskOutcome<T> &outcome)
{
    // Without an error the second part is a null string, which compares equal to an empty one.
    return {outcome.errorKind, outcome.error.value_or(QString())};
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot it is named after. Cases that talk to a core make their own Bundle, so no
// process, log or script carries over from one to the next.
class TestCoreClient : public QObject
{
    Q_OBJECT
private slots:
    void requestLines();
    void replies_data();
    void replies();
    void repliesInOneChunkResolveInOrder();
    void environmentIsExactlyTheCopiedVariables();
    void earlyCoreIsTakenWhenStartedAlike_data();
    void earlyCoreIsTakenWhenStartedAlike();
    void exitFailsWaitingAndLaterRequests();
    void theCoreOutlivesItsClient();
    void missingRuntimeFailsUntilItIsThere();
    void timeOutAndItsExemptions();
    void answeredRequestsLeaveNoTimeOutBehind();
    void legalLargeLineKeepsTheCoreAlive();
    void oversizeLineTerminatesTheCore();
    void largeRequestAndReplyCross();
    void brokenInputPipeDoesNotKillTheApplication();
    void decodesIntoTheRequestedType();
    void attemptTellsARefusalFromALinkFailure();
    void snapshotSlicesAreJoined();
    void snapshotIsReadWhereItsSizeSays();
    void snapshotSeenBeforeComesAsUnchanged();
    void methodTable();
};

void TestCoreClient::requestLines()
{
    Bundle bundle;
    Client client(bundle);
    // The first request starts the core; a second made while it waits starts no other.
    StartedTask<QJsonValue> held(client.core.request("page.read", {{"id", "x"}}));
    QVERIFY(client.request("reply", {{"result", 1}}).ok());
    QVERIFY(client.request("reply").ok());
    const auto lines = client.request("lines");
    QVERIFY(lines.ok());
    QCOMPARE(bundle.starts(), 1);

    // The held request and the two replies: the peer's list leaves out the "lines" request that
    // asks for it.
    const QJsonArray raw = lines.value->toArray();
    QCOMPARE(raw.size(), 3);
    static const QRegularExpression upperUuid(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    QSet<QString> ids;
    for (const QJsonValue &line : raw) {
        // keys() comes sorted, so this comparison proves which keys there are but not their order.
        // The comparison of the bytes further down covers order and spacing as well.
        const QByteArray text = line.toString().toUtf8();
        const QJsonObject request = QJsonDocument::fromJson(text).object();
        QCOMPARE(request.keys(), (QStringList{"id", "method", "params"}));
        // Compact: exactly what the JSON writer makes of it, without added spaces.
        QCOMPARE(text, QJsonDocument(request).toJson(QJsonDocument::Compact));
        QVERIFY2(upperUuid.match(request.value("id").toString()).hasMatch(), text);
        ids.insert(request.value("id").toString());
    }
    // A set drops duplicates, so three entries mean that three requests got three different ids.
    QCOMPARE(ids.size(), 3);
    // The third line came from a request made without parameters: it still carries an empty object
    // rather than leaving the key out.
    QVERIFY(raw.at(2).toString().contains(QLatin1String("\"params\":{}")));
}

void TestCoreClient::replies_data()
{
    // A row with an empty error expects success and compares the result; a row with an error
    // leaves the expected result unused.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("expected"); // the result as compact JSON text
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("changes");

    const QString none;
    // The line end stands in a literal of its own because a raw string would keep \n as two
    // characters. The compiler joins the neighbouring literals into one text.
    QTest::newRow("null result") << QStringList{R"({"id":"{id}","result":null})" "\n"} << "null"
                                 << none << 0;
    QTest::newRow("bare number") << QStringList{R"({"id":"{id}","result":42})" "\n"} << "42"
                                 << none << 0;
    QTest::newRow("error and result fail with the error")
        << QStringList{R"({"id":"{id}","error":{"message":"Nope."},"result":1})" "\n"} << none
        << "Nope." << 0;
    QTest::newRow("empty error object") << QStringList{R"({"id":"{id}","error":{}})" "\n"} << none
                                        << "Operation failed." << 0;
    QTest::newRow("error message not text")
        << QStringList{R"({"id":"{id}","error":{"message":7}})" "\n"} << none
        << "Operation failed." << 0;
    // Only an object under "error" makes a reply a failure. Here it is text, so the result beside
    // it counts and the request gives 5.
    QTest::newRow("error that is text is no error")
        << QStringList{R"({"id":"{id}","error":"bad","result":5})" "\n"} << "5" << none << 0;
    QTest::newRow("neither error nor result")
        << QStringList{R"({"id":"{id}","other":1})" "\n"} << none
        << "The core returned an invalid response." << 0;
    // The presence of the key makes a line an event, even with null as its value. The first line
    // thus counts one change and leaves the request waiting; the second resolves it with 2.
    QTest::newRow("event with id and result is only an event")
        << QStringList{R"({"event":null,"id":"{id}","result":1})" "\n"
                       R"({"id":"{id}","result":2})" "\n"}
        << "2" << none << 1;
    // In turn: an empty line, an array, a bare number, no JSON at all, an id that is a number, and
    // an id nobody waits for. None of them may end the request, count as a change or stop the
    // reading, so the good line at the end still resolves it.
    QTest::newRow("malformed lines are ignored")
        << QStringList{"\n[]\n42\nnot json\n{\"id\":5,\"result\":0}\n"
                       R"({"id":"00000000-0000-0000-0000-000000000000","result":0})" "\n"
                       R"({"id":"{id}","result":"ok"})" "\n"}
        << "\"ok\"" << none << 0;
    // A line that is not well-formed JSON fails the request it begins with at once, as one that
    // a JSON document would read leniently does: never read, never left to its time-out.
    const QString invalid = CoreSentence::invalidResponse;
    QTest::newRow("unknown escape")
        << QStringList{R"({"id":"{id}","result":"Ancient \q chapter saddle"})" "\n"} << none
        << invalid << 0;
    // The literal is split after \x01 because a hex escape takes every hex digit that follows:
    // unsplit, the b would become part of the character.
    QTest::newRow("raw control character")
        << QStringList{"{\"id\":\"{id}\",\"result\":\"a\x01" "b\"}\n"} << none << invalid << 0;
    // The first half of a surrogate pair without its second half. In the raw string it stays a
    // JSON escape for the client to judge.
    QTest::newRow("lone surrogate")
        << QStringList{R"({"id":"{id}","result":["\ud800"]})" "\n"} << none << invalid << 0;
    QTest::newRow("bytes after the last brace")
        << QStringList{R"({"id":"{id}","result":1} xyz)" "\n"} << none << invalid << 0;
    QTest::newRow("cut short")
        << QStringList{R"({"id":"{id}","result":{"hollets":[)" "\n"} << none << invalid << 0;
    QTest::newRow("not an object") << QStringList{R"({"id":"{id}"])" "\n"} << none << invalid << 0;
    // Neither of the first two chunks ends in a line end, so the client has to keep them until the
    // third completes the line.
    QTest::newRow("reply over three chunks")
        << QStringList{R"({"id":"{id}",)", R"("result":)", "\"split\"}\n"} << "\"split\"" << none
        << 0;
}

void TestCoreClient::replies()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    QFETCH(int, changes);

    Bundle bundle;
    Client client(bundle);
    const auto outcome = client.request("raw", rawChunks(chunks));
    // Checked on its own first, so a reply that never came isn't mistaken for one that failed.
    QVERIFY(outcome.finished);
    if (error.isEmpty()) {
        QVERIFY2(outcome.ok(), qPrintable(outcome.error.value_or(QString())));
        // A JSON document holds only an array or an object at its top, so the value is wrapped in
        // an array and the brackets are cut off again: 42 is written as [42], and sliced(1, 2)
        // gives 42.
        const QByteArray text =
            QJsonDocument(QJsonArray{*outcome.value}).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(text.sliced(1, text.size() - 2)), expected);
    } else {
        QCOMPARE(outcome.error.value_or(QString()), error);
        QCOMPARE(outcome.errorKind, QStringLiteral("CoreFailure"));
    }
    // Compared without waiting: the event stands before the reply in the stream, so its callback
    // has to have run by the time the reply resolves the request.
    QCOMPARE(client.changes.load(), changes);
}

void TestCoreClient::repliesInOneChunkResolveInOrder()
{
    Bundle bundle;
    Client client(bundle);
    // Each held request is later answered with its own method name, so replies handed to the wrong
    // request would show.
    StartedTask<QJsonValue> first(client.core.request("holdFirst"));
    StartedTask<QJsonValue> second(client.core.request("holdSecond"));
    QVERIFY(client.request("reply").ok()); // both holds have reached the peer
    // One write answers both held requests and this one.
    QCOMPARE(client.request("releaseHeld").value->toInt(), 2);
    QCOMPARE(first.wait().value->toString(), QStringLiteral("holdFirst"));
    QCOMPARE(second.wait().value->toString(), QStringLiteral("holdSecond"));
}

void TestCoreClient::environmentIsExactlyTheCopiedVariables()
{
    Bundle bundle;
    Client client(bundle);
    // Mixes variables that are to be passed on with ones that are not. HOME, USER, LANG and the
    // data directory arrive as given; PATH and the token are dropped; the extractor path is
    // replaced by the one inside the bundle, whatever the parent had.
    QProcessEnvironment env;
    env.insert("HOME", "/home/someone");
    env.insert("USER", "someone");
    env.insert("LANG", "de_DE.UTF-8");
    env.insert("HOLLET_DATA_DIR", bundle.dataDir());
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("SECRET_TOKEN", "do-not-pass");
    env.insert("HOLLET_EXTRACTOR", "/elsewhere");
    client.core.setParentEnvironment(env);

    const auto outcome = client.request("env");
    QVERIFY(outcome.ok());
    // Compared as a whole object, so one variable too many fails the test just as a missing one
    // does. The allocator setting isn't in the parent environment above: the client adds it.
    const QJsonObject expected{
        {"HOME", "/home/someone"},
        {"USER", "someone"},
        {"LANG", "de_DE.UTF-8"},
        {"HOLLET_DATA_DIR", bundle.dataDir()},
        {"HOLLET_EXTRACTOR", bundle.root() + "/Contents/Helpers/HolletExtract"},
        {"MALLOC_MMAP_THRESHOLD_", "131072"},
    };
    QCOMPARE(outcome.value->toObject(), expected);
}

void TestCoreClient::earlyCoreIsTakenWhenStartedAlike_data()
{
    QTest::addColumn<QString>("clientLang"); // empty: the environment the early core had
    QTest::addColumn<bool>("taken");
    QTest::newRow("alike") << QString() << true;
    QTest::newRow("other environment") << QStringLiteral("xx_XX.UTF-8") << false;
}

void TestCoreClient::earlyCoreIsTakenWhenStartedAlike()
{
    QFETCH(QString, clientLang);
    QFETCH(bool, taken);
    Bundle bundle;
    // startEarly() is given no environment, so the test changes that of its own process. The guard
    // puts the old values back on every way out, including the early return of a failed check.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldData = qgetenv("HOLLET_DATA_DIR");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        qputenv("HOLLET_DATA_DIR", oldData);
    });
    qputenv("HOME", bundle.dir.path().toUtf8());
    qputenv("HOLLET_DATA_DIR", bundle.dataDir().toUtf8());
    CoreClient::startEarly(AppBundle(bundle.root()));
    // Waits until the early core has logged its start, so that its line is the first in the log
    // and the counts below begin from 1.
    QTRY_COMPARE(bundle.starts(), 1);

    CoreClient core{AppBundle(bundle.root())};
    // Read after the two variables were changed, so it matches what the early core was started
    // with unless the row sets another LANG.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!clientLang.isEmpty())
        environment.insert(QStringLiteral("LANG"), clientLang);
    core.setParentEnvironment(environment);
    const auto answer = awaitTask(core.request("env"), 30000);
    QVERIFY(answer.ok());
    // The peer reports its own environment, so this shows that the answering core has the client's
    // LANG, whether it was taken over or newly started.
    QCOMPARE(answer.value->toObject().value("LANG").toString(),
             clientLang.isEmpty() ? qEnvironmentVariable("LANG") : clientLang);
    // A core taken over leaves the count at 1. One that doesn't match is passed over and the
    // client starts its own, which makes 2.
    QCOMPARE(bundle.starts(), taken ? 1 : 2);

    // One that isn't taken is ended, and a later client starts its own.
    QFile log(bundle.dataDir() + QStringLiteral("/starts.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // Each line of the log holds the process id of the core that wrote it; the first belongs to
    // the early one.
    const pid_t early = log.readLine().trimmed().toInt();
    // Signal 0 is never delivered: the call only tells whether the process exists. The early core
    // must still be there if it was taken and be gone if it was not.
    QCOMPARE(::kill(early, 0) == 0, taken);
    CoreClient later{AppBundle(bundle.root())};
    later.setParentEnvironment(QProcessEnvironment::systemEnvironment());
    // An early core serves one client at most, so this client adds one start in either row: 2 when
    // the first took the early core, 3 when it didn't.
    QVERIFY(awaitTask(later.request("reply"), 30000).ok());
    QCOMPARE(bundle.starts(), taken ? 2 : 3);
}

void TestCoreClient::exitFailsWaitingAndLaterRequests()
{
    Bundle bundle;
    Client client(bundle);
    // The peer keeps this one unanswered, and the reply after it proves that it has arrived. The
    // exit thus meets a request that is truly waiting.
    StartedTask<QJsonValue> waiting(client.core.request("hold"));
    QVERIFY(client.request("reply").ok());
    // The task is dropped without being awaited; what matters is only that the request reaches the
    // peer and ends it.
    client.core.request("exit", {{"code", 3}});

    const auto &failed = waiting.wait();
    QCOMPARE(failed.error.value_or(QString()),
             QStringLiteral("The local core stopped. Reopen Corvel to reconnect."));
    QTRY_COMPARE(client.exits.load(), 1);

    // Requests made after the end get a different sentence from those it interrupted. They fail
    // without a new start, so the counts of starts and exits both stay at 1.
    const auto later = client.request("reply");
    QCOMPARE(later.error.value_or(QString()),
             QStringLiteral("Corvel’s core stopped. Quit and reopen the app. Your drafts are "
                            "saved locally."));
    QCOMPARE(bundle.starts(), 1);
    QCOMPARE(client.exits.load(), 1);
}

// Going away, the client closes the core's input and leaves it: a core whose stop takes longer
// than a moment is neither waited for nor ended, and ends by itself.
void TestCoreClient::theCoreOutlivesItsClient()
{
    Bundle bundle;
    // Held by pointer so that the client can go away in the middle of the test while the Bundle
    // and its folder stay.
    auto client = std::make_unique<Client>(bundle);
    QVERIFY(client->request("lingerOnEnd", {{"ms", 2500}}).ok());
    QCOMPARE(bundle.starts(), 1);
    client.reset();
    const QString ends = bundle.dataDir() + QStringLiteral("/ends.log");
    // The peer lingers 2500 ms before it logs its end. No log right after the reset means that the
    // client's destructor didn't wait that long.
    QVERIFY(!QFile::exists(ends));
    // The log appearing later shows that the core came to its own end, as a killed one would have
    // written nothing. The limit leaves ample room beyond the 2.5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ends), 20000);
}

void TestCoreClient::missingRuntimeFailsUntilItIsThere()
{
    Bundle bundle(false);
    Client client(bundle);
    const QString missing = QStringLiteral(
        "Corvel’s bundled runtime is missing. Replace the app with a complete copy.");
    // Twice, because a failed start must not be remembered as a core that stopped: the second
    // request gives the same sentence, and the same client works once the runtime is there.
    for (int i = 0; i < 2; ++i) {
        const auto outcome = client.request("reply");
        QCOMPARE(outcome.error.value_or(QString()), missing);
        QCOMPARE(outcome.errorKind, QStringLiteral("CoreFailure"));
    }
    QCOMPARE(bundle.starts(), 0);
    bundle.addRuntime();
    QVERIFY(client.request("reply", {{"result", true}}).ok());
    QCOMPARE(bundle.starts(), 1);
}

void TestCoreClient::answeredRequestsLeaveNoTimeOutBehind()
{
    Bundle bundle;
    ManualClock clock;
    Client client(bundle, &clock);
    // The manual clock is never moved in this test, so a time-out can leave its list only by being
    // cancelled when the reply comes. Were they left in place, 10,000 would be pending at the end.
    constexpr int count = 10'000;
    std::vector<std::unique_ptr<StartedTask<QJsonValue>>> requests;
    requests.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QJsonObject params{{"result", i}};
        requests.push_back(
            std::make_unique<StartedTask<QJsonValue>>(client.core.request("reply", params)));
    }
    for (int i = 0; i < count; ++i) {
        const TaskOutcome<QJsonValue> &outcome = requests[i]->wait();
        QVERIFY2(outcome.ok(), qPrintable(outcome.error.value_or("unfinished")));
        // With so many requests under way together, the number shows that each reply went to the
        // request with its id.
        QCOMPARE(outcome.value->toInt(), i);
    }
    QCOMPARE(clock.pendingCount(), 0);
}

void TestCoreClient::timeOutAndItsExemptions()
{
    Bundle bundle;
    ManualClock clock;
    Client client(bundle, &clock);
    StartedTask<QJsonValue> read(client.core.request("page.read"));
    StartedTask<QJsonValue> reconnect(client.core.request("source.reconnect"));
    StartedTask<QJsonValue> detach(client.core.request("source.detach"));
    StartedTask<QJsonValue> otherCase(client.core.request("source.Detach"));
    // Every line is written (and its time-out armed) once the peer answers a later request;
    // the answered request's time-out ends with its reply.
    QVERIFY(client.request("reply").ok());
    // Four requests are waiting but only page.read and source.Detach have a time-out. The other
    // two are exempt, and the exemption goes by the exact spelling, capitals included.
    QCOMPARE(clock.pendingCount(), 2);

    // One millisecond short of two minutes: nothing may fall due yet. The single millisecond added
    // further down reaches 120,000 and ends both limited requests, which pins the limit from both
    // sides.
    clock.advance(119'999ms);
    // Time-outs run on the client's thread, in order with requests: by the time a later request
    // is answered, any that fell due has ended its request.
    QVERIFY(client.request("reply").ok());
    QVERIFY(!read.finished());
    QVERIFY(!otherCase.finished());

    clock.advance(1ms);
    // A read changed nothing, so its sentence says nothing of inspecting a change.
    const QString timedOut = QStringLiteral(
        "The operation timed out. Inspect the current state before retrying a change.");
    const QString readTimedOut =
        QStringLiteral("Corvel’s core took too long to answer. Try again in a moment.");
    QCOMPARE(read.wait().error.value_or(QString()), readTimedOut);
    QCOMPARE(otherCase.wait().error.value_or(QString()), timedOut);

    // Thirty times the limit, so an exemption that only meant a somewhat longer wait would show
    // here.
    clock.advance(std::chrono::hours(1));
    QVERIFY(client.request("reply").ok());
    QVERIFY(!reconnect.finished());
    QVERIFY(!detach.finished());

    // A late reply to the request that timed out finds nothing; the exempt ones still answer.
    QCOMPARE(client.request("releaseHeld").value->toInt(), 4);
    QCOMPARE(reconnect.wait().value->toString(), QStringLiteral("source.reconnect"));
    QCOMPARE(detach.wait().value->toString(), QStringLiteral("source.detach"));
    QCOMPARE(read.outcome().error.value_or(QString()), readTimedOut);
}

void TestCoreClient::legalLargeLineKeepsTheCoreAlive()
{
    // A reply line of exactly the limit, followed in the same write by the start of the next.
    Bundle bundle;
    Client client(bundle);
    const QString prefix = QStringLiteral(R"({"id":"{id}","result":")");
    // The bytes after the line end begin an event that "then" completes as {"event":1}. The client
    // must carry that beginning over from the large line's buffer to the next line; the single
    // change counted below shows that it did.
    const QString suffix = QStringLiteral("\"}\n{\"event\":");
    const int count = int(LineBuffer::defaultLimit) - 36 - 16 - 2; // line bytes == the limit
    const auto outcome = client.request(
        "repeat", {{"prefix", prefix}, {"suffix", suffix}, {"count", count}, {"then", "1}\n"}},
        largeLineMs);
    QVERIFY2(outcome.ok(), qPrintable(outcome.error.value_or(QString())));
    QCOMPARE(outcome.value->toString().size(), count);
    QVERIFY(client.request("reply").ok());
    QCOMPARE(client.changes.load(), 1);
    QCOMPARE(client.exits.load(), 0);
}

void TestCoreClient::oversizeLineTerminatesTheCore()
{
    Bundle bundle;
    Client client(bundle);
    // This request has no part in the long line. It fails all the same, because a line over the
    // limit ends the whole connection and not just the request it would have answered.
    StartedTask<QJsonValue> waiting(client.core.request("hold"));
    QVERIFY(client.request("reply").ok());
    // One character more than the limit in the text alone, so the line is too long whatever is
    // written around it.
    StartedTask<QJsonValue> flood(
        client.core.request("repeat", {{"count", qint64(LineBuffer::defaultLimit + 1)}}));
    QCOMPARE(waiting.wait(largeLineMs).error.value_or(QString()),
             QStringLiteral("The local core stopped. Reopen Corvel to reconnect."));
    QCOMPARE(flood.wait(largeLineMs).error.value_or(QString()),
             QStringLiteral("The local core stopped. Reopen Corvel to reconnect."));
    QTRY_COMPARE(client.exits.load(), 1);
}

void TestCoreClient::largeRequestAndReplyCross()
{
    Bundle bundle;
    Client client(bundle);
    const int size = 10 * 1024 * 1024;
    // Started but not awaited, so its reply of 10,485,760 characters is on its way while the
    // upload below is being written. A client that stopped reading while it writes could block
    // here against a peer doing the same, each with a full pipe.
    StartedTask<QJsonValue> big(client.core.request("big", {{"size", size}}));
    const QString body(size, QLatin1Char('y'));
    StartedTask<QJsonValue> upload(client.core.request("size", {{"body", body}}));
    // 20 MB cross the pipes both ways.
    QVERIFY(upload.wait(largeLineMs).ok());
    // The body alone makes 10,485,760, and the request line has more around it, so a body cut
    // short would fall below this.
    QVERIFY(upload.outcome().value->toInteger() > size);
    QVERIFY(big.wait(largeLineMs).ok());
    QCOMPARE(big.outcome().value->toString().size(), size);
}

void TestCoreClient::brokenInputPipeDoesNotKillTheApplication()
{
    // The peer closes its input and lives on a little: the next write meets a broken pipe.
    Bundle bundle;
    Client client(bundle);
    QVERIFY(client.request("reply").ok());
    QVERIFY(client.request("closeInput", {{"exitAfterMs", 300}}).ok());
    // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the process. The
    // test still running after this write is therefore the main check.
    const QString body(1024 * 1024, QLatin1Char('z'));
    const auto outcome = client.request("reply", {{"body", body}});
    QVERIFY(outcome.finished);
    // Only the presence of an error is checked, not its text: the failed write and the peer's end
    // 300 ms later lie close together.
    QVERIFY(outcome.error.has_value());
    QTRY_COMPARE(client.exits.load(), 1);
}

void TestCoreClient::decodesIntoTheRequestedType()
{
    Bundle bundle;
    Client client(bundle);
    const QJsonObject page{{"id", "p"}, {"body", "text"}, {"revision", 7.0}, {"extra", 1}};
    // The peer answers "reply" with the result it is handed, so each case chooses the value that
    // the client has to decode.
    auto reply = [](QJsonValue v) { return QJsonObject{{"result", v}}; };

    const auto decoded = awaitTask(client.core.call<Page>("reply", reply(page)));
    QVERIFY(decoded.ok());
    QCOMPARE(decoded.value->revision, 7);

    // ResultOK is for calls whose result doesn't matter: null and true are both accepted.
    QVERIFY(awaitTask(client.core.call<ResultOK>("reply", reply(QJsonValue::Null))).ok());
    QVERIFY(awaitTask(client.core.call<ResultOK>("reply", reply(true))).ok());
    // The empty braces make a null JSON value. For an optional record that means none, while the
    // same null is an error below, where the record is required.
    const auto none = awaitTask(client.core.call<std::optional<Page>>("reply", reply({})));
    QVERIFY(none.ok());
    QVERIFY(!none.value->has_value());
    const auto empty = awaitTask(client.core.call<QList<Page>>("reply", reply(QJsonArray{})));
    QVERIFY(empty.ok() && empty.value->isEmpty());

    // Null where a record is needed, a record where a list is needed, and a revision with a
    // fraction. All three replies are valid lines, so the failure must carry the decoder's kind
    // and not the one for a failing core.
    const QList<std::pair<QString, QString>> failures = {
        kindAndError(awaitTask(client.core.call<Page>("reply", reply(QJsonValue::Null)))),
        kindAndError(awaitTask(client.core.call<QList<Page>>("reply", reply(page)))),
        kindAndError(awaitTask(client.core.call<Page>(
            "reply", reply(QJsonObject{{"id", "p"}, {"body", ""}, {"revision", 7.5}})))),
    };
    for (const auto &[kind, error] : failures) {
        QCOMPARE(kind, QStringLiteral("DecodingError"));
        QVERIFY(!error.isEmpty());
    }
}

// Only the core's own error reply counts as its refusal: a page it refused to give is gone or
// stale, while a core that stopped or answered nonsense says nothing about the page.
void TestCoreClient::attemptTellsARefusalFromALinkFailure()
{
    Bundle bundle;
    Client client(bundle);
    // Boils an attempt down to its sentence and whether it was a refusal. An attempt that throws
    // or never ends gets a text of its own, so it can't match an expected pair.
    const auto attempt = [&](const QString &method, const QJsonObject &params) {
        const auto outcome = awaitTask(client.core.attempt<QJsonValue>(method, params));
        return outcome.value ? std::pair{outcome.value->failure, outcome.value->refused}
                             : std::pair{QStringLiteral("did not finish"), false};
    };
    QCOMPARE(attempt("raw", rawChunks({R"({"id":"{id}","error":{"message":"Stale."}})" "\n"})),
             std::pair(QStringLiteral("Stale."), true));
    // An error object without a message is still the core's own refusal, though the sentence comes
    // from the client.
    QCOMPARE(attempt("raw", rawChunks({R"({"id":"{id}","error":{}})" "\n"})),
             std::pair(QStringLiteral("Operation failed."), true));
    QCOMPARE(attempt("raw", rawChunks({R"({"id":"{id}","other":1})" "\n"})),
             std::pair(QStringLiteral("The core returned an invalid response."), false));
    // Success has neither a sentence nor a refusal; callers can tell it by the empty failure.
    QCOMPARE(attempt("reply", {{"result", 1}}), std::pair(QString(), false));

    StartedTask<CoreOutcome<QJsonValue>> waiting(client.core.attempt<QJsonValue>("hold"));
    QVERIFY(client.request("reply").ok());
    client.core.request("exit", {{"code", 3}});
    const auto &ended = waiting.wait();
    // Even with the core gone the attempt completes with a value: the failure is reported inside
    // the outcome instead of being thrown.
    QVERIFY(ended.value);
    QCOMPARE(std::pair(ended.value->failure, ended.value->refused),
             std::pair(QStringLiteral("The local core stopped. Reopen Corvel to reconnect."),
                       false));
    QTRY_COMPARE(client.exits.load(), 1);
    QCOMPARE(attempt("reply", {}),
             std::pair(QStringLiteral("Corvel’s core stopped. Quit and reopen the app. Your "
                                      "drafts are saved locally."),
                       false));
}

namespace {

QJsonObject node(const QString &id)
{
    return QJsonObject{{"id", id},         {"title", id}, {"kind", "page"}, {"position", 1},
                       {"revision", 1},    {"deleted", 0}, {"status", "ready"}, {"error", ""}};
}
QJsonArray nodes(const QString &prefix, int count)
{
    QJsonArray out;
    // Ids count from zero: the prefix n gives n-0, n-1 and so on, so no two nodes of one call
    // share an id.
    for (int i = 0; i < count; ++i)
        out.append(node(QStringLiteral("%1-%2").arg(prefix).arg(i)));
    return out;
}
QJsonObject hollet(const QString &id, QJsonArray nodes, const QString &next = {})
{
    QJsonObject h{{"id", id}, {"name", id}, {"path", "/" + id}, {"nodes", nodes},
                  {"conflicts", QJsonArray{}}};
    // The token says that more nodes can be fetched. It is left out when the list is complete, and
    // its absence is what ends the joining.
    if (!next.isEmpty())
        h.insert("nodesNext", next);
    return h;
}
QJsonObject snapshot(QJsonArray hollets)
{
    return QJsonObject{{"version", "1"}, {"port", 0}, {"errors", QJsonArray{}},
                       {"hollets", hollets}, {"grants", QJsonArray{}}};
}

// Asks for a snapshot read by read; answers the thread the caller resumed on.
QCoro::Task<QThread *> readSnapshot(CoreClient &core,
                                    std::function<void(CoreClient::SnapshotReply)> read,
                                    QByteArray seen = {})
{
    // The client is held only by reference and isn't touched after the wait, since one case
    // destroys it while this coroutine is suspended.
    co_await core.snapshot(std::move(read), std::move(seen));
    co_return QThread::currentThread();
}

// The nodes of the first workspace of a reply, however it came.
qsizetype firstNodes(const CoreClient::SnapshotReply &reply)
{
    // A reply brings either the raw line, still to be read, or a result that is parsed already. An
    // empty line tells the second kind; calling this on a snapshot without hollets is not allowed,
    // as first() needs one.
    const Snapshot s = reply.line.isEmpty() ? Snapshot::decode(reply.result)
                                            : SnapshotLine::read(reply.line).snapshot;
    return s.hollets.first().nodes.size();
}

} // namespace

void TestCoreClient::snapshotIsReadWhereItsSizeSays()
{
    // Enough nodes for a line well over the size read elsewhere.
    const int many = 1000;
    // Guards the premise of the large cases: should the limit be raised or the nodes shrink, this
    // fails instead of letting them quietly turn into small ones.
    QVERIFY(QJsonDocument(snapshot({hollet("big", nodes("n", many))})).toJson().size() >
            2 * CoreClient::readElsewhereBytes);
    const QJsonObject slices{{"t1", QJsonObject{{"nodes", nodes("m", 2)}}}};
    struct Case
    {
        const char *name;
        QJsonObject reply;
        qsizetype nodes;
        bool elsewhere;
    } cases[] = {
        {"small, on the caller's thread", snapshot({hollet("h", nodes("n", 3))}), 3, false},
        {"large, on a pool thread", snapshot({hollet("big", nodes("n", many))}), many, true},
        {"large in slices, joined, on a pool thread",
         snapshot({hollet("big", nodes("n", many), "t1")}), many + 2, true},
    };
    for (const Case &c : cases) {
        Bundle bundle;
        Client client(bundle);
        // Hands the peer its script, from which this very request is answered too. The read below
        // sends no script and is served from what the peer kept.
        QVERIFY(client.request("snapshot", {{"snapshots", QJsonArray{c.reply}}, {"slices", slices}})
                    .ok());
        QThread *readOn = nullptr;
        qsizetype read = 0;
        const auto out = awaitTask(readSnapshot(client.core, [&](CoreClient::SnapshotReply reply) {
            readOn = QThread::currentThread();
            read = firstNodes(reply);
        }));
        QVERIFY2(out.ok(), c.name);
        // Wherever the line was read, the awaiting caller must come back on its own thread. That
        // is why the thread is noted twice: inside the callback and after the wait.
        QVERIFY2(*out.value == QThread::currentThread(), c.name);
        QVERIFY2((readOn != QThread::currentThread()) == c.elsewhere, c.name);
        // The sliced case expects 1002: the 1000 nodes of the first line and the two behind its
        // token.
        QVERIFY2(read == c.nodes, c.name);
    }
    {
        // A large line is read without the caller's event loop turning (the caller is blocked
        // here until the reading has begun), and the client may go while it is read.
        Bundle bundle;
        auto client = std::make_unique<Client>(bundle);
        QVERIFY(client->request("snapshot", {{"snapshots", QJsonArray{snapshot({hollet(
                                                 "big", nodes("n", many))})}}})
                    .ok());
        QSemaphore begun;
        QSemaphore carryOn;
        qsizetype read = 0;
        StartedTask<QThread *> task(
            readSnapshot(client->core, [&](CoreClient::SnapshotReply reply) {
                // The reader reports that it has begun and then stands still, so the test can act
                // at a moment when the reading is certainly under way.
                begun.release();
                carryOn.acquire();
                read = firstNodes(reply);
            }));
        QVERIFY(begun.tryAcquire(1, largeLineMs));
        // Must come before the release: the reader is still held, so a destructor that waited for
        // it would never return. This order proves that it doesn't wait.
        client.reset();
        carryOn.release();
        const auto &out = task.wait();
        QVERIFY(out.ok());
        // The result still arrives, on the caller's thread and with all nodes, although the client
        // is gone.
        QCOMPARE(*out.value, QThread::currentThread());
        QCOMPARE(read, many);
    }
    {
        // A request that fails throws its sentence and reads nothing.
        Bundle bundle(false);
        Client client(bundle);
        bool read = false;
        const auto out =
            awaitTask(readSnapshot(client.core, [&](CoreClient::SnapshotReply) { read = true; }));
        QCOMPARE(kindAndError(out),
                 (std::pair<QString, QString>{"CoreFailure", CoreSentence::runtimeMissing}));
        // The callback never ran, so callers needn't be ready for an empty reply after a failure.
        QVERIFY(!read);
    }
}

void TestCoreClient::snapshotSeenBeforeComesAsUnchanged()
{
    // After the first reply every snapshot is answered as unchanged. Only a request that named
    // the digest it holds takes that answer as one: to any other it is a reply to read (and to
    // refuse, as no snapshot).
    const QByteArray digest = QByteArray::fromHex("00ff10");
    const QJsonObject unchanged{{"unchanged", true}};
    struct Case
    {
        const char *name;
        QByteArray seen;
        bool isUnchanged;
    } cases[] = {
        {"asked with a digest", digest, true},
        {"asked without one", {}, false},
    };
    for (const Case &c : cases) {
        Bundle bundle;
        Client client(bundle);
        // Uses up the real snapshot, so the read that follows gets the second entry.
        QVERIFY(client.request("snapshot", {{"snapshots", QJsonArray{snapshot({}), unchanged}}}).ok());
        std::optional<CoreClient::SnapshotReply> read;
        const auto out = awaitTask(readSnapshot(
            client.core, [&](CoreClient::SnapshotReply reply) { read = std::move(reply); }, c.seen));
        QVERIFY2(out.ok(), c.name);
        QVERIFY2(read, c.name);
        QVERIFY2(read->unchanged == c.isUnchanged, c.name);
        // An unchanged answer carries no line, as there is nothing to read. Without a digest the
        // same answer is passed on as a line like any other.
        QVERIFY2(read->line.isEmpty() == c.isUnchanged, c.name);
        if (!c.isUnchanged) {
            bool refused = false;
            try {
                SnapshotLine::read(read->line);
            } catch (const HolletError &) {
                refused = true;
            }
            QVERIFY2(refused, c.name);
        }
        // The digest goes out in hex, and only when there is one.
        const QJsonArray lines = client.request("lines").value->toArray();
        // The last line listed is the snapshot request, because the peer leaves the "lines"
        // request out of its own list.
        const QJsonObject sent = QJsonDocument::fromJson(lines.last().toString().toUtf8()).object();
        QCOMPARE(sent.value("method").toString(), QStringLiteral("snapshot"));
        const QJsonObject expected =
            c.seen.isEmpty() ? QJsonObject() : QJsonObject{{"seen", "00ff10"}};
        QCOMPARE(sent.value("params").toObject(), expected);
    }
}

void TestCoreClient::snapshotSlicesAreJoined()
{
    // The first snapshot's token is forgotten by the time it is used; the second one's slices
    // are all there. The small workspace after the large one comes whole.
    const QJsonObject first = snapshot({hollet("big", {node("a")}, "t1"), hollet("small", {node("s")})});
    const QJsonObject second = snapshot({hollet("big", {node("a")}, "t2"), hollet("small", {node("s")})});
    // Following t2 gives b and c and leads on to t3, which gives d and names no further token, so
    // the joining stops there. The entry t1 answers with an error, and the one called bad has a
    // number where the list should be.
    const QJsonObject slices{
        {"t1", QJsonObject{{"error", "The workspace changed while Corvel was reading it."}}},
        {"t2", QJsonObject{{"nodes", QJsonArray{node("b"), node("c")}}, {"next", "t3"}}},
        {"t3", QJsonObject{{"nodes", QJsonArray{node("d")}}}},
        {"bad", QJsonObject{{"nodes", 1}}},
    };
    // Has no token left in it: the comparison below also proves that the client takes the token
    // out once the nodes are joined.
    const QJsonObject joined =
        snapshot({hollet("big", {node("a"), node("b"), node("c"), node("d")}), hollet("small", {node("s")})});

    {
        Bundle bundle;
        Client client(bundle);
        // The first snapshot fails at t1, so the client asks for a whole new one instead of
        // continuing the old. It gets the second, follows t2 and t3, and ends with a, b, c and d.
        const auto reply = client.request("snapshot", {{"snapshots", QJsonArray{first, second}},
                                                       {"slices", slices}});
        QVERIFY2(reply.ok(), qPrintable(reply.error.value_or("time-out")));
        QCOMPARE(reply.value->toObject(), joined);
        const auto typed = awaitTask(client.core.call<Snapshot>(
            "snapshot", {{"snapshots", QJsonArray{second}}, {"slices", slices}}));
        QVERIFY(typed.ok());
        QCOMPARE(typed.value->hollets.first().nodes.size(), 4);
        QCOMPARE(typed.value->hollets.last().nodes.size(), 1);
    }
    {
        // A token that is never there any more: after three snapshots the sentence comes through.
        Bundle bundle;
        Client client(bundle);
        const auto reply = client.request("snapshot", {{"snapshots", QJsonArray{first}}, {"slices", slices}});
        QCOMPARE(kindAndError(reply), (std::pair<QString, QString>{
            "CoreFailure", "The workspace changed while Corvel was reading it."}));
        const QJsonArray lines = client.request("lines").value->toArray();
        // Counts only whole snapshots; the requests for slices go by another method name. The
        // comparison adds 1 for a match and 0 otherwise.
        int asked = 0;
        for (const QJsonValue &line : lines)
            asked += QJsonDocument::fromJson(line.toString().toUtf8())["method"] == "snapshot";
        QCOMPARE(asked, 3);
    }
    {
        // The client goes while a continued snapshot's first line waits for a pool thread to
        // read it: the snapshot then fails as the core's end, and nothing is asked of the
        // connection that went with the client.
        Bundle bundle;
        auto client = std::make_unique<Client>(bundle);
        QVERIFY(client->request("snapshot", {{"snapshots", QJsonArray{second}}, {"slices", slices}}).ok());
        QThreadPool *pool = QThreadPool::globalInstance();
        // One blocking job per thread fills the pool. Waiting until all have reported in makes
        // sure that no thread is free when the snapshot's line arrives.
        const int threads = pool->maxThreadCount();
        QSemaphore busy, release;
        for (int i = 0; i < threads; ++i)
            pool->start([&] {
                busy.release();
                release.acquire();
            });
        busy.acquire(threads);
        std::optional<QString> outcome;
        // Records how the snapshot ended: an empty text for success, the sentence for a failure,
        // and no value while it is still waiting. The coroutine gets what it uses as parameters,
        // with the outcome outliving it in the enclosing block.
        const auto ask = [](CoreClient &core, std::optional<QString> &out) -> QCoro::Task<> {
            try {
                co_await core.snapshot([](CoreClient::SnapshotReply) {});
                out = QString();
            } catch (const std::exception &e) {
                out = QString::fromUtf8(e.what());
            }
        };
        QCoro::Task<> asking = ask(client->core, outcome);
        // Answered after the snapshot's line, whose reader is then waiting for the pool.
        QVERIFY(client->request("lines").ok());
        QVERIFY(!outcome);
        // The client has to go before the pool is released. The other way round the line could be
        // read and the slices fetched while the client still lives, and the snapshot might
        // succeed.
        client.reset();
        release.release(threads);
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 5000));
        QCOMPARE(*outcome, CoreSentence::coreExited);
    }
    {
        // A slice that isn't one fails the snapshot as a reply that can't be read.
        Bundle bundle;
        Client client(bundle);
        // The workspace with the bad slice is second on purpose: the sentence must name it by its
        // place in the whole snapshot, hollets[1], although the slice came in a reply of its own.
        const auto reply = client.request(
            "snapshot", {{"snapshots", QJsonArray{snapshot({hollet("small", {}), hollet("big", {}, "bad")})}},
                         {"slices", slices}});
        QCOMPARE(reply.errorKind, QStringLiteral("DecodingError"));
        QVERIFY2(reply.error->contains("“hollets[1].nodes” is not a list"), qPrintable(*reply.error));
    }
}

void TestCoreClient::methodTable()
{
    // Every method the application sends to the core.
    const QStringList names{
        "snapshot", "snapshot.nodes", "search", "hollet.open", "hollet.scan", "page.read", "page.create", "page.update",
        "page.checkpoint", "page.moveMany", "page.trash", "page.restore", "page.history",
        "history.retention", "history.configure", "notes.ensure", "properties.read",
        "properties.details", "workflow.apply", "source.attach", "source.reconnect", "source.detach",
        "source.archive", "source.refresh", "source.retry", "source.pause", "source.sort",
        "source.location", "source.preview", "conflict.read", "conflict.keepAsPage", "comments.list",
        "comments.add", "comments.resolve", "sources.candidates", "sources.status", "sources.changes",
        "sources.compare", "review.list", "review.read", "review.markEdit", "review.decide",
        "processing.list", "processing.settings", "processing.start", "processing.cancel",
        "processing.preview", "processing.use", "processing.history", "processing.result",
        "grant.create", "grant.update", "grant.pause", "grant.revoke", "mcp.configure",
        "activity.list", "connection.activity", "activity.revision",
    };
    // A name added or dropped has to be matched by this number, so the list can't change
    // unnoticed.
    QCOMPARE(names.size(), 58);
    QVERIFY(names.contains("snapshot") && names.contains("search"));
    // A lower-case group, one dot, and a name that begins in lower case: page.moveMany fits,
    // source.Detach wouldn't. The two names without a group are let through by name.
    static const QRegularExpression shape("^[a-z]+\\.[a-z][A-Za-z]*$");
    for (const QString &name : names) {
        if (name != "snapshot" && name != "search")
            QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
    }
    QStringList exempt;
    for (const QString &name : names)
        if (CoreClient::waitsWithoutLimit(name))
            exempt.append(name);
    QCOMPARE(exempt, (QStringList{"source.reconnect", "source.detach"}));
    QVERIFY(!CoreClient::waitsWithoutLimit("source.Detach"));
}

// Runs without a display but still with an application object, whose event loop the waits in these
// tests depend on. The include after it is needed because the class with Q_OBJECT is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCoreClient)
#include "tst_coreclient.moc"
