#include "core/coreclient.h"

#include "core/coreprocess.h"
#include "core/linebuffer.h"
#include "core/snapshotline.h"
#include "core/strictjson.h"
#include "platform/startstamps.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QUuid>

#include <cmath>
#include <coroutine>
#include <mutex>

#include <unistd.h>

namespace {

struct Reply
{
    enum Kind { Result, Core, Refused, Platform };
    Kind kind = Result;
    QJsonValue result;
    QByteArray line; // instead of the result, for a request that asked for its line
    QString message;
    qsizetype bytes = 0; // the reply line's length
    bool pooled = false; // its caller was resumed on a pool thread
};

// An object on the calling thread that receives the resuming calls; it lives as long as the
// thread.
QObject *threadContext()
{
    thread_local const std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

// Resumes the awaiting coroutine on context's thread.
struct ResumeIn
{
    QObject *context;

    bool await_ready() const noexcept { return context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// What the waiting caller and the connection share about one request. The caller's coroutine
// is resumed on its own thread by one posted call, with no object made per reply.
class ReplyState : public std::enable_shared_from_this<ReplyState>
{
public:
    // A reply line from this size on resumes its waiting caller on a pool thread rather than on
    // the caller's own. Set before the request is handed over.
    void resumeOnPoolFrom(qsizetype bytes) { m_poolFrom = bytes; }

    // Called on the client's thread, at most once counts.
    void finish(Reply reply)
    {
        QPointer<QObject> context;
        bool pooled = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_reply)
                return;
            pooled = m_handle && m_poolFrom >= 0 && reply.kind == Reply::Result &&
                     !reply.line.isEmpty() && reply.bytes >= m_poolFrom;
            reply.pooled = pooled;
            m_reply = std::move(reply);
            if (!m_handle)
                return; // the caller has not suspended yet and will find the reply
            context = m_context;
        }
        if (pooled) {
            QThreadPool::globalInstance()->start([self = shared_from_this()] { self->resume(); });
        } else if (context) {
            QMetaObject::invokeMethod(
                context, [self = shared_from_this()] { self->resume(); }, Qt::QueuedConnection);
        }
    }

    // The awaiter's side, on the caller's thread.
    bool ready()
    {
        const std::lock_guard lock(m_mutex);
        return m_reply.has_value();
    }
    bool suspend(std::coroutine_handle<> handle)
    {
        const std::lock_guard lock(m_mutex);
        if (m_reply)
            return false;
        m_handle = handle;
        m_context = threadContext();
        return true;
    }
    Reply take()
    {
        const std::lock_guard lock(m_mutex);
        return std::move(*m_reply);
    }
    // The waiting coroutine was destroyed: nothing may resume it any more.
    void forget()
    {
        const std::lock_guard lock(m_mutex);
        m_handle = {};
    }

private:
    void resume()
    {
        std::coroutine_handle<> handle;
        {
            const std::lock_guard lock(m_mutex);
            handle = std::exchange(m_handle, {});
        }
        if (handle)
            handle.resume();
    }

    std::mutex m_mutex;
    qsizetype m_poolFrom = -1;
    std::optional<Reply> m_reply;
    std::coroutine_handle<> m_handle;
    QPointer<QObject> m_context;
};

struct ReplyAwaiter
{
    std::shared_ptr<ReplyState> state;

    bool await_ready() { return state->ready(); }
    bool await_suspend(std::coroutine_handle<> handle) { return state->suspend(handle); }
    Reply await_resume() { return state->take(); }
};

// The connection's side of one request: finished exactly once. One that is dropped unfinished
// (the client went away first) resumes its caller with the core's exit.
class Waiter
{
public:
    explicit Waiter(std::shared_ptr<ReplyState> state) : m_state(std::move(state)) {}
    ~Waiter() { fail(Reply::Core, CoreSentence::coreExited); }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    void resolve(QJsonValue value, qsizetype bytes)
    {
        m_state->finish(Reply{Reply::Result, std::move(value), {}, {}, bytes});
    }
    void resolveLine(QByteArray line)
    {
        const qsizetype bytes = line.size();
        m_state->finish(Reply{Reply::Result, {}, std::move(line), {}, bytes});
    }
    void fail(Reply::Kind kind, const QString &message)
    {
        m_state->finish(Reply{kind, {}, {}, message});
    }

private:
    std::shared_ptr<ReplyState> m_state;
};

using WaiterPtr = std::shared_ptr<Waiter>;

bool hasNonFiniteNumber(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double: return !std::isfinite(v.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue &e : v.toArray())
            if (hasNonFiniteNumber(e))
                return true;
        return false;
    case QJsonValue::Object:
        for (const QJsonValue &e : v.toObject())
            if (hasNonFiniteNumber(e))
                return true;
        return false;
    default: return false;
    }
}

// How the core of bundle is started: only the copied variables reach it, not even PATH. It waits
// for its first request before it reads the data folder, so that one started before this
// instance knows it is the only one for that folder (CoreClient::startEarly) touches nothing.
CoreProcess::Spec coreSpec(const AppBundle &bundle, const QProcessEnvironment &parentEnvironment)
{
    CoreProcess::Spec spec;
    spec.program = QDir::cleanPath(bundle.runtimePath());
    // V8's young generation (16 MB a half by default) stays committed for the core's lifetime, a
    // sixth of its memory over a large workspace; a smaller one measured no slower.
    spec.arguments = {QStringLiteral("--max-semi-space-size=4"),
                      QDir::cleanPath(bundle.coreScriptPath()), QStringLiteral("--wait-for-input")};
    for (const QString &name : CoreClient::copiedEnvironment) {
        if (parentEnvironment.contains(name))
            spec.environment.append(name + u'=' + parentEnvironment.value(name));
    }
    spec.environment.append(QStringLiteral("HOLLET_EXTRACTOR=") + bundle.extractorPath());
    // The C library raises its threshold for returning freed memory to the system after each large
    // block freed (a start's files read whole), up to 64 MB: a quiet core then keeps tens of
    // megabytes it no longer uses. Set, the threshold stays at its default of 128 KB.
    spec.environment.append(QStringLiteral("MALLOC_MMAP_THRESHOLD_=131072"));
    return spec;
}

} // namespace

