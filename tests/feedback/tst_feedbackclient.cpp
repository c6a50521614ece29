#include "feedback/feedbackclient.h"
#include "feedbacktestserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

const QString kId = QStringLiteral("5B0C6A8E-3F1D-4E2A-9C47-1D2E3F4A5B6C");

QByteArray receipt(const QString &id)
{
    return R"({"submissionId":")" + id.toUtf8() + R"("})";
}

// A receipt for kId padded with spaces to exactly size bytes.
QByteArray receiptOfSize(qsizetype size)
{
    QByteArray body = receipt(kId);
    body.insert(1, QByteArray(size - body.size(), ' '));
    return body;
}

FeedbackSubmission submission(const QString &id = kId)
{
    FeedbackSubmission s;
    s.schemaVersion = 1;
    s.submissionId = id;
    s.appId = QStringLiteral("ondrel-hollet");
    s.appVersion = QStringLiteral("1.2.0");
    s.appBuild = QStringLiteral("42");
    s.platform = QStringLiteral("linux");
    s.osVersion = QStringLiteral("6.1.0");
    s.category = FeedbackCategory::general;
    s.message = QStringLiteral("Hello");
    return s;
}

QString describe(const FeedbackError &e)
{
    switch (e.kind()) {
    case FeedbackError::Kind::rateLimited:
        return QStringLiteral("rateLimited(%1)").arg(e.seconds());
    case FeedbackError::Kind::unavailable:
        return QStringLiteral("unavailable");
    case FeedbackError::Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    case FeedbackError::Kind::invalidInput:
        return QStringLiteral("invalidInput");
    }
    return {};
}

// Never throws, so QCoro::waitFor cannot hang on it.
QCoro::Task<> runSubmit(FeedbackClient *client, FeedbackSubmission s, QString *outcome)
{
    try {
        co_await client->submit(std::move(s));
        *outcome = QStringLiteral("ok");
    } catch (const FeedbackError &e) {
        *outcome = describe(e);
    } catch (const std::exception &e) {
        *outcome = QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

QString outcomeOf(FeedbackClient &client, FeedbackSubmission s = submission())
{
    QString outcome;
    QCoro::waitFor(runSubmit(&client, std::move(s), &outcome));
    return outcome;
}

QByteArray headerValue(const QByteArray &request, const QByteArray &name)
{
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

bool hasHeader(const QByteArray &request, const QByteArray &name)
{
    const QByteArray head = request.left(request.indexOf("\r\n\r\n")).toLower();
    return head.contains("\n" + name.toLower() + ":");
}

} // namespace

class TestFeedbackClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedEndpoints_data();
    void refusedEndpoints();
    void replies_data();
    void replies();
    void untrustedServer();
    void requestShape();
    void retryAfterValues_data();
    void retryAfterValues();
    void configuredEndpoint();

private:
    QString endpoint() const
    {
        return QStringLiteral("https://127.0.0.1:%1/v1/feedback").arg(m_server.serverPort());
    }

    QTemporaryDir m_dir;
    TestCertificates m_certificates;
    QSslCertificate m_authority;
    TestServer m_server;
};

void TestFeedbackClient::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY2(m_certificates.error.isEmpty(), qPrintable(m_certificates.error));
    m_authority = m_certificates.authority;
    m_server.tls = m_certificates.trusted;
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
}

void TestFeedbackClient::init()
{
    m_server.connections = 0;
    m_server.requests.clear();
    m_server.replies = {httpReply(200, receipt(kId))};
}

void TestFeedbackClient::refusedEndpoints_data()
{
    QTest::addColumn<QString>("endpoint"); // %1 is the test server's port

    QTest::newRow("http") << "http://127.0.0.1:%1/v1/feedback";
    QTest::newRow("HTTPS in capitals") << "HTTPS://127.0.0.1:%1/v1/feedback";
    QTest::newRow("Https") << "Https://127.0.0.1:%1/v1/feedback";
    QTest::newRow("user") << "https://someone@127.0.0.1:%1/v1/feedback";
    QTest::newRow("user and password") << "https://someone:secret@127.0.0.1:%1/v1/feedback";
    QTest::newRow("password only") << "https://:secret@127.0.0.1:%1/v1/feedback";
    QTest::newRow("empty user information") << "https://@127.0.0.1:%1/v1/feedback";
    QTest::newRow("no host") << "https:///v1/feedback";
    QTest::newRow("no authority") << "https:/v1/feedback";
    QTest::newRow("not a URL") << "https://127.0.0.1:%1:2/v1/feedback";
}

