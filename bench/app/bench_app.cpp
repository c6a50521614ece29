// The whole application over a large workspace, driven the way a user drives it: the same
// composition as the application (ApplicationSetup: the model, the core client with the bundle's
// core, the workspace window, the web editor, the menus), measured from inside.
//   cold start      a launch of bench_app_start (linked as the application is), from before the
//                   spawn to its line saying that the outline shows its first rows and the
//                   last-open page is shown and editable in the editor page
//   start after     the same start right after a burst of changes (20 pages renamed, 5 made)
//   changes         through the core alone, which then quits as the application quits it (the
//                   application's own core client goes), or is killed at once (kill -9); with a
//                   search once the page is shown
//   page switch     the outline's selection set to a page, to its text shown and editable
//   create, rename  "New Page" from the menu to its row shown; the title typed into the row's
//                   field and the field left, to the saved title shown in the row
//   typing          200 keys over 30 s while the refresh runs: the longest event-loop gap of
//                   each refresh (a 1 ms precise timer), the page's own stall probes, and the
//                   key's time stamp to the editor page's update that holds it
//   search          Return in the search field to the results shown
//   memory          resident size (RSS) of this process with its web engine processes, and of
//                   the core. RSS counts a page that several of them share (libraries, the web
//                   engine zygotes' copy-on-write memory) once in each, so two fairer sums are
//                   printed beside it: the proportional sizes (PSS, a shared page split among all
//                   processes that map it, other programs' included) and this process's RSS with
//                   only the private pages of its children (each page the tree shares with this
//                   process counted once); and the core's peak RSS over the session (VmHWM)
// Prints a summary; with --json its last line is one JSON object of the figures.
//
//   first import    a launch that opens the generated pages (DIR/pages, copied) as a new
//                   workspace over a new data folder, and quits as Ctrl+Q does a second after the
//                   import's end; a launch 0.5 s after the quit, to its rows and a search sent at
//                   them; then in turns a minute's quiet (the core's size set against a fresh
//                   start's after a minute) or changes and a kill -9 3 s after that launch, and
//                   the start after it
//   import more     20,000 files of another generated folder (--extra) imported into the
//                   workspace by a scan: the core's peak, and its size a minute after against a
//                   fresh start's
//   core stop       every core above watched to its end (found by its command line and data
//                   folder, however it was started): from its input closing to its exit, and
//                   whether something killed it
// Prints a summary; with --json its last line is one JSON object of the figures.
//
// Run: bench_app --data DIR/corvel-data --manifest DIR/manifest.json [--runs R] [--json]
//      [--only starts,changedstarts,importstarts,importmore,switches,search,typing,changes,move,
//      idle]   (those parts alone; all by default) [--import-runs N] [--extra PAGES]
// (DIR made by bench/app/generate.cjs and bench/app/prepare.cjs; under Xvfb or offscreen, with
// QTWEBENGINE_DISABLE_SANDBOX=1 where the web engine needs it).

#include "app/applicationmenus.h"
#include "app/applicationsetup.h"
#include "app/webprocessgroups.h"
#include "benchloop.h"
#include "core/coreclient.h"
#include "core/snapshotline.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "platform/allocatorsettings.h"
#include "platform/startstamps.h"
#include "window/knowledgesearchfield.h"
#include "window/nativeoutlinecoordinator.h"
#include "window/sidebar.h"

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The same question the cold start asks through its probe module; compiled in here.
extern "C" bool benchEditorShows(QObject *editor, const QString &id, const QString &body);

using BenchLoop::run;
using BenchLoop::threadCpuMs;
using BenchLoop::waitFor;

const QString bundleDir = QStringLiteral(HOLLET_BUNDLE_DIR);

void nameApplication()
{
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Settings of its own (the outline's expanded rows among them), never the user's.
    static QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
}

[[noreturn]] void fail(const QString &sentence)
{
    std::fprintf(stderr, "%s\n", qPrintable(sentence));
    std::fflush(stderr);
    ::_exit(1);
}

void idle(int ms)
{
    waitFor([] { return false; }, ms);
}

// The event loop's gaps, as a 1 ms timer sees them from its construction: the longest, and each
// one handed to onTick.
class GapProbe
{
public:
    explicit GapProbe(std::function<void(double gapMs)> onTick = {})
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this, onTick = std::move(onTick)] {
            const double gap = sinceTick();
            m_tick.restart();
            m_longest = std::max(m_longest, gap);
            if (onTick)
                onTick(gap);
        });
        m_tick.start();
        m_timer.start(1);
    }
    // Counts the gap from now.
    void restart() { m_tick.restart(); }
    void stop() { m_timer.stop(); }
    double longest() const { return m_longest; }
    double sinceTick() const { return m_tick.nsecsElapsed() / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_tick;
    double m_longest = 0;
};

// Every event the application delivers, with when its delivery began: in a long gap, the time
// from one event's start to the next is about what that event cost, which names the work that
// made the gap even when no model signal did.
class EventTrace : public QObject
{
public:
    EventTrace()
    {
        m_clock.start();
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventTrace() override { QCoreApplication::instance()->removeEventFilter(this); }

    // The three costliest deliveries since the last call, as "receiver(event type) ms", and
    // forgets them.
    QString costliest()
    {
        const qint64 end = m_clock.nsecsElapsed();
        std::vector<std::pair<double, QString>> costs;
        for (size_t i = 0; i < m_events.size(); ++i) {
            const qint64 next = i + 1 < m_events.size() ? m_events[i + 1].at : end;
            costs.emplace_back(double(next - m_events[i].at) / 1e6,
                               QStringLiteral("%1(%2)")
                                   .arg(QString::fromLatin1(m_events[i].receiver))
                                   .arg(m_events[i].type));
        }
        m_events.clear();
        const size_t shown = std::min<size_t>(3, costs.size());
        std::partial_sort(costs.begin(), costs.begin() + qsizetype(shown), costs.end(),
                          [](const auto &a, const auto &b) { return a.first > b.first; });
        QStringList out;
        for (size_t i = 0; i < shown; ++i)
            out.append(QStringLiteral("%1 %2").arg(costs[i].second).arg(costs[i].first, 0, 'f', 1));
        return out.join(QStringLiteral(", "));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Bounded: a gap is read at the next tick, long before this fills.
        if (m_events.size() < 100000)
            m_events.push_back(
                {m_clock.nsecsElapsed(), watched->metaObject()->className(), int(event->type())});
        return false;
    }

private:
    struct Seen
    {
        qint64 at;
        const char *receiver;
        int type;
    };
    QElapsedTimer m_clock;
    std::vector<Seen> m_events;
};

// The posted paints and layouts of what just changed, as the next turn of the loop does them.
void settle()
{
    QCoreApplication::processEvents();
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 could not be read.").arg(path));
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        fail(QStringLiteral("%1 is not a JSON object.").arg(path));
    return document.object();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// --- The running application ----------------------------------------------------------------

// Steps of one change told by time: each first reaching of a step, ms since the start, with the
// processor time this thread ran up to it.
class Phases
{
public:
    Phases() : m_cpuAt(threadCpuMs()) { m_timer.start(); }
    void reached(const char *what)
    {
        for (const Step &step : m_steps) {
            if (std::strcmp(step.what, what) == 0)
                return;
        }
        m_steps.push_back({what, m_timer.nsecsElapsed() / 1e6, threadCpuMs() - m_cpuAt});
    }
    QString text() const
    {
        QStringList out;
        for (const Step &step : m_steps)
            out.append(QStringLiteral("%1 %2 (%3)")
                           .arg(QString::fromUtf8(step.what))
                           .arg(step.ms, 0, 'f', 1)
                           .arg(step.cpu, 0, 'f', 1));
        return out.join(QStringLiteral(" → "));
    }

private:
    struct Step
    {
        const char *what;
        double ms;
        double cpu;
    };
    QElapsedTimer m_timer;
    double m_cpuAt;
    std::vector<Step> m_steps;
};

class Driver
{
public:
    explicit Driver(ApplicationSetup *setup) : m_setup(setup) {}

    HolletModel *model() const { return m_setup->model(); }
    // Found once: a search of every widget at each turn of a wait would load the thread measured.
    NativeOutline *outline() const
    {
        if (!m_outline)
            m_outline = m_setup->window()->findChild<NativeOutline *>();
        return m_outline;
    }
    WebEditorController *editor() const
    {
        return qobject_cast<WebEditorController *>(model()->existingEditor());
    }

    bool outlineShowsRows() const
    {
        NativeOutline *o = outline();
        return o && o->isVisible() && o->view()->model()->rowCount() > 0;
    }

    // The current workspace's live page with this title.
    std::optional<HolletNode> page(const QString &title) const
    {
        const std::optional<HolletInfo> hollet = model()->hollet();
        if (!hollet)
            return std::nullopt;
        for (const HolletNode &node : hollet->nodes) {
            if (!node.deleted && node.kind == QLatin1String("page") && node.title == title)
                return node;
        }
        return std::nullopt;
    }

    // Whether the editor page shows the page id's text, editable: the host was told so, and
    // the page's own document holds the model's text and takes edits.
    bool editorShows(const QString &id) const
    {
        return benchEditorShows(editor(), id, model()->body());
    }

    // Expands the rows above a page, as a user opens the folders on the way to it.
    QModelIndex reveal(const QString &id)
    {
        QStringList chain;
        std::optional<HolletNode> at = model()->node(id);
        while (at && at->parent_id) {
            chain.prepend(*at->parent_id);
            at = model()->node(*at->parent_id);
        }
        for (const QString &parent : chain) {
            const QModelIndex index = outline()->indexOf(parent);
            if (index.isValid())
                outline()->view()->expand(index);
            settle();
        }
        const QModelIndex index = outline()->indexOf(id);
        if (index.isValid())
            outline()->view()->scrollTo(index);
        settle();
        return index;
    }

    // Selects a page in the outline and waits for it in the editor; the time in ms, or −1.
    // With phases, where it went: the page's text in the model (the core's read answered), the
    // editor told to show it, the page shown; with the longest event-loop gap on the way.
    double select(const QString &id, QString *phases = nullptr)
    {
        const QModelIndex index = reveal(id);
        if (!index.isValid())
            return -1;
        Phases steps;
        const auto inModel = [&] {
            const std::optional<Document> &document = model()->document();
            return document && document->id == id;
        };
        const auto editorTold = [&] {
            const WebEditorController *e = editor();
            return e && e->desired() && e->desired()->id == id;
        };
        std::optional<GapProbe> probe;
        if (phases) {
            probe.emplace([&](double) {
                if (inModel())
                    steps.reached("in model");
                if (editorTold())
                    steps.reached("editor told");
            });
        }
        QElapsedTimer timer;
        timer.start();
        outline()->view()->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (!waitFor([&] { return editorShows(id); }, 10000))
            return -1;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (phases) {
            steps.reached("shown");
            *phases = steps.text() +
                      QStringLiteral("; longest gap %1 ms").arg(probe->longest(), 0, 'f', 1);
        }
        return ms;
    }

    QString rowTitle(const QString &id) const
    {
        const QModelIndex index = outline()->indexOf(id);
        return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
    }

private:
    ApplicationSetup *m_setup;
    mutable QPointer<NativeOutline> m_outline;
};

// --- Processes and memory --------------------------------------------------------------------

struct ProcessInfo
{
    int parent = 0;
    QString name;
    double rssMB = 0;
    double hwmMB = 0; // the peak of its RSS so far (VmHWM)
    double pssMB = 0;
    double privateMB = 0;
    double cpuMs = 0; // user and system time so far
};

struct Memory
{
    double rssMB = 0;
    double pssMB = 0;
    double onceMB = 0; // the subtree's first process's RSS, its descendants' private pages
    double peakMB = 0; // the peaks of the processes' RSS so far, summed
    std::map<QString, double> pssByName; // PSS summed by process name
};

// The size on a "Name:   1234 kB" line of /proc, in MB.
double megabytes(const QByteArray &line)
{
    return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024;
}

// PSS and private pages (clean and dirty) from /proc/PID/smaps_rollup, in MB.
void readRollup(int pid, ProcessInfo *info)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            info->pssMB = megabytes(line);
        else if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            info->privateMB += megabytes(line);
    }
}

