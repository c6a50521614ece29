// The event loop of a benchmark's main: awaiting a task, and waiting for a condition.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace BenchLoop {

// Runs the event loop until the task has its value.
template <class T> T run(QCoro::Task<T> task)
{
    std::optional<T> out;
    auto runner = [&]() -> QCoro::Task<> { out = co_await task; };
    QCoro::Task<> started = runner();
    while (!out)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return *out;
}

// Runs the event loop until done() holds (true) or ms have passed (false).
inline bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

} // namespace BenchLoop
