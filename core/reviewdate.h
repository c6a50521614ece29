#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

// The one formatter of the core's time stamps, for the review, processing and audit views.
// Callers pass QLocale::system() and QTimeZone::systemTimeZone() at each call, so a change of
// either shows at the next refresh.
class ReviewDate
{
public:
    ReviewDate() = delete;

    // An internet date-time ("2025-03-04T05:06:07.890Z", "…07+01:00") as an abbreviated date with
    // hours and minutes in the locale and zone; any other text comes back unchanged.
    static QString text(const QString &timestamp, const QLocale &locale, const QTimeZone &zone);
};