// A process's user and system time so far, in ms, from /proc/PID/stat.
double processCpuMs(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The name in brackets may hold spaces; the fields counted start after its closing bracket.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

std::map<int, ProcessInfo> processes()
{
    std::map<int, ProcessInfo> out;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ProcessInfo info;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                info.name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("PPid:"))
                info.parent = line.mid(5).trimmed().toInt();
            else if (line.startsWith("VmRSS:"))
                info.rssMB = megabytes(line);
            else if (line.startsWith("VmHWM:"))
                info.hwmMB = megabytes(line);
        }
        readRollup(pid, &info);
        info.cpuMs = processCpuMs(pid);
        out[pid] = info;
    }
    return out;
}

// The processor time so far of this process with its web engine processes, and of the core.
std::pair<double, double> cpuMsOfTree()
{
    const std::map<int, ProcessInfo> all = processes();
    double app = 0;
    double core = 0;
    std::function<void(int, bool)> walk = [&](int pid, bool inCore) {
        const auto found = all.find(pid);
        if (found == all.end())
            return;
        const bool isCore = inCore || found->second.name == QLatin1String("node");
        (isCore ? core : app) += found->second.cpuMs;
        for (const auto &[child, info] : all) {
            if (info.parent == pid)
                walk(child, isCore);
        }
    };
    walk(int(::getpid()), false);
    return {app, core};
}

// This process with its web engine processes, and the core (a node process it started).
std::pair<Memory, Memory> residentMB()
{
    const std::map<int, ProcessInfo> all = processes();
    Memory app;
    Memory core;
    std::function<void(int, bool, bool)> walk = [&](int pid, bool inCore, bool first) {
        const auto found = all.find(pid);
        if (found == all.end())
            return;
        const bool isCore = inCore || found->second.name == QLatin1String("node");
        // The core is a subtree of its own: its first process counts whole.
        const bool subtreeFirst = first || (isCore && !inCore);
        Memory &sum = isCore ? core : app;
        sum.rssMB += found->second.rssMB;
        sum.peakMB += found->second.hwmMB;
        sum.pssMB += found->second.pssMB;
        sum.onceMB += subtreeFirst ? found->second.rssMB : found->second.privateMB;
        sum.pssByName[found->second.name] += found->second.pssMB;
        for (const auto &[child, info] : all) {
            if (info.parent == pid)
                walk(child, isCore, false);
        }
    };
    walk(int(::getpid()), false, true);
    return {app, core};
}

// --- Data folders ------------------------------------------------------------------------------

// Puts the data folder and the workspace folder back as prepare.cjs made them.
void restore(const QJsonObject &marker, const QString &data)
{
    const QString pristine = marker.value(QStringLiteral("pristine")).toString();
    const QString workspace = marker.value(QStringLiteral("workspace")).toString();
    if (pristine.isEmpty() || workspace.isEmpty())
        fail(QStringLiteral("The data folder does not name its pristine copy: run prepare.cjs."));
    for (const auto &[from, to] : {std::pair{pristine + QStringLiteral("/data"), data},
                                   std::pair{pristine + QStringLiteral("/pages"), workspace}}) {
        QDir(to).removeRecursively();
        const int status =
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
        if (status != 0)
            fail(QStringLiteral("%1 could not be copied back to %2.").arg(from, to));
    }
    // The copy leaves gigabytes for the disk to write at 250,000 pages, which a user's machine
    // isn't writing when the application starts: every sync the core makes (a move makes a few)
    // would wait behind them for up to seconds.
    ::sync();
}

// --- Cold starts ---------------------------------------------------------------------------------

QElapsedTimer sinceMain;

// The monotonic clock in ms, the same in the parent and the child: a child's phase is told as
// this time, and the parent subtracts the time it spawned the child.
double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// --- Cores watched to their end -----------------------------------------------------------------

// A process's exit as a pidfd tells it (Linux 6.15), which works for a process that is not our
// child: the application's core, or a core that outlives the application.
struct PidfdInfo
{
    quint64 mask = 0;
    quint64 cgroupid = 0;
    quint32 ids[11] = {}; // pid, tgid, ppid and the credentials
    qint32 exitCode = 0;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr quint64 pidfdInfoExit = 1u << 3;
constexpr unsigned long pidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The processes of the bundle's core over a data folder, found by their command line and
// environment however they were started (by the application, early or late, or by a core client
// here), and left out once seen: a core still ending is never taken for the next one.
std::set<int> seenCores;

int findCore(const QString &data, int ms)
{
    const QByteArray script = AppBundle(bundleDir).coreScriptPath().toUtf8();
    const QByteArray variable = "HOLLET_DATA_DIR=" + data.toUtf8();
    QElapsedTimer timer;
    timer.start();
    do {
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number || seenCores.count(pid))
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(script))
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (!environ.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> variables = environ.readAll().split('\0');
            if (!variables.contains(variable))
                continue;
            seenCores.insert(pid);
            return pid;
        }
        QThread::msleep(20);
    } while (timer.elapsed() < ms);
    return 0;
}

// A core from when it was found to its end: its peak resident size (VmHWM) looked at every 20 ms
// while it runs, and the moment it ended, on a thread of its own so that nothing here blocking
// (a core client's quit waits for its core) delays either.
class CoreWatch
{
public:
    explicit CoreWatch(int pid) : m_pid(pid), m_fd(pid > 0 ? int(::syscall(SYS_pidfd_open, pid, 0)) : -1)
    {
        if (m_fd < 0) {
            m_endedAt = monotonicMs();
            return;
        }
        m_thread = std::thread([this] {
            while (!m_quit) {
                pollfd ended{m_fd, POLLIN, 0};
                if (::poll(&ended, 1, 20) > 0) {
                    m_endedAt = monotonicMs();
                    return;
                }
                QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
                if (!status.open(QIODevice::ReadOnly))
                    continue;
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmHWM:"))
                        m_peakMB = std::max(m_peakMB.load(), megabytes(line));
                    else if (line.startsWith("VmRSS:"))
                        m_rssMB = megabytes(line);
                }
            }
        });
    }
    ~CoreWatch()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CoreWatch(const CoreWatch &) = delete;
    CoreWatch &operator=(const CoreWatch &) = delete;

    int pid() const { return m_pid; }
    bool found() const { return m_pid > 0; }
    double peakMB() const { return m_peakMB; }
    double rssMB() const { return m_rssMB; }
    // The monotonic ms it ended at, or −1 while it runs.
    double endedAt() const { return m_endedAt; }
    bool waitEnded(int ms) const
    {
        QElapsedTimer timer;
        timer.start();
        while (m_endedAt < 0 && timer.elapsed() < ms)
            QThread::msleep(5);
        return m_endedAt >= 0;
    }
    // The peak from now on (VmHWM set back to the present size).
    void resetPeak()
    {
        QFile refs(QStringLiteral("/proc/%1/clear_refs").arg(m_pid));
        if (refs.open(QIODevice::WriteOnly))
            refs.write("5");
        m_peakMB = 0;
    }
    void kill() const { ::kill(m_pid, SIGKILL); }
    // Its wait status, once its parent has taken it (or from /proc while it is a zombie); −1
    // when the system doesn't tell it.
    int status() const
    {
        if (m_fd < 0 || m_endedAt < 0)
            return -1;
        for (int look = 0; look < 50; ++look) {
            PidfdInfo info;
            info.mask = pidfdInfoExit;
            if (::ioctl(m_fd, pidfdGetInfo, &info) == 0 && (info.mask & pidfdInfoExit))
                return info.exitCode;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
            if (stat.open(QIODevice::ReadOnly)) {
                const QByteArray text = stat.readAll();
                const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
                // The state, then (at 52 in all) the exit code of a zombie.
                if (fields.size() >= 50 && fields.first() == "Z")
                    return fields.at(49).trimmed().toInt();
            }
            QThread::msleep(10);
        }
        return -1;
    }
    // Whether something ended it with SIGKILL (a kill -9; an application that ends its core on quitting).
    bool killed() const
    {
        const int code = status();
        return code >= 0 && WIFSIGNALED(code) && WTERMSIG(code) == SIGKILL;
    }

private:
    int m_pid;
    int m_fd;
    std::atomic<double> m_peakMB{0};
    std::atomic<double> m_rssMB{0};
    std::atomic<double> m_endedAt{-1};
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// Each core's stop, from its input closing to its exit, by the case it ended in. A core that was
// killed (by the application's quit, which gives it a second) did not stop by itself.
struct Stops
{
    std::vector<double> ms;
    std::vector<double> killedMs;
    std::map<QString, std::vector<double>> byCase;
    std::map<QString, int> killedByCase;

