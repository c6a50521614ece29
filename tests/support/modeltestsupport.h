#pragma once

// What the model's tests share: an application folder in a temporary directory whose core is a
// given script, snapshots made to measure, and a way into the model's private state.

#include "awaittask.h"
#include "coreend.h"
#include "holletmodeltestaccess.h"
#include "model/holletmodel.h"
#include "scriptedpanelservice.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// One request straight to the model's core; a failure is reported and answers none.
template <class T>
std::optional<T> callCore(HolletModel &model, const QString &method, const QJsonObject &params)
{
    const auto outcome = awaitTask(model.core()->call<T>(method, params));
    if (!outcome.ok())
        qWarning("%s failed: %s", qPrintable(method), qPrintable(outcome.error.value_or("")));
    return outcome.value;
}

// Runs what this thread has queued, and what that queues in turn, until nothing is left.
inline void drainEvents()
{
    // A handful of rounds: each one runs the events the previous one posted.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The barrier for checks that something was not sent: the scripted core and the recorder log a
// request when it arrives and answer "peer.barrier" at once without logging it, and the client
// writes requests in the order they are made. So once the barrier is answered, every request
// the model made before it is in the log, and the replies that came before its own have been
// handed over.
inline bool settle(HolletModel &model)
{
    drainEvents();
    const bool answered = awaitTask(model.core()->request(QStringLiteral("peer.barrier"))).finished;
    drainEvents();
    return answered;
}

// The current workspace's node with exactly this id, as the last snapshot has it.
inline std::optional<HolletNode> nodeOf(const HolletModel &model, const QString &id)
{
    if (const auto current = model.hollet()) {
        for (const HolletNode &n : current->nodes) {
            if (n.id == id)
                return n;
        }
    }
    return std::nullopt;
}

// An application folder whose core is core (the scripted peer, or the stand-in core's folder).
struct TestBundle
{
    QTemporaryDir dir;

    QString root() const { return dir.path() + QStringLiteral("/OndrelHollet"); }
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString dataDir() const { return dir.path() + QStringLiteral("/data"); }
    QString dataFile(const QString &name) const { return dataDir() + u'/' + name; }

    // core: a script copied as core.cjs, or a folder whose files are linked into Resources.
    explicit TestBundle(const QString &core)
    {
        const QString resources = root() + QStringLiteral("/Contents/Resources");
        QDir().mkpath(root() + QStringLiteral("/Contents/Helpers"));
        QDir().mkpath(resources);
        QDir().mkpath(dataDir());
        QDir().mkpath(home());
        if (QFileInfo(core).isDir()) {
            for (const QFileInfo &entry :
                 QDir(core).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
                QFile::link(entry.absoluteFilePath(), resources + u'/' + entry.fileName());
        } else {
            QFile::copy(core, resources + QStringLiteral("/core.cjs"));
        }
        QFile::link(QStandardPaths::findExecutable(QStringLiteral("node")),
                    root() + QStringLiteral("/Contents/Helpers/node"));
    }
    // A stand-in core may still be stopping.
    ~TestBundle() { waitForCoreEnd(dataDir()); }
    TestBundle(const TestBundle &) = delete;
    TestBundle &operator=(const TestBundle &) = delete;

    // Links the built helpers (all but node, which the constructor linked) into Helpers.
    void linkHelpers(const QString &builtHelpers) const
    {
        const QString helpers = root() + QStringLiteral("/Contents/Helpers");
        for (const QFileInfo &entry :
             QDir(builtHelpers).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != QLatin1String("node"))
                QFile::link(entry.absoluteFilePath(), helpers + u'/' + entry.fileName());
        }
    }

    // Puts a wrapper in front of the core at `corePath` that keeps every request line in the data
    // folder's requests.log (read it with lines("requests.log")).
    void recordRequests(const QString &corePath) const
    {
        const QString script = root() + QStringLiteral("/Contents/Resources/core.cjs");
        QFile::remove(script);
        QFile wrapper(script);
        if (!wrapper.open(QIODevice::WriteOnly))
            qFatal("cannot write the core wrapper");
        wrapper.write(
            "'use strict';\n"
            "const fs = require('node:fs');\n"
            "const log = require('node:path').join(process.env.HOLLET_DATA_DIR, "
            "'requests.log');\n"
            "process.stdin.on('data', (chunk) => fs.appendFileSync(log, chunk));\n"
            "require(" +
            QJsonDocument(QJsonArray{corePath}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
            ");\n");
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("HOLLET_DATA_DIR"), dataDir());
        return env;
    }

    std::unique_ptr<CoreClient> client(Clock *clock = Clock::system()) const
    {
        auto core = std::make_unique<CoreClient>(AppBundle(root()), clock);
        core->setParentEnvironment(environment());
        return core;
    }

    void writeData(const QString &name, const QByteArray &bytes) const
    {
        QFile f(dataFile(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(dataFile(name)));
        f.write(bytes);
    }
    QByteArray readData(const QString &name) const
    {
        QFile f(dataFile(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList lines(const QString &name) const
    {
        return QString::fromUtf8(readData(name)).split(u'\n', Qt::SkipEmptyParts);
    }
};

namespace Fixture {

inline QJsonObject node(const QString &id, qint64 revision = 1, const QString &kind = "page",
                        const QJsonObject &extra = {})
{
    QJsonObject o{
        {"id", id},      {"parent_id", QJsonValue()}, {"title", "Title " + id}, {"kind", kind},
        {"position", 1}, {"revision", revision},      {"deleted", 0},           {"status", "ready"},
        {"error", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

inline QJsonObject hollet(const QString &id, const QJsonArray &nodes = {},
                          const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id},
                  {"name", "Workspace " + id},
                  {"path", "/tmp/" + id},
                  {"nodes", nodes},
                  {"conflicts", QJsonArray()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

inline QJsonObject snapshot(const QJsonArray &hollets)
{
    return {{"version", "test"},
            {"port", 0},
            {"errors", QJsonArray()},
            {"hollets", hollets},
            {"grants", QJsonArray()}};
}

inline QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace Fixture

// The editor host as the model sees it.
class FakeEditor : public EditorController
{
public:
    struct Batch
    {
        QString body, hollet, id;
        qint64 revision;
    };

    explicit FakeEditor(HolletModel *model = nullptr) : m_model(model) {}

    int flushes = 0;
    // A change batch the editor page still holds; flush hands it to the model (when given one).
    std::optional<Batch> pending;
    std::vector<std::unique_ptr<EditorBuffer>> owned;

    QCoro::Task<> flush() override
    {
        ++flushes;
        if (pending && m_model) {
            const Batch batch = *std::exchange(pending, std::nullopt);
            m_model->setEditorBody(batch.body, batch.hollet, batch.id, batch.revision);
        }
        co_return;
    }
    QList<EditorBuffer *> buffers() const override
    {
        QList<EditorBuffer *> list;
        for (const auto &b : owned)
            list.append(b.get());
        return list;
    }
    void undoOrRedo(bool) override {}

    // What the comments panel asks of the editor: every showComments() call in order, the
    // passage to answer (none: nothing selected), the page calls, and the shown buffer.
    struct ShownComments
    {
        QList<InlineComment> items;
        QString hollet, id;
        qint64 revision;
    };
    QList<ShownComments> shownComments;
    std::optional<Passage> selected;
    QList<QPair<QString, QJsonObject>> calls;
    EditorBuffer *shown = nullptr;

    EditorBuffer *current() const override { return shown; }
    void showComments(const QList<InlineComment> &comments, const QString &hollet,
                      const QString &id, qint64 revision) override
    {
        shownComments.append({comments, hollet, id, revision});
    }
    QCoro::Task<std::optional<Passage>> passage(QString, QString) override
    {
        // A copy: QCoro moves from an lvalue handed to co_return.
        std::optional<Passage> answer = selected;
        co_return answer;
    }
    void call(const QString &name, const QJsonObject &payload) override
    {
        calls.append({name, payload});
    }

    EditorBuffer *addBuffer(const QString &hollet, const QString &id, qint64 revision)
    {
        owned.push_back(
            std::make_unique<EditorBuffer>(QString::number(owned.size()), hollet, id, revision));
        return owned.back().get();
    }

private:
    HolletModel *m_model;
};
