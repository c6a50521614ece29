#include "appbundle.h"
#include "applicationmenus.h"
#include "coreclient.h"
#include "feedbackclient.h"
#include "holletmodel.h"
#include "opensourcelicensesview.h"
#include "pagelinks.h"
#include "quitcontroller.h"
#include "singleinstance.h"
#include "webeditorcontroller.h"
#include "workspaceview.h"

#include <QApplication>
#include <QSettings>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A write to a core that has just died must fail as an error, not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));
    QApplication::setApplicationVersion(QStringLiteral(HOLLET_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ondrel-hollet"));
    // Quitting goes through finishing editing, which a quit on the last window can't wait for.
    QApplication::setQuitOnLastWindowClosed(false);

    // One Corvel per data folder: a later launch hands its links over before any model or core
    // exists.
    const QStringList arguments = app.arguments().mid(1);
    SingleInstance instance(HolletModel::dataFolder(QProcessEnvironment::systemEnvironment()));
    switch (instance.start(arguments)) {
    case SingleInstance::Role::Forwarded:
        return 0;
    case SingleInstance::Role::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(SingleInstance::noAnswerSentence));
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }

    HolletModel::Services services;
    services.feedback =
        std::make_shared<FeedbackClient>(FeedbackClient::configuredEndpoint(QSettings()));
    // Declared after the application, so destroyed before it: the model owns the editor host,
    // whose page must go before the shared web profile that the application object holds.
    HolletModel model(true, std::nullopt, std::make_unique<CoreClient>(AppBundle::fromExecutable()),
                      std::nullopt, std::move(services));
    model.setEditorFactory([](HolletModel *m) { return new WebEditorController(m); });

    WorkspaceView window(&model);
    auto *menus = new ApplicationMenus(&model, &window);

    QuitController quit;
    quit.watchMainWindow(&window, &model);
    quit.watchSignals();
    quit.watchSession(&app);
    QObject::connect(menus, &ApplicationMenus::quitRequested, &quit, &QuitController::quit);
    QObject::connect(menus, &ApplicationMenus::licensesRequested, menus,
                     [] { OpenSourceLicensesView::present(); });
    // Quitting closes every window; those closes must not start one more finishing.
    window.setTerminating([&quit] { return quit.isTerminating(); });

    auto *links = new PageLinks(&model, &window);
    QObject::connect(&instance, &SingleInstance::received, links, &PageLinks::receive);
    links->open(arguments);

    window.show();
    return app.exec();
}