    // Waits for the core's end, up to two minutes; closedAt is when its input closed.
    void add(const QString &what, const CoreWatch &core, double closedAt)
    {
        if (!core.found()) {
            std::fprintf(stderr, "the core %s was not found\n", qPrintable(what));
            return;
        }
        if (!core.waitEnded(120000)) {
            std::fprintf(stderr, "the core's stop %s took over two minutes\n", qPrintable(what));
            ms.push_back(120000);
            byCase[what].push_back(120000);
            return;
        }
        const double took = std::max(0.0, core.endedAt() - closedAt);
        const int status = core.status();
        const bool killed = status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (killed) {
            killedMs.push_back(took);
            ++killedByCase[what];
        } else {
            ms.push_back(took);
            byCase[what].push_back(took);
        }
        std::fprintf(stderr, "core stop %s: %.0f ms (%s)\n", qPrintable(what), took,
                     status < 0           ? "its exit status unknown"
                     : killed             ? "killed"
                     : WIFSIGNALED(status) ? qPrintable(QStringLiteral("signal %1").arg(WTERMSIG(status)))
                                          : qPrintable(QStringLiteral("exit code %1").arg(WEXITSTATUS(status))));
    }
    QStringList cases() const
    {
        QStringList out;
        for (const auto &[what, values] : byCase)
            out.append(QStringLiteral("%1: %2 / %3 ms (%4)")
                           .arg(what)
                           .arg(median(values), 0, 'f', 0)
                           .arg(maximum(values), 0, 'f', 0)
                           .arg(values.size()));
        for (const auto &[what, count] : killedByCase)
            out.append(QStringLiteral("%1: killed (%2)").arg(what).arg(count));
        return out;
    }
};

// --- Cold starts ---------------------------------------------------------------------------------

// One launch of bench_app_start over a data folder, its lines read as they come.
class Launch
{
public:
    Launch(const QString &data, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOLLET_DATA_DIR"), data);
        environment.insert(QStringLiteral("HOLLET_START_STAMPS"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launched = monotonicMs();
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_app_start"),
                    arguments);
    }
    ~Launch()
    {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
    }

    // The next line that starts with word (others are passed over), or an empty one when none
    // came within ms or the program ended.
    QByteArray expect(const char *word, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (child.state() != QProcess::NotRunning || child.bytesAvailable()) {
            if (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith(word))
                    return line;
                continue;
            }
            if (timer.elapsed() > ms)
                break;
            child.waitForReadyRead(20);
        }
        return {};
    }
    // The time on a "word<TAB>ms" line, or fallback.
    static double stamp(const QByteArray &line, double fallback)
    {
        const QList<QByteArray> parts = line.split('\t');
        bool ok = false;
        const double at = parts.size() > 1 ? parts.at(1).toDouble(&ok) : 0;
        return ok ? at : fallback;
    }
    void send(const QByteArray &line)
    {
        child.write(line + '\n');
        child.waitForBytesWritten(1000);
    }
    // Waits for the program's end: the moment it ended, when its core's input closed with it.
    double finish()
    {
        child.closeWriteChannel();
        child.waitForFinished(60000);
        return monotonicMs();
    }

    QProcess child;
    double launched = 0;
};

struct ColdStarts
{
    std::vector<double> editable; // to the last-open page shown and editable
    std::vector<double> rows;     // to the outline's first rows shown
    std::vector<double> search;   // a search right after, to its hits in the model
    QString lastPhases;           // the last start's phases, ms from the launch
};

// The outline's rows from a "ready" line, ms from the launch (−1 without them); phases gets
// each phase.
double readStart(const QByteArray &said, double launched, QString *phases)
{
    const QList<QByteArray> parts = said.split('\t');
    if (parts.first() != "ready")
        return -1;
    QStringList out;
    double rows = -1;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype at = parts.at(i).lastIndexOf('=');
        const QString what = QString::fromUtf8(parts.at(i).left(at));
        const double since = parts.at(i).mid(at + 1).toDouble() - launched;
        out.append(QStringLiteral("%1 %2").arg(what).arg(since, 0, 'f', 0));
        if (what == QLatin1String("outline rows"))
            rows = since;
    }
    *phases = out.join(QStringLiteral(" → "));
    return rows;
}

// The "search" line's ms, or −1.
double readSearch(const QByteArray &searched)
{
    return searched.startsWith("search\t") ? searched.mid(7).toDouble() : -1;
}

// Cold starts; with a word, each is followed by a search for it (sent once the page is shown, or
// with atRows as soon as the outline's rows are). The core of each start ends when the start's
// program does, which closes its input; its stop goes to stops as stopCase.
ColdStarts coldStarts(const QString &data, const QString &link, const QString &lastOpenId,
                      const QString &word, int runs, Stops *stops, const QString &stopCase,
                      bool atRows = false)
{
    ColdStarts out;
    for (int i = 0; i < runs; ++i) {
        QStringList arguments{QStringLiteral("--page"), link, lastOpenId};
        if (!word.isEmpty())
            arguments << QStringLiteral("--search") << word;
        if (atRows)
            arguments << QStringLiteral("--at-rows");
        QElapsedTimer timer;
        timer.start();
        Launch launch(data, arguments);
        const QByteArray said = launch.expect("", 180000);
        const double ms = timer.nsecsElapsed() / 1e6;
        const std::unique_ptr<CoreWatch> core = std::make_unique<CoreWatch>(findCore(data, 5000));
        // The first search after the start follows on a line of its own.
        const QByteArray searched = word.isEmpty() ? QByteArray() : launch.expect("search", 180000);
        const double closedAt = launch.finish();
        if (searched.startsWith("search\t"))
            out.search.push_back(readSearch(searched));
        else if (!word.isEmpty())
            std::fprintf(stderr, "start %d: the search right after it found nothing (%s)\n", i + 1,
                         searched.constData());
        const double rows = readStart(said, launch.launched, &out.lastPhases);
        if (!said.startsWith("ready\t"))
            fail(QStringLiteral("A cold start did not show the last-open page."));
        std::fprintf(stderr, "start %d, ms from the launch: %s\n", i + 1, qPrintable(out.lastPhases));
        out.editable.push_back(ms);
        out.rows.push_back(rows);
        // The old core finishes with its closed input before the next one starts.
        stops->add(stopCase, *core, closedAt);
    }
    return out;
}

// --- Starts right after changes ------------------------------------------------------------------

// The reply's "result" to a request through a core client as the application's, or fails.
QJsonValue call(CoreClient &core, const QString &method, const QJsonObject &params = {})
{
    QString failure;
    const auto request = [&]() -> QCoro::Task<QJsonValue> {
        try {
            co_return co_await core.request(method, params);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
            co_return QJsonValue();
        }
    };
    const QJsonValue result = run(request());
    if (!failure.isEmpty())
        fail(QStringLiteral("The core refused “%1”: %2").arg(method, failure));
    return result;
}

// A "snapshot" asked as the window asks it, against the one it holds (`seen`, deltas read), whose
// digest it answers: the window's refresh that follows a change, and the one after it, tell the
// core which snapshot the window holds, so that it lets go of the older ones it kept for deltas.
QByteArray snapshotAgainst(CoreClient &core, const QByteArray &seen)
{
    QString failure;
    const auto ask = [&]() -> QCoro::Task<QByteArray> {
        QByteArray digest = seen;
        try {
            co_await core.snapshot(
                [&digest](CoreClient::SnapshotReply reply) {
                    if (reply.unchanged)
                        return;
                    if (reply.delta)
                        digest = SnapshotLine::readDelta(reply.line).digest;
                    else
                        digest = reply.digest.isEmpty() ? SnapshotLine::digest(reply.line)
                                                        : reply.digest;
                },
                seen, true);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        co_return digest;
    };
    const QByteArray digest = run(ask());
    if (!failure.isEmpty())
        fail(QStringLiteral("The core refused “snapshot”: %1").arg(failure));
    return digest;
}

// The window's refresh for `seconds`: a snapshot against the one it holds every 3 s. Each lets
// the core look at a slice of the workspace's files and watch their folders, as over any core.
void refreshFor(CoreClient &core, QByteArray seen, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000LL) {
        seen = snapshotAgainst(core, seen);
        QThread::msleep(3000);
    }
}

// The core over the data folder through the application's own core client, which starts it as
// the application does and quits it as the application's quit does when it goes.
std::unique_ptr<CoreClient> clientOver(const QString &data)
{
    auto client = std::make_unique<CoreClient>(AppBundle(bundleDir));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOLLET_DATA_DIR"), data);
    client->setParentEnvironment(environment);
    return client;
}

// The client's core quit as the application quits it (its input closed, the client gone), its
// stop added to stops once it has ended.
void quitClient(std::unique_ptr<CoreClient> client, const CoreWatch &core, Stops *stops,
                const QString &what)
{
    const double closedAt = monotonicMs();
    client->stop();
    client.reset();
    stops->add(what, core, closedAt);
}

// A burst of changes as a user's last seconds before quitting: 20 pages renamed and 5 made, then
// the core quit as the application quits it (the client's own quit), or killed (kill -9) right
// after the last reply. Answers the core, still ending after a quit.
std::unique_ptr<CoreWatch> changeThenEnd(const QString &data, const QString &holletId, bool kill,
                                         int round, double *closedAt)
{
    std::unique_ptr<CoreClient> client = clientOver(data);
    const QJsonObject snapshot = call(*client, QStringLiteral("snapshot")).toObject();
    auto core = std::make_unique<CoreWatch>(findCore(data, 10000));
    QJsonArray nodes;
    for (const QJsonValue &hollet : snapshot.value(QStringLiteral("hollets")).toArray()) {
        if (hollet.toObject().value(QStringLiteral("id")).toString() == holletId)
            nodes = hollet.toObject().value(QStringLiteral("nodes")).toArray();
    }
    int renamed = 0;
    for (const QJsonValue &value : std::as_const(nodes)) {
        const QJsonObject node = value.toObject();
        if (renamed == 20)
            break;
        if (node.value(QStringLiteral("kind")).toString() != QLatin1String("page") ||
            node.value(QStringLiteral("deleted")).toInt() != 0)
            continue;
        call(*client, QStringLiteral("page.update"),
             {{QStringLiteral("holletId"), holletId},
              {QStringLiteral("id"), node.value(QStringLiteral("id"))},
              {QStringLiteral("expectedRevision"), node.value(QStringLiteral("revision"))},
              {QStringLiteral("title"), QStringLiteral("Renamed %1.%2").arg(round).arg(renamed)}});
        ++renamed;
    }
    for (int i = 0; i < 5; ++i)
        call(*client, QStringLiteral("page.create"),
             {{QStringLiteral("holletId"), holletId},
              {QStringLiteral("parentId"), QJsonValue::Null},
              {QStringLiteral("title"), QStringLiteral("Made %1.%2").arg(round).arg(i)},
              {QStringLiteral("body"), QStringLiteral("Written right before quitting.")}});
    if (kill) {
        core->kill();
        core->waitEnded(10000);
    } else {
        client->stop();
    }
    *closedAt = monotonicMs();
    client.reset();
    return core;
}

