#pragma once

// What the editor's tests share: running a task to its end inside a real event loop, waiting
// for a signal, and a model with an editor host over the scripted test page.

#include "core/coreclient.h"
#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "model/holletmodel.h"
#include "platform/badgeservice.h"
#include "platform/clock.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

// The application folder whose bundle holds the scripted editor page (beside Contents).
inline AppBundle scriptedBundle()
{
    return AppBundle(QStringLiteral(HOLLET_SOURCE_DIR "/tests/editor/scripted"));
}

// The real clock with every delay stretched sixfold. The real diagram library's first load on a
// loaded machine can outlast the renderer's own limits (checked on a manual clock in
// tst_editordiagramrenderer); a test that only wants the drawing gives the renderer this clock.
class PatientClock : public Clock
{
public:
    static constexpr int stretch = 6;
    qint64 nowMs() const override { return Clock::system()->nowMs() / stretch; }
    QDateTime wallNow() const override { return Clock::system()->wallNow(); }
    void schedule(std::chrono::milliseconds delay, QObject *context,
                  std::function<void()> fn) override
    {
        Clock::system()->schedule(delay * stretch, context, std::move(fn));
    }
};

// Runs task in an event loop until it ends; none after timeoutMs.
template <class T> std::optional<T> run(QCoro::Task<T> task, int timeoutMs = 20000)
{
    struct State
    {
        QEventLoop loop;
        std::optional<T> value;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        state->value.emplace(co_await std::move(task));
        state->done = true;
        state->loop.quit();
    }(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(timeoutMs, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    return state->value;
}

inline bool run(QCoro::Task<> task, int timeoutMs = 20000)
{
    auto wrapped = [](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    }(std::move(task));
    return run(std::move(wrapped), timeoutMs).value_or(false);
}

// Waits until the page has loaded; false when it failed or took too long.
inline bool waitForLoad(WebBridge *bridge, int timeoutMs = 30000)
{
    QSignalSpy spy(bridge, &WebBridge::loadFinished);
    while (spy.wait(timeoutMs)) {
        if (spy.last().at(0).toBool())
            return true;
    }
    return false;
}

// A model that never refreshes or saves by itself, with its files in dir.
inline std::unique_ptr<HolletModel> makeModel(const QTemporaryDir &dir, ManualClock &clock,
                                              BadgeService &badge)
{
    HolletModel::Services services;
    services.clock = &clock;
    services.badge = &badge;
    services.environment = QProcessEnvironment();
    return std::make_unique<HolletModel>(
        false, dir.filePath(QStringLiteral("editor-drafts.json")),
        std::make_unique<CoreClient>(AppBundle(dir.filePath(QStringLiteral("none"))), &clock),
        false, services);
}

// Such a model with its editor host over the scripted page.
struct EditorSession
{
    QTemporaryDir dir;
    ManualClock clock;
    BadgeService badge;
    std::unique_ptr<HolletModel> model;
    QPointer<WebEditorController> host;

    explicit EditorSession(std::optional<AppBundle> bundle = scriptedBundle())
    {
        model = makeModel(dir, clock, badge);
        WebEditorOptions options;
        options.bundle = bundle;
        options.clock = &clock;
        host = new WebEditorController(model.get(), options);
        model->adoptEditor(host);
    }

    WebBridge *bridge() const { return host->bridge(); }
    bool load() { return waitForLoad(bridge()); }

    // The value of expression in the page; null when it threw.
    QJsonValue eval(const QString &expression)
    {
        const auto result = run(bridge()->evaluate(expression));
        return result && result->ok ? result->value : QJsonValue();
    }
    // Every page call since the last clearCalls(): {"name", "args"} in order.
    QJsonArray calls() { return eval(QStringLiteral("window.__calls")).toArray(); }
    QStringList callNames()
    {
        QStringList names;
        for (const QJsonValue &call : calls())
            names.append(call[QLatin1String("name")].toString());
        return names;
    }
    void clearCalls() { eval(QStringLiteral("(window.__calls = [], 0)")); }

    // Has the page post "ready" and waits until the host took it.
    bool ready()
    {
        QSignalSpy spy(host.data(), &WebEditorController::readyChanged);
        eval(QStringLiteral("window.__post({kind: 'ready'})"));
        return host->isReady() || spy.wait(20000);
    }
};
