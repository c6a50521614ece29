#pragma once

// A model whose core runs behind the recording wrapper (peer/recorder.cjs): every request and
// reply is logged with its parameters, and a test can hold requests back or make them fail. The
// inner core is the stand-in core of the application folder or the scripted peer. Also a fake
// editor host that counts its flushes, can hold a change batch, and owns buffers.

#include "modeltestsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

#include <filesystem>

struct LogEntry
{
    QString request; // the method of a request as it arrived; empty for a reply
    QString reply;   // the method of a reply as it left; empty for a request
    QJsonObject params;
    std::optional<QString> error;

    QString id() const { return params.value("id").toString(); }
};

struct Recorded
{
    TestBundle bundle;
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;

    // core: the stand-in's folder or the peer script.
    explicit Recorded(const QString &core) : bundle(core)
    {
        const std::filesystem::path resources =
            (bundle.root() + QStringLiteral("/Contents/Resources")).toStdString();
        std::filesystem::rename(resources / "core.cjs", resources / "inner.cjs");
        QFile::copy(QStringLiteral(HOLLET_MODEL_RECORDER),
                    QString::fromStdString((resources / "core.cjs").string()));
    }

    static QString standIn() { return QStringLiteral(HOLLET_RESOURCES_DIR); }
    static QString peer() { return QStringLiteral(HOLLET_SCRIPT_PEER); }

    void start(bool autosave = true, std::optional<QString> draftLocation = std::nullopt)
    {
        model = std::make_unique<HolletModel>(
            false, draftLocation, bundle.client(&clock), autosave,
            HolletModel::Services{&clock, &badge, bundle.environment()});
    }
    HolletModel &m() { return *model; }

    // The scripted peer's answers: a snapshot and the pages "page.read" returns.
    void serve(const QJsonArray &hollets, const QJsonObject &pages = {}) const
    {
        bundle.writeData(
            "peer.json",
            Fixture::json(QJsonObject{{"snapshot", Fixture::snapshot(hollets)}, {"pages", pages}}));
    }

    // Holds back every request of method (of one page when id is given) until released.
    void hold(const QString &method, const QString &id = {})
    {
        QJsonObject entry{{"method", method}};
        if (!id.isEmpty())
            entry.insert("id", id);
        m_hold.append(entry);
        writeControl();
    }
    // Holds back every request of method whose parameter param is value.
    void holdWhere(const QString &method, const QString &param, const QJsonValue &value)
    {
        m_hold.append(QJsonObject{{"method", method}, {"param", param}, {"value", value}});
        writeControl();
    }
    void release()
    {
        m_hold = {};
        writeControl();
    }
    void fail(const QString &method, const QString &sentence)
    {
        m_fail.insert(method, sentence);
        writeControl();
    }
    void stopFailing()
    {
        m_fail = {};
        writeControl();
    }

    QList<LogEntry> log() const
    {
        QList<LogEntry> entries;
        for (const QString &line : bundle.lines("recorder.jsonl")) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            LogEntry e{o.value("request").toString(), o.value("reply").toString(),
                       o.value("params").toObject(), std::nullopt};
            if (o.contains("error"))
                e.error = o.value("error").toString();
            entries.append(e);
        }
        return entries;
    }
    void clearLog() const { QFile::remove(bundle.dataFile("recorder.jsonl")); }
    QList<LogEntry> requests(const QString &method) const
    {
        QList<LogEntry> found;
        for (const LogEntry &e : log()) {
            if (e.request == method)
                found.append(e);
        }
        return found;
    }
    QList<LogEntry> replies(const QString &method) const
    {
        QList<LogEntry> found;
        for (const LogEntry &e : log()) {
            if (e.reply == method)
                found.append(e);
        }
        return found;
    }
    // The most requests of method for one page that were ever waiting for a reply at once.
    int mostInFlight(const QString &method, const QString &id) const
    {
        int now = 0, most = 0;
        for (const LogEntry &e : log()) {
            if (e.id() != id)
                continue;
            if (e.request == method)
                most = std::max(most, ++now);
            else if (e.reply == method)
                --now;
        }
        return most;
    }
    bool waitForRequests(const QString &method, int count, int timeoutMs = 10000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (requests(method).size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return requests(method).size() >= count;
    }

    template <class T> std::optional<T> call(const QString &method, const QJsonObject &params)
    {
        return callCore<T>(*model, method, params);
    }

    // Opens a workspace in the stand-in core with one page per title (its text "Text of
    // <title>") and makes it current; answers the page ids by title.
    QMap<QString, QString> seed(const QStringList &titles)
    {
        QMap<QString, QString> ids;
        const QString folder = bundle.dir.filePath("Notes");
        QDir().mkpath(folder);
        const auto opened = call<Created>("hollet.open", {{"path", folder}});
        if (!opened)
            return ids;
        for (const QString &title : titles) {
            const QJsonObject params{{"holletId", opened->id},
                                     {"parentId", QJsonValue()},
                                     {"title", title},
                                     {"body", "Text of " + title}};
            if (const auto created = call<Created>("page.create", params))
                ids.insert(title, created->id);
        }
        awaitTask(model->refresh());
        QDeadlineTimer deadline(10000);
        while (!(model->hollet() && model->hollet()->nodes.size() == titles.size()) &&
               !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            awaitTask(model->refresh());
        }
        return ids;
    }
    std::optional<HolletNode> node(const QString &id) const { return nodeOf(*model, id); }
    qint64 revision(const QString &id) const { return node(id) ? node(id)->revision : -1; }

private:
    void writeControl() const
    {
        // Whole or not at all: the recorder polls the file while requests are held.
        QSaveFile f(bundle.dataFile("recorder.json"));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write the recorder's control file");
        f.write(Fixture::json(QJsonObject{{"hold", m_hold}, {"fail", m_fail}}));
        if (!f.commit())
            qFatal("cannot write the recorder's control file");
    }
    QJsonArray m_hold;
    QJsonObject m_fail;
};

// A model over the scripted peer (behind the recorder), with the first workspace current.
struct PeerModel : Recorded
{
    PeerModel(const QJsonArray &hollets, const QJsonObject &pages,
              std::optional<QString> draftLocation = std::nullopt)
        : Recorded(Recorded::peer())
    {
        serve(hollets, pages);
        start(false, draftLocation);
        awaitTask(model->refresh());
    }
    bool select(std::optional<QString> id, bool keep = false)
    {
        return awaitTask(model->select(id, std::nullopt, keep)).ok();
    }
    // The document is loaded by a task of its own.
    bool loaded(const QString &id)
    {
        QDeadlineTimer deadline(10000);
        while (!(model->document() && model->document()->id == id) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return model->document() && model->document()->id == id;
    }
    QStringList reads() const
    {
        QStringList ids;
        for (const LogEntry &e : requests("page.read"))
            ids.append(e.id());
        return ids;
    }
};