// Lives on the client's thread; everything here runs there.
class CoreConnection : public QObject
{
public:
    CoreConnection(AppBundle bundle, Clock *clock) : m_bundle(std::move(bundle)), m_clock(clock) {}

    // line: the reply is handed over as its line, unparsed, when it is a plain result.
    void submit(const QString &method, const QJsonObject &params, WaiterPtr waiter,
                bool line = false);
    void stop();
    void shutdown();

    std::function<void()> onChange;
    std::function<void()> onExit;
    QProcessEnvironment parentEnvironment = QProcessEnvironment::systemEnvironment();

private:
    void launch();
    void readOutput(const QByteArray &chunk);
    void handleLine(QByteArrayView line);
    // A line that is not one well-formed JSON object fails the request whose id it begins with,
    // as the core begins every reply, at once rather than at its time-out; others are dropped.
    void refuse(QByteArrayView line);
    void exited();
    void timeOut(const QString &id, bool read);

    // The request's waiter, taken out with its time-out, so that no timer outlives its reply.
    // From inside the time-out itself its context is deleted once the time-out has returned.
    WaiterPtr take(const QString &id, bool fromTimeOut = false);
    // Every waiting request, taken out with their time-outs.
    QList<WaiterPtr> takeAll();

    struct Pending
    {
        WaiterPtr waiter;
        QObject *deadline = nullptr; // the time-out's context; none without a time-out
        bool line = false;           // wants the reply's line
    };
    bool m_lineWanted = false; // some pending request wants its reply's line

    AppBundle m_bundle;
    Clock *m_clock;
    CoreProcess *m_process = nullptr;
    bool m_ended = false;
    bool m_terminating = false;
    LineBuffer m_lines;
    QHash<QString, Pending> m_pending;
};

