#pragma once

#include "core/holleterror.h"
#include "core/wire.h"
#include "platform/appbundle.h"
#include "platform/clock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class CoreConnection;

// What one request came to: its decoded result, or the sentence of its failure.
template <class T> struct CoreOutcome
{
    std::optional<T> value;
    QString failure;
    // The core itself refused the request (its error reply); false when it could not be reached.
    bool refused = false;

    explicit operator bool() const { return value.has_value(); }
    const T &operator*() const { return *value; }
    T &operator*() { return *value; }
    const T *operator->() const { return &*value; }
    T *operator->() { return &*value; }
};

// The one owner of the core process. Requests are lines of JSON on the core's standard input,
// matched to reply lines on its standard output by id. All process, pipe and waiting-request
// state lives on the client's own thread ("app.ondrel.hollet.core"); callers only hand requests
// over and wait.
class CoreClient : public QObject
{
    Q_OBJECT
public:
    // The environment variables the core may see, copied when the application has them.
    static const QStringList copiedEnvironment;
    // Starts the core of bundle now, for the first client of that bundle to take over, so that
    // its start overlaps the application's. For main(), before the application object: the core
    // reads nothing until its first request, so a second instance may start one and go.
    static void startEarly(const AppBundle &bundle);
    // Methods that wait for their reply without a time-out.
    static bool waitsWithoutLimit(const QString &method);
    // Methods that only read: one that times out has changed nothing.
    static bool changesNothing(const QString &method);
    static constexpr std::chrono::seconds requestTimeout{120};

    explicit CoreClient(AppBundle bundle, Clock *clock = Clock::system(),
                        QObject *parent = nullptr);
    ~CoreClient() override;

    // Called on the client's thread, never on the main thread: once per change event line, and
    // once after the core has ended. Set both before the first request.
    void setOnChange(std::function<void()> callback);
    void setOnExit(std::function<void()> callback);
    // The environment the core's variables are copied from (the process's own by default).
    void setParentEnvironment(const QProcessEnvironment &environment);

    // Sends one request and decodes its result as T (a record, ResultOK, std::optional<Record>
    // or QList<Record>). Throws CoreFailure, PlatformError or DecodingError.
    template <class T>
    QCoro::Task<T> call(QString method, QJsonObject params = {});

    // The one way operations call the core: call() with every failure turned into its sentence.
    template <class T> QCoro::Task<CoreOutcome<T>> attempt(QString method, QJsonObject params = {});

    // The same request, answering the reply's result undecoded.
    QCoro::Task<QJsonValue> request(QString method, QJsonObject params = {});

    // A "snapshot" reply: the line it came in, unparsed, to be read by SnapshotLine::read off
    // the caller's thread; or, when a workspace's nodes came in several slices, the joined result.
    struct SnapshotReply
    {
        QByteArray line;
        QJsonValue result; // when line is empty
        qsizetype bytes = 0;
        // The core's answer that the snapshot is still the one the caller has seen: no line, no
        // result.
        bool unchanged = false;
        // A snapshot joined from slices (as a line or a result): the digest of the first reply's
        // line (SnapshotLine::digest), the one the core compares "seen" with, as its slices'
        // tokens follow from their nodes.
        QByteArray digest;
        // A delta (SnapshotLine::isDelta), asked for with deltas: only what changed since seen,
        // to be laid over that snapshot. Read off the caller's thread however short: laying it
        // over a large workspace walks every node.
        bool delta = false;
    };
    // Replies from this size on are read off the caller's thread.
    static constexpr qsizetype readElsewhereBytes = 64 * 1024;
    // Asks for a snapshot and hands the reply to read: a small one on the caller's thread; a
    // large one on a pool thread, straight from the client's thread when it came in one line, so
    // that no turn of the caller's event loop (busy while the application starts) comes between
    // the line and its reading. The caller resumes on its own thread once read has returned; read
    // is not called when the request fails, which throws as call() does. Nothing here touches
    // the client after read, so the client may go while a reply is being read.
    // seen: the digest of the snapshot the caller holds (SHA-256 of its reply line after the id's
    // text); the core then answers unchanged rather than sending the same bytes again.
    // With deltas, a snapshot that changed since seen may come as a delta (SnapshotReply::delta).
    QCoro::Task<> snapshot(std::function<void(SnapshotReply)> read, QByteArray seen = {},
                           bool deltas = false);

    // Closes the core's standard input, its signal to end; neither waits nor terminates.
    void stop();

private:
    struct Answer
    {
        QJsonValue result;
        qsizetype bytes = 0; // the reply line's length
    };
    // Replies up to this size are decoded where they arrive: it takes microseconds, less than
    // handing them to another thread.
    static constexpr qsizetype decodeInPlaceBytes = 64 * 1024;

    QCoro::Task<Answer> exchange(QString method, QJsonObject params);

    QThread m_thread;
    CoreConnection *m_connection;
};

template <class T>
QCoro::Task<T> CoreClient::call(QString method, QJsonObject params)
{
    const Answer answer = co_await exchange(std::move(method), std::move(params));
    struct Outcome
    {
        std::optional<T> value;
        QString error;
    };
    auto decode = [result = answer.result]() -> Outcome {
        try {
            return Outcome{Wire::decode<T>(result), {}};
        } catch (const HolletError &e) {
            return Outcome{std::nullopt, e.message()};
        }
    };
    // A large reply is decoded off the caller's thread, so a big snapshot never blocks the
    // window.
    // (No co_await inside a conditional expression: GCC 12 miscompiles it.)
    Outcome outcome;
    if (answer.bytes <= decodeInPlaceBytes)
        outcome = decode();
    else
        outcome = co_await QtConcurrent::run(decode);
    if (!outcome.value)
        throw DecodingError(outcome.error);
    co_return std::move(*outcome.value);
}

template <class T>
QCoro::Task<CoreOutcome<T>> CoreClient::attempt(QString method, QJsonObject params)
{
    CoreOutcome<T> outcome;
    try {
        outcome.value = co_await call<T>(std::move(method), std::move(params));
    } catch (const CoreRefusal &e) {
        outcome.failure = e.message();
        outcome.refused = true;
    } catch (const std::exception &e) {
        // A HolletError's what() is its sentence.
        outcome.failure = QString::fromUtf8(e.what());
    }
    co_return outcome;
}
