#pragma once

// What the tests of the outline, notes and source actions share: a model over the recording
// peer (every request kept whole), a scripted folder panel and file manager, and an editor host
// that only has buffers.

#include "modeltestsupport.h"

#include <QJsonDocument>

namespace ActionFixture {

using namespace Fixture;

// A node under parent (none: top level) with a title and a position.
inline QJsonObject child(const QString &id, const QJsonValue &parent, const QString &title,
                         double position = 1, const QString &kind = "page",
                         const QJsonObject &extra = {})
{
    QJsonObject o = node(id, 1, kind, extra);
    o.insert("parent_id", parent);
    o.insert("title", title);
    o.insert("position", position);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// The model over the recording peer, with workspace "H1" once open() has run.
struct Recorded
{
    TestBundle bundle{QStringLiteral(HOLLET_SCRIPT_PEER)};
    ManualClock clock;
    BadgeService badge;
    ScriptedRevealService reveal;
    ScriptedPanelService panel;
    std::unique_ptr<HolletModel> model;
    QJsonObject peer;

    Recorded()
    {
        model = std::make_unique<HolletModel>(
            false, std::nullopt, bundle.client(), std::nullopt,
            HolletModel::Services{&clock, &badge, bundle.environment(), &panel, &reveal});
    }
    HolletModel &operator*() { return *model; }
    HolletModel *operator->() { return model.get(); }

    void write() { bundle.writeData("peer.json", json(peer)); }
    // Serves one workspace "H1" with these nodes and pages (page id -> body).
    void serve(const QJsonArray &nodes, const QJsonObject &extra = {})
    {
        peer["snapshot"] = snapshot({hollet("H1", nodes, extra)});
        QJsonObject pages;
        for (const QJsonValue &n : nodes) {
            const QJsonObject o = n.toObject();
            QJsonObject read = o;
            read.insert("body", "Body of " + o["id"].toString());
            pages.insert(o["id"].toString(), read);
        }
        peer["pages"] = pages;
        write();
    }
    void open(const QJsonArray &nodes, const QJsonObject &extra = {})
    {
        serve(nodes, extra);
        awaitTask(model->refresh());
        QVERIFY(model->hollet());
    }
    void reply(const QString &method, const QJsonValue &result)
    {
        QJsonObject replies = peer["replies"].toObject();
        replies.insert(method, result);
        peer["replies"] = replies;
        write();
    }
    void fail(const QString &method, const QString &sentence)
    {
        QJsonObject failures = peer["failures"].toObject();
        failures.insert(method, sentence);
        peer["failures"] = failures;
        write();
    }
    void hold(const QString &method) { bundle.writeData("hold-" + method, {}); }
    void release(const QString &method) { QFile::remove(bundle.dataFile("hold-" + method)); }

    // The parameters of every request of method, in order.
    QList<QJsonObject> sent(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const QString &line : bundle.lines("requests.jsonl")) {
            const QJsonObject request = QJsonDocument::fromJson(line.toUtf8()).object();
            if (request["method"].toString() == method)
                out.append(request["params"].toObject());
        }
        return out;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const QString &line : bundle.lines("requests.jsonl"))
            out.append(QJsonDocument::fromJson(line.toUtf8()).object()["method"].toString());
        return out;
    }
    // Methods sent other than "snapshot" and "page.read".
    QStringList commands() const
    {
        QStringList out = methods();
        out.removeAll("snapshot");
        out.removeAll("page.read");
        return out;
    }
    int snapshots() const { return int(methods().count("snapshot")); }

    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
};

inline QStringList ids(const QList<HolletNode> &nodes)
{
    QStringList out;
    for (const HolletNode &n : nodes)
        out.append(n.id);
    return out;
}

} // namespace ActionFixture
