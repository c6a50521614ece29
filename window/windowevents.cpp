#include "window/windowevents.h"

#include "model/holletmodel.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

WindowEvents::WindowEvents(HolletModel *model, QWidget *mainWindow, QObject *parent)
    : QObject(parent), m_model(model), m_mainWindow(mainWindow)
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    finish();
            });
    qApp->installEventFilter(this);
}

WindowEvents::~WindowEvents()
{
    qApp->removeEventFilter(this);
}

void WindowEvents::setTerminating(std::function<bool()> isTerminating)
{
    m_terminating = std::move(isTerminating);
}

bool WindowEvents::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow() || widget == m_mainWindow || !widget->isVisible())
        return false;
    const Qt::WindowType type = widget->windowType();
    // Sheets are window-modal dialogs over the main window; menus and tool tips are other types.
    if ((type != Qt::Window && type != Qt::Dialog) || widget->windowModality() == Qt::WindowModal)
        return false;
    finish();
    return false;
}

void WindowEvents::finish()
{
    if (!m_model || (m_terminating && m_terminating()))
        return;
    // The result matters only to quitting; a failed save keeps its draft and its error line.
    m_model->finishEditing();
}
