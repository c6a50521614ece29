/*
 * Posts a submission as JSON and accepts it only when the service answers 200 with a body that
 * repeats the submission's id. submit() checks the endpoint, builds the request and gives the
 * reply to a FeedbackExchange, then waits for its settled() signal and throws the failure it kept,
 * if there is one. The exchange moves from head to body as the reply's signals arrive, and its
 * first outcome stands. Status, size, time limit and receipt checks all end in settle(), which
 * also gives up the reply.
 */
#include "feedback/feedbackclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <QCoro/QCoroSignal>

#include <charconv>

namespace {

// Keeps no cookie and offers none.
class NoCookies final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Follows one reply from its head to its end and settles it once: success, or the error.
class FeedbackExchange final : public QObject
{
    Q_OBJECT
public:
    // Takes over the reply: either settle() or the destructor aborts it and has it deleted.
    FeedbackExchange(QNetworkReply *reply, QString submissionId)
        : m_reply(reply), m_submissionId(std::move(submissionId))
    {
        // Only what may still be refused is ever held.
        m_reply->setReadBufferSize(FeedbackClient::maxReplyBytes + 1);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &FeedbackExchange::onHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &FeedbackExchange::onData);
        connect(m_reply, &QNetworkReply::finished, this, &FeedbackExchange::onFinished);
        // The client went away with its network access manager, and took the reply along.
        connect(m_reply, &QObject::destroyed, this, [this] {
            // Cleared before settling, so that settle() takes its branch for a missing reply and
            // does not touch the object being destroyed.
            m_reply = nullptr;
            settle(FeedbackError::unavailable());
        });
        // Limits the whole exchange and is not restarted by arriving data, unlike the request's
        // transfer timeout. A reply that trickles in one byte every 10 seconds never reaches the
        // 20 seconds of idleTimeout but still ends here at 30.
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        connect(&m_limit, &QTimer::timeout, this, [this] { settle(FeedbackError::unavailable()); });
        m_limit.start(FeedbackClient::resourceTimeout);
    }

    // A reply is left here only when the exchange goes unsettled, such as when the waiting
    // coroutine is destroyed. Disconnecting comes first because abort() emits finished(), which
    // must not reach an object in destruction.
    ~FeedbackExchange() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    bool isSettled() const { return m_settled; }
    const std::optional<FeedbackError> &failure() const { return m_failure; }

signals:
    void settled();

private:
    enum class Stage { head, body };

    // Decides by the status code, once. Without a status the stage stays at head, and a later
    // signal or onFinished() tries again.
    void onHead()
    {
        if (m_settled || m_stage != Stage::head)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        switch (status.toInt()) {
        case 200:
            m_stage = Stage::body;
            // onData() ignores bytes until the stage is body, so those already buffered are picked
            // up now.
            onData();
            return;
        case 429:
            settle(FeedbackError::rateLimited(
                FeedbackClient::retryAfterSeconds(m_reply->rawHeader("Retry-After"))));
            return;
        case 400:
        case 413:
            settle(FeedbackError::invalidInput());
            return;
        default:
            // Redirects included: they are never followed.
            settle(FeedbackError::unavailable());
            return;
        }
    }

    void onData()
    {
        if (m_settled || m_stage != Stage::body)
            return;
        // The body holds at most 4096 bytes at the top of the loop, so the read always asks for at
        // least one. With 4000 held it asks for up to 97: a total of 4096 is kept, 4097 is
        // refused.
        while (m_reply->bytesAvailable() > 0) {
            // One byte beyond the limit is enough to refuse the reply.
            m_body += m_reply->read(FeedbackClient::maxReplyBytes + 1 - m_body.size());
            if (m_body.size() > FeedbackClient::maxReplyBytes) {
                settle(FeedbackError::invalidResponse());
                return;
            }
        }
    }

