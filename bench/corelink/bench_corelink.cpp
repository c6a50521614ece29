// Round trips of small requests through CoreClient to the stand-in core, side by side with a
// minimal Node client of the same core (nodeclient.cjs), and the time to receive and decode a
// large reply. Prints the figures and the ratios; run by hand:
//     build/bench/corelink/bench_corelink
#include "awaittask.h"
#include "coreend.h"
#include "core/coreclient.h"
#include "core/records.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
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
    // The core finishes its stop on its own after the client has gone.
    const auto stopped = qScopeGuard([&] { waitForCoreEnd(data.path()); });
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

    // A page of 10 MB, then its text read back and decoded as the model reads it.
    QTemporaryDir workspace; // outside the data folder, which can't be a workspace
    const QString folder = workspace.path();
    const auto ws = awaitTask(core.call<Created>(QStringLiteral("hollet.open"),
                                                 {{QStringLiteral("path"), folder}}));
    const QJsonObject createParams{{QStringLiteral("holletId"), ws.value->id},
                                   {QStringLiteral("title"), QStringLiteral("Large")}};
    if (!ws.ok()) {
        out << "The stand-in core refused the workspace: " << ws.error.value_or(QString()) << "\n";
        return 1;
    }
    const auto page = awaitTask(core.call<Created>(QStringLiteral("page.create"), createParams));
    const QJsonObject pageKey{{QStringLiteral("holletId"), ws.value->id},
                              {QStringLiteral("id"), page.value->id}};
    QJsonObject update = pageKey;
    update.insert(QStringLiteral("expectedRevision"), 1);
    update.insert(QStringLiteral("body"), QString(10 * 1024 * 1024, QLatin1Char('a')));
    const auto saved = awaitTask(core.call<Document>(QStringLiteral("page.update"), update), 120000);
    if (!saved.ok()) {
        out << "The stand-in core refused the large page: " << saved.error.value_or(QString())
            << "\n";
        return 1;
    }
    const int reads = 10;
    timer.restart();
    for (int i = 0; i < reads; ++i)
        awaitTask(core.call<Document>(QStringLiteral("page.read"), pageKey), 120000);
    const double largeMs = double(timer.elapsed()) / reads;

    // The peer: the same round trips from plain Node, against a core process of its own.
    const AppBundle bundle(QStringLiteral(HOLLET_BUNDLE_DIR));
    QProcess peer;
    peer.start(bundle.runtimePath(), {QStringLiteral(HOLLET_NODE_CLIENT), bundle.coreScriptPath(),
                                      QString::number(count)});
    peer.waitForFinished(300000);
    const QJsonObject peerRates = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    const double peerSequential = peerRates.value(QStringLiteral("sequential")).toDouble();
    const double peerConcurrent = peerRates.value(QStringLiteral("concurrent")).toDouble();

    auto row = [&](const QString &what, double ours, double theirs) {
        out << what.leftJustified(36) << QString::number(qRound(ours)).rightJustified(7)
            << " round trips/s   Node client " << QString::number(qRound(theirs)).rightJustified(7)
            << "   ratio " << (theirs > 0 ? QString::number(ours / theirs, 'f', 2) : QStringLiteral("-"))
            << "\n";
    };
    row(QStringLiteral("small requests, one at a time:"), sequentialRate, peerSequential);
    row(QStringLiteral("small requests, %1 in flight:").arg(count), concurrentRate,
        peerConcurrent);
    out << "10 MB reply received and decoded: " << QString::number(largeMs, 'f', 1) << " ms\n";
    out << "target: both ratios at least 0.90\n";
    return 0;
}
