#pragma once

#include "core/holleterror.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// What the user's feedback is about; the raw value is the JSON form.
enum class FeedbackCategory { general, bug, feature, security };

namespace Feedback {
// Declaration order, which is also the order the sheet lists them in.
inline const QList<FeedbackCategory> allCategories{FeedbackCategory::general, FeedbackCategory::bug,
                                                   FeedbackCategory::feature,
                                                   FeedbackCategory::security};
QString rawValue(FeedbackCategory category);
QString title(FeedbackCategory category);
// Exactly the four raw values, letter case included.
std::optional<FeedbackCategory> categoryFromRawValue(const QString &text);
} // namespace Feedback

// The sending application, as the feedback service sees it.
struct FeedbackApp
{
    QString id;
    QString name;
    QString version;
    QString build;
    QString osVersion;

    // The running application: version and build as the build set them (the project's version
    // and "development" when it did not), the system's version from its kernel release.
    static FeedbackApp current(const QString &id, const QString &name);
    // Three decimal numbers from a release text such as "6.1.0-18-amd64" ("6.1.0"); missing
    // numbers count as 0.
    static QString osVersionFrom(const QString &release);

    bool operator==(const FeedbackApp &) const = default;
};

// One submission: field for field the JSON body of one request.
struct FeedbackSubmission
{
    qint64 schemaVersion = 1;
    QString submissionId;
    QString appId;
    QString appVersion;
    QString appBuild;
    QString platform;
    QString osVersion;
    FeedbackCategory category = FeedbackCategory::general;
    QString message;
    std::optional<QString> replyEmail;

    // Compact JSON with the keys in field order; "replyEmail" left out when absent.
    QByteArray toJson() const;
    // Every key but "replyEmail" required (that one may be missing or null); others ignored.
    static std::optional<FeedbackSubmission> decode(const QJsonValue &value);

    bool operator==(const FeedbackSubmission &) const = default;
};

// The failures of one submission, each with the sentence the form shows.
class FeedbackError : public HolletError
{
public:
    enum class Kind { rateLimited, unavailable, invalidResponse, invalidInput };

    static FeedbackError rateLimited(qint64 seconds) { return {Kind::rateLimited, seconds}; }
    static FeedbackError unavailable() { return {Kind::unavailable, 0}; }
    static FeedbackError invalidResponse() { return {Kind::invalidResponse, 0}; }
    static FeedbackError invalidInput() { return {Kind::invalidInput, 0}; }

    Kind kind() const { return m_kind; }
    // The seconds the service asked to wait; only meaningful for rateLimited.
    qint64 seconds() const { return m_seconds; }
    const QString &errorDescription() const { return message(); }

    bool operator==(const FeedbackError &other) const
    {
        return m_kind == other.m_kind &&
               (m_kind != Kind::rateLimited || m_seconds == other.m_seconds);
    }

    static QString description(Kind kind);

private:
    FeedbackError(Kind kind, qint64 seconds)
        : HolletError(description(kind)), m_kind(kind), m_seconds(seconds)
    {}
    Kind m_kind;
    qint64 m_seconds;
};

// Where the feedback model sends; the real client or a stand-in.
class FeedbackSubmitting
{
public:
    virtual ~FeedbackSubmitting() = default;
    // Returns once the service confirmed this very submission; throws FeedbackError otherwise.
    virtual QCoro::Task<> submit(FeedbackSubmission submission) = 0;
};