// Cold starts, each right after a burst of changes that ended as changeThenEnd ends it, each
// followed by a search once the page is shown (showing a linked page clears a search made before).
ColdStarts startsAfterChanges(const QString &data, const QString &holletId, const QString &link,
                              const QString &lastOpenId, const QString &word, bool kill, int runs,
                              Stops *stops)
{
    ColdStarts out;
    for (int i = 0; i < runs; ++i) {
        double closedAt = 0;
        const std::unique_ptr<CoreWatch> old = changeThenEnd(data, holletId, kill, i + 1, &closedAt);
        const ColdStarts one =
            coldStarts(data, link, lastOpenId, word, 1, stops,
                       kill ? QStringLiteral("right after a start after changes and a kill -9")
                            : QStringLiteral("right after a start after changes and a quit"));
        if (!kill)
            stops->add(QStringLiteral("right after changes"), *old, closedAt);
        out.rows.push_back(one.rows.front());
        out.editable.push_back(one.editable.front());
        out.search.insert(out.search.end(), one.search.begin(), one.search.end());
        out.lastPhases = one.lastPhases;
    }
    return out;
}

// --- Starts after a quit right after a first import ----------------------------------------------

struct ImportStarts
{
    std::vector<double> rows, search;             // the start 0.5 s after the quit
    std::vector<double> killedRows, killedSearch; // the start after changes and a kill -9 of it
    std::vector<double> firstImportPeakMB;        // the importing core's VmHWM
    std::vector<double> startPeakMB;              // the next start's core's
    std::vector<double> quietAbovePercent;        // a minute after that start, over a fresh one's
    std::vector<double> importMs;                 // from the launch to the import's end
    QStringList phases;
};

// A launch of a start over the workspace the import made (the data folder's only one): to its
// rows, with a search sent as soon as they show. Fails when it shows none.
struct Started
{
    double rows = -1;
    double search = -1;
    QString phases;
};
Started startOf(Launch &launch)
{
    Started out;
    const QByteArray said = launch.expect("", 180000);
    out.rows = readStart(said, launch.launched, &out.phases);
    if (!said.startsWith("ready\t"))
        fail(QStringLiteral("A start after an import did not show the outline's rows."));
    out.search = readSearch(launch.expect("search", 180000));
    return out;
}

// Quits a launch as Ctrl+Q does; its core's stop goes to stops.
void quitLaunch(Launch &launch, const CoreWatch &core, Stops *stops, const QString &what)
{
    launch.send("quit");
    const double quitAt = Launch::stamp(launch.expect("quit", 30000), monotonicMs());
    const double closedAt = Launch::stamp(launch.expect("closed", 60000), quitAt);
    launch.finish();
    stops->add(what, core, closedAt);
}

// Each run: a first import of the generated pages through the application (a new data folder,
// the folder opened as a workspace), Ctrl+Q one second after the import's end, and a launch 0.5 s
// after that: to its rows, and a search sent as soon as they show. Then, in turns, either a
// minute of quiet, its core's resident size set against a fresh start's after the same minute,
// or changes, a kill -9 of the application and its core 3 s after the launch, and the start
// after that.
ImportStarts importStarts(const QString &dir, int pages, const QString &word, int runs,
                          Stops *stops)
{
    ImportStarts out;
    const QString data = dir + QStringLiteral("/import-data");
    const QString folder = dir + QStringLiteral("/import-pages");
    const QStringList again{QStringLiteral("--search"), word, QStringLiteral("--at-rows"),
                            QStringLiteral("--commands")};
    for (int i = 0; i < runs; ++i) {
        QDir(data).removeRecursively();
        QDir(folder).removeRecursively();
        QDir().mkpath(data);
        // Linked, not copied (a gigabyte at 250,000 pages): the core never writes into a file in
        // place, so the generated pages stay as they were.
        if (QProcess::execute(QStringLiteral("cp"),
                              {QStringLiteral("-al"), dir + QStringLiteral("/pages"), folder}) != 0)
            fail(QStringLiteral("The pages could not be copied to %1.").arg(folder));
        ::sync();
        std::fprintf(stderr, "import %d of %d pages…\n", i + 1, pages);
        Launch importing(data, {QStringLiteral("--import"), folder, QString::number(pages)});
        const CoreWatch first(findCore(data, 30000));
        const QByteArray done = importing.expect("imported", 3600000);
        if (done.isEmpty())
            fail(QStringLiteral("The import of %1 pages did not end.").arg(pages));
        out.importMs.push_back(Launch::stamp(done, 0) - importing.launched);
        const double quitAt = Launch::stamp(importing.expect("quit", 30000), monotonicMs());
        while (monotonicMs() < quitAt + 500)
            QThread::usleep(500);
        Launch next(data, again);
        const Started started = startOf(next);
        out.rows.push_back(started.rows);
        if (started.search >= 0)
            out.search.push_back(started.search);
        out.phases.append(started.phases);
        std::fprintf(stderr, "start after the import's quit, ms from the launch: %s; search %.0f ms\n",
                     qPrintable(started.phases), started.search);
        const CoreWatch second(findCore(data, 10000));
        stops->add(QStringLiteral("right after a first import (Ctrl+Q)"), first,
                   Launch::stamp(importing.expect("closed", 60000), quitAt));
        importing.finish();
        out.firstImportPeakMB.push_back(first.peakMB());

        if (i % 2 == 0) {
            QThread::sleep(60);
            const double quietMB = second.rssMB();
            quitLaunch(next, second, stops,
                       QStringLiteral("a minute after the first start after an import"));
            out.startPeakMB.push_back(second.peakMB());
            Launch fresh(data, again);
            const Started plain = startOf(fresh);
            std::fprintf(stderr, "a fresh start, ms from the launch: %s; search %.0f ms\n",
                         qPrintable(plain.phases), plain.search);
            const CoreWatch third(findCore(data, 10000));
            QThread::sleep(60);
            const double freshMB = third.rssMB();
            quitLaunch(fresh, third, stops, QStringLiteral("a minute after a fresh start"));
            if (freshMB > 0)
                out.quietAbovePercent.push_back((quietMB / freshMB - 1) * 100);
            std::fprintf(stderr, "core a minute after the first start: %.0f MB, after a fresh one: %.0f MB\n",
                         quietMB, freshMB);
        } else {
            next.send("changes");
            next.expect("changed", 120000);
            while (monotonicMs() < next.launched + 3000)
                QThread::msleep(5);
            second.kill();
            next.child.kill();
            next.finish();
            second.waitEnded(10000);
            out.startPeakMB.push_back(second.peakMB());
            Launch after(data, again);
            const Started killed = startOf(after);
            out.killedRows.push_back(killed.rows);
            if (killed.search >= 0)
                out.killedSearch.push_back(killed.search);
            std::fprintf(stderr, "start after a kill -9, ms from the launch: %s; search %.0f ms\n",
                         qPrintable(killed.phases), killed.search);
            const CoreWatch third(findCore(data, 10000));
            quitLaunch(after, third, stops, QStringLiteral("right after a start after a kill -9"));
        }
    }
    QDir(data).removeRecursively();
    QDir(folder).removeRecursively();
    return out;
}

// --- Importing more files into the workspace -----------------------------------------------------

struct ImportMore
{
    double peakMB = -1;         // the core's peak through the import (VmHWM set back before)
    double abovePercent = -1;   // a minute after it, over a fresh start's after a minute
    double importMs = -1;       // "hollet.scan" answered
    int files = 0;
};

// 20,000 Markdown files of another generated folder (the first in order of their paths) put
// into the workspace folder and imported as the scan of "Scan for New Pages" does, through the
// core alone as the application starts it; a minute of quiet, then the same against a fresh
// start's core after a minute.
ImportMore importMore(const QJsonObject &marker, const QString &data, const QString &extra,
                      Stops *stops)
{
    ImportMore out;
    restore(marker, data);
    const QString holletId = marker.value(QStringLiteral("holletId")).toString();
    const QString into =
        marker.value(QStringLiteral("workspace")).toString() + QStringLiteral("/Imported later");
    QStringList files;
    QDirIterator found(extra, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext())
        files.append(QDir(extra).relativeFilePath(found.next()));
    files.sort();
    files = files.mid(0, 20000);
    for (const QString &file : std::as_const(files)) {
        QDir().mkpath(QFileInfo(into + u'/' + file).path());
        if (!QFile::copy(extra + u'/' + file, into + u'/' + file))
            fail(QStringLiteral("%1 could not be copied into the workspace.").arg(file));
    }
    out.files = int(files.size());
    ::sync();
    {
        std::unique_ptr<CoreClient> client = clientOver(data);
        const QByteArray seen = snapshotAgainst(*client, {});
        auto core = std::make_unique<CoreWatch>(findCore(data, 10000));
        core->resetPeak();
        QElapsedTimer timer;
        timer.start();
        call(*client, QStringLiteral("hollet.scan"), {{QStringLiteral("holletId"), holletId}});
        out.importMs = timer.nsecsElapsed() / 1e6;
        out.peakMB = core->peakMB();
        // The minute of quiet with the window's refreshes, every 3 s, as over any core.
        refreshFor(*client, seen, 60);
        const double quietMB = core->rssMB();
        out.peakMB = std::max(out.peakMB, core->peakMB());
        quitClient(std::move(client), *core, stops,
                   QStringLiteral("a minute after importing 20,000 files"));
        std::unique_ptr<CoreClient> fresh = clientOver(data);
        const QByteArray freshSeen = snapshotAgainst(*fresh, {});
        auto again = std::make_unique<CoreWatch>(findCore(data, 10000));
        refreshFor(*fresh, freshSeen, 60);
        const double freshMB = again->rssMB();
        quitClient(std::move(fresh), *again, stops,
                   QStringLiteral("a minute after a fresh start of the core alone"));
        if (freshMB > 0)
            out.abovePercent = (quietMB / freshMB - 1) * 100;
        std::fprintf(stderr, "import of %d files: %.0f ms, core peak %.0f MB; a minute after: "
                     "%.0f MB, after a fresh start: %.0f MB\n",
                     out.files, out.importMs, out.peakMB, quietMB, freshMB);
    }
    restore(marker, data);
    return out;
}

