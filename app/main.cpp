#include "appbundle.h"
#include "coreclient.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace {

// Until the workspace window lands: one window that says whether the core answered.
QCoro::Task<> probeCore(CoreClient *core, QPointer<QLabel> status)
{
    QString text;
    try {
        const QJsonValue snapshot = co_await core->request(QStringLiteral("snapshot"));
        const QString version = snapshot.toObject().value(QLatin1String("version")).toString();
        text = QStringLiteral("The core answered (version %1).").arg(version);
    } catch (const HolletError &e) {
        text = e.message();
    }
    if (status)
        status->setText(text);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));

    CoreClient core(AppBundle::fromExecutable());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvel"));
    auto *layout = new QVBoxLayout(&window);
    auto *status = new QLabel(QStringLiteral("Waiting for the core…"));
    status->setTextFormat(Qt::PlainText);
    layout->addWidget(status);
    window.resize(480, 160);
    window.show();

    probeCore(&core, status);
    const int result = app.exec();
    core.stop();
    return result;
}
