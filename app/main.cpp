#include "appbundle.h"
#include "coreclient.h"
#include "feedbackclient.h"
#include "holletmodel.h"
#include "webeditorcontroller.h"
#include "workspaceview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QSettings>
#include <QShortcut>

#include <QCoro/QCoroTask>

#include <csignal>

namespace {

// The main window, whose closing finishes editing first, so that nothing unsaved is lost on the
// way out; Ctrl+Q does the same.
class MainWindow : public WorkspaceView
{
public:
    explicit MainWindow(HolletModel *model) : WorkspaceView(model), m_model(model)
    {
        auto *quit = new QShortcut(QKeySequence::Quit, this);
        quit->setContext(Qt::ApplicationShortcut);
        connect(quit, &QShortcut::activated, this, [this] {
            if (!m_closing)
                quitAfterFinishing();
        });
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Quitting closes the windows too; by then editing has been finished.
        if (m_finished)
            return event->accept();
        event->ignore();
        if (!m_closing)
            quitAfterFinishing();
    }

private:
    QCoro::Task<> quitAfterFinishing()
    {
        m_closing = true;
        const QPointer<MainWindow> self(this);
        const bool finished = co_await m_model->finishEditing();
        if (!self)
            co_return;
        m_closing = false;
        // Unsaved work that could not even be written to the recovery files keeps Corvel open.
        if (!finished)
            co_return;
        m_finished = true;
        m_model->core()->stop();
        QApplication::quit();
    }

    HolletModel *m_model;
    bool m_closing = false;
    bool m_finished = false;
};

} // namespace

int main(int argc, char *argv[])
{
    // A write to a core that has just died must fail as an error, not end the application.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ondrel"));
    QApplication::setApplicationName(QStringLiteral("Corvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ondrel Corvel"));
    // Quitting goes through finishing editing, which a quit on the last window can't wait for.
    QApplication::setQuitOnLastWindowClosed(false);

    HolletModel::Services services;
    services.feedback =
        std::make_shared<FeedbackClient>(FeedbackClient::configuredEndpoint(QSettings()));
    // Declared after the application, so destroyed before it: the model owns the editor host,
    // whose page must go before the shared web profile that the application object holds.
    HolletModel model(true, std::nullopt, std::make_unique<CoreClient>(AppBundle::fromExecutable()),
                      std::nullopt, std::move(services));
    model.setEditorFactory([](HolletModel *m) { return new WebEditorController(m); });
    MainWindow window(&model);
    window.show();
    return app.exec();
}