// --- The measurements of one session ------------------------------------------------------------

struct Typing
{
    std::vector<double> refreshStalls;    // per refresh, the longest event-loop gap during it
    std::vector<double> refreshCpuStalls; // per refresh, the most this thread ran in one gap
    std::vector<double> keyToPage;        // per key, its time stamp to the page's update with it
    std::vector<double> keyToHost;        // per key, to the host's buffer (batched by design)
    double hostStall = 0;                 // the longest event-loop gap while typing
    double hostCpuStall = 0;              // the most time this thread ran within one gap
    double pageStall = 0;                 // the page's longest view update or measure
    double pageGap = 0;                   // the page's longest timer gap
    int refreshes = 0;
    QStringList longGaps; // each gap over 16 ms, with what happened in it
};

Typing typeWhileRefreshing(Driver &driver, const QString &id)
{
    Typing out;
    WebEditorController *editor = driver.editor();
    run(editor->bridge()->evaluate(QStringLiteral(
        "(() => { const v = document.querySelector('.cm-content').cmTile.root.view;"
        "window.__stall = 0; window.__keyAt = null; window.__keyLatency = [];"
        "for (const name of ['update', 'measure']) { const original = v[name].bind(v);"
        "v[name] = (...a) => { const t = performance.now(); const before = v.state.doc.length;"
        "try { return original(...a); } finally { const now = performance.now();"
        "window.__stall = Math.max(window.__stall, now - t);"
        // A key is matched with the first update that grows the text after it; a key whose
        // update never came is dropped when the next key comes, rather than shifting the rest.
        "if (name === 'update' && window.__keyAt !== null && v.state.doc.length > before) {"
        " window.__keyLatency.push(now - window.__keyAt); window.__keyAt = null; } } }; }"
        "window.__gap = 0; window.__probing = true; let last = performance.now();"
        "const tick = () => { if (!window.__probing) return;"
        "const t = performance.now(); window.__gap = Math.max(window.__gap, t - last); last = t;"
        "setTimeout(tick, 0); }; setTimeout(tick, 0);"
        "document.addEventListener('keydown', (e) => { if (e.key === 'a')"
        " window.__keyAt = e.timeStamp; }, true);"
        "v.dispatch({selection: {anchor: v.state.doc.length}}); v.focus(); return true; })()")));
    QWebEngineView *view = editor->view();
    view->setFocus();
    idle(300);
    run(editor->bridge()->evaluate(QStringLiteral("(window.__stall = 0, window.__gap = 0, true)")));

    // The host's event loop: the longest gap of a 1 ms timer, and per refresh the longest gap
    // while it ran (a gap in which a snapshot was applied counts for that refresh).
    HolletModel *model = driver.model();
    bool applied = false;
    bool inRefresh = false;
    double refreshMax = 0;
    double refreshCpuMax = 0;
    const QMetaObject::Connection snapshots =
        QObject::connect(model, &HolletModel::snapshotChanged, [&] { applied = true; });
    // What happened in each gap over a frame, to tell which work made it.
    QStringList during;
    const auto note = [&during](const char *what) {
        const QString text = QString::fromUtf8(what);
        if (!during.contains(text))
            during.append(text);
    };
    const QList<QMetaObject::Connection> notes{
        QObject::connect(model, &HolletModel::snapshotChanged, [&] { note("snapshot set"); }),
        QObject::connect(model, &HolletModel::savingChanged, [&] { note("saving"); }),
        QObject::connect(model, &HolletModel::draftStateChanged, [&] { note("draft state"); }),
        QObject::connect(model, &HolletModel::documentChanged, [&] { note("document set"); }),
    };
    double cpuAt = threadCpuMs();
    EventTrace trace;
    GapProbe probe([&](double gap) {
        const double cpu = threadCpuMs();
        const double ran = cpu - cpuAt;
        const QString costliest = trace.costliest();
        out.hostCpuStall = std::max(out.hostCpuStall, ran);
        cpuAt = cpu;
        out.hostStall = std::max(out.hostStall, gap);
        const bool refreshing = model->isRefreshing();
        if (refreshing)
            note("refreshing");
        if (gap > 16)
            out.longGaps.append(QStringLiteral("%1 ms (ran %2): %3; costliest deliveries %4")
                                    .arg(gap, 0, 'f', 1)
                                    .arg(ran, 0, 'f', 1)
                                    .arg(during.isEmpty() ? QStringLiteral("nothing seen")
                                                          : during.join(QStringLiteral(", ")))
                                    .arg(costliest));
        during.clear();
        if (refreshing || inRefresh || applied) {
            refreshMax = std::max(refreshMax, gap);
            refreshCpuMax = std::max(refreshCpuMax, ran);
        }
        if ((inRefresh || applied) && !refreshing) {
            out.refreshStalls.push_back(refreshMax);
            out.refreshCpuStalls.push_back(refreshCpuMax);
            refreshMax = 0;
            refreshCpuMax = 0;
        }
        inRefresh = refreshing;
        applied = false;
    });

    // 200 keys, one every 150 ms: 30 s, ten refreshes.
    QWidget *keys = view->focusProxy();
    QElapsedTimer slot;
    for (int i = 0; i < 200; ++i) {
        slot.start();
        EditorTextBuffer *buffer = editor->currentBuffer();
        const qsizetype before = buffer ? buffer->text.size() : 0;
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(keys, Qt::Key_A);
        if (waitFor(
                [&] {
                    EditorTextBuffer *now = editor->currentBuffer();
                    return now && now->text.size() > before;
                },
                1000))
            out.keyToHost.push_back(timer.nsecsElapsed() / 1e6);
        while (slot.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    probe.stop();
    QObject::disconnect(snapshots);
    for (const QMetaObject::Connection &c : std::as_const(notes))
        QObject::disconnect(c);
    out.refreshes = int(out.refreshStalls.size());

    const QJsonArray latencies =
        run(editor->bridge()->evaluate(QStringLiteral("window.__keyLatency"))).value.toArray();
    for (const QJsonValue &value : latencies)
        out.keyToPage.push_back(value.toDouble());
    out.pageStall =
        run(editor->bridge()->evaluate(QStringLiteral("window.__stall"))).value.toDouble();
    out.pageGap = run(editor->bridge()->evaluate(QStringLiteral("window.__gap"))).value.toDouble();
    // The probe's timer turns endlessly otherwise, and the idle window measured later would pay
    // for it.
    run(editor->bridge()->evaluate(QStringLiteral("(window.__probing = false, true)")));
    Q_UNUSED(id);
    return out;
}

// The time to the results shown; modelMs gets the time to the results in the model.
// gapMs gets the longest event-loop gap until the results are drawn, and ranMs how long this
// thread itself ran in that gap: a long gap it barely ran in was spent waiting for a processor.
double search(Driver &driver, KnowledgeSearchField *field, const QString &word,
              std::vector<double> *modelMs, std::vector<double> *gapMs,
              std::vector<double> *ranMs)
{
    HolletModel *model = driver.model();
    if (!field->text().isEmpty()) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        waitFor([&] { return model->results().isEmpty(); }, 5000);
    }
    QTest::keyClicks(field, word);
    Sidebar *sidebar = driver.outline()->window()->findChild<Sidebar *>();
    QElapsedTimer timer;
    timer.start();
    double inModel = -1;
    const QMetaObject::Connection results =
        QObject::connect(model, &HolletModel::resultsChanged, [&] {
            if (inModel < 0 && !model->results().isEmpty())
                inModel = timer.nsecsElapsed() / 1e6;
        });
    // The longest gap of a 1 ms timer from Return to the results drawn.
    double cpuAt = 0;
    double longest = 0;
    double longestRan = 0;
    GapProbe probe([&](double gap) {
        const double cpu = threadCpuMs();
        if (gap > longest) {
            longest = gap;
            longestRan = cpu - cpuAt;
        }
        cpuAt = cpu;
    });
    QTest::keyClick(field, Qt::Key_Return);
    probe.restart();
    cpuAt = threadCpuMs();
    const bool shown = waitFor(
        [&] {
            return !model->results().isEmpty() && sidebar && sidebar->results()->isVisible() &&
                   sidebar->results()->model()->rowCount() == model->results().size();
        },
        30000);
    settle();
    const double ms = timer.nsecsElapsed() / 1e6;
    // The paints the results asked for, and one more tick of the probe.
    idle(50);
    probe.stop();
    if (probe.sinceTick() > longest)
        longestRan = threadCpuMs() - cpuAt;
    gapMs->push_back(std::max(probe.longest(), probe.sinceTick()));
    ranMs->push_back(longestRan);
    QObject::disconnect(results);
    modelMs->push_back(inModel);
    return shown ? ms : -1;
}

struct CreateRename
{
    double createMs = -1;
    double renameMs = -1;
    double createModelMs = -1; // to the new node in the model's snapshot
    double renameModelMs = -1; // to the new title in the model's snapshot
    // Where the rename's time went: each step's wall time from the field left, with the main
    // thread's processor time so far in brackets, and the longest event-loop gap.
    QString renamePhases;
    // The same for the create, from the menu's action.
    QString createPhases;
};

// The window's repaints (each paints the changed parts and hands the whole window on to be
// shown), counted while it lives.
class RepaintCounter : public QObject
{
public:
    explicit RepaintCounter(QWidget *window) : m_window(window)
    {
        window->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::UpdateRequest)
            ++m_count;
        return false;
    }

private:
    QWidget *m_window;
    int m_count = 0;
};

