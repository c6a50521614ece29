#pragma once

#include "feedback/feedbackrecords.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace FeedbackSentence {
inline const QString emptyMessage = QStringLiteral("Write a message to send feedback.");
inline const QString messageTooLong =
    QStringLiteral("Please keep your message to 4,000 characters.");
inline const QString invalidEmail =
    QStringLiteral("Enter a valid email address or leave it blank.");
} // namespace FeedbackSentence

// The feedback form: what the user typed, whether it may be sent, and what became of the last
// submission. Main thread only; it keeps nothing on disk and runs no timer of its own (views
// that show the wait re-read remainingSeconds()).
class FeedbackModel : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageLength = 4000;
    static constexpr std::chrono::seconds coolDown{30};
    static constexpr qint64 minRetrySeconds = 1;
    static constexpr qint64 maxRetrySeconds = 300;

    FeedbackModel(FeedbackApp app, std::shared_ptr<FeedbackSubmitting> client,
                  Clock *now = Clock::system(), QObject *parent = nullptr);
    // The form of this application, sending through `service`; none: the form reports the
    // service as unavailable.
    static FeedbackModel *forThisApp(std::shared_ptr<FeedbackSubmitting> service, Clock *now,
                                     QObject *parent);

    const FeedbackApp &app() const { return m_app; }

    FeedbackCategory category() const { return m_category; }
    void setCategory(FeedbackCategory category);
    const QString &message() const { return m_message; }
    void setMessage(const QString &message);
    const QString &replyEmail() const { return m_replyEmail; }
    void setReplyEmail(const QString &replyEmail);

    bool isSending() const { return m_isSending; }
    bool didSubmit() const { return m_didSubmit; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QDateTime> &retryAt() const { return m_retryAt; }

    // Unicode scalar values in the message as typed (not trimmed).
    qsizetype messageLength() const;
    // The first input rule that fails, or none.
    std::optional<QString> validationMessage() const;
    // Whole seconds until retryAt, rounded up; never negative.
    qint64 remainingSeconds() const;
    bool canSubmit() const;

    // Sends the form when it may be sent; every failure ends in errorMessage().
    QCoro::Task<> submit();
    // Before the sheet is shown: the form again instead of the last confirmation.
    void beginPresentation();
    // Empties the form (not while sending).
    void discard();

    static bool isValidEmail(const QString &text);

signals:
    void categoryChanged();
    void messageChanged();
    void replyEmailChanged();
    void isSendingChanged();
    void didSubmitChanged();
    void errorMessageChanged();
    void retryAtChanged();
    // After any of the above.
    void changed();

private:
    template <class T> void assign(T &field, T value, void (FeedbackModel::*signal)());

    const FeedbackApp m_app;
    const std::shared_ptr<FeedbackSubmitting> m_client;
    Clock *const m_now;

    FeedbackCategory m_category = FeedbackCategory::general;
    QString m_message;
    QString m_replyEmail;
    bool m_isSending = false;
    bool m_didSubmit = false;
    std::optional<QString> m_errorMessage;
    std::optional<QDateTime> m_retryAt;
};
