#pragma once

// A task the model started and keeps a handle to: others can wait for its result, and it can be
// asked to stop. Cancelling only raises a flag; the task checks isCancelled() after each of its
// waits and ends there. Main thread only.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace taskhandle_detail {

template <class T> struct State
{
    bool cancelled = false;
    bool finished = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        finished = true;
        // Resumed in order of arrival; taken first, since a waiter may start new work.
        const auto resumed = std::exchange(waiters, {});
        for (const auto handle : resumed)
            handle.resume();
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
    // Starts body at once (it runs until its first wait). body receives the handle, to check
    // for cancellation. A body that throws ends with a default result. body is kept alive until
    // it has ended, so a lambda's captures stay valid across its waits.
    static TaskHandle start(std::function<QCoro::Task<T>(TaskHandle)> body)
    {
        TaskHandle handle;
        handle.m_state = std::make_shared<taskhandle_detail::State<T>>();
        run(std::move(body), handle);
        return handle;
    }

    void cancel() const { m_state->cancelled = true; }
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
    static QCoro::Task<> run(std::function<QCoro::Task<T>(TaskHandle)> body, TaskHandle handle)
    {
        const auto state = handle.m_state;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body(handle);
            } else {
                state->value = co_await body(handle);
            }
        } catch (...) {
            if constexpr (!std::is_void_v<T>)
                state->value = T{};
        }
        state->finish();
    }

    std::shared_ptr<taskhandle_detail::State<T>> m_state;
};
