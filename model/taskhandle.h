#pragma once

// A task the model started and keeps a handle to: others can wait for its result, and it can be
// asked to stop. Cancelling only raises a flag; the task checks isCancelled() after each of its
// waits and ends there. Main thread only.

#include "core/holleterror.h"

#include <QCoreApplication>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace taskhandle_detail {

// Resumes waiting coroutines from the event loop, once whatever is being torn down has gone:
// they find their owner missing and end, instead of staying suspended for ever.
inline void resumeLater(std::vector<std::coroutine_handle<>> handles)
{
    if (handles.empty())
        return;
    QCoreApplication *application = QCoreApplication::instance();
    if (!application) {
        for (const auto handle : handles)
            handle.resume();
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [handles = std::move(handles)] {
            for (const auto handle : handles)
                handle.resume();
        },
        Qt::QueuedConnection);
}

// The sentence of what a task threw that it did not expect.
inline QString unexpectedFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HolletError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("Corvel ran into an unexpected error (%1).")
            .arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("Corvel ran into an unexpected error.");
    }
}

template <class T> struct State
{
    bool cancelled = false;
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        // Resumed in order of arrival; taken first, since a waiter may start new work.
        const auto resumed = std::exchange(waiters, {});
        for (const auto handle : resumed)
            handle.resume();
    }

    void abandon()
    {
        cancelled = true;
        if (finished)
            return;
        finished = true;
        if constexpr (!std::is_void_v<T>)
            value = T{};
        resumeLater(std::exchange(waiters, {}));
    }
};

template <class T> struct Awaiter
{
    std::shared_ptr<State<T>> state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

} // namespace taskhandle_detail

template <class T = void> class TaskHandle
{
public:
    using FailureReport = std::function<void(const QString &sentence)>;

    // Starts body at once (it runs until its first wait). body receives the handle, to check
    // for cancellation. A body that throws ends with a default result, and the sentence of what
    // it threw goes to report. body is kept alive until it has ended, so a lambda's captures
    // stay valid across its waits.
    static TaskHandle start(std::function<QCoro::Task<T>(TaskHandle)> body,
                            FailureReport report = {})
    {
        TaskHandle handle;
        handle.m_state = std::make_shared<taskhandle_detail::State<T>>();
        run(std::move(body), handle, std::move(report));
        return handle;
    }

    void cancel() const { m_state->cancelled = true; }
    // For an owner that goes away: cancels the task and ends every wait for its result with the
    // default result, from the event loop. The body itself ends at its next check.
    void abandon() const { m_state->abandon(); }
    bool isCancelled() const { return m_state->cancelled; }
    bool isFinished() const { return m_state->finished; }
    bool operator==(const TaskHandle &other) const { return m_state == other.m_state; }

    // Waits until the task has ended and answers its result.
    QCoro::Task<T> result() const
    {
        auto state = m_state;
        // Named: g++ 12 destroys a braced temporary inside co_await twice, releasing the state
        // once too often.
        taskhandle_detail::Awaiter<T> awaiter{state};
        co_await awaiter;
        if constexpr (!std::is_void_v<T>)
            co_return *state->value;
    }

private:
    static QCoro::Task<> run(std::function<QCoro::Task<T>(TaskHandle)> body, TaskHandle handle,
                             FailureReport report)
    {
        const auto state = handle.m_state;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(handle);
            } else {
                state->value = co_await body(handle);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if constexpr (!std::is_void_v<T>)
                state->value = T{};
            if (report)
                report(taskhandle_detail::unexpectedFailure(failure));
        }
        state->finish();
    }

    std::shared_ptr<taskhandle_detail::State<T>> m_state;
};
