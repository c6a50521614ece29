#pragma once

// A model over the stand-in core (behind the recorder) whose store is written before the core
// starts, so that tests can give nodes what only seeded stores carry (further properties, chosen
// sources, trashed nodes).

#include "recordedcore.h"

#include <QApplication>
#include <QUuid>

namespace Seed {

inline QJsonObject node(const QString &id, const QString &title, const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id},          {"title", title}, {"kind", "page"},
                  {"position", 1},     {"revision", 1},  {"deleted", 0},
                  {"status", "ready"}, {"error", ""},    {"body", "Text of " + title}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace Seed

struct SeededStandIn : Recorded
{
    QList<QString> hollets; // workspace ids, in the order given

    // One workspace per list of nodes; the first is made current. settings: the stand-in's
    // test settings (standin-test.json).
    explicit SeededStandIn(const QList<QJsonArray> &workspaces, const QJsonObject &settings = {})
        : Recorded(Recorded::standIn())
    {
        QJsonArray registry;
        for (const QJsonArray &nodes : workspaces) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QString folder = bundle.dir.filePath("Notes-" + id);
            QDir().mkpath(folder);
            const QString dir = bundle.dataDir() + "/core/workspaces/" + id;
            QDir().mkpath(dir + "/nodes");
            write(dir + "/workspace.json", {{"id", id}, {"historyLimit", QJsonValue()}});
            for (const QJsonValue &n : nodes)
                write(dir + "/nodes/" + n["id"].toString() + ".json", n.toObject());
            registry.append(QJsonObject{{"id", id}, {"name", "Notes"}, {"path", folder}});
            hollets.append(id);
        }
        write(bundle.dataDir() + "/core/hollets.json", {{"hollets", registry}});
        if (!settings.isEmpty())
            write(bundle.dataDir() + "/core/standin-test.json", settings);
        start(true);
        awaitTask(model->refresh());
        if (model->holletID() != hollets.first())
            awaitTask(model->switchHollet(hollets.first()));
    }

    static void write(const QString &file, const QJsonObject &o)
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(file));
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    // Waits, with the event loop running, until done() holds.
    template <class F> static bool until(F done, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Waits for the replies of method to reach count.
    bool waitForReplies(const QString &method, int count) const
    {
        return until([&] { return replies(method).size() >= count; });
    }
};

// The widget of type W, not hidden unless asked for, with this accessible name under root; none
// when absent.
template <class W = QWidget> W *named(QWidget *root, const QString &name, bool hidden = false)
{
    // Rows that were replaced go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (W *w : root->findChildren<W *>()) {
        if (w->accessibleName() == name && (hidden || !w->isHidden()))
            return w;
    }
    return nullptr;
}
