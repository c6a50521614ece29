/*
 * Holds the state of a feedback form and sends it, one submission at a time. The setters,
 * submit(), beginPresentation() and discard() write fields through assign(), which signals only
 * when a value differs, so a view can redraw from changed() alone. canSubmit() joins the input
 * rules, the two progress flags and the wait, and submit() starts with it. Success empties the
 * fields and starts a cool-down; failure keeps them and leaves an error sentence.
 */
#include "feedback/feedbackmodel.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace {

// White space and line breaks: space separators, tab, U+000A…U+000D, U+0085, U+2028, U+2029.
bool isBlank(QChar c)
{
    // The control characters and the two separators are listed by value because Unicode does not
    // class them as space separators; the no-break space needs no entry, as its category covers
    // it.
    const char16_t u = c.unicode();
    return u == u'\t' || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029 ||
           c.category() == QChar::Separator_Space;
}

QString trimmed(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.sliced(first, last - first);
}

// The service of a form that was given none.
class NoFeedbackService : public FeedbackSubmitting
{
public:
    QCoro::Task<> submit(FeedbackSubmission) override
    {
        // The co_return after the throw is not reached, but it makes this function a coroutine, so
        // the error is stored in the task and rethrown at the caller's co_await.
        throw FeedbackError::unavailable();
        co_return;
    }
};

} // namespace

