#include "app/applicationsetup.h"

#include "app/applicationmenus.h"
#include "app/pagelinks.h"
#include "core/coreclient.h"
#include "editor/webparts.h"
#include "feedback/feedbackclient.h"
#include "feedback/feedbackmodel.h"
#include "model/editorcontroller.h"
#include "window/nativeoutlinecoordinator.h"
#include "window/opensourcelicensesview.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace {

// Makes the model's editor host once the window has drawn the first snapshot's rows (or its
// error). The web engine's start holds the window's thread for hundreds of milliseconds: begun
// with the window, it kept the workspace from being applied and the outline from being drawn.
// The document area's editor view waits for this host; a second after the snapshot it has the
// model make it itself (HolletModel::editor).
// The window's thread waits for the core's first snapshot after drawing the empty window: the
// OpenGL driver and the web module start loading on another thread then (begun with the
// application object, their loading held up the window's own plugins), and the context the web
// views share is made on the window's thread once they are loaded.
class EditorStart : public QObject
{
public:
    EditorStart(HolletModel *model, QWidget *window)
        : QObject(window), m_model(model), m_outline(window->findChild<NativeOutline *>())
    {
        for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::initialLoadErrorChanged})
            connect(model, signal, this, &EditorStart::loaded);
        window->installEventFilter(this);
        WebModule::expectHost(true);
        // The outline makes the rows of a large workspace that are not shown yet in slices while
        // the application is idle. The web engine's start is a long chain of exchanges with this
        // thread, each of which would wait behind a slice: the slices wait for the editor page.
        if (m_outline)
            m_outline->coordinator()->holdIdleFill(true);
    }
    ~EditorStart() override
    {
        WebModule::expectHost(false);
        if (!m_started)
            releaseOutlineFill(nullptr);
    }

private:
    static constexpr int frameWaitMs = 1000;
    static constexpr int fillAfterReadyMs = 1000;

    void loaded()
    {
        m_loaded = true;
        disconnect(m_model, nullptr, this, nullptr);
        auto *window = static_cast<QWidget *>(parent());
        if (!window->isVisible()) {
            start();
            return;
        }
        window->installEventFilter(this);
        QTimer::singleShot(frameWaitMs, this, &EditorStart::start);
    }
    // The outline fills its rows a few events after the snapshot, and draws them with the
    // window's next repaint.
    bool rowsIn() const
    {
        if (m_model->initialLoadError() || !m_outline || !m_outline->isVisible() ||
            m_outline->view()->model()->rowCount() > 0)
            return true;
        const std::optional<HolletInfo> shown = m_model->hollet();
        return !shown || shown->nodes.isEmpty();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window's repaint comes as a low-priority update request, after the posted updates
        // of what changed: once it is handled, they are on screen.
        if (event->type() != QEvent::UpdateRequest || (m_loaded && !rowsIn()))
            return false;
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, m_loaded ? &EditorStart::start : &EditorStart::prepare);
        return false;
    }
    void prepare()
    {
        if (!m_loaded)
            WebModule::preload();
    }
    void start()
    {
        if (m_started)
            return;
        m_started = true;
        WebModule::expectHost(false);
        releaseOutlineFill(m_model->editor());
        deleteLater();
    }
    // Once the editor page is ready (or at once without one): after it is ready, its first page
    // is opened and drawn before the slices go on, since those exchanges would wait behind them.
    void releaseOutlineFill(EditorController *editor)
    {
        if (!m_outline)
            return;
        const QPointer<NativeOutline::Coordinator> coordinator = m_outline->coordinator();
        auto release = [coordinator] {
            if (coordinator)
                coordinator->holdIdleFill(false);
        };
        if (!editor) {
            release();
            return;
        }
        connect(editor, &EditorController::readyChanged, coordinator, [coordinator, release] {
            QTimer::singleShot(fillAfterReadyMs, coordinator, release);
        }, Qt::SingleShotConnection);
        QTimer::singleShot(ApplicationSetup::outlineFillHeldAtMostMs, coordinator, release);
    }

    HolletModel *m_model;
    QPointer<NativeOutline> m_outline;
    bool m_loaded = false;
    bool m_started = false;
};

} // namespace

ApplicationSetup::ApplicationSetup(const AppBundle &bundle)
{
    // The web engine describes its graphics set-up in some twenty lines at every start. Quiet
    // here; QT_LOGGING_RULES or a logging configuration file still turn it on, as they override
    // these rules.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    m_model = std::make_unique<HolletModel>(true, std::nullopt,
                                            std::make_unique<CoreClient>(bundle), std::nullopt);
    HolletModel *model = m_model.get();
    WebModule::lookIn(bundle);
    // Without the web module there is no host; the document area says why.
    QObject::connect(model, &HolletModel::editorWanted, model, [model, bundle] {
        if (const WebParts *parts = WebModule::parts())
            model->adoptEditor(parts->editorHost(model, bundle));
    });

    m_feedback.reset(FeedbackModel::forThisApp(
        std::make_shared<FeedbackClient>(FeedbackClient::configuredEndpoint(QSettings())),
        m_model->clock(), nullptr));
    m_window = std::make_unique<WorkspaceView>(m_model.get(), m_feedback.get());
    m_menus = new ApplicationMenus(m_model.get(), m_window.get());

    m_quit = std::make_unique<QuitController>();
    m_quit->watchMainWindow(m_window.get(), m_model.get());
    m_quit->watchSignals();
    m_quit->watchSession(qApp);
    QuitController *quit = m_quit.get();
    QObject::connect(m_menus, &ApplicationMenus::quitRequested, quit, &QuitController::quit);
    QObject::connect(m_menus, &ApplicationMenus::licensesRequested, m_menus,
                     [] { OpenSourceLicensesView::present(); });
    // Quitting closes every window; those closes must not start one more finishing.
    m_window->setTerminating([quit] { return quit->isTerminating(); });

    m_links = new PageLinks(m_model.get(), m_window.get());
}

ApplicationSetup::~ApplicationSetup()
{
    WebModule::waitForPreload();
    m_quit.reset();
    m_window.reset();
    m_feedback.reset();
    m_model.reset();
}

void ApplicationSetup::start(const QStringList &arguments)
{
    m_links->open(arguments);
    new EditorStart(m_model.get(), m_window.get());
    m_window->show();
}
