#pragma once

// The stand-in core with the built helpers beside it (PROCESSING_HELPERS_DIR), for the tests of
// document processing: a workspace "Notes" in manual mode, so that nothing is processed unasked,
// with a folder "Scans" attached.

#include "recordedcore.h"

#include <QDir>
#include <QJsonObject>

#include <functional>
#include <optional>

struct ProcessingStandIn : Recorded
{
    QString ws;
    QString folder;

    // documentLayout: whether the document-layout processor is reported available (none: ask).
    explicit ProcessingStandIn(std::optional<bool> documentLayout) : Recorded(Recorded::standIn())
    {
        bundle.linkHelpers(PROCESSING_HELPERS_DIR);
        QDir().mkpath(bundle.dataFile("core"));
        bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");
        HolletModel::Services services{&clock, &badge, bundle.environment()};
        services.documentLayout = documentLayout;
        model = std::make_unique<HolletModel>(false, std::nullopt, bundle.client(&clock), false,
                                              services);
    }

    // Fills the folder (fill gets its path), then opens the workspace and attaches the folder;
    // false when a step failed.
    bool openWith(const std::function<bool(const QString &folder)> &fill)
    {
        folder = bundle.dir.filePath("Scans");
        const QString notes = bundle.dir.filePath("Notes");
        QDir().mkpath(folder);
        QDir().mkpath(notes);
        if (!fill(folder))
            return false;
        const auto opened = call<Created>("hollet.open", {{"path", notes}});
        if (!opened)
            return false;
        ws = opened->id;
        const QJsonObject manual{
            {"mode", "manual"}, {"processor", "apple-basic"}, {"review", false}};
        if (!call<ResultOK>("processing.settings", {{"holletId", ws}, {"settings", manual}}))
            return false;
        const QJsonObject attach{
            {"holletId", ws}, {"parentId", QJsonValue()}, {"path", folder}, {"title", "Scans"}};
        return bool(call<Created>("source.attach", attach));
    }
};