WaiterPtr CoreConnection::take(const QString &id, bool fromTimeOut)
{
    const Pending pending = m_pending.take(id);
    if (pending.line)
        m_lineWanted = std::any_of(m_pending.cbegin(), m_pending.cend(),
                                   [](const Pending &p) { return p.line; });
    // Deleting the context cancels the scheduled time-out.
    if (pending.deadline && fromTimeOut)
        pending.deadline->deleteLater();
    else
        delete pending.deadline;
    return pending.waiter;
}

QList<WaiterPtr> CoreConnection::takeAll()
{
    QList<WaiterPtr> waiters;
    const auto pending = std::exchange(m_pending, {});
    for (const Pending &entry : pending) {
        delete entry.deadline;
        waiters.append(entry.waiter);
    }
    return waiters;
}

void CoreConnection::submit(const QString &method, const QJsonObject &params, WaiterPtr waiter,
                            bool line)
{
    // The line is built here rather than on the caller's thread: a large page body costs the
    // window nothing, and a small request costs no extra hand-over between threads.
    if (hasNonFiniteNumber(params)) {
        waiter->fail(Reply::Platform, QStringLiteral("The request couldn’t be written as JSON."));
        return;
    }
    if (!m_process) {
        try {
            launch();
        } catch (const CoreFailure &e) {
            waiter->fail(Reply::Core, e.message());
            return;
        } catch (const PlatformError &e) {
            waiter->fail(Reply::Platform, e.message());
            return;
        }
    }
    if (m_ended || !m_process->running()) {
        waiter->fail(Reply::Core, CoreSentence::coreStopped);
        return;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QJsonObject request{{QStringLiteral("id"), id},
                              {QStringLiteral("method"), method},
                              {QStringLiteral("params"), params}};
    QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    text.append('\n');
    m_pending.insert(id, Pending{waiter, nullptr, line});
    m_lineWanted = m_lineWanted || line;
    if (!m_process->write(text)) {
        take(id);
        waiter->fail(Reply::Platform,
                      QStringLiteral("Corvel couldn’t send a request to its core (%1).")
                          .arg(m_process->errorString()));
        return;
    }
    if (!CoreClient::waitsWithoutLimit(method)) {
        auto *deadline = new QObject(this);
        m_pending[id].deadline = deadline;
        m_clock->schedule(CoreClient::requestTimeout, deadline,
                          [this, id, read = CoreClient::changesNothing(method)] {
                              timeOut(id, read);
                          });
    }
}

void CoreConnection::launch()
{
    const QString runtime = m_bundle.runtimePath();
    const QFileInfo info(runtime);
    if (!info.isFile() || !info.isExecutable())
        throw CoreFailure(CoreSentence::runtimeMissing);

    const CoreProcess::Spec spec = coreSpec(m_bundle, parentEnvironment);
    std::optional<CoreProcess::Started> started = CoreProcess::takeEarly(spec);
    if (!started)
        started = CoreProcess::spawn(spec);
    m_process = new CoreProcess(std::move(*started), this);
    m_process->onOutput = [this](const QByteArray &chunk) { readOutput(chunk); };
    m_process->onFinished = [this] { exited(); };
    StartStamps::mark("core launched");
}

void CoreConnection::readOutput(const QByteArray &chunk)
{
    // Drained even after the limit was passed, so that nothing piles up.
    if (m_terminating)
        return;
    if (!m_lines.feed(chunk, [this](QByteArrayView line) { handleLine(line); })) {
        m_terminating = true;
        m_process->terminate();
    }
}

void CoreConnection::handleLine(QByteArrayView line)
{
    // A reply whose caller reads the line itself (a large snapshot) is not parsed here, nor
    // checked: its reader checks every byte, off this thread.
    if (m_lineWanted) {
        if (const std::optional<QByteArrayView> leading = SnapshotLine::leadingId(line)) {
            const QString id = QString::fromUtf8(*leading);
            const auto found = m_pending.constFind(id);
            if (found != m_pending.constEnd() && found->line) {
                StartStamps::mark("snapshot line complete");
                take(id)->resolveLine(m_lines.take(line));
                return;
            }
        }
    }
    // Checked strictly first: a JSON document reads unknown escapes and lone surrogates too.
    QJsonDocument document;
    if (StrictJson::wellFormed(line))
        document = QJsonDocument::fromJson(line.toByteArray());
    if (!document.isObject()) {
        refuse(line);
        return;
    }
    const QJsonObject object = document.object();
    // An event line answers no request, even when it carries an id.
    if (object.contains(QLatin1String("event"))) {
        if (onChange)
            onChange();
        return;
    }
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString())
        return;
    const WaiterPtr waiter = take(id.toString());
    if (!waiter)
        return;
    const QJsonValue failure = object.value(QLatin1String("error"));
    if (failure.isObject()) {
        const QJsonValue message = failure.toObject().value(QLatin1String("message"));
        waiter->fail(Reply::Refused,
                     message.isString() ? message.toString() : CoreSentence::operationFailed);
    } else if (object.contains(QLatin1String("result"))) {
        waiter->resolve(object.value(QLatin1String("result")), line.size());
    } else {
        waiter->fail(Reply::Core, CoreSentence::invalidResponse);
    }
}