void TestFeedbackClient::refusedEndpoints()
{
    QFETCH(QString, endpoint);
    if (endpoint.contains(QLatin1String("%1")))
        endpoint = endpoint.arg(m_server.serverPort());
    FeedbackClient client(endpoint, {m_authority});
    QCOMPARE(outcomeOf(client), QStringLiteral("unavailable"));
    // The server takes connections in the order they arrive: once it has taken a probe of ours,
    // a connection the client had begun has been counted before it.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    QVERIFY(probe.waitForConnected(5000));
    const auto probeTaken = [&] {
        for (const QSslSocket *socket : m_server.findChildren<QSslSocket *>()) {
            if (socket->peerPort() == probe.localPort())
                return true;
        }
        return false;
    };
    QTRY_VERIFY(probeTaken());
    QCOMPARE(m_server.connections, 1);
}

void TestFeedbackClient::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcome");

    const QByteArray body = receipt(kId);
    QTest::newRow("200 with the id") << httpReply(200, body) << "ok";
    QTest::newRow("200 with extra keys")
        << httpReply(200,
                     R"({"status":"stored","submissionId":")" + kId.toUtf8() + R"(","at":[1,2]})")
        << "ok";
    QTest::newRow("200 with the id in lower case")
        << httpReply(200, receipt(kId.toLower())) << "invalidResponse";
    QTest::newRow("201") << httpReply(201, body) << "unavailable";
    QTest::newRow("204") << httpReply(204, {}) << "unavailable";
    // The location is the service itself: a followed redirect would be a second request.
    QTest::newRow("301 not followed")
        << httpReply(301, body, {"Location: /v1/feedback"}) << "unavailable";
    QTest::newRow("302 not followed")
        << httpReply(302, body, {"Location: /v1/feedback"}) << "unavailable";
    QTest::newRow("400") << httpReply(400, body) << "invalidInput";
    QTest::newRow("413") << httpReply(413, "too large") << "invalidInput";
    // Space after the colon is optional white space in HTTP, not part of the value.
    QTest::newRow("429 ' 7'") << httpReply(429, {}, {"Retry-After:  7"}) << "rateLimited(7)";
    QTest::newRow("429 +7") << httpReply(429, {}, {"Retry-After: +7"}) << "rateLimited(7)";
    QTest::newRow("429 -3") << httpReply(429, {}, {"Retry-After: -3"}) << "rateLimited(-3)";
    QTest::newRow("429 x") << httpReply(429, {}, {"Retry-After: x"}) << "rateLimited(60)";
    QTest::newRow("429 absent") << httpReply(429, body) << "rateLimited(60)";
    QTest::newRow("429 lower-case name")
        << httpReply(429, {}, {"retry-after: 120"}) << "rateLimited(120)";
    QTest::newRow("200 of 4,096 bytes") << httpReply(200, receiptOfSize(4096)) << "ok";
    QTest::newRow("200 of 4,097 bytes") << httpReply(200, receiptOfSize(4097)) << "invalidResponse";
    QTest::newRow("200 empty") << httpReply(200, {}) << "invalidResponse";
    QTest::newRow("200 not JSON") << httpReply(200, "submitted") << "invalidResponse";
    QTest::newRow("200 an array") << httpReply(200, "[" + body + "]") << "invalidResponse";
    QTest::newRow("200 a numeric id")
        << httpReply(200, R"({"submissionId":42})") << "invalidResponse";
}

void TestFeedbackClient::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, outcome);
    // A second request, had there been one, would get a valid receipt.
    m_server.replies = {reply, httpReply(200, receipt(kId))};
    FeedbackClient client(endpoint(), {m_authority});
    QCOMPARE(outcomeOf(client), outcome);
    QCOMPARE(m_server.requests.size(), 1);
}

void TestFeedbackClient::untrustedServer()
{
    // Without the test's authority the server's certificate is not trusted, and nothing is sent.
    FeedbackClient client(endpoint());
    QCOMPARE(outcomeOf(client), QStringLiteral("unavailable"));
    QCOMPARE(m_server.connections, 1);
    QCOMPARE(m_server.requests.size(), 0);
}

