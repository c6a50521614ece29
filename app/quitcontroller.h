#pragma once

#include "model/holletmodel.h"
#include "model/taskhandle.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QGuiApplication;
class QSessionManager;
class QSocketNotifier;
class QWidget;

// The one way Corvel ends: every request to terminate (Quit, closing the main window, SIGTERM,
// SIGINT, SIGHUP, the session manager) finishes editing first, and only when the user's work is
// safe stops the core and exits. Unsaved work that could not even reach the recovery files keeps
// Corvel open, with the model's error line saying why.
class QuitController : public QObject
{
    Q_OBJECT
public:
    using Exit = std::function<void(int code)>;

    explicit QuitController(QObject *parent = nullptr);
    ~QuitController() override;

    // The model that requests finish; until it is given (the main window's first show), a
    // request exits at once.
    void setModel(HolletModel *model);
    HolletModel *model() const { return m_model; }
    // The main window whose first show hands over model and whose close is a request.
    void watchMainWindow(QWidget *window, HolletModel *model);
    // SIGTERM, SIGINT and SIGHUP become requests (through a pipe read by the event loop).
    void watchSignals();
    // The session manager asks for unsaved work before the session ends.
    void watchSession(QGuiApplication *application);
    // How the application ends; QCoreApplication::exit by default.
    void setExit(Exit exit) { m_exit = std::move(exit); }

    // Finishing succeeded and the application is ending: windows may close, nothing more is
    // finished.
    bool isTerminating() const { return m_terminating; }
    // A request is finishing editing now.
    bool isFinishing() const { return m_running && !m_running->isFinished(); }

    // A request to terminate; a request made while another is finishing joins it. Answers true
    // when the application ends.
    QCoro::Task<bool> requestTermination();

public slots:
    // requestTermination(), its result not used.
    void quit();

signals:
    // Finishing succeeded; the core's input is closed and the exit is requested.
    void terminating();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<bool> finish(QPointer<HolletModel> model);
    void commitData(QSessionManager &manager);
    void readSignals();

    QPointer<HolletModel> m_model;
    QPointer<QWidget> m_window;
    HolletModel *m_windowModel = nullptr;
    std::optional<TaskHandle<bool>> m_running;
    bool m_terminating = false;
    Exit m_exit;
    QSocketNotifier *m_signals = nullptr;
};