void CoreConnection::refuse(QByteArrayView line)
{
    const std::optional<QByteArrayView> id = SnapshotLine::idAtStart(line);
    if (!id)
        return;
    if (const WaiterPtr waiter = take(QString::fromUtf8(*id)))
        waiter->fail(Reply::Core, CoreSentence::invalidResponse);
}

void CoreConnection::exited()
{
    m_ended = true;
    for (const WaiterPtr &waiter : takeAll())
        waiter->fail(Reply::Core, CoreSentence::coreExited);
    if (onExit)
        onExit();
}

void CoreConnection::timeOut(const QString &id, bool read)
{
    if (const WaiterPtr waiter = take(id, true))
        waiter->fail(Reply::Core, read ? CoreSentence::readTimedOut : CoreSentence::timedOut);
}

void CoreConnection::stop()
{
    if (m_process)
        m_process->closeInput();
}

void CoreConnection::shutdown()
{
    // The application is going away. Its end of the input closes with the process object, and the
    // core finishes its stop on its own: neither waited for nor ended here. The next launch's core
    // waits for it (the data folder's lock).
    if (m_process) {
        m_process->onOutput = nullptr;
        m_process->onFinished = nullptr;
    }
    for (const WaiterPtr &waiter : takeAll())
        waiter->fail(Reply::Core, CoreSentence::coreExited);
    delete m_process;
    m_process = nullptr;
}

const QStringList CoreClient::copiedEnvironment = {
    QStringLiteral("HOME"),   QStringLiteral("USER"),   QStringLiteral("LOGNAME"),
    QStringLiteral("TMPDIR"), QStringLiteral("LANG"),   QStringLiteral("LC_ALL"),
    QStringLiteral("HOLLET_DATA_DIR"),
};

void CoreClient::startEarly(const AppBundle &bundle)
{
    CoreProcess::startEarly(coreSpec(bundle, QProcessEnvironment::systemEnvironment()));
}

bool CoreClient::waitsWithoutLimit(const QString &method)
{
    return method == QLatin1String("source.reconnect") || method == QLatin1String("source.detach");
}

bool CoreClient::changesNothing(const QString &method)
{
    static const QSet<QString> reads{
        QStringLiteral("snapshot"),           QStringLiteral("snapshot.nodes"),
        QStringLiteral("search"),             QStringLiteral("page.read"),
        QStringLiteral("page.history"),       QStringLiteral("properties.details"),
        QStringLiteral("properties.read"),    QStringLiteral("comments.list"),
        QStringLiteral("conflict.read"),      QStringLiteral("activity.list"),
        QStringLiteral("activity.revision"),  QStringLiteral("connection.activity"),
        QStringLiteral("processing.list"),    QStringLiteral("processing.history"),
        QStringLiteral("processing.result"),  QStringLiteral("review.list"),
        QStringLiteral("review.read"),        QStringLiteral("source.location"),
        QStringLiteral("source.preview"),     QStringLiteral("sources.candidates"),
        QStringLiteral("sources.changes"),    QStringLiteral("sources.compare"),
        QStringLiteral("sources.status"),
    };
    return reads.contains(method);
}

