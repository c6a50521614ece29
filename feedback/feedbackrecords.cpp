/*
 * Converts feedback data to and from the forms in which it travels: category names, version text,
 * JSON and error sentences. rawValue() is the single table of wire names, used by toJson() for
 * writing and, through categoryFromRawValue(), by decode() for reading. toJson() appends keys and
 * escaped strings to one buffer in a fixed order, while decode() checks types before it fills a
 * submission and answers with nothing on the first mismatch.
 */
#include "feedback/feedbackrecords.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

namespace Feedback {

// These texts are part of the JSON format, so changing one changes what is sent and what decode()
// accepts. The switch has no default; a new enumerator needs a case here and in title(), as
// reaching the end is undefined behaviour.
QString rawValue(FeedbackCategory category)
{
    switch (category) {
    case FeedbackCategory::general:
        return QStringLiteral("general");
    case FeedbackCategory::bug:
        return QStringLiteral("bug");
    case FeedbackCategory::feature:
        return QStringLiteral("feature");
    case FeedbackCategory::security:
        return QStringLiteral("security");
    }
    Q_UNREACHABLE();
}

QString title(FeedbackCategory category)
{
    switch (category) {
    case FeedbackCategory::general:
        return QStringLiteral("General feedback");
    case FeedbackCategory::bug:
        return QStringLiteral("Bug report");
    case FeedbackCategory::feature:
        return QStringLiteral("Feature request");
    case FeedbackCategory::security:
        return QStringLiteral("Security issue");
    }
    Q_UNREACHABLE();
}

std::optional<FeedbackCategory> categoryFromRawValue(const QString &text)
{
    // Searches allCategories, so a category left out of that list can be written but not read
    // back. The comparison is exact: "bug" is found, "Bug" is not.
    for (FeedbackCategory category : allCategories) {
        if (rawValue(category) == text)
            return category;
    }
    return std::nullopt;
}

} // namespace Feedback

FeedbackApp FeedbackApp::current(const QString &id, const QString &name)
{
#ifdef HOLLET_APP_VERSION
    const QString version = QStringLiteral(HOLLET_APP_VERSION);
#else
    const QString version = QStringLiteral("development");
#endif
#ifdef HOLLET_APP_BUILD
    const QString build = QStringLiteral(HOLLET_APP_BUILD);
#else
    const QString build = QStringLiteral("development");
#endif
    // Filled by position: all five fields are strings, so reordering them in the struct would
    // still compile but put values in the wrong places.
    return {id, name, version, build, osVersionFrom(QSysInfo::kernelVersion())};
}

QString FeedbackApp::osVersionFrom(const QString &release)
{
    // Anchored at the start, with the second and third numbers optional. "5.15-rc1" gives 5 and
    // 15, and a text that does not begin with a digit gives no match at all.
    static const QRegularExpression leading(
        QStringLiteral("^([0-9]+)(?:\\.([0-9]+))?(?:\\.([0-9]+))?"));
    const QRegularExpressionMatch match = leading.match(release);
    QStringList numbers;
    for (int group = 1; group <= 3; ++group) {
        // A group that took no part in the match is captured as empty text and becomes "0", so
        // "5.15" ends as "5.15.0" and an unmatched release as "0.0.0". The size test below keeps
        // the last digit, so "00" becomes "0" and not empty.
        QString digits = match.captured(group);
        // Decimal without leading zeros; kept as text so that no length overflows.
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        numbers << (digits.isEmpty() ? QStringLiteral("0") : digits);
    }
    return numbers.join(u'.');
}

namespace {

// JSON string text; non-ASCII stays as UTF-8.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    // Start of the run not yet written. For a"b the quote at index 1 flushes "a", adds the escape
    // and moves the start to 2; the flush after the loop then writes "b".
    qsizetype plainStart = 0;
    // Runs without escapes go through toUtf8() whole, so surrogate pairs stay together.
    const auto flushPlain = [&](qsizetype end) {
        out += QStringView(text).sliced(plainStart, end - plainStart).toUtf8();
        plainStart = end + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        const char *escape = nullptr;
        switch (u) {
        case u'"':
            escape = "\\\"";
            break;
        case u'\\':
            escape = "\\\\";
            break;
        case u'\b':
            escape = "\\b";
            break;
        case u'\f':
            escape = "\\f";
            break;
        case u'\n':
            escape = "\\n";
            break;
        case u'\r':
            escape = "\\r";
            break;
        case u'\t':
            escape = "\\t";
            break;
        default:
            if (u >= 0x20)
                continue;
        }
        flushPlain(i);
        if (escape)
            out += escape;
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1();
    }
    flushPlain(text.size());
    out += '"';
}

} // namespace

