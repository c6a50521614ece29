#pragma once

// STAND-IN for the branch that builds the review header: it returns the time stamp unchanged.
// The real formatter (branch w35a) replaces this whole file at merge.

#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace ReviewDate {

inline QString text(const QString &timestamp, const QLocale &, const QTimeZone &)
{
    return timestamp;
}

} // namespace ReviewDate