CoreClient::CoreClient(AppBundle bundle, Clock *clock, QObject *parent)
    : QObject(parent), m_connection(new CoreConnection(std::move(bundle), clock))
{
    m_thread.setObjectName(QStringLiteral("app.ondrel.hollet.core"));
    m_connection->moveToThread(&m_thread);
    m_thread.start();
}

// Closes the core's input and leaves the core to finish its stop on its own.
CoreClient::~CoreClient()
{
    QMetaObject::invokeMethod(m_connection, [c = m_connection] { c->shutdown(); },
                              Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_connection;
}

void CoreClient::setOnChange(std::function<void()> callback)
{
    QMetaObject::invokeMethod(
        m_connection, [c = m_connection, callback] { c->onChange = callback; },
        Qt::BlockingQueuedConnection);
}

void CoreClient::setOnExit(std::function<void()> callback)
{
    QMetaObject::invokeMethod(
        m_connection, [c = m_connection, callback] { c->onExit = callback; },
        Qt::BlockingQueuedConnection);
}

void CoreClient::setParentEnvironment(const QProcessEnvironment &environment)
{
    QMetaObject::invokeMethod(
        m_connection, [c = m_connection, environment] { c->parentEnvironment = environment; },
        Qt::BlockingQueuedConnection);
}

void CoreClient::stop()
{
    QMetaObject::invokeMethod(m_connection, [c = m_connection] { c->stop(); });
}

QCoro::Task<QJsonValue> CoreClient::request(QString method, QJsonObject params)
{
    Answer answer = co_await exchange(std::move(method), std::move(params));
    co_return std::move(answer.result);
}

namespace {

// One reply: its result and the length of its line.
struct Exchanged
{
    QJsonValue result;
    QByteArray line; // the reply's line instead of its result, when it was asked for
    qsizetype bytes = 0;
    bool pooled = false; // the caller goes on on a pool thread
    // A snapshot continued in slices: the digest of its first line (SnapshotLine::digest).
    QByteArray firstDigest;
};

// poolFrom: a reply line from this size on resumes the caller on a pool thread (see ReplyState).
// A caller that goes on after its client is gone (a continued snapshot whose next step was
// waiting on a pool thread) gets the core's end, as the requests pending then did.
QCoro::Task<Exchanged> exchangeOnce(QPointer<CoreConnection> connection, QString method,
                                    QJsonObject params, bool line = false,
                                    qsizetype poolFrom = -1)
{
    if (!connection)
        throw CoreFailure(CoreSentence::coreExited);
    auto state = std::make_shared<ReplyState>();
    state->resumeOnPoolFrom(poolFrom);
    auto waiter = std::make_shared<Waiter>(state);
    QMetaObject::invokeMethod(
        connection,
        [c = connection.data(), method = std::move(method), params = std::move(params),
         waiter, line]() mutable { c->submit(method, params, std::move(waiter), line); },
        Qt::QueuedConnection);
    waiter.reset();

    // Should this coroutine be destroyed while it waits, nothing may resume it.
    const auto forget = qScopeGuard([state] { state->forget(); });
    ReplyAwaiter awaiter{state};
    Reply reply = co_await awaiter;
    switch (reply.kind) {
    case Reply::Result:
        co_return Exchanged{std::move(reply.result), std::move(reply.line), reply.bytes,
                            reply.pooled};
    case Reply::Core: throw CoreFailure(reply.message);
    case Reply::Refused: throw CoreRefusal(reply.message);
    case Reply::Platform: throw PlatformError(reply.message);
    }
    throw CoreFailure(CoreSentence::invalidResponse);
}


// How often a snapshot is asked for again when the core no longer has the rest of its nodes.
constexpr int snapshotAttempts = 3;
// Reply lines this short are searched where they arrive: handing them to another thread takes
// longer.
constexpr qsizetype searchInPlaceBytes = 64 * 1024;

// The reply of "snapshot.nodes": {"nodes": [node…], "next"?: token}.
struct NodeSlice
{
    QJsonArray nodes;
    QString next; // empty: the last slice
};

NodeSlice readNodeSlice(const QJsonValue &value)
{
    const QJsonObject object = Wire::object(value);
    const QJsonValue nodes = object.value(QLatin1String("nodes"));
    if (!nodes.isArray())
        throw WireDecodingError(QStringLiteral("nodes"), nodes.isUndefined()
                                                             ? QStringLiteral("is missing")
                                                             : QStringLiteral("is not a list"));
    const QJsonValue next = object.value(QLatin1String("next"));
    if (!next.isUndefined() && !next.isNull() && !next.isString())
        throw WireDecodingError(QStringLiteral("next"), QStringLiteral("is not text"));
    return NodeSlice{nodes.toArray(), next.toString()};
}

// The snapshot with each workspace's further slices appended to its "nodes" and its
// continuation key gone: the reply one line would have carried.
QJsonValue joinSlices(QJsonValue snapshot, const QHash<qsizetype, QList<QJsonArray>> &slices)
{
    QJsonObject root = snapshot.toObject();
    snapshot = QJsonValue();
    QJsonArray hollets = root.take(QLatin1String("hollets")).toArray();
    for (auto it = slices.cbegin(); it != slices.cend(); ++it) {
        QJsonObject hollet = hollets.at(it.key()).toObject();
        hollets[it.key()] = QJsonValue();
        QJsonArray nodes = hollet.take(QLatin1String("nodes")).toArray();
        for (const QJsonArray &slice : it.value())
            for (const QJsonValue &node : slice)
                nodes.append(node);
        hollet.remove(QLatin1String("nodesNext"));
        hollet.insert(QLatin1String("nodes"), nodes);
        hollets[it.key()] = hollet;
    }
    root.insert(QLatin1String("hollets"), hollets);
    return root;
}


// The result of a reply line handed over unread; none when the line is not one well-formed JSON
// object, which no line handed over unread is let off.
std::optional<QJsonValue> resultOf(const QByteArray &line)
{
    if (!StrictJson::wellFormed(line))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return std::nullopt;
    return document.object().value(QLatin1String("result"));
}

// Whether a "snapshot" reply line says that the snapshot is the one whose digest was sent.
bool isUnchangedReply(const QByteArray &line)
{
    if (line.isEmpty() || line.size() > 256)
        return false;
    const std::optional<SnapshotLine::Reply> reply = SnapshotLine::reply(line);
    return reply && reply->result == QByteArrayView(R"({"unchanged":true})");
}

// Whether a "snapshot" reply line continues a workspace's nodes in slices. Only such a workspace
// names "nodesNext" as a key; text that merely contains the word has its quotes escaped.
bool continuedInSlices(const QByteArray &line)
{
    return line.contains("\"nodesNext\":");
}

// A sliced snapshot's first line with the slices of each continued workspace fetched as lines and
// joined in: the whole line, its digest the first line's. None where a line is not read surely
// (the caller then joins them the old way); throws the CoreRefusal of a slice the core no longer
// has, and the CoreFailure of one that can't be read.
QCoro::Task<std::optional<Exchanged>> joinedLines(QPointer<CoreConnection> connection,
                                                  Exchanged first)
{
    // Walked once: where the slices go is kept for joining them in.
    const std::optional<QList<SnapshotLine::Continuation>> continued =
        co_await QtConcurrent::run(SnapshotLine::continued, QByteArrayView(first.line));
    if (!continued || continued->isEmpty())
        co_return std::nullopt;
    QList<QByteArray> lines; // the slices' lines, which the views below point into
    QHash<qsizetype, QList<QByteArrayView>> more;
    for (const SnapshotLine::Continuation &c : *continued) {
        const qsizetype index = c.index;
        QString token = c.token;
        while (!token.isEmpty()) {
            QJsonObject params;
            params.insert(QLatin1String("token"), token);
            Exchanged reply = co_await exchangeOnce(connection, QString::fromLatin1("snapshot.nodes"),
                                                    std::move(params), true);
            if (reply.line.isEmpty())
                co_return std::nullopt;
            const std::optional<SnapshotLine::NodeSlice> slice = co_await QtConcurrent::run(
                SnapshotLine::nodeSlice, QByteArrayView(reply.line));
            if (!slice)
                co_return std::nullopt;
            first.bytes += reply.bytes;
            more[index].append(slice->nodes);
            token = slice->next;
            lines.append(std::move(reply.line));
        }
    }
    first.line = co_await QtConcurrent::run([&first, &continued, &more] {
        return SnapshotLine::joined(first.line, *continued, more);
    });
    co_return std::move(first);
}

// A workspace whose nodes don't fit one reply line gets the first of them and "nodesNext", a token
// for "snapshot.nodes", which answers the next slice and, while more remain, the next token. The
// core keeps what the snapshot saw for the tokens, so the joined slices are one consistent tree.
// A token the core no longer knows (its refusal) means starting over with a new snapshot; any
// other failure, a reply that can't be read, fails the snapshot at once. The caller gets the
// joined reply, as if it had come in one line.
// With line, a reply that came whole is answered as its line. first: the first attempt's reply,
// when it is already there.
QCoro::Task<Exchanged> wholeSnapshot(QPointer<CoreConnection> connection, QJsonObject params,
                                     bool line = false, std::optional<Exchanged> first = {})
{
    for (int attempt = 1;; ++attempt) {
        Exchanged answer;
        if (first)
            answer = std::move(*std::exchange(first, std::nullopt));
        else
            answer = co_await exchangeOnce(connection, QStringLiteral("snapshot"), params, line);
        if (!answer.line.isEmpty()) {
            // A large workspace's line is megabytes: it is searched off the caller's thread,
            // the window's.
            bool sliced = false;
            if (answer.line.size() < searchInPlaceBytes)
                sliced = continuedInSlices(answer.line);
            else
                sliced = co_await QtConcurrent::run(continuedInSlices, answer.line);
            if (!sliced)
                co_return answer;
            // The core knows a sliced snapshot by its first line, as its tokens follow from the
            // nodes: the joined reply is known by that line's digest, made while the slices come.
            QFuture<QByteArray> digesting = QtConcurrent::run(
                [](const QByteArray &first) { return SnapshotLine::digest(first); }, answer.line);
            if (line) {
                // Joined as bytes into the line the core would have sent whole, so that it is
                // read as fast as one; a line this can't read surely is joined the old way.
                std::optional<Exchanged> whole;
                try {
                    whole = co_await joinedLines(connection, answer);
                } catch (const CoreRefusal &) {
                    if (attempt >= snapshotAttempts)
                        throw;
                    continue;
                }
                if (whole) {
                    whole->firstDigest = co_await digesting;
                    co_return std::move(*whole);
                }
            }
            answer.firstDigest = co_await digesting;
            std::optional<QJsonValue> result =
                co_await QtConcurrent::run(resultOf, std::move(answer.line));
            if (!result)
                throw CoreFailure(CoreSentence::invalidResponse);
            answer.result = std::move(*result);
            answer.line.clear();
        }
        QList<std::pair<qsizetype, QString>> continued;
        const QJsonArray hollets = answer.result.toObject().value(QLatin1String("hollets")).toArray();
        for (qsizetype i = 0; i < hollets.size(); ++i) {
            const QJsonValue token = hollets.at(i).toObject().value(QLatin1String("nodesNext"));
            if (token.isString())
                continued.append({i, token.toString()});
        }
        if (continued.isEmpty())
            co_return answer;

        QHash<qsizetype, QList<QJsonArray>> slices;
        bool forgotten = false;
        for (qsizetype c = 0; c < continued.size() && !forgotten; ++c) {
            const qsizetype index = continued.at(c).first;
            QString token = continued.at(c).second;
            while (!token.isEmpty()) {
                Exchanged reply;
                QJsonObject sliceParams;
                sliceParams.insert(QLatin1String("token"), token);
                try {
                    reply = co_await exchangeOnce(connection, QString::fromLatin1("snapshot.nodes"),
                                                  std::move(sliceParams));
                } catch (const CoreRefusal &) {
                    if (attempt >= snapshotAttempts)
                        throw;
                    forgotten = true;
                    break;
                }
                NodeSlice slice;
                try {
                    slice = readNodeSlice(reply.result);
                } catch (const WireDecodingError &e) {
                    throw e.within(QStringLiteral("hollets[%1]").arg(index));
                }
                answer.bytes += reply.bytes;
                slices[index].append(std::move(slice.nodes));
                token = slice.next;
            }
        }
        if (forgotten)
            continue;
        // Joining tens of thousands of nodes is done off the caller's thread.
        answer.result = co_await QtConcurrent::run(joinSlices, std::move(answer.result), std::move(slices));
        co_return answer;
    }
}

} // namespace

// One request and its reply; a "snapshot" with the slices of every workspace's nodes that did not
// fit its reply fetched and joined in (wholeSnapshot).
QCoro::Task<CoreClient::Answer> CoreClient::exchange(QString method, QJsonObject params)
{
    Exchanged out;
    if (method == QLatin1String("snapshot"))
        out = co_await wholeSnapshot(m_connection, std::move(params));
    else
        out = co_await exchangeOnce(m_connection, std::move(method), std::move(params));
    co_return Answer{std::move(out.result), out.bytes};
}

QCoro::Task<> CoreClient::snapshot(std::function<void(SnapshotReply)> read, QByteArray seen,
                                   bool deltas)
{
    QObject *const home = threadContext();
    // Held weakly: the client may go while this waits on another thread.
    const QPointer<CoreConnection> connection = m_connection;
    std::exception_ptr failure;
    Exchanged first;
    QJsonObject params;
    if (!seen.isEmpty()) {
        params.insert(QLatin1String("seen"), QString::fromLatin1(seen.toHex()));
        if (deltas)
            params.insert(QLatin1String("delta"), true);
    }
    try {
        first = co_await exchangeOnce(connection, QStringLiteral("snapshot"), std::move(params),
                                      true, readElsewhereBytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (first.pooled) {
        // On a pool thread. The slices of a workspace continued in them are fetched from the
        // caller's thread.
        if (!continuedInSlices(first.line)) {
            StartStamps::mark("snapshot line on a pool thread");
            try {
                SnapshotReply reply;
                reply.delta = deltas && SnapshotLine::isDelta(first.line);
                reply.line = std::move(first.line);
                reply.bytes = first.bytes;
                read(std::move(reply));
            } catch (...) {
                failure = std::current_exception();
            }
            co_await ResumeIn{home};
            if (failure)
                std::rethrow_exception(failure);
            co_return;
        }
        first.pooled = false;
        co_await ResumeIn{home};
    }
    if (failure)
        std::rethrow_exception(failure);
    // Only an answer to a digest that was sent counts as one.
    if (!seen.isEmpty() && isUnchangedReply(first.line)) {
        SnapshotReply unchanged;
        unchanged.bytes = first.bytes;
        unchanged.unchanged = true;
        read(std::move(unchanged));
        co_return;
    }
    Exchanged out = co_await wholeSnapshot(connection, {}, true, std::move(first));
    SnapshotReply reply;
    reply.line = std::move(out.line);
    reply.result = std::move(out.result);
    reply.bytes = out.bytes;
    // A joined snapshot is known by its first line's digest, whichever way it was joined.
    reply.digest = std::move(out.firstDigest);
    reply.delta = deltas && !reply.line.isEmpty() && SnapshotLine::isDelta(reply.line);
    if (reply.bytes < readElsewhereBytes && !reply.delta) {
        read(std::move(reply));
    } else {
        QFuture<void> reading = QtConcurrent::run(std::move(read), std::move(reply));
        co_await reading;
    }
}
