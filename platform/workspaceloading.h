#pragma once

#include <QLabel>
#include <QWidget>

class BusyIndicator;

// The shared loading view: a spinning busy indicator with its label, centred in all the space it
// is given.
class WorkspaceLoading : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceLoading(const QString &label, QWidget *parent = nullptr);

    QString label() const { return m_label->text(); }

private:
    QLabel *m_label;
};

// An indeterminate circular progress indicator; it turns only while it is visible.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 24, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(m_diameter, m_diameter); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    int m_diameter;
    int m_angle = 0;
    int m_timer = 0;
};
