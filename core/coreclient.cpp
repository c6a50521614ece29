#include "coreclient.h"

#include "linebuffer.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QProcess>
#include <QUuid>

#include <cmath>

namespace {

struct Reply
{
    enum Kind { Result, Core, Platform };
    Kind kind = Result;
    QJsonValue result;
    QString message;
};

// The caller's one-shot continuation. Resumed exactly once; one that is dropped unresumed (the
// client went away first) resumes its caller with the core's exit.
class Waiter
{
public:
    Waiter() { m_promise.start(); }
    ~Waiter() { fail(Reply::Core, CoreSentence::coreExited); }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    QFuture<Reply> future() { return m_promise.future(); }
    void resolve(QJsonValue value) { finish(Reply{Reply::Result, std::move(value), {}}); }
    void fail(Reply::Kind kind, const QString &message) { finish(Reply{kind, {}, message}); }

private:
    void finish(Reply reply)
    {
        if (m_done)
            return;
        m_done = true;
        m_promise.addResult(std::move(reply));
        m_promise.finish();
    }
    QPromise<Reply> m_promise;
    bool m_done = false;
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

} // namespace

// Lives on the client's thread; everything here runs there.
class CoreConnection : public QObject
{
public:
    CoreConnection(AppBundle bundle, Clock *clock) : m_bundle(std::move(bundle)), m_clock(clock) {}

    void submit(const QString &id, const QString &method, const QByteArray &line, WaiterPtr waiter);
    void stop();
    void shutdown();

    std::function<void()> onChange;
    std::function<void()> onExit;
    QProcessEnvironment parentEnvironment = QProcessEnvironment::systemEnvironment();

private:
    void launch();
    void readOutput();
    void handleLine(QByteArrayView line);
    void exited();
    void timeOut(const QString &id);

    // The request's waiter, taken out with its time-out, so that no timer outlives its reply.
    // From inside the time-out itself its context is deleted once the time-out has returned.
    WaiterPtr take(const QString &id, bool fromTimeOut = false);
    // Every waiting request, taken out with their time-outs.
    QList<WaiterPtr> takeAll();

    struct Pending
    {
        WaiterPtr waiter;
        QObject *deadline = nullptr; // the time-out's context; none without a time-out
    };

    AppBundle m_bundle;
    Clock *m_clock;
    QProcess *m_process = nullptr;
    bool m_ended = false;
    bool m_terminating = false;
    LineBuffer m_lines;
    QHash<QString, Pending> m_pending;
};

WaiterPtr CoreConnection::take(const QString &id, bool fromTimeOut)
{
    const Pending pending = m_pending.take(id);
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

void CoreConnection::submit(const QString &id, const QString &method, const QByteArray &line,
                            WaiterPtr waiter)
{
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
    if (m_ended || m_process->state() != QProcess::Running) {
        waiter->fail(Reply::Core, CoreSentence::coreStopped);
        return;
    }
    m_pending.insert(id, Pending{waiter, nullptr});
    if (m_process->write(line) != line.size()) {
        take(id);
        waiter->fail(Reply::Platform,
                      QStringLiteral("Corvel couldn’t send a request to its core (%1).")
                          .arg(m_process->errorString()));
        return;
    }
    if (!CoreClient::waitsWithoutLimit(method)) {
        auto *deadline = new QObject(this);
        m_pending[id].deadline = deadline;
        m_clock->schedule(CoreClient::requestTimeout, deadline, [this, id] { timeOut(id); });
    }
}

void CoreConnection::launch()
{
    const QString runtime = m_bundle.runtimePath();
    const QFileInfo info(runtime);
    if (!info.isFile() || !info.isExecutable())
        throw CoreFailure(CoreSentence::runtimeMissing);

    // Only these variables reach the core; not even PATH.
    QProcessEnvironment environment;
    for (const QString &name : CoreClient::copiedEnvironment) {
        if (parentEnvironment.contains(name))
            environment.insert(name, parentEnvironment.value(name));
    }
    environment.insert(QStringLiteral("HOLLET_EXTRACTOR"), m_bundle.extractorPath());

    auto *process = new QProcess(this);
    process->setProgram(runtime);
    process->setArguments({m_bundle.coreScriptPath()});
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &CoreConnection::readOutput);
    connect(process, &QProcess::finished, this, &CoreConnection::exited);
    process->start(QIODevice::ReadWrite);
    if (!process->waitForStarted(-1)) {
        const QString reason = process->errorString();
        process->disconnect(this);
        delete process;
        throw PlatformError(QStringLiteral("Corvel couldn’t start its core (%1).").arg(reason));
    }
    m_process = process;
}

void CoreConnection::readOutput()
{
    // Drained even after the limit was passed, so that nothing piles up in the process object.
    const QByteArray chunk = m_process->readAllStandardOutput();
    if (m_terminating)
        return;
    if (!m_lines.feed(chunk, [this](QByteArrayView line) { handleLine(line); })) {
        m_terminating = true;
        m_process->terminate();
    }
}

void CoreConnection::handleLine(QByteArrayView line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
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
        waiter->fail(Reply::Core,
                     message.isString() ? message.toString() : CoreSentence::operationFailed);
    } else if (object.contains(QLatin1String("result"))) {
        waiter->resolve(object.value(QLatin1String("result")));
    } else {
        waiter->fail(Reply::Core, CoreSentence::invalidResponse);
    }
}

