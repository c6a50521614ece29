#include "appbundle.h"
#include "coreclient.h"
#include "feedbackclient.h"
#include "holletmodel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <csignal>

namespace {

// Until the workspace window lands: one window over the model that says whether the core
// answered, which workspaces it holds and the model's error line. Closing it finishes editing
// first, so that nothing unsaved is lost on the way out.
class InterimWindow : public QWidget
{
public:
    explicit InterimWindow(HolletModel *model) : m_model(model)
    {
        setWindowTitle(QStringLiteral("Corvel"));
        auto *layout = new QVBoxLayout(this);
        for (QLabel *label : {m_status, m_error}) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
        layout->addStretch();
        for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::initialLoadErrorChanged,
                            &HolletModel::errorChanged, &HolletModel::holletIDChanged})
            connect(model, signal, this, &InterimWindow::update);
        auto *quit = new QShortcut(QKeySequence::Quit, this);
        connect(quit, &QShortcut::activated, this, [this] {
            if (!m_closing)
                quitAfterFinishing();
        });
        update();
        resize(520, 200);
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
    void update()
    {
        if (m_model->initialLoadError()) {
            m_status->setText(*m_model->initialLoadError());
        } else if (!m_model->snapshot()) {
            m_status->setText(QStringLiteral("Waiting for the core…"));
        } else {
            const Snapshot &snapshot = *m_model->snapshot();
            QStringList lines{QStringLiteral("The core answered (version %1).").arg(snapshot.version)};
            for (const HolletInfo &hollet : snapshot.hollets) {
                const auto pages = std::count_if(
                    hollet.nodes.begin(), hollet.nodes.end(), [](const HolletNode &node) {
                        return node.deleted == 0 && node.kind == QLatin1String("page");
                    });
                lines.append(QStringLiteral("%1 — %2 pages").arg(hollet.name).arg(pages));
            }
            m_status->setText(lines.join(u'\n'));
        }
        m_error->setText(m_model->error().value_or(QString()));
    }

    QCoro::Task<> quitAfterFinishing()
    {
        m_closing = true;
        const QPointer<InterimWindow> self(this);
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
    QLabel *m_status = new QLabel;
    QLabel *m_error = new QLabel;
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
    HolletModel model(true, std::nullopt, std::make_unique<CoreClient>(AppBundle::fromExecutable()),
                      std::nullopt, std::move(services));
    InterimWindow window(&model);
    window.show();
    return app.exec();
}
