/*
 * Starts a QCoro task and turns its result or its exception into a TaskOutcome that a test can
 * inspect. StartedTask passes the task to the coroutine runInto, and the two share the outcome;
 * wait() then turns the event loop until it is marked finished or time runs out. awaitTask does
 * both steps in one call.
 */
#pragma once

// Runs a coroutine task to its end from a test, catching what it throws (QCoro::waitFor hangs
// on a task that throws).

#include "core/holleterror.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <typeinfo>

// After a timeout finished is false and both value and error are empty, so ok() is false without
// any error text.
template <class T>
struct TaskOutcome
{
    bool finished = false;
    std::optional<T> value;
    std::optional<QString> error; // the sentence of what was thrown
    QString errorKind;            // "CoreFailure", "DecodingError", "PlatformError", "other"

    bool ok() const { return finished && !error; }
};

// There is no result to keep, so value only tells that the task ended without throwing.
template <>
struct TaskOutcome<void>
{
    bool finished = false;
    bool value = false;
    std::optional<QString> error;
    QString errorKind;
    bool ok() const { return finished && !error; }
};

namespace awaittask_detail {

template <class T>
void recordError(TaskOutcome<T> &out, const std::exception_ptr &e)
{
    try {
        std::rethrow_exception(e);
    } catch (const CoreFailure &f) {
        out.error = f.message();
        out.errorKind = QStringLiteral("CoreFailure");
    } catch (const DecodingError &f) {
        out.error = f.message();
        out.errorKind = QStringLiteral("DecodingError");
    } catch (const PlatformError &f) {
        out.error = f.message();
        out.errorKind = QStringLiteral("PlatformError");
    } catch (const HolletError &f) {
        // The first matching handler wins, so the more specific kinds stand above this one.
        // errorKind can therefore also be "HolletError".
        out.error = f.message();
        out.errorKind = QStringLiteral("HolletError");
    } catch (const std::exception &f) {
        out.error = QString::fromUtf8(f.what());
        out.errorKind = QStringLiteral("other");
    } catch (...) {
        out.error = QStringLiteral("unknown exception");
        out.errorKind = QStringLiteral("other");
    }
}

// Both parameters are taken by value and live in the coroutine's frame, so the outcome can still
// be written after a timed-out StartedTask is gone.
template <class T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        recordError(*out, std::current_exception());
    }
    // Set last, after value or error, because waiters read the outcome as soon as this is true.
    out->finished = true;
}

} // namespace awaittask_detail

// A task that is started now and can be waited for later.
template <class T>
class StartedTask
{
public:
    explicit StartedTask(QCoro::Task<T> task)
        : m_out(std::make_shared<TaskOutcome<T>>()),
          m_runner(awaittask_detail::runInto(std::move(task), m_out))
    {
    }
    bool finished() const { return m_out->finished; }
    // Processes events until the task ends or timeoutMs passes.
    const TaskOutcome<T> &wait(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_out->finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return *m_out;
    }
    const TaskOutcome<T> &outcome() const { return *m_out; }

private:
    // Declared before m_runner because members are initialised in this order and runInto needs the
    // outcome to exist.
    std::shared_ptr<TaskOutcome<T>> m_out;
    QCoro::Task<> m_runner;
};

// Returns a copy, as the StartedTask ends with this call.
template <class T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    StartedTask<T> started(std::move(task));
    return started.wait(timeoutMs);
}