void TestFeedbackClient::requestShape()
{
    const QString firstId = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    const QString secondId = QStringLiteral("FFFFFFFF-0000-4000-8000-000000000001");
    // The first reply sets a cookie; the second request must not carry it.
    m_server.replies = {httpReply(200, receipt(firstId), {"Set-Cookie: session=abc; Path=/"}),
                        httpReply(200, receipt(secondId))};
    FeedbackClient client(endpoint(), {m_authority});

    FeedbackSubmission first = submission(firstId);
    first.category = FeedbackCategory::security;
    first.message = QStringLiteral("Line one\n\"quoted\" \\ é 🙂");
    first.replyEmail = QStringLiteral("me@example.org");
    QCOMPARE(outcomeOf(client, first), QStringLiteral("ok"));
    QCOMPARE(outcomeOf(client, submission(secondId)), QStringLiteral("ok"));
    QCOMPARE(m_server.requests.size(), 2);

    const QList<QByteArray> bodies{
        R"({"schemaVersion":1,"submissionId":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
        R"("appId":"ondrel-hollet","appVersion":"1.2.0","appBuild":"42","platform":"linux",)"
        R"("osVersion":"6.1.0","category":"security",)"
        R"("message":"Line one\n\"quoted\" \\ é 🙂","replyEmail":"me@example.org"})",
        R"({"schemaVersion":1,"submissionId":"FFFFFFFF-0000-4000-8000-000000000001",)"
        R"("appId":"ondrel-hollet","appVersion":"1.2.0","appBuild":"42","platform":"linux",)"
        R"("osVersion":"6.1.0","category":"general","message":"Hello"})",
    };
    for (int i = 0; i < 2; ++i) {
        const QByteArray &request = m_server.requests[i];
        QVERIFY2(request.startsWith("POST /v1/feedback HTTP/1.1\r\n"), request.constData());
        QCOMPARE(headerValue(request, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(headerValue(request, "Accept"), QByteArray("application/json"));
        QVERIFY2(!hasHeader(request, "Cookie"), request.constData());
        QCOMPARE(request.mid(request.indexOf("\r\n\r\n") + 4), bodies[i]);
        // The body reads back as the submission that was sent.
        const auto decoded =
            FeedbackSubmission::decode(QJsonDocument::fromJson(bodies[i]).object());
        QVERIFY(decoded);
        QCOMPARE(*decoded, i == 0 ? first : submission(secondId));
    }
}

void TestFeedbackClient::retryAfterValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("seconds");

    QTest::newRow("120") << QByteArray("120") << qint64(120);
    QTest::newRow("+7") << QByteArray("+7") << qint64(7);
    QTest::newRow("-5") << QByteArray("-5") << qint64(-5);
    QTest::newRow("0") << QByteArray("0") << qint64(0);
    QTest::newRow("64-bit minimum")
        << QByteArray("-9223372036854775808") << std::numeric_limits<qint64>::min();
    QTest::newRow("empty") << QByteArray() << qint64(60);
    QTest::newRow("leading space") << QByteArray(" 7") << qint64(60);
    QTest::newRow("trailing space") << QByteArray("7 ") << qint64(60);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(60);
    QTest::newRow("date") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << qint64(60);
    QTest::newRow("beyond 64 bits") << QByteArray("9223372036854775808") << qint64(60);
    QTest::newRow("lone sign") << QByteArray("+") << qint64(60);
    QTest::newRow("two signs") << QByteArray("+-7") << qint64(60);
}

void TestFeedbackClient::retryAfterValues()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, seconds);
    QCOMPARE(FeedbackClient::retryAfterSeconds(value), seconds);
}

void TestFeedbackClient::configuredEndpoint()
{
    QSettings settings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const QString fallback = FeedbackClient::configuredEndpoint(settings);
    QVERIFY(FeedbackClient::checkedEndpoint(fallback));
    QCOMPARE(QUrl(fallback).path(), QStringLiteral("/v1/feedback"));

    settings.setValue(FeedbackClient::endpointSettingsKey, endpoint());
    QCOMPARE(FeedbackClient::configuredEndpoint(settings), endpoint());
    FeedbackClient client(FeedbackClient::configuredEndpoint(settings), {m_authority});
    QCOMPARE(outcomeOf(client), QStringLiteral("ok"));
}

QTEST_GUILESS_MAIN(TestFeedbackClient)
#include "tst_feedbackclient.moc"
