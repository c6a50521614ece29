#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class HolletModel;
class QWidget;

// The application going to the background and the closing of another top-level window (the
// licences window; not menus, tool tips or sheets) both finish editing, so that a pending draft
// is saved. The main window's own close is the quit path's, and nothing starts once quitting
// has begun.
class WindowEvents : public QObject
{
    Q_OBJECT
public:
    WindowEvents(HolletModel *model, QWidget *mainWindow, QObject *parent = nullptr);
    ~WindowEvents() override;

    // Answers true once the application is terminating.
    void setTerminating(std::function<bool()> isTerminating);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();

    QPointer<HolletModel> m_model;
    QPointer<QWidget> m_mainWindow;
    std::function<bool()> m_terminating;
};