FeedbackModel *FeedbackModel::forThisApp(std::shared_ptr<FeedbackSubmitting> service, Clock *now,
                                         QObject *parent)
{
    if (!service)
        service = std::make_shared<NoFeedbackService>();
    return new FeedbackModel(
        FeedbackApp::current(QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel")),
        std::move(service), now, parent);
}

FeedbackModel::FeedbackModel(FeedbackApp app, std::shared_ptr<FeedbackSubmitting> client,
                             Clock *now, QObject *parent)
    : QObject(parent), m_app(std::move(app)), m_client(std::move(client)), m_now(now)
{}

template <class T> void FeedbackModel::assign(T &field, T value, void (FeedbackModel::*signal)())
{
    // An equal value ends here without a signal. Views rely on this: a widget that writes back the
    // text it was just given causes no further round. The field is stored before either signal, so
    // handlers read the new value.
    if (field == value)
        return;
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
}

void FeedbackModel::setCategory(FeedbackCategory category)
{
    assign(m_category, category, &FeedbackModel::categoryChanged);
}

void FeedbackModel::setMessage(const QString &message)
{
    assign(m_message, message, &FeedbackModel::messageChanged);
}

void FeedbackModel::setReplyEmail(const QString &replyEmail)
{
    assign(m_replyEmail, replyEmail, &FeedbackModel::replyEmailChanged);
}

qsizetype FeedbackModel::messageLength() const
{
    // A surrogate pair counts once and a lone surrogate counts as one too: "a" followed by one
    // emoji has size 3 but length 2.
    qsizetype scalars = 0;
    for (qsizetype i = 0; i < m_message.size(); ++i) {
        if (m_message[i].isHighSurrogate() && i + 1 < m_message.size() &&
            m_message[i + 1].isLowSurrogate())
            ++i;
        ++scalars;
    }
    return scalars;
}

std::optional<QString> FeedbackModel::validationMessage() const
{
    // Blankness is judged on the trimmed text but length on the text as typed, so 3,999 letters
    // and two trailing spaces count 4,001 and are refused.
    if (trimmed(m_message).isEmpty())
        return FeedbackSentence::emptyMessage;
    if (messageLength() > maxMessageLength)
        return FeedbackSentence::messageTooLong;
    const QString reply = trimmed(m_replyEmail);
    if (!reply.isEmpty() && !isValidEmail(reply))
        return FeedbackSentence::invalidEmail;
    return std::nullopt;
}

qint64 FeedbackModel::remainingSeconds() const
{
    if (!m_retryAt)
        return 0;
    // Rounding up keeps the wait at 1 until it is really over: 29,001 ms gives 30 and 1 ms gives
    // 1.
    const qint64 ms = m_now->wallNow().msecsTo(*m_retryAt);
    return ms <= 0 ? 0 : (ms + 999) / 1000;
}

bool FeedbackModel::canSubmit() const
{
    return !m_isSending && !m_didSubmit && remainingSeconds() == 0 && !validationMessage();
}

bool FeedbackModel::isValidEmail(const QString &text)
{
    // The cheap tests first, so overlong or non-ASCII text never reaches the expression.
    for (const QChar c : text) {
        // Also rules out a trailing line feed, which the closing $ of the pattern would otherwise
        // let through.
        if (c.unicode() < 33 || c.unicode() > 126)
            return false;
    }
    if (text.size() > 254) // all ASCII by now: one byte a character
        return false;
    static const QRegularExpression pattern(QStringLiteral(
        R"re(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$)re"));
    return pattern.match(text).hasMatch();
}

QCoro::Task<> FeedbackModel::submit()
{
    if (!canSubmit())
        co_return;
    // Set before anything else, so a second call during the await fails canSubmit() and returns.
    assign(m_isSending, true, &FeedbackModel::isSendingChanged);
    assign(m_errorMessage, std::optional<QString>(), &FeedbackModel::errorMessageChanged);

    FeedbackSubmission submission;
    submission.schemaVersion = 1;
    submission.submissionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    submission.appId = m_app.id;
    submission.appVersion = m_app.version;
    submission.appBuild = m_app.build;
    submission.platform = QStringLiteral("linux");
    submission.osVersion = m_app.osVersion;
    submission.category = m_category;
    submission.message = trimmed(m_message);
    const QString reply = trimmed(m_replyEmail);
    if (!reply.isEmpty())
        submission.replyEmail = reply;

    // Both outcomes are recorded here and applied after the try block; any other exception counts
    // as unavailable, so the sending flag is still cleared.
    std::optional<QString> failure;
    std::optional<qint64> rateLimit;
    try {
        co_await m_client->submit(std::move(submission));
    } catch (const FeedbackError &e) {
        failure = e.errorDescription();
        if (e.kind() == FeedbackError::Kind::rateLimited)
            rateLimit = e.seconds();
    } catch (...) {
        failure = FeedbackError::description(FeedbackError::Kind::unavailable);
    }

    // isSending falls last, after didSubmit and retryAt are set, so no handler of these signals
    // finds canSubmit() true halfway through.
    if (!failure) {
        assign(m_message, QString(), &FeedbackModel::messageChanged);
        assign(m_replyEmail, QString(), &FeedbackModel::replyEmailChanged);
        assign(m_category, FeedbackCategory::general, &FeedbackModel::categoryChanged);
        assign(m_retryAt, std::optional<QDateTime>(m_now->wallNow().addSecs(coolDown.count())),
               &FeedbackModel::retryAtChanged);
        assign(m_didSubmit, true, &FeedbackModel::didSubmitChanged);
        assign(m_isSending, false, &FeedbackModel::isSendingChanged);
        co_return;
    }
    if (rateLimit) {
        // A requested wait of 0 becomes 1 second and one of 3,600 becomes 300.
        const qint64 seconds = std::clamp(*rateLimit, minRetrySeconds, maxRetrySeconds);
        assign(m_retryAt, std::optional<QDateTime>(m_now->wallNow().addSecs(seconds)),
               &FeedbackModel::retryAtChanged);
    }
    assign(m_errorMessage, failure, &FeedbackModel::errorMessageChanged);
    assign(m_isSending, false, &FeedbackModel::isSendingChanged);
}

void FeedbackModel::beginPresentation()
{
    if (m_isSending)
        return;
    assign(m_didSubmit, false, &FeedbackModel::didSubmitChanged);
}

void FeedbackModel::discard()
{
    // retryAt is left alone, so emptying the form does not shorten a running wait.
    if (m_isSending)
        return;
    assign(m_message, QString(), &FeedbackModel::messageChanged);
    assign(m_replyEmail, QString(), &FeedbackModel::replyEmailChanged);
    assign(m_category, FeedbackCategory::general, &FeedbackModel::categoryChanged);
    assign(m_errorMessage, std::optional<QString>(), &FeedbackModel::errorMessageChanged);
}
