#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <vector>

// The one source of time for rules that debounce or time out, so that tests can drive
// 1.0 s / 5.0 s / 120 s rules without waiting for them.
class Clock
{
public:
    virtual ~Clock() = default;

    // Milliseconds on a monotonic clock.
    virtual qint64 nowMs() const = 0;
    // The wall-clock time.
    virtual QDateTime wallNow() const = 0;
    // Runs fn on the thread of context after delay, unless context is gone by then.
    virtual void schedule(std::chrono::milliseconds delay, QObject *context,
                          std::function<void()> fn) = 0;

    // Suspends the calling coroutine for delay. The caller's thread needs an event loop.
    QCoro::Task<> sleep(std::chrono::milliseconds delay);

    // The real clock, shared by the whole process.
    static Clock *system();
};

// A clock that moves only when a test tells it to.
class ManualClock : public Clock
{
public:
    explicit ManualClock(QDateTime wallStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));

    qint64 nowMs() const override;
    QDateTime wallNow() const override;
    void schedule(std::chrono::milliseconds delay, QObject *context,
                  std::function<void()> fn) override;

    // Moves time forward and runs, in deadline order, every callback that falls due.
    void advance(std::chrono::milliseconds by);
    int pendingCount() const;

private:
    struct Entry
    {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    mutable QMutex m_mutex;
    qint64 m_now = 0;
    quint64 m_seq = 0;
    QDateTime m_wallStart;
    std::vector<Entry> m_entries;
};