    void onFinished()
    {
        if (m_settled)
            return;
        if (m_stage == Stage::head) {
            // Finished without an error yet without an HTTP status: something answered, but not as
            // the service would.
            if (m_reply->error() == QNetworkReply::NoError &&
                !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
                settle(FeedbackError::invalidResponse());
                return;
            }
            // The status is looked at before error(), because Qt reports codes such as 429 as
            // errors too and the retry time would be lost.
            onHead();
            if (m_settled)
                return;
            if (m_stage == Stage::head) {
                // No reply head at all: connection, TLS or time-out failure.
                settle(FeedbackError::unavailable());
                return;
            }
        }
        // Takes what is still buffered before the receipt is judged.
        onData();
        if (m_settled)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            // The body broke off.
            settle(FeedbackError::unavailable());
            return;
        }
        settle(receiptFailure());
    }

    // Returns nothing when the receipt is good. Other members of the object are ignored.
    std::optional<FeedbackError> receiptFailure() const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(m_body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return FeedbackError::invalidResponse();
        const QJsonValue id = document.object().value(QLatin1String("submissionId"));
        // Exactly the id sent: another letter case names another submission.
        if (!id.isString() || id.toString() != m_submissionId)
            return FeedbackError::invalidResponse();
        return std::nullopt;
    }

    // An empty failure means success. Later calls do nothing, so a timeout and a finish close
    // together cannot overwrite each other.
    void settle(std::optional<FeedbackError> failure)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_failure = std::move(failure);
        m_limit.stop();
        if (!m_reply) {
            emit settled();
            return;
        }
        // Nothing of the reply's rest is read or buffered any more. Aborted from the event loop:
        // aborting inside the reply's own signal makes it report its error twice.
        m_reply->disconnect(this);
        // The reply is the call's context, so the queued call is dropped if the reply is destroyed
        // first.
        QMetaObject::invokeMethod(
            m_reply.data(),
            [reply = m_reply.data()] {
                reply->abort();
                reply->deleteLater();
            },
            Qt::QueuedConnection);
        m_reply = nullptr;
        emit settled();
    }

    QPointer<QNetworkReply> m_reply;
    QString m_submissionId;
    QTimer m_limit;
    Stage m_stage = Stage::head;
    QByteArray m_body;
    bool m_settled = false;
    // Empty on success and also before settling, so it means something only once m_settled is
    // true.
    std::optional<FeedbackError> m_failure;
};

// The coroutine can resume inside the emission of settled(), so the exchange must outlive that
// call and is deleted from the event loop.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

const QString FeedbackClient::endpointSettingsKey = QStringLiteral("feedback/endpoint");

QString FeedbackClient::defaultEndpoint()
{
    return QStringLiteral(HOLLET_FEEDBACK_ENDPOINT);
}

QString FeedbackClient::configuredEndpoint(const QSettings &settings)
{
    const QVariant value = settings.value(endpointSettingsKey);
    // A value that is not text is sent nowhere: the client refuses it as unfit.
    if (!value.isValid())
        return defaultEndpoint();
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

FeedbackClient::FeedbackClient(QString endpoint, QList<QSslCertificate> extraCertificateAuthorities)
    : m_endpoint(std::move(endpoint)), m_extraAuthorities(std::move(extraCertificateAuthorities)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    m_network->setCookieJar(new NoCookies(m_network.get()));
    m_network->setCache(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setStrictTransportSecurityEnabled(false);
    m_network->setTransferTimeout(int(std::chrono::milliseconds(idleTimeout).count()));
}

FeedbackClient::~FeedbackClient() = default;

std::optional<QUrl> FeedbackClient::checkedEndpoint(const QString &text)
{
    // QUrl lower-cases the scheme, so "HTTPS:" would pass a test on the parsed form.
    if (text.section(u':', 0, 0) != QLatin1String("https"))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    // "https://@host" has a null user but still an "@": refuse any user information at all.
    if (!url.userName().isNull() || !url.password().isNull() ||
        url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    return url;
}

// "+5" gives 5 and "-5" gives -5, so the result can be negative. "+-5", "1.5", an empty or absent
// header and a number too large for qint64 give 60.
qint64 FeedbackClient::retryAfterSeconds(const QByteArray &value)
{
    constexpr qint64 fallback = 60;
    // from_chars takes a "-" but no "+", and nothing else: no spaces, no fraction.
    const char *first = value.constData();
    const char *last = first + value.size();
    const bool plus = first != last && *first == '+';
    if (plus)
        ++first;
    if (first == last || (plus && *first == '-'))
        return fallback;
    qint64 seconds = 0;
    const auto [end, error] = std::from_chars(first, last, seconds);
    if (error != std::errc() || end != last)
        return fallback;
    return seconds;
}

// The submission is taken by value, so it lives in the coroutine's frame while this waits.
QCoro::Task<> FeedbackClient::submit(FeedbackSubmission submission)
{
    const std::optional<QUrl> url = checkedEndpoint(m_endpoint);
    if (!url)
        throw FeedbackError::unavailable();

    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(std::chrono::milliseconds(idleTimeout).count()));

    // A copy of the default configuration: added authorities apply to this request alone.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_extraAuthorities.isEmpty())
        tls.addCaCertificates(m_extraAuthorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    std::unique_ptr<FeedbackExchange, DeleteLater> exchange(new FeedbackExchange(
        m_network->post(request, submission.toJson()), submission.submissionId));
    // Waiting for a signal already emitted would never end. No member of the client is used from
    // here on, so the client may be destroyed meanwhile; the wait then ends as unavailable.
    if (!exchange->isSettled())
        co_await qCoro(exchange.get(), &FeedbackExchange::settled);
    if (exchange->failure())
        throw *exchange->failure();
}

#include "feedbackclient.moc"
