// bench_app's cold start: the application's start in a program linked as the application is
// (no web engine; the web module is loaded when the editor is first needed), measured from
// inside. bench_app launches it: bench_app_start LINK LAST_OPEN_ID [WORD]. It prints one line,
// "ready" or "not ready" and then each phase as name=ms (CLOCK_MONOTONIC); given a word, it then
// searches for it at once, as a user's first search after a start, and prints "search" and the
// ms from the request to its hits in the model (or "search none"). Then it exits.
// What it asks of the editor page goes through bench_app_probe.so, which it loads once the
// editor host exists, beside the web module.
#include "app/applicationsetup.h"
#include "app/webprocessgroups.h"
#include "benchloop.h"
#include "core/coreclient.h"
#include "model/holletmodel.h"
#include "platform/allocatorsettings.h"
#include "platform/startstamps.h"
#include "window/nativeoutline.h"
#include "window/workspaceview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>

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

// The probe's answers about the editor host: whether its page is ready, and whether it shows
// the page id's text (the body), editable.
using Ready = bool (*)(QObject *editor);
using Shows = bool (*)(QObject *editor, const QString &id, const QString &body);

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4)
        return 2;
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
    const QString link = QString::fromLocal8Bit(argv[1]);
    const QString lastOpenId = QString::fromLocal8Bit(argv[2]);

    std::vector<std::pair<const char *, double>> phases;
    const auto mark = [&](const char *what) { phases.push_back({what, monotonicMs()}); };
    mark("application object");
    ApplicationSetup setup{AppBundle(bundleDir)};
    HolletModel *model = setup.model();
    NativeOutline *outline = setup.window()->findChild<NativeOutline *>();
    mark("composition made");
    setup.start({link});
    mark("window shown");
    Ready ready = nullptr;
    Shows shows = nullptr;
    bool snapshot = false, rows = false, editorReady = false, selected = false;
    const bool done = BenchLoop::waitFor(
        [&] {
            if (!snapshot && model->snapshot())
                mark("first snapshot applied"), snapshot = true;
            if (!rows && outline && outline->isVisible() &&
                outline->view()->model()->rowCount() > 0)
                mark("outline rows"), rows = true;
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
        120000);
    QCoreApplication::processEvents();
    mark("page shown and editable");
    for (const auto &[what, ms] : StartStamps::taken())
        phases.push_back({what.constData(), ms});
    std::stable_sort(phases.begin(), phases.end(),
                     [](const auto &a, const auto &b) { return a.second < b.second; });
    std::printf(done ? "ready" : "not ready");
    for (const auto &[what, ms] : phases)
        std::printf("\t%s=%.1f", what, ms);
    std::printf("\n");
    std::fflush(stdout);
    if (done && argc == 4) {
        model->setSearch(QString::fromLocal8Bit(argv[3]));
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<> searching = model->performSearch();
        const bool found =
            BenchLoop::waitFor([&] { return !model->results().isEmpty(); }, 180000);
        if (found)
            std::printf("search\t%.1f\n", timer.nsecsElapsed() / 1e6);
        else
            std::printf("search none\n");
        std::fflush(stdout);
    }
    // Nothing was changed; the core ends when its input closes with this process.
    ::_exit(done ? 0 : 1);
}