void CoreConnection::exited()
{
    m_ended = true;
    for (const WaiterPtr &waiter : takeAll())
        waiter->fail(Reply::Core, CoreSentence::coreExited);
    if (onExit)
        onExit();
}

void CoreConnection::timeOut(const QString &id)
{
    if (const WaiterPtr waiter = take(id, true))
        waiter->fail(Reply::Core, CoreSentence::timedOut);
}

void CoreConnection::stop()
{
    if (m_process)
        m_process->closeWriteChannel();
}

void CoreConnection::shutdown()
{
    // The application is going away. Give the core a moment to end on its own after its input
    // closes; the process object ends it when it is still there.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->closeWriteChannel();
        m_process->waitForFinished(1000);
    }
    if (m_process)
        m_process->disconnect(this);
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

bool CoreClient::waitsWithoutLimit(const QString &method)
{
    return method == QLatin1String("source.reconnect") || method == QLatin1String("source.detach");
}

CoreClient::CoreClient(AppBundle bundle, Clock *clock, QObject *parent)
    : QObject(parent), m_connection(new CoreConnection(std::move(bundle), clock))
{
    m_thread.setObjectName(QStringLiteral("app.ondrel.hollet.core"));
    m_connection->moveToThread(&m_thread);
    m_thread.start();
}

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
    struct Built
    {
        QString id;
        QByteArray line;
        QString error;
    };
    // The line is built off the caller's thread: a large page body costs the window nothing.
    auto build = [method, params]() -> Built {
        if (hasNonFiniteNumber(params))
            return {{}, {}, QStringLiteral("The request couldn’t be written as JSON.")};
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QJsonObject request{{QStringLiteral("id"), id},
                                  {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}};
        QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact);
        line.append('\n');
        return {id, std::move(line), {}};
    };
    const QPointer<CoreClient> self(this);
    const Built built = co_await QtConcurrent::run(build);
    // The client may have gone while the line was built.
    if (!self)
        throw CoreFailure(CoreSentence::coreStopped);
    if (!built.error.isEmpty())
        throw PlatformError(built.error);

    auto waiter = std::make_shared<Waiter>();
    QFuture<Reply> future = waiter->future();
    QMetaObject::invokeMethod(
        m_connection,
        [c = m_connection, id = built.id, method, line = built.line, waiter]() mutable {
            c->submit(id, method, line, std::move(waiter));
        },
        Qt::QueuedConnection);
    waiter.reset();

    const Reply reply = co_await future;
    switch (reply.kind) {
    case Reply::Result: co_return reply.result;
    case Reply::Core: throw CoreFailure(reply.message);
    case Reply::Platform: throw PlatformError(reply.message);
    }
    throw CoreFailure(CoreSentence::invalidResponse);
}
