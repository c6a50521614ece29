#include "app/applicationsetup.h"

#include "app/applicationmenus.h"
#include "app/pagelinks.h"
#include "core/coreclient.h"
#include "editor/webparts.h"
#include "feedback/feedbackclient.h"
#include "feedback/feedbackmodel.h"
#include "window/opensourcelicensesview.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

namespace {

// Makes the model's editor host once the window has drawn the first snapshot (or its error).
// The web engine's start holds the window's thread for hundreds of milliseconds: begun with the
// window, it kept the workspace from being applied and the outline from being drawn. A page
// shown before then makes the host itself (HolletModel::editor).
class EditorStart : public QObject
{
public:
    EditorStart(HolletModel *model, QWidget *window) : QObject(window), m_model(model)
    {
        for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::initialLoadErrorChanged})
            connect(model, signal, this, &EditorStart::loaded);
    }

private:
    static constexpr int frameWaitMs = 1000;

    void loaded()
    {
        disconnect(m_model, nullptr, this, nullptr);
        auto *window = static_cast<QWidget *>(parent());
        if (!window->isVisible()) {
            start();
            return;
        }
        // The window's repaint comes as a low-priority update request, after the posted
        // updates of what the snapshot changed: once it is handled, the rows are on screen.
        window->installEventFilter(this);
        QTimer::singleShot(frameWaitMs, this, &EditorStart::start);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, &EditorStart::start);
        }
        return false;
    }
    void start()
    {
        if (m_started)
            return;
        m_started = true;
        m_model->editor();
        deleteLater();
    }

    HolletModel *m_model;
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
