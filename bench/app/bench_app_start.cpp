// bench_app's cold start: the application's start in a program linked as the application is
// (no web engine; the web module is loaded when the editor is first needed), measured from
// inside. bench_app launches it:
//   bench_app_start [--page LINK ID] [--search WORD [--at-rows]] [--import FOLDER PAGES]
//                   [--commands]
// It prints one line, "ready" or "not ready" and then each phase as name=ms (CLOCK_MONOTONIC),
// once the outline shows its first rows and, with --page, the linked page is shown and editable.
// Given a word, it searches for it, as a user's first search after a start: once ready, or with
// --at-rows as soon as the rows show, and prints "search" and the ms from the request to its hits
// in the model (or "search none").
// --import opens FOLDER as a new workspace first, as "Open Workspace…" does, waits for its import
// of PAGES pages to end ("imported", the time and the workspace's id), and quits one second later
// as Ctrl+Q does ("quit" and the time; "closed" and the time once the window's loop is left, the
// core's input closed).
// --commands then takes lines on its input: "changes" (20 pages renamed, 5 made, through the
// window's core client; "changed" once answered) and "quit" (Ctrl+Q, as above). Without it, or at
// the end of its input, it exits at once, and the core ends when its input closes with it.
// What it asks of the editor page goes through bench_app_probe.so, which it loads once the
// editor host exists, beside the web module.
#include "app/applicationmenus.h"
#include "app/applicationsetup.h"
#include "app/webprocessgroups.h"
#include "benchloop.h"
#include "core/coreclient.h"
#include "model/holletmodel.h"
#include "platform/allocatorsettings.h"
#include "platform/startstamps.h"
#include "window/nativeoutline.h"
#include "window/workspaceview.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

const QString bundleDir = QStringLiteral(HOLLET_BUNDLE_DIR);

double monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The probe's answers about the editor host: whether its page is ready, and whether it shows
// the page id's text (the body), editable.
using Ready = bool (*)(QObject *editor);
using Shows = bool (*)(QObject *editor, const QString &id, const QString &body);

// Whether the current workspace's import has ended (the core's marker of it is gone) and the
// model holds its pages.
bool imported(HolletModel *model, int pages)
{
    const std::optional<QString> &id = model->holletID();
    if (!id)
        return false;
    const QString marker = HolletModel::dataFolder(QProcessEnvironment::systemEnvironment()) +
                           QStringLiteral("/core/workspaces/%1/importing")
                               .arg(QString::fromLatin1(QUrl::toPercentEncoding(*id)));
    if (QFile::exists(marker))
        return false;
    const std::optional<HolletInfo> hollet = model->hollet();
    if (!hollet)
        return false;
    int live = 0;
    for (const HolletNode &node : hollet->nodes)
        live += !node.deleted && node.kind == QLatin1String("page");
    return live >= pages;
}

// A user's changes right after a start: 20 pages renamed and 5 made at the top; false when the
// core refused one.
QCoro::Task<bool> change(HolletModel *model)
{
    const std::optional<HolletInfo> hollet = model->hollet();
    if (!hollet)
        co_return false;
    CoreClient *core = model->core();
    try {
        int renamed = 0;
        for (const HolletNode &node : hollet->nodes) {
            if (renamed == 20)
                break;
            if (node.deleted || node.kind != QLatin1String("page"))
                continue;
            // Built before the co_await: GCC 12 can't take a braced list inside one.
            QJsonObject params;
            params.insert(QStringLiteral("holletId"), hollet->id);
            params.insert(QStringLiteral("id"), node.id);
            params.insert(QStringLiteral("expectedRevision"), node.revision);
            params.insert(QStringLiteral("title"),
                          QStringLiteral("Renamed after a start %1").arg(renamed));
            co_await core->request(QStringLiteral("page.update"), params);
            ++renamed;
        }
        for (int i = 0; i < 5; ++i) {
            QJsonObject params;
            params.insert(QStringLiteral("holletId"), hollet->id);
            params.insert(QStringLiteral("parentId"), QJsonValue::Null);
            params.insert(QStringLiteral("title"), QStringLiteral("Made after a start %1").arg(i));
            params.insert(QStringLiteral("body"), QStringLiteral("Written right after a start."));
            co_await core->request(QStringLiteral("page.create"), params);
        }
    } catch (const std::exception &) {
        co_return false;
    }
    co_return true;
}

} // namespace

