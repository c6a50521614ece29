/*
 * Picks the page links out of argument lists and has the model open them once the window has been
 * shown. Until then they queue in m_waiting, which the event filter empties at the first Show
 * event; later calls of open() empty it at once.
 */
#include "app/pagelinks.h"

#include "model/holletmodel.h"

#include <QEvent>
#include <QPointer>
#include <QUrl>
#include <QWidget>

PageLinks::PageLinks(HolletModel *model, QWidget *window)
    : QObject(window), m_model(model), m_window(window), m_shown(window->isVisible())
{
    window->installEventFilter(this);
}

bool PageLinks::isPageLink(const QString &text)
{
    return text.startsWith(QLatin1String("hollet:"), Qt::CaseInsensitive);
}

void PageLinks::open(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (isPageLink(argument))
            m_waiting.append(argument);
    }
    // The exchange empties the queue as it hands it over, so no link is opened twice.
    if (m_shown && !m_waiting.isEmpty())
        openAll(std::exchange(m_waiting, {}));
}

void PageLinks::receive(const QStringList &arguments)
{
    // Clears only the minimized state; a maximized window stays maximized.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    open(arguments);
}

bool PageLinks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Show && !m_shown) {
        m_shown = true;
        if (!m_waiting.isEmpty())
            openAll(std::exchange(m_waiting, {}));
    }
    return QObject::eventFilter(watched, event);
}

// Takes the list by value, because the coroutine outlives the caller's temporary.
QCoro::Task<> PageLinks::openAll(QStringList links)
{
    // One after another, in the order they came.
    const QPointer<HolletModel> model(m_model);
    for (const QString &link : links) {
        if (!model)
            co_return;
        co_await model->openLink(QUrl(link));
    }
}
