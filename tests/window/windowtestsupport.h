#pragma once

// What the window's tests share: a window over a model of the scripted core, snapshots set
// straight into the model, and controls found by their accessible names.

#include "editor/webbridge.h"
#include "editor/webeditorcontroller.h"
#include "holletmodeltestaccess.h"
#include "scriptedmodel.h"
#include "screenpicture.h"
#include "window/detailpane.h"
#include "window/documentarea.h"
#include "window/sidebar.h"
#include "window/workspaceview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QWebEngineView>

// The first widget of type T named name that would show while root shows.
template <class T = QWidget> T *shown(QWidget *root, const QString &name)
{
    for (T *widget : root->findChildren<T *>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root))
            return widget;
    }
    return nullptr;
}

inline QString labelText(QWidget *root, const QString &name)
{
    QLabel *label = shown<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<hidden>");
}

inline QJsonObject page(const QString &id, qint64 revision, const QString &body)
{
    return {{"id", id}, {"body", body}, {"revision", revision}};
}

// Makes the model's editor host over the built editor page.
inline void installEditor(HolletModel &model)
{
    model.setEditorFactory([](HolletModel *m) {
        WebEditorController::Options options;
        options.bundle = AppBundle(QStringLiteral(HOLLET_BUNDLE_DIR));
        return new WebEditorController(m, options);
    });
}

// Runs a real event loop until done() holds or ms pass.
inline bool waitUntil(const std::function<bool()> &done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// Waits, in a real event loop, until the host's page has said "ready".
inline bool awaitReady(WebEditorController *host, int ms = 20000)
{
    if (!host)
        return false;
    if (!host->isReady()) {
        QEventLoop loop;
        QObject::connect(host, &WebEditorController::readyChanged, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return host->isReady();
}

// The text the host's page shows, read from its editor view (pinned versions, tests only).
inline QString pageText(WebEditorController *host)
{
    const auto outcome = awaitTask(host->bridge()->evaluate(QStringLiteral(
        "document.querySelector('.cm-content').cmTile.root.view.state.doc.toString()")));
    return outcome.value && outcome.value->ok ? outcome.value->value.toString()
                                              : QStringLiteral("<no page>");
}

// Waits until the host's page is ready and, when it is on screen, shows the model's text, has
// drawn two frames since and the screen shows more than a blank page where it is.
inline bool pagePainted(WebEditorController *host, const HolletModel &model, int ms = 10000)
{
    if (!awaitReady(host, ms))
        return false;
    QWebEngineView *view = host->bridge()->view();
    if (!view || !view->isVisible())
        return true;
    const auto evaluate = [&](const QString &script) {
        const auto outcome = awaitTask(host->bridge()->evaluate(script));
        return outcome.value && outcome.value->ok ? outcome.value->value : QJsonValue();
    };
    if (!waitUntil([&] { return pageText(host) == model.body(); }, ms))
        return false;
    evaluate(QStringLiteral("(window.__framed = false, requestAnimationFrame(() =>"
                            " requestAnimationFrame(() => { window.__framed = true; })), true)"));
    if (!waitUntil([&] { return evaluate(QStringLiteral("window.__framed === true")).toBool(); },
                   ms))
        return false;
    const QPoint at = view->mapToGlobal(QPoint(0, 0));
    return waitUntil(
        [&] {
            const QImage shown = QGuiApplication::primaryScreen()
                                     ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                                     .toImage();
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (shown.pixel(x, y) != shown.pixel(0, 0))
                        return true;
                }
            }
            return false;
        },
        ms);
}

// A picture of the screen once the window has settled and its editor page has been drawn.
inline void takeWindowPicture(WorkspaceView *view, HolletModel &model, const QString &file)
{
    settle(model);
    pagePainted(qobject_cast<WebEditorController *>(model.existingEditor()), model);
    takePicture(file, view, &model);
}

struct WindowFixture
{
    ScriptedModel s;
    std::unique_ptr<WorkspaceView> view;

    HolletModel &m() { return *s.model; }

    void start()
    {
        s.start(false);
        installEditor(*s.model);
        view = std::make_unique<WorkspaceView>(s.model.get());
        view->show();
    }
    // Puts a snapshot into the model as a refresh would.
    void setSnapshot(const QJsonArray &hollets, const QJsonObject &extra = {})
    {
        QJsonObject snapshot = Fixture::snapshot(hollets);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            snapshot.insert(it.key(), it.value());
        HolletModelTestAccess::setSnapshot(m(), Snapshot::decode(snapshot));
    }
    // Shows node id of workspace hollet as selected, without asking the core.
    void showSelected(const QString &hollet, const std::optional<QString> &id)
    {
        HolletModelTestAccess::setHolletID(m(), hollet);
        HolletModelTestAccess::setSelection(m(), id);
    }
    QAbstractButton *button(const QString &name)
    {
        return shown<QAbstractButton>(view.get(), name);
    }
    DetailPane *pane() { return view->detailPane(); }
    DocumentArea *area() { return pane()->documentArea(); }
};
