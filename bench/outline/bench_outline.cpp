// Laying out the whole outline of a workspace with 10,000 nodes: every branch's ordered
// children and the roots of a large selection, through the model's index, against the obvious
// way (filtering the node list again for every branch). Prints both times and the ratio.

#include "benchworkspace.h"
#include "core/text.h"
#include "holletmodeltestaccess.h"
#include "model/holletmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>

#include <cstdio>

namespace {

constexpr int rounds = 5;

// The obvious way: every branch filters the whole list and looks its parent up again.
QList<HolletNode> naiveChildren(const QList<HolletNode> &nodes,
                                const std::optional<QString> &parent)
{
    QList<HolletNode> children;
    for (const HolletNode &n : nodes) {
        if (Text::same(n.parent_id, parent) && n.kind != QStringLiteral("note") && n.deleted == 0)
            children.append(n);
    }
    std::optional<QString> sort;
    if (parent) {
        for (const HolletNode &n : nodes) {
            if (n.id != *parent)
                continue;
            if (n.kind == QStringLiteral("attachment")) {
                sort = n.sourceSort();
            } else if (n.attachment_id) {
                for (const HolletNode &a : nodes) {
                    if (a.id == *n.attachment_id) {
                        sort = a.sourceSort();
                        break;
                    }
                }
            }
            break;
        }
    }
    return HolletModel::ordered(children, sort);
}

template <class Children> qsizetype layOut(Children children)
{
    qsizetype shown = 0;
    std::vector<QString> pending;
    const QList<HolletNode> roots = children(std::nullopt);
    for (const HolletNode &n : roots)
        pending.push_back(n.id);
    shown += roots.size();
    while (!pending.empty()) {
        const QString id = pending.back();
        pending.pop_back();
        const QList<HolletNode> level = children(id);
        shown += level.size();
        for (const HolletNode &n : level)
            pending.push_back(n.id);
    }
    return shown;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<HolletNode> nodes = workspace();

    // The model never starts its core here: the snapshot is set directly.
    HolletModel model(false, QStringLiteral("/nonexistent/editor-drafts.json"),
                      std::make_unique<CoreClient>(AppBundle(QStringLiteral("/nonexistent"))));
    HolletInfo info;
    info.id = newID();
    info.nodes = nodes;
    Snapshot snapshot;
    snapshot.hollets = {info};
    HolletModelTestAccess::setSnapshot(model, snapshot);
    HolletModelTestAccess::setHolletID(model, info.id);

    QElapsedTimer timer;
    qint64 ours = 0;
    qint64 shownOurs = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new snapshot every round, as after each refresh: the index is built again.
        HolletModelTestAccess::setSnapshot(model, snapshot);
        snapshot.hollets[0].nodes.detach();
        timer.start();
        shownOurs =
            layOut([&](const std::optional<QString> &p) { return model.orderedChildren(p); });
        ours += timer.nsecsElapsed();
    }
    timer.start();
    const qsizetype shownNaive =
        layOut([&](const std::optional<QString> &p) { return naiveChildren(nodes, p); });
    const qint64 naive = timer.nsecsElapsed();

    QSet<QString> selected;
    for (qsizetype i = 0; i < nodes.size(); i += 10)
        selected.insert(nodes.at(i).id);
    timer.start();
    const qsizetype roots = model.selectionRoots(selected).size();
    const qint64 selection = timer.nsecsElapsed();

    std::printf("nodes: %lld, rows laid out: %lld (naive %lld)\n", qlonglong(nodes.size()),
                qlonglong(shownOurs), qlonglong(shownNaive));
    std::printf("whole outline, ours (index built each time): %.2f ms\n", ours / rounds / 1e6);
    std::printf("whole outline, filtering per branch:         %.2f ms\n", naive / 1e6);
    std::printf("ratio naive/ours: %.1f\n", double(naive) / double(ours / rounds));
    std::printf("selection roots of %lld selected rows: %.2f ms (%lld roots)\n",
                qlonglong(selected.size()), selection / 1e6, qlonglong(roots));
    return 0;
}