int main(int argc, char *argv[])
{
    AllocatorSettings::apply();
    CoreClient::startEarly(AppBundle(bundleDir));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Settings of its own (the outline's expanded rows among them), never the user's.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // The web engine's helpers start as the application starts them.
    WebProcessGroups::install(AppBundle(bundleDir).webProcessPath());

    QString link, lastOpenId, word, importFolder;
    int importPages = 0;
    bool atRows = false, commands = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--page") && i + 2 < args.size()) {
            link = args.at(++i);
            lastOpenId = args.at(++i);
        } else if (a == QLatin1String("--search") && i + 1 < args.size()) {
            word = args.at(++i);
        } else if (a == QLatin1String("--at-rows")) {
            atRows = true;
        } else if (a == QLatin1String("--import") && i + 2 < args.size()) {
            importFolder = args.at(++i);
            importPages = args.at(++i).toInt();
        } else if (a == QLatin1String("--commands")) {
            commands = true;
        } else {
            return 2;
        }
    }

    std::vector<std::pair<const char *, double>> phases;
    const auto mark = [&](const char *what) { phases.push_back({what, monotonicMs()}); };
    mark("application object");
    ApplicationSetup setup{AppBundle(bundleDir)};
    HolletModel *model = setup.model();
    NativeOutline *outline = setup.window()->findChild<NativeOutline *>();
    mark("composition made");
    setup.start(link.isEmpty() ? QStringList() : QStringList{link});
    mark("window shown");

    // Ctrl+Q: the quit goes through the application's own quitting, and this program ends as the
    // application does once its loop is left.
    const auto quit = [&] {
        say("quit\t" + QByteArray::number(monotonicMs(), 'f', 1));
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [] { say("closed\t" + QByteArray::number(monotonicMs(), 'f', 1)); });
        QTimer::singleShot(0, setup.menus()->quitAction(), &QAction::trigger);
        return app.exec();
    };

    if (!importFolder.isEmpty()) {
        QCoro::Task<> opening = model->registerHollet(importFolder, QStringLiteral("Benchmark"));
        // The node count is looked at four times a second: each look goes through every node.
        bool done = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] { done = imported(model, importPages); });
        look.start(250);
        if (!BenchLoop::waitFor([&] { return done; }, 3600000)) {
            say("not imported");
            ::_exit(1);
        }
        look.stop();
        say("imported\t" + QByteArray::number(monotonicMs(), 'f', 1) + '\t' +
            model->holletID().value_or(QString()).toUtf8());
        BenchLoop::waitFor([] { return false; }, 1000);
        return quit();
    }

    Ready ready = nullptr;
    Shows shows = nullptr;
    bool snapshot = false, rows = false, editorReady = false, selected = false;
    std::optional<QCoro::Task<>> searching;
    QElapsedTimer searchTimer;
    double searchMs = -1;
    const auto search = [&] {
        if (word.isEmpty() || searching)
            return;
        model->setSearch(word);
        searchTimer.start();
        searching.emplace(model->performSearch());
    };
    const auto found = [&] {
        if (searching && searchMs < 0 && !model->results().isEmpty())
            searchMs = searchTimer.nsecsElapsed() / 1e6;
        // A search the window cleared (showing a linked page clears it) is typed again, as a
        // user would, and timed from then.
        if (searching && searchMs < 0 && searching->isReady() && model->search().isEmpty()) {
            searching.reset();
            search();
        }
        return searchMs >= 0;
    };
    const bool done = BenchLoop::waitFor(
        [&] {
            if (!snapshot && model->snapshot())
                mark("first snapshot applied"), snapshot = true;
            if (!rows && outline && outline->isVisible() &&
                outline->view()->model()->rowCount() > 0) {
                mark("outline rows"), rows = true;
                if (atRows)
                    search();
            }
            found();
            if (lastOpenId.isEmpty())
                return rows;
            QObject *editor = model->existingEditor();
            if (editor && !ready) {
                void *probe = ::dlopen(HOLLET_BENCH_PROBE, RTLD_NOW | RTLD_LOCAL);
                if (!probe) {
                    std::fprintf(stderr, "%s\n", ::dlerror());
                    ::_exit(1);
                }
                ready = reinterpret_cast<Ready>(::dlsym(probe, "benchEditorReady"));
                shows = reinterpret_cast<Shows>(::dlsym(probe, "benchEditorShows"));
            }
            if (!editorReady && editor && ready(editor))
                mark("editor page loaded"), editorReady = true;
            const std::optional<QString> &selection = model->selection();
            if (!selected && selection && *selection == lastOpenId)
                mark("last-open page selected"), selected = true;
            return rows && selected && editor && shows(editor, lastOpenId, model->body());
        },
        180000);
    QCoreApplication::processEvents();
    mark(lastOpenId.isEmpty() ? "rows shown" : "page shown and editable");
    for (const auto &[what, ms] : StartStamps::taken())
        phases.push_back({what.constData(), ms});
    std::stable_sort(phases.begin(), phases.end(),
                     [](const auto &a, const auto &b) { return a.second < b.second; });
    QByteArray line = done ? "ready" : "not ready";
    for (const auto &[what, ms] : phases)
        line += '\t' + QByteArray(what) + '=' + QByteArray::number(ms, 'f', 1);
    say(line);
    if (done && !word.isEmpty()) {
        search();
        if (BenchLoop::waitFor(found, 180000))
            say("search\t" + QByteArray::number(searchMs, 'f', 1));
        else
            say("search none");
    }
    if (!done || !commands)
        ::_exit(done ? 0 : 1);

    // Commands on the input, until "quit" or its end.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    bool quitting = false, ended = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            ended = true;
            return;
        }
        pending.append(chunk, n);
    });
    while (!quitting && !ended) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        qsizetype at;
        while (!quitting && (at = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(at).trimmed();
            pending.remove(0, at + 1);
            if (command == "changes") {
                say(BenchLoop::run(change(model)) ? "changed" : "not changed");
            } else if (command == "quit") {
                quitting = true;
            }
        }
    }
    if (quitting) {
        input.setEnabled(false);
        return quit();
    }
    ::_exit(0);
}
