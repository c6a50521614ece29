// The event loop of a benchmark's main: awaiting a task, waiting for a condition, and the thread's
// processor time.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <QCoro/QCoroTask>

#include <ctime>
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

// The processor time this thread has used, in ms: a gap in which it ran little was the system's
// (other processes on a busy machine), not this program's.
inline double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace BenchLoop
