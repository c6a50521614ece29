#pragma once

#include <QPointer>
#include <QToolButton>

#include <optional>

#include <QFrame>

// The information button beside processor choices and result headers: its tooltip names and
// describes the processors, and a click opens a popup with the same, then a closing caption.
class ProcessorHelp : public QToolButton
{
    Q_OBJECT
public:
    // No processor: all three in catalogue order.
    explicit ProcessorHelp(std::optional<QString> processor = std::nullopt,
                           QWidget *parent = nullptr);

    const std::optional<QString> &processor() const { return m_processor; }
    bool showing() const { return m_showing; }
    // The open popup, or none.
    QFrame *popup() const { return m_popup; }

    void setShowing(bool showing);

signals:
    void showingChanged(bool showing);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QStringList listed() const;
    QFrame *buildPopup();

    std::optional<QString> m_processor;
    bool m_showing = false;
    QPointer<QFrame> m_popup;
};
