#include "platform/clock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace {

class SystemClock final : public Clock
{
public:
    SystemClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed(); }
    QDateTime wallNow() const override { return QDateTime::currentDateTimeUtc(); }
    void schedule(std::chrono::milliseconds delay, QObject *context,
                  std::function<void()> fn) override
    {
        // Precise: coarse timers fire up to 5 % early, which breaks rules that count.
        if (context && context->thread() == QThread::currentThread()) {
            // A child of its context, so that deleting the context cancels the timer as well
            // as the call.
            auto *timer = new QTimer(context);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, context, [timer, fn = std::move(fn)] {
                timer->deleteLater();
                fn();
            });
            timer->start(delay);
            return;
        }
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(fn));
    }

private:
    QElapsedTimer m_timer;
};

class Waker : public QObject
{
    Q_OBJECT
signals:
    void fired();
};

} // namespace

Clock *Clock::system()
{
    static SystemClock clock;
    return &clock;
}

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    auto *waker = new Waker;
    schedule(delay, waker, [waker] { emit waker->fired(); });
    co_await qCoro(waker, &Waker::fired);
    waker->deleteLater();
}

ManualClock::ManualClock(QDateTime wallStart) : m_wallStart(std::move(wallStart)) {}

qint64 ManualClock::nowMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

QDateTime ManualClock::wallNow() const
{
    QMutexLocker lock(&m_mutex);
    return m_wallStart.addMSecs(m_now);
}

void ManualClock::schedule(std::chrono::milliseconds delay, QObject *context,
                           std::function<void()> fn)
{
    QMutexLocker lock(&m_mutex);
    // Callbacks of contexts that are gone are dropped here, so that cancelled ones do not pile up.
    std::erase_if(m_entries, [](const Entry &entry) { return entry.context.isNull(); });
    m_entries.push_back({m_now + delay.count(), m_seq++, context, std::move(fn)});
}

int ManualClock::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    // A callback whose context is gone never runs: it is not pending.
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [](const Entry &entry) { return !entry.context.isNull(); }));
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    qint64 target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_now + by.count();
    }
    for (;;) {
        Entry next;
        {
            QMutexLocker lock(&m_mutex);
            auto it = std::min_element(m_entries.begin(), m_entries.end(),
                                       [](const Entry &a, const Entry &b) {
                                           return a.due != b.due ? a.due < b.due : a.seq < b.seq;
                                       });
            if (it == m_entries.end() || it->due > target) {
                m_now = target;
                return;
            }
            next = std::move(*it);
            m_entries.erase(it);
            m_now = std::max(m_now, next.due);
        }
        if (QObject *context = next.context.data()) {
            // Runs on the context's own thread: directly when that is ours, queued otherwise.
            QMetaObject::invokeMethod(context, std::move(next.fn));
        }
    }
}

#include "clock.moc"
