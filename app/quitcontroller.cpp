#include "app/quitcontroller.h"

#include "core/coreclient.h"
#include "model/holletmodel.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The signal handler only writes a byte; the event loop reads it and does the rest.
int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitController::QuitController(QObject *parent)
    : QObject(parent), m_exit([](int code) { QCoreApplication::exit(code); })
{}

QuitController::~QuitController()
{
    if (m_signals) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        for (const int number : {SIGTERM, SIGINT, SIGHUP})
            sigaction(number, &action, nullptr);
    }
}

void QuitController::setModel(HolletModel *model)
{
    m_model = model;
}

void QuitController::watchMainWindow(QWidget *window, HolletModel *model)
{
    m_window = window;
    m_windowModel = model;
    window->installEventFilter(this);
}

bool QuitController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Show && m_windowModel) {
        setModel(std::exchange(m_windowModel, nullptr));
    } else if (event->type() == QEvent::Close && !m_terminating) {
        // Closing the main window must not end Corvel before editing is finished: it asks to
        // quit instead, and the window closes with the application.
        event->ignore();
        quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuitController::watchSignals()
{
    if (m_signals)
        return;
    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, &QuitController::readSignals);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
}

void QuitController::readSignals()
{
    char bytes[64];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    quit();
}

void QuitController::watchSession(QGuiApplication *application)
{
    connect(application, &QGuiApplication::commitDataRequest, this, &QuitController::commitData,
            Qt::DirectConnection);
}

void QuitController::commitData(QSessionManager &manager)
{
    // The session manager waits for this call to return: finish here, in a local event loop.
    QEventLoop loop;
    bool done = false;
    bool ended = false;
    auto wait = [](QuitController *self, QEventLoop *loop, bool *done,
                   bool *ended) -> QCoro::Task<> {
        const bool result = co_await self->requestTermination();
        *ended = result;
        *done = true;
        loop->quit();
    };
    auto task = wait(this, &loop, &done, &ended);
    // The task writes into this frame: leave only once it has ended.
    while (!done)
        loop.exec();
    if (!ended && manager.allowsInteraction()) {
        manager.release();
        manager.cancel();
    }
}

void QuitController::quit()
{
    requestTermination();
}

QCoro::Task<bool> QuitController::requestTermination()
{
    if (m_terminating)
        co_return true;
    if (!m_model) {
        // Nothing was shown, so nothing can be unsaved.
        m_terminating = true;
        emit terminating();
        m_exit(0);
        co_return true;
    }
    if (!isFinishing()) {
        const QPointer<HolletModel> model = m_model;
        m_running =
            TaskHandle<bool>::start([this, model](TaskHandle<bool>) { return finish(model); });
    }
    const TaskHandle<bool> running = *m_running;
    co_return co_await running.result();
}

QCoro::Task<bool> QuitController::finish(QPointer<HolletModel> model)
{
    const QPointer<QuitController> self(this);
    const bool safe = co_await model->finishEditing();
    if (!self || !model || !safe)
        co_return false;
    // From here on windows accept their close: Qt's quit would otherwise be cancelled by the
    // main window, which turns a close into a request.
    m_terminating = true;
    model->core()->stop();
    emit terminating();
    m_exit(0);
    co_return true;
}
