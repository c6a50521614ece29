#pragma once

// A model over the scripted core of peer/script.cjs, with a manual clock and scripted panels.

#include "modeltestsupport.h"

#include <QJsonArray>

struct ScriptedModel
{
    TestBundle bundle{QStringLiteral(HOLLET_SCRIPT_PEER)};
    ManualClock clock;
    BadgeService badge;
    ScriptedPanelService panels;
    std::unique_ptr<HolletModel> model;
    // These tests rely on the scripted core's default replies for saves and scans.
    QJsonObject peer{{"defaults", true}};

    void start(bool automaticallySave = true, std::optional<QString> draftLocation = std::nullopt)
    {
        bundle.writeData("peer.json", Fixture::json(peer));
        model = std::make_unique<HolletModel>(
            false, draftLocation, bundle.client(), automaticallySave,
            HolletModel::Services{&clock, &badge, bundle.environment(), &panels});
    }
    // Replaces one key of the script the core reads at every request.
    void set(const QString &key, const QJsonValue &value)
    {
        peer.insert(key, value);
        bundle.writeData("peer.json", Fixture::json(peer));
    }
    void serve(const QJsonArray &hollets) { set("snapshot", Fixture::snapshot(hollets)); }
    void setIn(const QString &key, const QString &inner, const QJsonValue &value)
    {
        QJsonObject o = peer.value(key).toObject();
        o.insert(inner, value);
        set(key, o);
    }

    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        for (const QString &line : bundle.lines("requests.jsonl"))
            out.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return out;
    }
    QList<QJsonObject> requests(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests()) {
            if (r.value("method").toString() == method)
                out.append(r.value("params").toObject());
        }
        return out;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const QJsonObject &r : requests())
            out.append(r.value("method").toString());
        return out;
    }
    void clearLog() const { QFile::remove(bundle.dataFile("requests.jsonl")); }
    bool refresh() { return awaitTask(model->refresh()).ok(); }
};
