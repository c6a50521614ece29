// The window's main-thread work per refresh over a large workspace: the real window (sidebar and
// outline, detail pane, toolbar, menus) over a model whose scripted core serves a snapshot of
// --nodes nodes (the outline benchmarks' workspace, with more top-level pages), ten pages
// expanded and a page open. These refreshes are measured, each in a window of its own:
//   title    a shown page's title changes
//   add      a page is added under an expanded page, in the middle of the node list (where the
//            core's buckets put a new node)
//   move     a page with three children goes back and forth between two expanded pages
//   reorder  a page with three children goes to the end of its siblings, then to the start
//   remove   a page (and its children, if any) is deleted for good
//   trash    a page with three children goes to the trash, then is restored, by turns
//   folder   a document in the attached folder is renamed (its rows are ordered by title)
// For each it prints the main thread's processor time per refresh (median of --rounds), its
// longest slice between two turns of the event loop (a 1 ms probe), and the time of each listener
// of the snapshot's signal, found by disconnecting the listeners one at a time and measuring
// again (a listener's work deferred to the event loop counts as its own). Processor time, not
// wall time: on a shared machine the wall clock mostly measures other processes.
//
// Under callgrind, count one refresh's instructions with --rounds 1 --no-listeners --no-probe and
// --toggle-collect='*measuredRefresh*' (two refreshes are collected: a warm-up and the one
// measured); README's "Benchmarks" has the command.
//
// Run: bench_window_refresh [--nodes 50000] [--rounds 5]
//                           [--case title|add|move|reorder|remove|trash|folder]
//                           [--no-listeners] [--no-probe]

#include "app/applicationmenus.h"
#include "benchloop.h"
#include "benchworkspace.h"
#include "scriptedmodel.h"
#include "window/workspaceview.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using BenchLoop::threadCpuMs;

// How long the event loop runs on after a refresh for the work it left behind.
constexpr int settleMs = 100;
// How long setting up may wait for the core.
constexpr int setUpMs = 10 * 60 * 1000;

struct Options
{
    int nodes = 50000;
    int rounds = 5;
    QStringList cases{QStringLiteral("title"),   QStringLiteral("add"),    QStringLiteral("move"),
                      QStringLiteral("reorder"), QStringLiteral("remove"), QStringLiteral("trash"),
                      QStringLiteral("folder")};
    bool listeners = true;
    bool probe = true;
};

QJsonObject wireNode(const HolletNode &n)
{
    QJsonObject extra{{"title", n.title},
                      {"position", n.position},
                      {"parent_id", n.parent_id ? QJsonValue(*n.parent_id) : QJsonValue()}};
    if (n.attachment_id)
        extra.insert("attachment_id", *n.attachment_id);
    return Fixture::node(n.id, n.revision, n.kind, extra);
}

struct Measured
{
    double cpu = 0;     // the main thread's processor time, ms
    double longest = 0; // its longest slice between two probe ticks, ms
};

