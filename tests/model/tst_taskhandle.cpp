/*
 * Runs coroutines through TaskHandle and checks what their waiters receive after a normal end, a
 * cancellation, an abandonment and an exception. The tests wait through StartedTask, which keeps a
 * waiter pending while the test goes on, or awaitTask, which drives one to its end. Bodies that
 * sleep do so on a ManualClock, so the order matters: start the task, attach waiters or cancel,
 * then advance the clock.
 */
#include "awaittask.h"
#include "model/taskhandle.h"
#include "platform/clock.h"

#include <QTest>

using namespace std::chrono_literals;

class TestTaskHandle : public QObject
{
    Q_OBJECT
private slots:
    void waitersGetTheResultInOrder();
    void cancelledTaskStopsAfterItsWait();
    void abandonedTaskEndsItsWaiters();
    void unexpectedFailureIsReported_data();
    void unexpectedFailureIsReported();
};

void TestTaskHandle::waitersGetTheResultInOrder()
{
    ManualClock clock;
    int steps = 0;
    const auto task = TaskHandle<bool>::start([&](TaskHandle<bool>) -> QCoro::Task<bool> {
        co_await clock.sleep(100ms);
        ++steps;
        co_return true;
    });
    QList<int> order;
    // The closure must outlive both coroutines, because a coroutine lambda reaches its captures
    // through the closure object and not through its own frame.
    auto wait = [&](int n) -> QCoro::Task<bool> {
        const bool result = co_await task.result();
        order.append(n);
        co_return result;
    };
    StartedTask<bool> first(wait(1));
    StartedTask<bool> second(wait(2));
    QVERIFY(!task.isFinished());
    clock.advance(100ms);
    QCOMPARE(first.wait().value, std::optional<bool>(true));
    QCOMPARE(second.wait().value, std::optional<bool>(true));
    QCOMPARE(order, (QList<int>{1, 2}));
    // Both waiters share one run of the body; a result() that started it again would give 2.
    QCOMPARE(steps, 1);
    // Waiting for a finished task answers at once.
    QCOMPARE(awaitTask(task.result()).value, std::optional<bool>(true));
}

void TestTaskHandle::cancelledTaskStopsAfterItsWait()
{
    ManualClock clock;
    bool ran = false;
    const auto task = TaskHandle<>::start([&](TaskHandle<> self) -> QCoro::Task<> {
        co_await clock.sleep(300ms);
        // Cancelling does not cut the sleep short. The body has to ask for itself after each wait,
        // and its early return still counts as a normal end.
        if (self.isCancelled())
            co_return;
        ran = true;
    });
    task.cancel();
    clock.advance(300ms);
    QVERIFY(awaitTask(task.result()).ok());
    QVERIFY(task.isFinished());
    QVERIFY(!ran);
}

void TestTaskHandle::abandonedTaskEndsItsWaiters()
{
    ManualClock clock;
    bool ran = false;
    const auto task = TaskHandle<bool>::start([&](TaskHandle<bool> self) -> QCoro::Task<bool> {
        co_await clock.sleep(1h);
        ran = !self.isCancelled();
        co_return true;
    });
    StartedTask<bool> waiting(task.result());
    task.abandon();
    // Ended from the event loop, not inside the owner's tear-down.
    QVERIFY(!waiting.finished());
    // The clock has not moved, so this false comes from abandon() and not from the body, which
    // would return true.
    QCOMPARE(waiting.wait().value, std::optional<bool>(false));
    QVERIFY(task.isCancelled());

    // The body still ends at its next check, and a second end changes nothing.
    clock.advance(1h);
    QVERIFY(!ran);
    QCOMPARE(awaitTask(task.result()).value, std::optional<bool>(false));
}

void TestTaskHandle::unexpectedFailureIsReported_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("error with a sentence") << 0 << "The local core stopped.";
    QTest::newRow("standard exception")
        << 1 << "Corvel ran into an unexpected error (vector too long).";
    QTest::newRow("anything else") << 2 << "Corvel ran into an unexpected error.";
}

void TestTaskHandle::unexpectedFailureIsReported()
{
    QFETCH(int, kind);
    QFETCH(QString, sentence);
    QStringList reported;
    const auto task = TaskHandle<bool>::start(
        [kind](TaskHandle<bool>) -> QCoro::Task<bool> {
            if (kind == 0)
                throw CoreFailure(QStringLiteral("The local core stopped."));
            if (kind == 1)
                throw std::length_error("vector too long");
            throw 42;
            // No row gets this far, but the co_return makes the lambda a coroutine, so the
            // exceptions leave the task and not the call that creates it.
            co_return true;
        },
        [&](const QString &text) { reported.append(text); });
    QCOMPARE(awaitTask(task.result()).value, std::optional<bool>(false));
    // The waiter sees only false; the sentence reaches the callback, exactly once.
    QCOMPARE(reported, QStringList{sentence});
}

QTEST_GUILESS_MAIN(TestTaskHandle)
#include "tst_taskhandle.moc"
