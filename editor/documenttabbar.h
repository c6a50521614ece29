#pragma once

#include <QWidget>

class HolletModel;
class QTabBar;

// The strip of open-page tabs of the current workspace: a divider and one tab for each open tab
// that names a live node of the workspace, nothing when there is none. A click activates a tab,
// its close button closes it and a double click keeps it.
class DocumentTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit DocumentTabBar(HolletModel *model, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }

private:
    struct Tab
    {
        QString id, title, symbol;
        bool operator==(const Tab &) const = default;
    };
    void update();
    QString idAt(int index) const;

    HolletModel *m_model;
    QTabBar *m_tabs;
    QList<Tab> m_shown;
};