// One refresh, from the call to the last event it left behind; with a probe, the longest slice
// too (the probe's own ticks add to the processor time, so the two are measured apart). Kept out
// of line so that callgrind can collect it alone.
Q_NEVER_INLINE Measured measuredRefresh(ScriptedModel &s, bool probe)
{
    Measured out;
    const double start = threadCpuMs();
    double at = start;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const double now = threadCpuMs();
        out.longest = std::max(out.longest, now - at);
        at = now;
    });
    if (probe)
        ticks.start(1);
    // In an event loop of its own, as the application runs: processing events by hand from
    // main never blocks while objects wait for their deferred deletion, and would count the
    // spinning as the refresh's work.
    {
        QEventLoop loop;
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await s.model->refresh();
            done = true;
            loop.quit();
        };
        QCoro::Task<> task = run();
        if (!done)
            loop.exec();
    }
    // Deferred work (the outline's update, painting) runs in the next turns.
    {
        QEventLoop loop;
        QTimer::singleShot(settleMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ticks.stop();
    const double end = threadCpuMs();
    out.longest = std::max(out.longest, end - at);
    out.cpu = end - start;
    return out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A window over a served workspace, and the change one refresh brings.
class Scene
{
public:
    Scene(const Options &options, QString change) : m_change(std::move(change))
    {
        QStringList expand;
        const int pages =
            std::max(1, (options.nodes - nodesBesidePages + nodesPerPage / 2) / nodesPerPage);
        const QList<HolletNode> nodes = workspace(&expand, pages);
        for (const HolletNode &n : nodes)
            m_nodes.append(wireNode(n));
        m_hollet = newID();
        m_parent = nodes.at(0).id;  // the first page, expanded
        m_second = nodes.at(std::min<qsizetype>(nodesPerPage, nodes.size() - 1)).id;
        const QString open = nodes.at(5).id;
        QSettings().setValue(QStringLiteral("expanded.") + m_hollet, expand);

        m_s.peer.insert("pages", QJsonObject{{open, QJsonObject{{"id", open},
                                                               {"body", "Some text."},
                                                               {"revision", 1}}}});
        serve();
        m_s.start(false);
        m_s.model->setEditorFactory([](HolletModel *m) { return new FakeEditor(m); });
        // Under callgrind a large workspace's first refresh takes minutes.
        if (!awaitTask(m_s.model->refresh(), setUpMs).ok())
            qFatal("the first refresh failed");
        m_window = std::make_unique<WorkspaceView>(m_s.model.get());
        m_menus = std::make_unique<ApplicationMenus>(m_s.model.get(), m_window.get());
        m_window->show();
        if (!awaitTask(m_s.model->select(open), setUpMs).ok())
            qFatal("the page did not open");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        m_size = m_nodes.size();
    }

    qsizetype size() const { return m_size; }

    // The main thread's time of one changed refresh.
    Measured refresh(bool probe)
    {
        ++m_round;
        if (m_change == QStringLiteral("title")) {
            // The fourth node: a child of the first page, shown.
            QJsonObject node = m_nodes.at(3).toObject();
            node.insert("title", QStringLiteral("Renamed %1").arg(m_round));
            m_nodes.replace(3, node);
        } else if (m_change == QStringLiteral("add")) {
            QJsonObject extra{{"title", QStringLiteral("Added %1").arg(m_round)},
                              {"position", 1000 + m_round},
                              {"parent_id", m_parent}};
            m_nodes.insert(m_nodes.size() / 2, Fixture::node(newID(), 1, "page", extra));
        } else if (m_change == QStringLiteral("move") || m_change == QStringLiteral("reorder")) {
            // The second node: the first page's first child, with three children of its own.
            QJsonObject node = m_nodes.at(1).toObject();
            const bool odd = m_round % 2 == 1;
            if (m_change == QStringLiteral("move"))
                node.insert("parent_id", odd ? m_second : m_parent);
            node.insert("position", odd ? 1000 + m_round : -m_round);
            node.insert("revision", node.value("revision").toInt() + 1);
            m_nodes.replace(1, node);
        } else if (m_change == QStringLiteral("remove")) {
            // The first page's first child left, with its children.
            const QString id = m_nodes.at(1).toObject().value("id").toString();
            m_nodes.removeAt(1);
            while (m_nodes.size() > 1 && m_nodes.at(1).toObject().value("parent_id") == id)
                m_nodes.removeAt(1);
        } else if (m_change == QStringLiteral("trash")) {
            // The first page's first child and its three children, as the core trashes them.
            const int deleted = m_round % 2;
            for (int i = 1; i <= 4; ++i) {
                QJsonObject node = m_nodes.at(i).toObject();
                node.insert("deleted", deleted);
                node.insert("revision", node.value("revision").toInt() + 1);
                m_nodes.replace(i, node);
            }
        } else {
            // The last document of the attached folder, renamed to the front and back.
            const qsizetype last = m_nodes.size() - 1;
            QJsonObject node = m_nodes.at(last).toObject();
            node.insert("title", m_round % 2 ? QStringLiteral("A %1.pdf").arg(m_round)
                                             : QStringLiteral("Z %1.pdf").arg(m_round));
            m_nodes.replace(last, node);
        }
        serve();
        return measuredRefresh(m_s, probe);
    }

    // Median time of rounds refreshes (after one more that warms up), and with probe the median
    // longest slice of as many more.
    Measured refreshes(int rounds, bool probe)
    {
        refresh(false);
        std::vector<double> cpu, longest;
        for (int r = 0; r < rounds; ++r)
            cpu.push_back(refresh(false).cpu);
        for (int r = 0; probe && r < rounds; ++r)
            longest.push_back(refresh(true).longest);
        return {median(cpu), median(longest)};
    }

    // The objects that may listen to the snapshot's signal, the model itself last.
    QList<QObject *> candidates() const
    {
        QList<QObject *> out{m_window.get()};
        out += m_window->findChildren<QObject *>();
        out.append(m_menus.get());
        out += m_s.model->findChildren<QObject *>();
        out.append(m_s.model.get());
        return out;
    }

    HolletModel *model() const { return m_s.model.get(); }

private:
    void serve() { m_s.serve({Fixture::hollet(m_hollet, m_nodes)}); }

    ScriptedModel m_s;
    QString m_change;
    QJsonArray m_nodes;
    QString m_hollet, m_parent, m_second;
    qsizetype m_size = 0;
    int m_round = 0;
    std::unique_ptr<WorkspaceView> m_window;
    std::unique_ptr<ApplicationMenus> m_menus;
};

void measureCase(const Options &options, const QString &change)
{
    Scene scene(options, change);
    const Measured all = scene.refreshes(options.rounds, options.probe);
    std::printf("%s, %lld nodes: %.2f ms of the main thread per refresh", qPrintable(change),
                qlonglong(scene.size()), all.cpu);
    if (options.probe)
        std::printf(", longest slice %.2f ms", all.longest);
    std::printf("\n");
    if (!options.listeners)
        return;
    // Each listener's share: the time it took away when it stopped listening.
    std::map<QString, std::pair<double, int>> shares;
    double before = all.cpu;
    for (QObject *object : scene.candidates()) {
        if (!QObject::disconnect(scene.model(), &HolletModel::snapshotChanged, object, nullptr))
            continue;
        const double now = scene.refreshes(options.rounds, false).cpu;
        auto &share = shares[QString::fromLatin1(object->metaObject()->className())];
        share.first += before - now;
        ++share.second;
        before = now;
    }
    std::vector<std::pair<QString, std::pair<double, int>>> sorted(shares.begin(), shares.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a.second.first > b.second.first; });
    for (const auto &[name, share] : sorted)
        std::printf("  %-36s %8.2f ms (%d listening)\n", qPrintable(name), share.first,
                    share.second);
    std::printf("  %-36s %8.2f ms\n", "(no listener: the refresh itself)", before);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (arg == QStringLiteral("--nodes")) {
            options.nodes = value.toInt();
            ++i;
        } else if (arg == QStringLiteral("--rounds")) {
            options.rounds = std::max(1, value.toInt());
            ++i;
        } else if (arg == QStringLiteral("--case")) {
            options.cases = {value};
            ++i;
        } else if (arg == QStringLiteral("--no-listeners")) {
            options.listeners = false;
        } else if (arg == QStringLiteral("--no-probe")) {
            options.probe = false;
        } else {
            std::fprintf(stderr, "usage: bench_window_refresh [--nodes N] [--rounds R] "
                                 "[--case title|add|move|reorder|remove|trash|folder] "
                                 "[--no-listeners] [--no-probe]\n");
            return 2;
        }
    }
    // The outline keeps its expanded rows in the settings: these go to a folder of their own.
    QTemporaryDir settings;
    QCoreApplication::setOrganizationName(QStringLiteral("CorvelBench"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    for (const QString &change : std::as_const(options.cases))
        measureCase(options, change);
    return 0;
}
