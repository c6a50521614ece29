#pragma once

#include <QDialog>
#include <QPointer>

class FeedbackModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

// The sheet in which the user writes one piece of feedback, sends it and sees the outcome. It
// shows a model it does not own (the draft outlives the sheet) and forwards the user's actions to
// it; it closes through done(), so that its presenter's finished() clears the presentation.
class FeedbackSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 560;

    explicit FeedbackSheet(FeedbackModel *model, QWidget *parent = nullptr);
    ~FeedbackSheet() override;

    // Escape and the window's close button reach here; nothing closes the sheet while sending.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();
    void refreshButtonRow();
    void copyMessage();
    void confirmDiscard();
    void send();

    QPointer<FeedbackModel> m_model;

    QWidget *m_form = nullptr;
    QLabel *m_subtitle = nullptr;
    QComboBox *m_category = nullptr;
    QWidget *m_securityNote = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLabel *m_counter = nullptr;
    QLineEdit *m_replyEmail = nullptr;
    QLabel *m_disclosure = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_send = nullptr;
    QProgressBar *m_busy = nullptr;
    QTimer *m_tick = nullptr;

    QWidget *m_success = nullptr;
    QLabel *m_thanks = nullptr;
    QPushButton *m_done = nullptr;

    QPointer<QMessageBox> m_confirmDiscard;
};
