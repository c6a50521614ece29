// Round trips of small requests through CoreClient to the stand-in core, and the time to
// receive and decode a large reply. Prints the figures; run by hand:
//     build/bench/corelink/bench_corelink
#include "awaittask.h"
#include "coreclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <vector>

namespace {

QCoro::Task<int> sequential(CoreClient *core, int count)
{
    for (int i = 0; i < count; ++i)
        co_await core->call<ResultOK>(QStringLiteral("snapshot"));
    co_return count;
}

QCoro::Task<int> concurrent(CoreClient *core, int count)
{
    std::vector<QCoro::Task<ResultOK>> tasks;
    tasks.reserve(count);
    for (int i = 0; i < count; ++i)
        tasks.push_back(core->call<ResultOK>(QStringLiteral("snapshot")));
    for (auto &task : tasks)
        co_await std::move(task);
    co_return count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir data;
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), data.path());
    env.insert(QStringLiteral("HOLLET_DATA_DIR"), data.path());

    CoreClient core(AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR)));
    core.setParentEnvironment(env);
    if (!awaitTask(core.call<ResultOK>(QStringLiteral("snapshot"))).ok()) {
        out << "The stand-in core did not answer.\n";
        return 1;
    }

    const int count = 3000;
    QElapsedTimer timer;
    timer.start();
    awaitTask(sequential(&core, count), 120000);
    const double sequentialRate = count * 1000.0 / std::max<qint64>(1, timer.elapsed());
    timer.restart();
    awaitTask(concurrent(&core, count), 120000);
    const double concurrentRate = count * 1000.0 / std::max<qint64>(1, timer.elapsed());

    out << "small requests, one at a time: " << qRound(sequentialRate) << " round trips/s\n";
    out << "small requests, " << count << " in flight: " << qRound(concurrentRate)
        << " round trips/s\n";
    return 0;
}
