#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

// Dates in the recovery files are seconds, with fraction, since 2001-01-01 00:00:00 UTC.
namespace ReferenceDate {
inline constexpr qint64 unixOffsetSeconds = 978307200;
double secondsSinceReference(const QDateTime &date);
QDateTime fromSecondsSinceReference(double seconds);
} // namespace ReferenceDate

// A reading position: the selection's ends as UTF-16 offsets, and how far the page is scrolled.
struct EditorPosition
{
    qint64 anchor = 0;
    qint64 head = 0;
    double scrollTop = 0;

    // The same position with negative offsets at 0 and the scroll position finite and >= 0
    // (NaN and -infinity at 0, +infinity at the largest finite value).
    EditorPosition clamped() const;

    static EditorPosition decode(const QJsonValue &value);
    // Always writes the clamped values, so that no NaN or infinity reaches a file.
    QJsonObject toJson() const;

    bool operator==(const EditorPosition &) const = default;
};

// A page's reading position at one revision, and when it was last reported.
struct EditorBookmark
{
    qint64 revision = 0;
    EditorPosition position;
    QDateTime visitedAt;

    // All three keys required; "visitedAt" is a number of seconds since 2001-01-01 UTC.
    static EditorBookmark decode(const QJsonValue &value);
    QJsonObject toJson() const;

    bool operator==(const EditorBookmark &) const = default;
};
