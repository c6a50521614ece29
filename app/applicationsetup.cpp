#include "app/applicationsetup.h"

#include "app/applicationmenus.h"
#include "app/pagelinks.h"
#include "core/coreclient.h"
#include "editor/webeditorcontroller.h"
#include "feedback/feedbackclient.h"
#include "feedback/feedbackmodel.h"
#include "window/opensourcelicensesview.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

ApplicationSetup::ApplicationSetup(const AppBundle &bundle)
{
    // The web engine describes its graphics set-up in some twenty lines at every start. Quiet
    // here; QT_LOGGING_RULES or a logging configuration file still turn it on, as they override
    // these rules.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    m_model = std::make_unique<HolletModel>(true, std::nullopt,
                                            std::make_unique<CoreClient>(bundle), std::nullopt);
    HolletModel *model = m_model.get();
    QObject::connect(model, &HolletModel::editorWanted, model, [model, bundle] {
        WebEditorController::Options options;
        options.bundle = bundle;
        model->adoptEditor(new WebEditorController(model, options));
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
    m_window->show();
    // The editor page loads while the core reads the workspace, so that the first page shown (a
    // link's, or the first click) doesn't also wait for the web engine to start.
    QTimer::singleShot(0, m_model.get(), [model = m_model.get()] { model->editor(); });
}
