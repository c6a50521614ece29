/*
 * Converts reading positions and their visit times to JSON and back, with times going through
 * ReferenceDate at millisecond precision. Positions are clamped when written but taken as they are
 * when decoded, so a reader that needs valid ranges has to call clamped() itself.
 */
#include "model/editorbookmark.h"

#include "core/wire.h"

#include <algorithm>
#include <cmath>
#include <limits>

double ReferenceDate::secondsSinceReference(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(unixOffsetSeconds);
}

QDateTime ReferenceDate::fromSecondsSinceReference(double seconds)
{
    // 1.5 seconds becomes 978307201500 ms. Rounding matters because most thousandths have no exact
    // double, and the plain cast below would cut a value just under a millisecond down to the one
    // before.
    const double ms = std::round((seconds + double(unixOffsetSeconds)) * 1000.0);
    // Far outside any real date: keep it representable rather than overflow.
    constexpr double limit = 8.0e15;
    // The clamp has to come before the cast, since converting a double outside qint64's range is
    // undefined.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::clamp(ms, -limit, limit)), Qt::UTC);
}

EditorPosition EditorPosition::clamped() const
{
    EditorPosition p = *this;
    p.anchor = std::max<qint64>(0, anchor);
    p.head = std::max<qint64>(0, head);
    // NaN needs its own test, as every ordering comparison with it is false; negative infinity is
    // caught by the test for less than zero.
    if (std::isnan(scrollTop) || scrollTop < 0)
        p.scrollTop = 0;
    else if (std::isinf(scrollTop))
        p.scrollTop = std::numeric_limits<double>::max();
    return p;
}

EditorPosition EditorPosition::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<qint64>(o, QStringLiteral("anchor")),
            Wire::required<qint64>(o, QStringLiteral("head")),
            Wire::required<double>(o, QStringLiteral("scrollTop"))};
}

QJsonObject EditorPosition::toJson() const
{
    const EditorPosition p = clamped();
    return {{QStringLiteral("anchor"), p.anchor},
            {QStringLiteral("head"), p.head},
            {QStringLiteral("scrollTop"), p.scrollTop}};
}

EditorBookmark EditorBookmark::decode(const QJsonValue &value)
{
    const QJsonObject o = Wire::object(value);
    return {Wire::required<qint64>(o, QStringLiteral("revision")),
            Wire::required<EditorPosition>(o, QStringLiteral("position")),
            ReferenceDate::fromSecondsSinceReference(
                Wire::required<double>(o, QStringLiteral("visitedAt")))};
}

QJsonObject EditorBookmark::toJson() const
{
    return {{QStringLiteral("revision"), revision},
            {QStringLiteral("position"), position.toJson()},
            {QStringLiteral("visitedAt"), ReferenceDate::secondsSinceReference(visitedAt)}};
}
