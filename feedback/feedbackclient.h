#pragma once

#include "feedback/feedbackrecords.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QSettings;

// Delivers one submission to the feedback service over HTTPS. No cookies, no cache, no
// redirects; TLS peers are always verified.
class FeedbackClient : public FeedbackSubmitting
{
public:
    static constexpr std::chrono::seconds idleTimeout{20};
    static constexpr std::chrono::seconds resourceTimeout{30};
    static constexpr qsizetype maxReplyBytes = 4096;

    // The settings key of the service address, and the address the build was configured with.
    static const QString endpointSettingsKey;
    static QString defaultEndpoint();
    // The address from the settings, or the build's default when the key is not set.
    static QString configuredEndpoint(const QSettings &settings);

    // endpoint is kept as text: the scheme must be tested before QUrl lower-cases it.
    // extraCertificateAuthorities are trusted in addition to the system's.
    explicit FeedbackClient(QString endpoint,
                            QList<QSslCertificate> extraCertificateAuthorities = {});
    ~FeedbackClient() override;

    const QString &endpoint() const { return m_endpoint; }

    // Runs on the calling thread's event loop; throws FeedbackError.
    QCoro::Task<> submit(FeedbackSubmission submission) override;

    // The endpoint when it is fit to send to: scheme exactly "https", a host, no user or password.
    static std::optional<QUrl> checkedEndpoint(const QString &text);
    // A "Retry-After" value as whole seconds, or 60 for anything but [+-]digits.
    static qint64 retryAfterSeconds(const QByteArray &value);

private:
    QString m_endpoint;
    QList<QSslCertificate> m_extraAuthorities;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
