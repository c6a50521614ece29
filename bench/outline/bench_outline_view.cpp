// The outline widget over a workspace of 10,000 nodes with about 1,000 rows expanded, offscreen:
// a refresh with an equal snapshot (new list data) and a refresh that changes one title, each
// applied in place, against the literal way (reset the rows and re-expand the stored set).
// Prints medians of 20 and the ratios; then a workspace's first tree to its first paint, and
// the rest of its items made while idle, in the main thread's processor time.
// Run: bench_outline_view [--pages N]   (64 pages of 131 nodes by default, about 10,000 nodes)

#include "benchworkspace.h"
#include "holletmodeltestaccess.h"
#include "model/holletmodel.h"
#include "window/nativeoutlinecoordinator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int rounds = 20;

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2] / 1e6;
}

qint64 threadNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int shownRows(QTreeView *view, const QModelIndex &parent = {})
{
    int count = 0;
    QAbstractItemModel *model = view->model();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        ++count;
        const QModelIndex index = model->index(r, 0, parent);
        if (view->isExpanded(index))
            count += shownRows(view, index);
    }
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int pages = 64;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--pages")
            pages = std::max(1, QByteArray(argv[i + 1]).toInt());
    }
    QStringList expand;
    QList<HolletNode> nodes = workspace(&expand, pages);

    HolletModel model(false, QStringLiteral("/nonexistent/editor-drafts.json"),
                      std::make_unique<CoreClient>(AppBundle(QStringLiteral("/nonexistent"))));
    HolletInfo info;
    info.id = newID();
    info.nodes = nodes;
    Snapshot snapshot;
    snapshot.hollets = {info};
    QTemporaryDir dir;
    QSettings settings(dir.filePath("outline.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("expanded.") + info.id, expand);

    HolletModelTestAccess::setSnapshot(model, snapshot);
    HolletModelTestAccess::setHolletID(model, info.id);
    const QString selected = nodes.at(5).id; // a child of the first page
    HolletModelTestAccess::setSelection(model, selected);
    NativeOutline outline(&model, &settings);
    outline.resize(300, 900);
    outline.show();
    QCoreApplication::processEvents();
    NativeOutline::Coordinator *coordinator = outline.coordinator();
    QTreeView *view = outline.view();

    int signals_ = 0;
    int changes = 0;
    QAbstractItemModel *items = view->model();
    QObject::connect(items, &QAbstractItemModel::modelReset, [&] { ++signals_; });
    QObject::connect(items, &QAbstractItemModel::layoutChanged, [&] { ++signals_; });
    QObject::connect(items, &QAbstractItemModel::rowsInserted, [&] { ++signals_; });
    QObject::connect(items, &QAbstractItemModel::rowsRemoved, [&] { ++signals_; });
    QObject::connect(items, &QAbstractItemModel::rowsMoved, [&] { ++signals_; });
    QObject::connect(items, &QAbstractItemModel::dataChanged, [&] { ++changes; });

    const int rows = shownRows(view);
    QElapsedTimer timer;

    // An equal snapshot with new list data, as every 3 s refresh brings.
    std::vector<qint64> equal;
    for (int r = 0; r < rounds; ++r) {
        snapshot.hollets[0].nodes.detach();
        HolletModelTestAccess::setSnapshot(model, snapshot);
        timer.start();
        coordinator->update();
        equal.push_back(timer.nsecsElapsed());
    }
    const int equalSignals = signals_ + changes;

    // One changed title at a time.
    std::vector<qint64> title;
    const QModelIndex renamedRow = outline.indexOf(nodes.at(3).id);
    signals_ = changes = 0;
    for (int r = 0; r < rounds; ++r) {
        snapshot.hollets[0].nodes[3].title = QStringLiteral("Renamed %1").arg(r);
        HolletModelTestAccess::setSnapshot(model, snapshot);
        timer.start();
        coordinator->update();
        title.push_back(timer.nsecsElapsed());
    }
    const int titleChanges = changes;
    const int titleSignals = signals_;
    const bool kept = shownRows(view) == rows && renamedRow.isValid() &&
                      view->currentIndex() == outline.indexOf(selected);

    // The literal way: reset every row and expand the stored set again.
    std::vector<qint64> literal;
    for (int r = 0; r < rounds; ++r) {
        snapshot.hollets[0].nodes[3].title = QStringLiteral("Literal %1").arg(r);
        HolletModelTestAccess::setSnapshot(model, snapshot);
        timer.start();
        coordinator->rebuildFromScratch();
        literal.push_back(timer.nsecsElapsed());
    }

    // A first tree: built anew (as a workspace is opened) and painted once; then the items still
    // to make, made while idle.
    std::vector<qint64> firstPaint;
    std::vector<qint64> idle;
    for (int r = 0; r < 5; ++r) {
        const qint64 start = threadNs();
        coordinator->rebuildFromScratch();
        view->viewport()->repaint();
        firstPaint.push_back(threadNs() - start);
        const qint64 idleStart = threadNs();
        while (!coordinator->treeComplete())
            QCoreApplication::processEvents();
        idle.push_back(threadNs() - idleStart);
    }

    std::printf("nodes: %lld, rows shown: %d\n", qlonglong(nodes.size()), rows);
    std::printf("equal snapshot, in place:      %.3f ms (row and data signals: %d)\n",
                median(equal), equalSignals);
    std::printf("one changed title, in place:   %.3f ms (dataChanged: %d in %d rounds, "
                "structural: %d; expansion and selection kept: %s)\n",
                median(title), titleChanges, rounds, titleSignals, kept ? "yes" : "no");
    std::printf("literal reset and re-expand:   %.3f ms\n", median(literal));
    std::printf("ratio literal/equal: %.1f, literal/one title: %.1f\n",
                median(literal) / median(equal), median(literal) / median(title));
    std::printf("first tree to its first paint: %.3f ms of the thread's time, then %.3f ms made "
                "while idle (medians of 5)\n",
                median(firstPaint), median(idle));
    return 0;
}
