#pragma once

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

class HolletModel;
class QWidget;

// Page links handed to Corvel from outside: among its own arguments, or sent by a later launch.
// Each string whose scheme is "hollet" (in any case) is opened by the model, which refuses bad
// links with its own sentence; other strings are ignored. Links wait until the window shows.
class PageLinks : public QObject
{
    Q_OBJECT
public:
    PageLinks(HolletModel *model, QWidget *window);

    // The raw text's scheme is "hollet", in any case (a parsed URL would lower-case it).
    static bool isPageLink(const QString &text);

    // Links among this launch's own arguments.
    void open(const QStringList &arguments);
    // A later launch's arguments: brings the window forward, then opens the links.
    void receive(const QStringList &arguments);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> openAll(QStringList links);

    HolletModel *m_model;
    QWidget *m_window;
    QStringList m_waiting;
    bool m_shown = false;
};