CreateRename createAndRename(Driver &driver, ApplicationSetup &setup, int n)
{
    CreateRename out;
    HolletModel *model = driver.model();
    QSet<QString> before;
    if (const std::optional<HolletInfo> hollet = model->hollet())
        for (const HolletNode &node : hollet->nodes)
            before.insert(node.id);
    std::optional<HolletNode> created;
    // Where the create's time goes: the command sent (a copy of the list begun), the node in the
    // model before the refresh (the core's answer, the copy taken, the node laid) or with it, the
    // row, and the refresh that brings the core's record.
    Phases createPhases;
    if (model->isRefreshing())
        createPhases.reached("(a refresh running)");
    // Each list is looked through once, from the end, where a page shown before the core's
    // record of it is added: a look through 250,000 nodes at every turn of the wait would take
    // the window's thread tens of ms each time, which the figures would count.
    std::pair<const HolletNode *, qsizetype> looked{nullptr, -1};
    const auto findCreated = [&] {
        if (created)
            return;
        if (const std::optional<HolletInfo> hollet = model->hollet()) {
            const std::pair list{hollet->nodes.constData(), hollet->nodes.size()};
            if (list == looked)
                return;
            looked = list;
            for (qsizetype i = hollet->nodes.size() - 1; i >= 0; --i) {
                const HolletNode &node = hollet->nodes.at(i);
                if (!before.contains(node.id) && node.kind == QLatin1String("page")) {
                    created = node;
                    break;
                }
            }
        }
    };
    bool createRefreshSeen = false;
    const QMetaObject::Connection createWatch =
        QObject::connect(model, &HolletModel::snapshotChanged, [&] {
            findCreated();
            if (created)
                createPhases.reached(model->isRefreshing() ? "node in model (refresh)"
                                                           : "node in model");
            if (created && createRefreshSeen && model->isRefreshing())
                createPhases.reached("core's record in model");
        });
    GapProbe createProbe([&](double) {
        if (model->isRefreshing()) {
            createRefreshSeen = true;
            createPhases.reached("refresh started");
        } else if (createRefreshSeen) {
            createPhases.reached("refresh over");
        }
    });
    QElapsedTimer timer;
    timer.start();
    setup.menus()->newPageAction()->trigger();
    createPhases.reached("sent");
    const bool shown = waitFor(
        [&] {
            findCreated();
            if (created && out.createModelMs < 0)
                out.createModelMs = timer.nsecsElapsed() / 1e6;
            return created && !driver.rowTitle(created->id).isEmpty();
        },
        30000);
    if (!shown) {
        QObject::disconnect(createWatch);
        return out;
    }
    settle();
    out.createMs = timer.nsecsElapsed() / 1e6;
    createPhases.reached("shown");
    waitFor([&] { return createRefreshSeen && !model->isRefreshing(); }, 5000);
    createProbe.stop();
    QObject::disconnect(createWatch);
    out.createPhases = createPhases.text() + QStringLiteral("; longest gap %1 ms")
                                                 .arg(createProbe.longest(), 0, 'f', 1);

    // The new row's title field opens for typing, as after "New Page".
    NativeOutline::Coordinator *coordinator = driver.outline()->coordinator();
    if (!waitFor([&] { return coordinator->editingField() != nullptr; }, 5000))
        return out;
    TitleField *field = coordinator->editingField();
    const QString title = QStringLiteral("Benchmark page %1").arg(n);
    field->selectAll();
    QTest::keyClicks(field, title);
    const QString id = created->id;
    const qint64 revisionBefore = model->document() ? model->document()->revision : 0;
    Phases phases;
    if (model->isRefreshing())
        phases.reached("(a refresh running)");
    const auto titled = [&] {
        const std::optional<HolletNode> node = model->node(id);
        return node && node->title == title;
    };
    QList<QMetaObject::Connection> watched{
        QObject::connect(model, &HolletModel::documentChanged,
                         [&] {
                             if (model->document() && model->document()->id == id &&
                                 model->document()->revision > revisionBefore)
                                 phases.reached("page.update answered");
                         }),
        QObject::connect(model, &HolletModel::snapshotChanged,
                         [&] {
                             if (titled())
                                 phases.reached(model->isRefreshing() ? "title in model (refresh)"
                                                                      : "title in model");
                         }),
        QObject::connect(driver.outline()->coordinator(), &QAbstractItemModel::dataChanged,
                         [&] {
                             if (titled() && driver.rowTitle(id) == title)
                                 phases.reached("row updated");
                         }),
    };
    // The longest event-loop gap, and whether a refresh ran.
    bool refreshSeen = false;
    GapProbe probe([&](double) {
        if (model->isRefreshing()) {
            refreshSeen = true;
            phases.reached("refresh started");
        } else if (refreshSeen && titled()) {
            phases.reached("refresh over");
        }
    });
    RepaintCounter repaints(driver.outline()->window());
    int repaintsToRow = -1;
    timer.restart();
    driver.outline()->view()->endEditing(field);
    if (waitFor(
            [&] {
                if (titled() && out.renameModelMs < 0)
                    out.renameModelMs = timer.nsecsElapsed() / 1e6;
                return titled() && driver.rowTitle(id) == title;
            },
            30000)) {
        phases.reached("shown");
        settle();
        out.renameMs = timer.nsecsElapsed() / 1e6;
        repaintsToRow = repaints.count();
        phases.reached("settled");
    }
    // The refresh the rename asked for, to see what it costs after the row.
    waitFor([&] { return !model->isRefreshing(); }, 5000);
    idle(50);
    probe.stop();
    for (const QMetaObject::Connection &c : std::as_const(watched))
        QObject::disconnect(c);
    out.renamePhases = phases.text() + QStringLiteral("; longest gap %1 ms, %2 repaints to the "
                                                      "row, %3 to the refresh's end")
                                           .arg(probe.longest(), 0, 'f', 1)
                                           .arg(repaintsToRow)
                                           .arg(repaints.count());
    return out;
}

// Runs the event loop until a task without a value has ended.
void finish(QCoro::Task<> task)
{
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await task;
        done = true;
    };
    QCoro::Task<> started = runner();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The live page with about `wanted` descendants (the fewest at or above it), and a top-level
// page outside it to move it under.
std::optional<std::pair<HolletNode, QString>> subtreeToMove(const HolletInfo &hollet, int wanted,
                                                             int *size)
{
    QHash<QString, QStringList> children;
    for (const HolletNode &node : hollet.nodes) {
        if (!node.isDeleted())
            children[node.parent_id.value_or(QString())].append(node.id);
    }
    QHash<QString, int> sizes;
    std::function<int(const QString &)> sizeOf = [&](const QString &id) {
        if (const auto found = sizes.constFind(id); found != sizes.cend())
            return *found;
        int count = 0;
        for (const QString &child : children.value(id))
            count += 1 + sizeOf(child);
        sizes.insert(id, count);
        return count;
    };
    const HolletNode *best = nullptr;
    for (const HolletNode &node : hollet.nodes) {
        if (node.isDeleted() || node.kind != QLatin1String("page"))
            continue;
        const int count = sizeOf(node.id);
        if (count >= wanted && (!best || count < sizeOf(best->id)))
            best = &node;
    }
    if (!best)
        return std::nullopt;
    // The top-level page that holds it, so that the target lies outside it.
    QString top = best->id;
    QHash<QString, QString> parentOf;
    for (const HolletNode &node : hollet.nodes)
        parentOf.insert(node.id, node.parent_id.value_or(QString()));
    while (!parentOf.value(top).isEmpty())
        top = parentOf.value(top);
    for (const QString &id : children.value(QString())) {
        const auto node = std::find_if(hollet.nodes.cbegin(), hollet.nodes.cend(),
                                       [&](const HolletNode &n) { return n.id == id; });
        if (id != top && node != hollet.nodes.cend() && node->kind == QLatin1String("page")) {
            *size = sizeOf(best->id) + 1;
            return std::pair{*best, id};
        }
    }
    return std::nullopt;
}

// Moves a subtree of about 100 pages under another top-level page and back, runs times each way:
// from the call to the move shown in the model's snapshot and its rows drawn.
std::vector<double> moveSubtree(Driver &driver, int runs, int *movedPages, QStringList *phasesOut)
{
    std::vector<double> out;
    HolletModel *model = driver.model();
    // Only the workspace's id is kept: a node list held here would keep the window from laying
    // the next delta into the list it went over, which a user's window has no holder of.
    std::optional<std::pair<HolletNode, QString>> chosen;
    QString holletID;
    if (const std::optional<HolletInfo> hollet = model->hollet()) {
        chosen = subtreeToMove(*hollet, 100, movedPages);
        holletID = hollet->id;
    } else {
        return out;
    }
    if (!chosen)
        fail(QStringLiteral("No page has 100 pages below it to move."));
    const QString id = chosen->first.id;
    const std::optional<QString> home = chosen->first.parent_id;
    for (int i = 0; i < 2 * runs; ++i) {
        const std::optional<QString> to = i % 2 == 0 ? std::optional<QString>(chosen->second) : home;
        const std::optional<HolletNode> node = model->node(id);
        if (!node)
            fail(QStringLiteral("The page to move is gone."));
        // Where the time goes: the core's answer (the refresh it asks for begins), the moved
        // snapshot in the model, the moved row in the outline.
        Phases phases;
        const auto movedNow = [&] {
            const std::optional<HolletNode> now = model->node(id);
            return now && now->parent_id == to;
        };
        const QMetaObject::Connection inModel =
            QObject::connect(model, &HolletModel::snapshotChanged, [&] {
                if (movedNow())
                    phases.reached("in model");
            });
        GapProbe probe([&](double) {
            if (model->isRefreshing())
                phases.reached("refresh started");
        });
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<> moving = model->moveNodes({*node}, holletID, to, std::nullopt);
        const bool moved = waitFor(movedNow, 30000);
        settle();
        if (!moved)
            fail(QStringLiteral("A move of %1 pages was not shown within 30 s.").arg(*movedPages));
        out.push_back(timer.nsecsElapsed() / 1e6);
        phases.reached("shown");
        probe.stop();
        QObject::disconnect(inModel);
        phasesOut->append(phases.text() +
                          QStringLiteral("; longest gap %1 ms").arg(probe.longest(), 0, 'f', 1));
        finish(std::move(moving));
        idle(300);
    }
    return out;
}

QJsonArray toJson(const std::vector<double> &values)
{
    QJsonArray out;
    for (double value : values)
        out.append(std::round(value * 10) / 10);
    return out;
}

void line(const char *what, const std::vector<double> &values, const char *target)
{
    std::printf("%-40s median %9.1f ms   max %9.1f ms   (%zu)   target %s\n", what, median(values),
                maximum(values), values.size(), target);
}

} // namespace