QByteArray FeedbackSubmission::toJson() const
{
    // Written by hand: QJsonObject would sort the keys, and the service reads them in this order.
    QByteArray out;
    // One UTF-16 unit takes at most three bytes in UTF-8, so 4,000 units reserve 12,256 bytes.
    // Escapes can need more; the buffer then simply grows.
    out.reserve(256 + message.size() * 3);
    // An empty buffer means this is the first key, which opens the object; later keys start with a
    // comma. Names are written without escaping, so they must be plain text.
    const auto key = [&out](const char *name) {
        out += out.isEmpty() ? "{\"" : ",\"";
        out += name;
        out += "\":";
    };
    key("schemaVersion");
    out += QByteArray::number(schemaVersion);
    key("submissionId");
    appendJsonString(out, submissionId);
    key("appId");
    appendJsonString(out, appId);
    key("appVersion");
    appendJsonString(out, appVersion);
    key("appBuild");
    appendJsonString(out, appBuild);
    key("platform");
    appendJsonString(out, platform);
    key("osVersion");
    appendJsonString(out, osVersion);
    key("category");
    appendJsonString(out, Feedback::rawValue(category));
    key("message");
    appendJsonString(out, message);
    if (replyEmail) {
        key("replyEmail");
        appendJsonString(out, *replyEmail);
    }
    out += '}';
    return out;
}

std::optional<FeedbackSubmission> FeedbackSubmission::decode(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto text = [&object](const char *name) -> std::optional<QString> {
        const QJsonValue v = object.value(QLatin1String(name));
        if (!v.isString())
            return std::nullopt;
        return v.toString();
    };

    // 1 passes, since both calls give 1; 1.5 fails, since they give 0 and 1. The number itself is
    // not compared with a supported version.
    const QJsonValue version = object.value(QLatin1String("schemaVersion"));
    // Whole numbers only: toInteger() answers its default for a fraction or an overflow, so two
    // different defaults give the same answer exactly when the number is whole.
    if (!version.isDouble() || version.toInteger(0) != version.toInteger(1))
        return std::nullopt;

    FeedbackSubmission s;
    s.schemaVersion = version.toInteger();
    const auto id = text("submissionId"), appId = text("appId"), appVersion = text("appVersion"),
               appBuild = text("appBuild"), platform = text("platform"),
               osVersion = text("osVersion"), category = text("category"),
               message = text("message");
    if (!id || !appId || !appVersion || !appBuild || !platform || !osVersion || !category ||
        !message)
        return std::nullopt;
    const auto parsedCategory = Feedback::categoryFromRawValue(*category);
    if (!parsedCategory)
        return std::nullopt;
    s.submissionId = *id;
    s.appId = *appId;
    s.appVersion = *appVersion;
    s.appBuild = *appBuild;
    s.platform = *platform;
    s.osVersion = *osVersion;
    s.category = *parsedCategory;
    s.message = *message;

    // Null and a missing key both leave replyEmail unset, an empty string is kept as a present
    // value, and any other type rejects the whole submission.
    const QJsonValue reply = object.value(QLatin1String("replyEmail"));
    if (reply.isString())
        s.replyEmail = reply.toString();
    else if (!reply.isUndefined() && !reply.isNull())
        return std::nullopt;
    return s;
}

QString FeedbackError::description(Kind kind)
{
    // Three of these sentences say the message is still here, which holds because
    // FeedbackModel::submit() clears the fields on success alone. The rate-limit text gives no
    // number; the sheet counts the wait down on its button.
    switch (kind) {
    case Kind::rateLimited:
        return QStringLiteral("You’ve sent feedback recently. Please wait a moment and try again. "
                              "Your message is still here.");
    case Kind::unavailable:
        return QStringLiteral("We couldn’t confirm your feedback was submitted. Your message is "
                              "still here; you can try again or copy it.");
    case Kind::invalidResponse:
        return QStringLiteral(
            "We couldn’t confirm your feedback was submitted. Your message is still here.");
    case Kind::invalidInput:
        return QStringLiteral("Please check the message and email address, then try again.");
    }
    Q_UNREACHABLE();
}
