// The editor page in its web view: opening a 1 MB page, from show() to its first layout;
// keystroke-to-buffer latency; the longest main-thread stall (the page's view updates and
// measurements, and the longest gap of a page timer) while typing 200 keys right after opening it
// and 200 more once it is parsed.
// Prints each figure beside its target. With --look it only shows a sample page for a while,
// to be looked at (a screenshot), and prints nothing.
//
// Run: QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=offscreen bench_editor

#include "benchloop.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using BenchLoop::run;
using BenchLoop::waitFor;

QString bigPage()
{
    QString text;
    int n = 0;
    while (text.size() < 1'000'000) {
        text += QStringLiteral("## Section %1\n\nSome *emphasis*, some **strong** text and a "
                               "[link](https://example.com/%1) in a paragraph that runs on for a "
                               "while so that lines wrap.\n\n```js\nconst x = %1;\n```\n\n")
                    .arg(++n);
    }
    return text;
}

const QString sample = QStringLiteral(
    "# A heading\n\nText with *emphasis*, **strong** words and a [link](https://example.com).\n\n"
    "A commented passage sits here, and a literal <b>tag</b> stays text.\n\n"
    "```cpp\nint main() { return 0; }\n```\n");

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool look = app.arguments().contains(QStringLiteral("--look"));

    WebEditorController::Options options;
    options.bundle = AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR));
    WebEditorController editor(nullptr, options);
    waitFor([&] { return editor.isReady(); }, 30000);
    if (!editor.isReady()) {
        std::fprintf(stderr, "The editor page did not start.\n");
        return 1;
    }
    QWebEngineView *view = editor.view();
    view->resize(1000, 760);
    view->show();

    if (look) {
        editor.show(QStringLiteral("W"), QStringLiteral("S"), sample, 1, true, false, false);
        InlineComment comment;
        comment.id = QStringLiteral("C");
        comment.quote = QStringLiteral("commented passage");
        comment.current_start = sample.indexOf(comment.quote);
        editor.showComments({comment}, QStringLiteral("W"), QStringLiteral("S"), 1);
        QTimer::singleShot(8000, &app, &QCoreApplication::quit);
        return app.exec();
    }

    const QString body = bigPage();
    QElapsedTimer timer;
    timer.start();
    editor.show(QStringLiteral("W"), QStringLiteral("P"), body, 1, true, false, false);
    // Reading the content's height forces the first layout of the opened text.
    run(editor.bridge()->evaluate(
        QStringLiteral("document.querySelector('.cm-content').offsetHeight")));
    const double openMs = timer.nsecsElapsed() / 1e6;

    run(editor.bridge()->evaluate(QStringLiteral(
        "(() => { const v = document.querySelector('.cm-content').cmTile.root.view;"
        "window.__stall = 0; window.__over = 0; window.__slow = []; window.__updates = []; for "
        "(const name of ['update', 'measure']) {"
        "const original = v[name].bind(v); v[name] = (...a) => { const t = performance.now();"
        // The new state of an update is made when first asked for: its share is the parsing.
        "if (name === 'update' && a[0]) for (const tr of a[0]) tr.state;"
        "window.__state = performance.now() - t;"
        "try { return original(...a); } finally {"
        "const d = performance.now() - t; window.__stall = Math.max(window.__stall, d);"
        "if (name === 'update') window.__updates.push(d);"
        "if (d > 16) { ++window.__over; window.__slow.push(name + ' ' + d.toFixed(1) + (name === "
        "'update' ? ' (#' + "
        "window.__updates.length + ', state ' + window.__state.toFixed(1)"
        " + (a[0] && a[0].some((tr) => tr.docChanged) ? ', an edit' : '') + ')' : '')); } } }; }"
        // A timer that fires every 4 ms while the page is idle: the longest gap between two of
        // its ticks is the longest the page's main thread was busy, whatever kept it busy
        // (parsing in idle time, layout, painting, garbage collection).
        "window.__gap = 0; let last = performance.now(); const tick = () => {"
        "const t = performance.now(); window.__gap = Math.max(window.__gap, t - last); last = t;"
        "setTimeout(tick, 0); }; setTimeout(tick, 0);"
        "window.__resetGap = () => { window.__gap = 0; last = performance.now(); };"
        // How long each key event waited before the page's main thread took it up.
        "window.__keyWait = 0; document.addEventListener('keydown', (e) => {"
        "window.__keyWait = Math.max(window.__keyWait, performance.now() - e.timeStamp); }, true);"
        "v.dispatch({selection: {anchor: v.state.doc.length}}); v.focus(); return true; })()")));
    view->setFocus();
    // Moving to the end scrolls the whole page once; only the typing counts.
    waitFor([] { return false; }, 300);
    run(editor.bridge()->evaluate(QStringLiteral("window.__stall = 0")));

    // The host's side: the longest gap of its event loop while the keys are handled.
    qint64 hostStall = 0;
    QElapsedTimer tick;
    tick.start();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { hostStall = std::max(hostStall, tick.restart()); });

    // Two rounds of 200 keys: the first right after opening, while the page's first parse may
    // still be running (each update then parses for CodeMirror's 20 ms budget); the second once
    // the page has been parsed, which is how typing on a long page goes from then on.
    std::vector<double> latencies;
    QWidget *keys = view->focusProxy();
    double pageStall[2] = {0, 0};
    double gap[2] = {0, 0};
    double keyWait[2] = {0, 0};
    int over[2] = {0, 0};
    QString slow[2];
    QString typical[2];
    qint64 hostGap[2] = {0, 0};
    for (int round = 0; round < 2; ++round) {
        run(editor.bridge()->evaluate(
            QStringLiteral("(window.__stall = 0, window.__over = 0, window.__slow = [],"
                           " window.__updates = [], window.__keyWait = 0,"
                           " window.__resetGap(), true)")));
        hostStall = 0;
        tick.restart();
        probe.start(1);
        for (int i = 0; i < 200; ++i) {
            const qsizetype before = editor.currentBuffer()->text.size();
            timer.restart();
            QTest::keyClick(keys, Qt::Key_A);
            waitFor([&] { return editor.currentBuffer()->text.size() > before; }, 2000);
            latencies.push_back(timer.nsecsElapsed() / 1e6);
        }
        probe.stop();
        pageStall[round] =
            run(editor.bridge()->evaluate(QStringLiteral("window.__stall"))).value.toDouble();
        keyWait[round] =
            run(editor.bridge()->evaluate(QStringLiteral("window.__keyWait"))).value.toDouble();
        gap[round] =
            run(editor.bridge()->evaluate(QStringLiteral("window.__gap"))).value.toDouble();
        over[round] = run(editor.bridge()->evaluate(QStringLiteral("window.__over"))).value.toInt();
        slow[round] =
            run(editor.bridge()->evaluate(QStringLiteral("window.__slow.slice(0, 12).join(', ')")))
                .value.toString();
        typical[round] = run(editor.bridge()->evaluate(QStringLiteral(
                                 "(() => { const u = window.__updates.sort((a, b) => a - b);"
                                 "const at = (q) => u[Math.min(u.length - 1, Math.floor(q * "
                                 "u.length))].toFixed(1); return `median ${at(0.5)} ms, 90% "
                                 "${at(0.9)} ms, 99% ${at(0.99)} ms of ${u.length}`; })()")))
                             .value.toString();
        hostGap[round] = hostStall;
    }
    std::sort(latencies.begin(), latencies.end());

    std::printf("open a %.1f MB page, show() to first layout: %8.1f ms   (target < 300 ms)\n",
                body.size() / 1e6, openMs);
    std::printf("keystroke to host buffer, median:           %8.1f ms   (the page sends batches "
                "at most 100 ms after an edit)\n",
                latencies[latencies.size() / 2]);
    std::printf("keystroke to host buffer, maximum:          %8.1f ms\n", latencies.back());
    std::printf("longest page main-thread stall, keys 1-200:   %8.1f ms   (target <= 16 ms; "
                "right after opening; %d updates over 16 ms)\n",
                pageStall[0], over[0]);
    std::printf("longest page main-thread stall, keys 201-400: %8.1f ms   (target <= 16 ms; "
                "page parsed; %d updates over 16 ms)\n",
                pageStall[1], over[1]);
    std::printf("longest page timer gap, keys 1-200:            %8.1f ms   (any main-thread work, "
                "idle-time parsing included; the timer alone gives about 4 ms)\n",
                gap[0]);
    std::printf("longest page timer gap, keys 201-400:          %8.1f ms\n", gap[1]);
    std::printf("longest wait of a key event, keys 1-200:       %8.1f ms   (from the event's time "
                "stamp to its handler)\n",
                keyWait[0]);
    std::printf("longest wait of a key event, keys 201-400:     %8.1f ms\n", keyWait[1]);
    for (int round = 0; round < 2; ++round) {
        std::printf("  view updates, keys %s: %s\n", round ? "201-400" : "1-200",
                    qPrintable(typical[round]));
        if (!slow[round].isEmpty())
            std::printf("  calls over 16 ms, keys %s: %s\n", round ? "201-400" : "1-200",
                        qPrintable(slow[round]));
    }
    std::printf("longest host event-loop gap, keys 1-200:      %8lld ms\n",
                static_cast<long long>(hostGap[0]));
    std::printf("longest host event-loop gap, keys 201-400:    %8lld ms\n",
                static_cast<long long>(hostGap[1]));
    return 0;
}