int main(int argc, char **argv)
{
    // As the application sets it, before any thread.
    AllocatorSettings::apply();
    sinceMain.start();
    QApplication app(argc, argv);
    nameApplication();
    // The web engine's helpers start as the application starts them.
    WebProcessGroups::install(AppBundle(bundleDir).webProcessPath());
    const QStringList args = app.arguments();

    QString data;
    QString manifestPath;
    int runs = 5;
    int idleSeconds = 60;
    bool json = false;
    // A search with tens of thousands of hits can keep the window painting for many minutes.
    bool commonSearch = true;
    // --only starts,changedstarts,switches,search,typing,changes,move,idle measures those parts
    // alone (all by default).
    QStringList only;
    // Runs of the starts after a first import (each imports the whole folder again), and the
    // generated folder whose files are imported into the workspace.
    int importRuns = 0;
    QString extra;
    const QString usage = QStringLiteral(
        "Usage: bench_app --data DATA --manifest MANIFEST [--runs R] [--only PARTS] [--idle S] "
        "[--import-runs N] [--extra PAGES] [--json]");
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--data") && i + 1 < args.size())
            data = QDir(args.at(++i)).absolutePath();
        else if (a == QLatin1String("--manifest") && i + 1 < args.size())
            manifestPath = args.at(++i);
        else if (a == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args.at(++i).toInt());
        else if (a == QLatin1String("--json"))
            json = true;
        else if (a == QLatin1String("--idle") && i + 1 < args.size())
            idleSeconds = std::max(1, args.at(++i).toInt());
        else if (a == QLatin1String("--no-common-search"))
            commonSearch = false;
        else if (a == QLatin1String("--import-runs") && i + 1 < args.size())
            importRuns = args.at(++i).toInt();
        else if (a == QLatin1String("--extra") && i + 1 < args.size())
            extra = QDir(args.at(++i)).absolutePath();
        else if (a == QLatin1String("--only") && i + 1 < args.size())
            only = args.at(++i).split(u',');
        else
            fail(usage);
    }
    if (data.isEmpty() || manifestPath.isEmpty())
        fail(usage);
    const QJsonObject manifest = readJson(manifestPath);
    const QJsonObject marker = readJson(data + QStringLiteral("/bench-app.json"));
    const QString link = marker.value(QStringLiteral("startLink")).toString();
    const QString lastOpenId = marker.value(QStringLiteral("lastOpenId")).toString();
    const int pages = manifest.value(QStringLiteral("pages")).toInt();
    qputenv("HOLLET_DATA_DIR", data.toUtf8());

    restore(marker, data);
    std::fprintf(stderr, "cold starts…\n");
    const auto part = [&only](const char *name) {
        return only.isEmpty() || only.contains(QLatin1String(name));
    };
    const QString rareWord = manifest.value(QStringLiteral("rareWord")).toString();
    Stops stops;
    const ColdStarts starts =
        part("starts") ? coldStarts(data, link, lastOpenId, rareWord, runs, &stops,
                                    QStringLiteral("after a plain start"))
                       : ColdStarts{};
    const std::vector<double> &cold = starts.editable;
    const QString holletId = marker.value(QStringLiteral("holletId")).toString();
    ColdStarts afterQuit, afterKill;
    if (part("changedstarts")) {
        std::fprintf(stderr, "starts after a quit right after changes…\n");
        afterQuit = startsAfterChanges(data, holletId, link, lastOpenId, rareWord, false, runs, &stops);
        std::fprintf(stderr, "starts after a kill -9 right after changes…\n");
        afterKill = startsAfterChanges(data, holletId, link, lastOpenId, rareWord, true, runs, &stops);
        restore(marker, data);
    }
    // A first import takes minutes past 10,000 pages: two runs there, one of each kind.
    if (importRuns <= 0)
        importRuns = pages <= 10000 ? std::max(runs, 2) : 2;
    ImportStarts imports;
    if (part("importstarts")) {
        std::fprintf(stderr, "starts after a quit right after a first import…\n");
        imports = importStarts(QFileInfo(manifestPath).absolutePath(), pages, rareWord, importRuns,
                               &stops);
    }
    ImportMore more;
    if (part("importmore")) {
        if (extra.isEmpty()) {
            std::fprintf(stderr, "no --extra folder: the import into the workspace is left out\n");
        } else {
            std::fprintf(stderr, "an import of 20,000 files into the workspace…\n");
            more = importMore(marker, data, extra, &stops);
        }
    }

    std::vector<double> switches, creates, renames, rare, common, rareModel, commonModel;
    std::vector<double> createModel, renameModel, searchGaps, searchGapRan;
    QStringList renamePhases;
    QStringList createPhases;
    QStringList movePhases;
    QStringList switchPhases;
    constexpr double slowSwitchMs = 100;
    Typing typing;
    Memory appMB, startAppMB; // after the work, and after the start
    Memory coreMB, startCoreMB;
    double corePeakMB = -1;
    std::vector<double> moves;
    int movedPages = 0;
    double idleAppPercent = -1;
    qint64 idleWaitedMs = 45000; // from the end of the work to the idle window
    double idleCorePercent = -1;
    {
        ApplicationSetup setup{AppBundle(bundleDir)};
        Driver driver(&setup);
        setup.window()->resize(1400, 900);
        setup.start({link});
        if (!waitFor([&] { return driver.outlineShowsRows() && driver.editorShows(lastOpenId); },
                     120000))
            fail(QStringLiteral("The application did not show the last-open page."));
        idle(2000);
        std::tie(startAppMB, startCoreMB) = residentMB();

        std::fprintf(stderr, "switches…\n");
        for (const QJsonValue &title :
             part("switches") ? manifest.value(QStringLiteral("switchTitles")).toArray()
                              : QJsonArray()) {
            const std::optional<HolletNode> node = driver.page(title.toString());
            if (!node)
                fail(QStringLiteral("No page is titled “%1”.").arg(title.toString()));
            QString phases;
            const double ms = driver.select(node->id, &phases);
            if (ms < 0)
                fail(QStringLiteral("The page “%1” was not shown.").arg(title.toString()));
            switches.push_back(ms);
            // The slow ones' phases: a median hides them.
            if (ms >= slowSwitchMs)
                switchPhases.append(QStringLiteral("no. %1: %2").arg(switches.size()).arg(phases));
        }

        std::fprintf(stderr, "search…\n");
        auto *field = setup.window()->findChild<KnowledgeSearchField *>();
        for (int i = 0; i < (part("search") ? runs : 0); ++i) {
            rare.push_back(search(driver, field,
                                  manifest.value(QStringLiteral("rareWord")).toString(), &rareModel,
                                  &searchGaps, &searchGapRan));
            if (commonSearch)
                common.push_back(search(driver, field,
                                        manifest.value(QStringLiteral("commonWord")).toString(),
                                        &commonModel, &searchGaps, &searchGapRan));
        }
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        idle(200);

        std::fprintf(stderr, "typing for 30 s…\n");
        const std::optional<HolletNode> typed =
            driver.page(manifest.value(QStringLiteral("typingTitle")).toString());
        if (!typed || driver.select(typed->id) < 0)
            fail(QStringLiteral("The typing page was not shown."));
        if (part("typing"))
            typing = typeWhileRefreshing(driver, typed->id);
        run(setup.model()->finishEditing());

        std::fprintf(stderr, "create and rename…\n");
        for (int i = 0; i < (part("changes") ? runs : 0); ++i) {
            const CreateRename once = createAndRename(driver, setup, i + 1);
            creates.push_back(once.createMs);
            renames.push_back(once.renameMs);
            createModel.push_back(once.createModelMs);
            renameModel.push_back(once.renameModelMs);
            renamePhases.append(once.renamePhases);
            createPhases.append(once.createPhases);
            idle(500);
        }
        run(setup.model()->finishEditing());

        std::fprintf(stderr, "moves…\n");
        if (part("move"))
            moves = moveSubtree(driver, runs, &movedPages, &movePhases);
        // What the session holds after its work, once the last refresh has settled.
        idle(4000);
        std::tie(appMB, coreMB) = residentMB();

        if (part("idle")) {
            std::fprintf(stderr, "idle for %d s…\n", idleSeconds);
            // A plain wait: the 1 ms turns of idle() would cost this process the time measured.
            // It begins once the core's writes after a quiet spell (its node index compacted 30 s
            // after the last change) are over, as for a window left open.
            QEventLoop rest;
            QTimer::singleShot(45000, &rest, &QEventLoop::quit);
            rest.exec();
            // A change late in the work (a page's autosave ended, a prune) moves that quiet spell
            // later: the window waits, 5 s at a time and for a minute at most, until the core has
            // spent less than 2 % of a processor over 5 s.
            for (int look = 0; look < 12; ++look) {
                const double before = cpuMsOfTree().second;
                QTimer::singleShot(5000, &rest, &QEventLoop::quit);
                rest.exec();
                idleWaitedMs += 5000;
                if (cpuMsOfTree().second - before < 100)
                    break;
            }
            const auto [appBefore, coreBefore] = cpuMsOfTree();
            QElapsedTimer timer;
            timer.start();
            QTimer::singleShot(idleSeconds * 1000, &rest, &QEventLoop::quit);
            rest.exec();
            const auto [appAfter, coreAfter] = cpuMsOfTree();
            const double ms = double(timer.elapsed());
            idleAppPercent = (appAfter - appBefore) / ms * 100;
            idleCorePercent = (coreAfter - coreBefore) / ms * 100;
        }
        // The core's peak over the whole session, read while it still runs.
        corePeakMB = residentMB().second.peakMB;
    }
    // The next run finds the data as it was made.
    idle(500);
    restore(marker, data);

    std::printf("Corvel over %d pages (%d runs)\n", pages, runs);
    line("cold start to outline rows drawn", starts.rows, "<= 1/2 zim's start");
    line("cold start to last-open page editable", cold, "<= zim's start");
    std::printf("  last start, ms from the launch: %s\n", qPrintable(starts.lastPhases));
    line("first search after a start, to its hits", starts.search, "< 1 s (info here)");
    line("start after a quit right after changes, outline rows", afterQuit.rows,
         "<= 4 s above 100,000 pages, 2 s up to it");
    std::printf("  last such start, ms from the launch: %s\n", qPrintable(afterQuit.lastPhases));
    line("  first search after it", afterQuit.search, "< 1 s");
    line("start after a kill -9 right after changes, outline rows", afterKill.rows,
         "<= 8 s at 250,000 pages");
    std::printf("  last such start, ms from the launch: %s\n", qPrintable(afterKill.lastPhases));
    line("  first search after it", afterKill.search, "< 1 s");
    line("first import, launch to its end", imports.importMs, "(info)");
    line("start 0.5 s after a quit 1 s after a first import, rows", imports.rows,
         "<= 4 s at 250,000 pages");
    for (const QString &phases : std::as_const(imports.phases))
        std::printf("  such a start, ms from the launch: %s\n", qPrintable(phases));
    line("  first search, sent at its rows", imports.search, "<= 1 s");
    line("start after changes and a kill -9 3 s after it, rows", imports.killedRows,
         "<= 4 s at 250,000 pages");
    line("  first search, sent at its rows", imports.killedSearch, "<= 1 s");
    std::printf("%-40s %9.0f MB   target <= 800 MB at 250,000 pages\n",
                "core peak through a first import", maximum(imports.firstImportPeakMB));
    std::printf("%-40s %9.0f MB   target <= 800 MB at 250,000 pages\n",
                "  through the first start after it", maximum(imports.startPeakMB));
    std::printf("%-40s %9.1f %%    target <= 15 %% at 250,000 pages\n",
                "  a minute after it, above a fresh start", maximum(imports.quietAbovePercent));
    if (more.files > 0)
        std::printf("import of %d files into the workspace: %.0f ms; core peak %.0f MB (target "
                    "<= 800 MB at 250,000 pages), a minute after it %.1f %% above a fresh start's "
                    "(target <= 15 %%)\n",
                    more.files, more.importMs, more.peakMB, more.abovePercent);
    line("core stop, input closed to exit", stops.ms, "< 2 s, every one, none killed");
    for (const QString &what : stops.cases())
        std::printf("  %s\n", qPrintable(what));
    line("page switch (50 pages)", switches, "< 100 ms median, < 200 ms max");
    if (!switchPhases.isEmpty())
        std::printf("  switches over %.0f ms, ms from the selection (thread's processor time, the "
                    "wait's looks at the editor page included):\n",
                    slowSwitchMs);
    for (const QString &phases : std::as_const(switchPhases))
        std::printf("    %s\n", qPrintable(phases));
    line("create a page, to its row", creates, "< 100 ms");
    line("rename a page, to its row", renames, "< 100 ms");
    line("  create, to the node in the snapshot", createModel, "(info)");
    line("  rename, to the title in the snapshot", renameModel, "(info)");
    for (const QString &phases : std::as_const(createPhases))
        std::printf("    create, ms from the action (thread's processor time): %s\n",
                    qPrintable(phases));
    for (const QString &phases : std::as_const(renamePhases))
        std::printf("    rename, ms from the field left (thread's processor time): %s\n",
                    qPrintable(phases));
    line("longest event-loop gap per refresh", typing.refreshStalls, "<= 16 ms");
    line("  of which the thread itself ran", typing.refreshCpuStalls, "(info)");
    for (const QString &gap : std::as_const(typing.longGaps))
        std::printf("    gap while typing: %s\n", qPrintable(gap));
    line("keystroke to editor page buffer", typing.keyToPage, "< 16 ms");
    line("keystroke to host buffer (info)", typing.keyToHost, "batched <= 100 ms by design");
    std::printf("  longest event-loop gap while typing: %.1f ms (the thread ran at most %.1f ms in "
                "one gap); page: longest update %.1f ms, "
                "longest timer gap %.1f ms; %d refreshes\n",
                typing.hostStall, typing.hostCpuStall, typing.pageStall, typing.pageGap,
                typing.refreshes);
    line("search, rare word", rare, "< 100 ms");
    line("search, common word", common, "< 100 ms");
    line("longest event-loop gap per search", searchGaps, "<= 16 ms");
    line("  of which the thread itself ran", searchGapRan, "(info)");
    line("  of which to the results in the model", commonModel, "(info)");
    line("  rare word, to the results in the model", rareModel, "(info)");
    std::printf("after the start: application RSS %.0f MB, PSS %.0f MB; core RSS %.0f MB, PSS %.0f "
                "MB\nafter the work:\n",
                startAppMB.rssMB, startAppMB.pssMB, startCoreMB.rssMB, startCoreMB.pssMB);
    std::printf("%-40s %9.0f MB   (info)\n", "application resident (with web engine)", appMB.rssMB);
    std::printf("%-40s %9.0f MB   target < 400 MB\n", "  proportional (PSS)", appMB.pssMB);
    std::printf("%-40s %9.0f MB   (info)\n", "  own RSS + web engine's private pages",
                appMB.onceMB);
    QStringList byName;
    for (const auto &[name, mb] : appMB.pssByName)
        byName.append(QStringLiteral("%1 %2 MB").arg(name).arg(mb, 0, 'f', 0));
    std::printf("  PSS by process: %s\n", qPrintable(byName.join(QStringLiteral(", "))));
    line(qPrintable(QStringLiteral("move of a subtree of %1 pages").arg(movedPages)), moves,
         "<= 300 ms");
    for (const QString &phases : std::as_const(movePhases))
        std::printf("    move, ms from the call (thread's processor time): %s\n",
                    qPrintable(phases));
    std::printf("idle for %d s, from %.0f s after the work: application %.2f %%, core %.2f %% of "
                "one processor; target together <= 1 %%\n",
                idleSeconds, idleWaitedMs / 1000.0, idleAppPercent, idleCorePercent);
    std::printf("%-40s %9.0f MB   target < 150 MB\n", "core resident", coreMB.rssMB);
    std::printf("%-40s %9.0f MB   (info)\n", "  proportional (PSS)", coreMB.pssMB);
    std::printf("%-40s %9.0f MB   target <= 600 MB at 250,000 pages\n", "core peak (VmHWM)",
                corePeakMB);
    if (json) {
        QJsonObject figures{
            {QStringLiteral("pages"), pages},
            {QStringLiteral("coldStartMs"), toJson(cold)},
            {QStringLiteral("outlineRowsMs"), toJson(starts.rows)},
            {QStringLiteral("startPhases"), starts.lastPhases},
            {QStringLiteral("typingGapMs"), std::round(typing.hostStall * 10) / 10},
            {QStringLiteral("searchGapMs"), toJson(searchGaps)},
            {QStringLiteral("searchGapRanMs"), toJson(searchGapRan)},
            {QStringLiteral("switchMs"), toJson(switches)},
            {QStringLiteral("slowSwitchPhases"), QJsonArray::fromStringList(switchPhases)},
            {QStringLiteral("createMs"), toJson(creates)},
            {QStringLiteral("renameMs"), toJson(renames)},
            {QStringLiteral("refreshStallMs"), toJson(typing.refreshStalls)},
            {QStringLiteral("refreshCpuMs"), toJson(typing.refreshCpuStalls)},
            {QStringLiteral("keyToBufferMs"), toJson(typing.keyToPage)},
            {QStringLiteral("keyToHostBufferMs"), toJson(typing.keyToHost)},
            {QStringLiteral("searchRareMs"), toJson(rare)},
            {QStringLiteral("searchCommonMs"), toJson(common)},
            {QStringLiteral("appRssMB"), std::round(appMB.rssMB * 10) / 10},
            {QStringLiteral("coreRssMB"), std::round(coreMB.rssMB * 10) / 10},
            {QStringLiteral("appPssMB"), std::round(appMB.pssMB * 10) / 10},
            {QStringLiteral("corePssMB"), std::round(coreMB.pssMB * 10) / 10},
            {QStringLiteral("appOnceMB"), std::round(appMB.onceMB * 10) / 10},
            {QStringLiteral("firstSearchMs"), toJson(starts.search)},
            {QStringLiteral("moveSubtreeMs"), toJson(moves)},
            {QStringLiteral("movedPages"), movedPages},
            {QStringLiteral("changedStartRowsMs"), toJson(afterQuit.rows)},
            {QStringLiteral("killedStartRowsMs"), toJson(afterKill.rows)},
            {QStringLiteral("changedStartSearchMs"), toJson(afterQuit.search)},
            {QStringLiteral("killedStartSearchMs"), toJson(afterKill.search)},
            {QStringLiteral("importStartRowsMs"), toJson(imports.rows)},
            {QStringLiteral("importStartSearchMs"), toJson(imports.search)},
            {QStringLiteral("importKilledRowsMs"), toJson(imports.killedRows)},
            {QStringLiteral("importKilledSearchMs"), toJson(imports.killedSearch)},
            {QStringLiteral("importStartPhases"), QJsonArray::fromStringList(imports.phases)},
            {QStringLiteral("firstImportMs"), toJson(imports.importMs)},
            {QStringLiteral("corePeakFirstImportMB"), toJson(imports.firstImportPeakMB)},
            {QStringLiteral("corePeakAfterImportMB"), toJson(imports.startPeakMB)},
            {QStringLiteral("coreQuietAfterImportPercent"), toJson(imports.quietAbovePercent)},
            {QStringLiteral("coreStopMs"), toJson(stops.ms)},
            {QStringLiteral("coreStopKilledMs"), toJson(stops.killedMs)},
            {QStringLiteral("coreStopCases"), QJsonArray::fromStringList(stops.cases())},
        };
        if (more.files > 0) {
            figures[QStringLiteral("importMoreFiles")] = more.files;
            figures[QStringLiteral("importMoreMs")] = std::round(more.importMs);
            figures[QStringLiteral("corePeakImportMoreMB")] = std::round(more.peakMB * 10) / 10;
            figures[QStringLiteral("coreQuietImportMorePercent")] =
                std::round(more.abovePercent * 10) / 10;
        }
        if (corePeakMB >= 0)
            figures[QStringLiteral("corePeakMB")] = std::round(corePeakMB * 10) / 10;
        if (idleAppPercent >= 0) {
            figures[QStringLiteral("idleAppCpuPercent")] = std::round(idleAppPercent * 100) / 100;
            figures[QStringLiteral("idleCoreCpuPercent")] = std::round(idleCorePercent * 100) / 100;
            figures[QStringLiteral("idleCpuPercent")] =
                std::round((idleAppPercent + idleCorePercent) * 100) / 100;
        }
        std::printf("%s\n", QJsonDocument(figures).toJson(QJsonDocument::Compact).constData());
    }
    std::fflush(stdout);
    return 0;
}
