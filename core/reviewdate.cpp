#include "core/reviewdate.h"

#include <QDateTime>
#include <QRegularExpression>

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>

namespace {

// Milliseconds since the epoch of a full date, "T", a full time with optional fraction and a zone
// ("Z" or ±hh:mm); none for anything else, a date or time that does not exist included.
// QDateTime's ISO reading is not used: it takes a bare date and a time without zone.
std::optional<qint64> instant(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?)"
        R"((?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\z)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QString fraction = m.captured(7).left(3).leftJustified(3, u'0');
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 offsetSeconds = 0;
    if (!m.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (m.capturedView(9) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() - offsetSeconds * 1000;
}

struct FormatCloser
{
    void operator()(UDateFormat *format) const { udat_close(format); }
};
using Format = std::unique_ptr<UDateFormat, FormatCloser>;

Format openFormat(const QByteArray &locale, const QString &zoneID)
{
    UErrorCode status = U_ZERO_ERROR;
    Format format(udat_open(UDAT_SHORT, UDAT_MEDIUM, locale.constData(),
                            reinterpret_cast<const UChar *>(zoneID.utf16()), int32_t(zoneID.size()),
                            nullptr, 0, &status));
    if (U_FAILURE(status))
        return nullptr;
    return format;
}

// Opening a formatter loads locale data; the list rows ask for the same locale and zone many
// times, so the last one is kept per thread.
UDateFormat *formatFor(const QLocale &locale, const QTimeZone &zone)
{
    struct Cached
    {
        QByteArray locale;
        QString zone;
        Format format;
    };
    thread_local Cached cached;
    const QByteArray localeName = locale.name().toUtf8();
    const QString zoneID = zone.isValid() ? QString::fromUtf8(zone.id()) : QStringLiteral("UTC");
    if (!cached.format || cached.locale != localeName || cached.zone != zoneID) {
        cached.format = openFormat(localeName, zoneID);
        cached.locale = localeName;
        cached.zone = zoneID;
    }
    return cached.format.get();
}

} // namespace

QString ReviewDate::text(const QString &timestamp, const QLocale &locale, const QTimeZone &zone)
{
    const std::optional<qint64> ms = instant(timestamp);
    if (!ms)
        return timestamp;
    UDateFormat *format = formatFor(locale, zone);
    if (!format)
        return timestamp;
    QString out(64, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = udat_format(format, UDate(*ms), reinterpret_cast<UChar *>(out.data()),
                                 int32_t(out.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length);
        status = U_ZERO_ERROR;
        length = udat_format(format, UDate(*ms), reinterpret_cast<UChar *>(out.data()),
                             int32_t(out.size()), nullptr, &status);
    }
    if (U_FAILURE(status))
        return timestamp;
    out.resize(length);
    return out;
}
