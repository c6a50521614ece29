#include "app/applicationsetup.h"
#include "app/pagelinks.h"
#include "app/rootstart.h"
#include "app/webprocessgroups.h"
#include "core/coreclient.h"
#include "platform/allocatorsettings.h"
#include "platform/appbundle.h"
#include "model/holletmodel.h"
#include "platform/singleinstance.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // Before any thread exists.
    AllocatorSettings::apply();
    // A write to a core that has just died must fail as an error, not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    // Said before the application object, which may itself fail without a display.
    const std::optional<QString> refused =
        RootStart::refusal(::geteuid(), QProcessEnvironment::systemEnvironment());
    if (refused)
        std::fprintf(stderr, "%s\n", refused->toUtf8().constData());
    // The core loads while the application object and the window are made. A later launch, which
    // finds the running instance's socket, hands its links over without starting one; and a core
    // started here reads nothing before its first request, which comes only once this is the one
    // instance.
    const QString dataFolder = HolletModel::dataFolder(QProcessEnvironment::systemEnvironment());
    if (!refused && !SingleInstance::isRunning(dataFolder))
        CoreClient::startEarly(AppBundle::fromExecutable());
    QApplication app(argc, argv);
    if (refused) {
        RootStart::showDialog(*refused);
        return 1;
    }
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));
    QApplication::setApplicationVersion(QStringLiteral(HOLLET_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ondrel-hollet"));
    // Before the first web view starts the web engine's helpers.
    WebProcessGroups::install(AppBundle::fromExecutable().webProcessPath());
    // Quitting goes through finishing editing, which a quit on the last window can't wait for.
    QApplication::setQuitOnLastWindowClosed(false);

    // One Corvel per data folder: a later launch hands its links over before any model or core
    // exists.
    const QStringList arguments = app.arguments().mid(1);
    SingleInstance instance(dataFolder);
    switch (instance.start(arguments)) {
    case SingleInstance::Role::Forwarded:
        return 0;
    case SingleInstance::Role::Failed:
        std::fprintf(stderr, "%s\n", qPrintable(SingleInstance::noAnswerSentence));
        return 1;
    case SingleInstance::Role::Primary:
        break;
    }

    // Declared after the application, so destroyed before it: the model owns the editor host,
    // whose page must go before the shared web profile that the application object holds.
    ApplicationSetup setup;
    QObject::connect(&instance, &SingleInstance::received, setup.links(), &PageLinks::receive);
    setup.start(arguments);
    return app.exec();
}
