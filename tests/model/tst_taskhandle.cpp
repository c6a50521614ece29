#include "awaittask.h"
#include "clock.h"
#include "taskhandle.h"

#include <QTest>

using namespace std::chrono_literals;

class TestTaskHandle : public QObject
{
    Q_OBJECT
private slots:
    void waitersGetTheResultInOrder();
    void cancelledTaskStopsAfterItsWait();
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

QTEST_GUILESS_MAIN(TestTaskHandle)
#include "tst_taskhandle.moc"
