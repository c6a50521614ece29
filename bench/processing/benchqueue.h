#pragma once

// A processing queue of many documents in the core's reply order, and a model with no workspace
// to hand it to the pane directly.

#include "model/holletmodel.h"
#include "modeltestsupport.h"
#include "processing/processingrecords.h"

#include <QRandomGenerator>

inline QList<ProcessingRow> benchQueue(int count)
{
    static const QStringList states{"pending", "running",   "review",    "applied",
                                    "failed",  "discarded", "cancelled", "stale"};
    static const QStringList processors{"apple-basic", "apple-documents", "agent", ""};
    static const QStringList folders{"Papers", "Scans/2024", "Invoices", "", "Letters/Old"};
    QRandomGenerator random(33);
    QList<ProcessingRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        ProcessingRow r;
        r.id = QStringLiteral("node-%1").arg(i, 5, 10, QLatin1Char('0'));
        r.title = QStringLiteral("Report %1.pdf").arg(random.bounded(count));
        r.folder = folders[random.bounded(folders.size())];
        r.state = states[random.bounded(states.size())];
        r.processor = processors[random.bounded(processors.size())];
        r.actor =
            r.processor == QLatin1String("agent") ? QStringLiteral("Agent") : QStringLiteral("You");
        // Many rows share a second, so titles decide their order.
        r.updated_at =
            QDateTime::fromSecsSinceEpoch(1'714'000'000 + random.bounded(count / 4), Qt::UTC)
                .toString(Qt::ISODate);
        r.error =
            r.state == QLatin1String("failed") ? QStringLiteral("The file is damaged.") : QString();
        if (r.state == QLatin1String("pending") || r.state == QLatin1String("running"))
            r.job_id = QStringLiteral("job-%1").arg(i);
        if (r.state == QLatin1String("review"))
            r.proposal_id = QStringLiteral("proposal-%1").arg(i);
        rows.append(r);
    }
    return rows;
}

// A model over the scripted core that is never asked anything: no workspace is open.
struct BenchModel
{
    TestBundle bundle{QStringLiteral(HOLLET_SCRIPT_PEER)};
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;

    explicit BenchModel(bool documentLayout = true)
    {
        HolletModel::Services services{&clock, &badge, bundle.environment()};
        services.documentLayout = documentLayout;
        model = std::make_unique<HolletModel>(false, std::nullopt, bundle.client(&clock), false,
                                              services);
    }
};
