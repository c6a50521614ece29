// The processing workspace with 5,000 queued documents in a 1,200 × 800 pane: the main thread's
// share of a poll whose reply did not change (comparing the sorted reply with the shown rows, and,
// timed apart, the fetch's sort of the reply), and one keystroke in the search field until the
// table has repainted. Medians of 25.
//   bench_processing   (run with QT_QPA_PLATFORM=offscreen or on a display)

#include "benchqueue.h"
#include "processing/processingqueue.h"
#include "processing/processingqueuetable.h"
#include "processing/processingqueueview.h"
#include "processing/processingworkspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int rounds = 25;

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    BenchModel bench;
    ProcessingWorkspace pane(bench.model.get());
    pane.resize(1200, 800);
    pane.show();
    QCoreApplication::processEvents();

    const QList<ProcessingRow> reply = benchQueue(5000);
    ProcessingList list;
    list.total = reply.size();
    list.items = reply;
    std::stable_sort(list.items.begin(), list.items.end(), &ProcessingQueueView::recentFirst);
    pane.queue()->apply(list, QStringLiteral("unfinished"));
    QCoreApplication::processEvents();
    std::printf("rows shown: %lld of %d\n", qint64(pane.table()->queue()->rowCount()), 5000);

    QList<double> poll;
    QList<double> sort;
    for (int i = 0; i < rounds; ++i) {
        ProcessingList again;
        again.total = reply.size();
        again.items = reply; // as the core sends it
        QElapsedTimer t;
        t.start();
        std::stable_sort(again.items.begin(), again.items.end(), &ProcessingQueueView::recentFirst);
        sort.append(t.nsecsElapsed() / 1e6);
        t.restart();
        pane.queue()->apply(std::move(again), QStringLiteral("unfinished"));
        poll.append(t.nsecsElapsed() / 1e6);
    }

    auto *search = pane.findChild<QLineEdit *>();
    const QStringList typed{"R", "Re", "Rep", "Repo", "Report 1", "Report 12", "Report 1", "p"};
    QList<double> keystroke;
    for (int i = 0; i < rounds; ++i) {
        const QString text = typed[i % typed.size()];
        QElapsedTimer t;
        t.start();
        search->setText(text);
        pane.table()->viewport()->repaint();
        keystroke.append(t.nsecsElapsed() / 1e6);
    }

    std::printf("unchanged poll on the main thread, median of %d: %.2f ms (target < 10 ms)\n",
                rounds, median(poll));
    std::printf("  plus the fetch's sort of the reply, median of %d: %.2f ms\n", rounds,
                median(sort));
    std::printf("search keystroke to repainted table, median of %d: %.2f ms (target < 16 ms)\n",
                rounds, median(keystroke));
    return 0;
}
