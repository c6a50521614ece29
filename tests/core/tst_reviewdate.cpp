// The core's time stamps as the review, processing and audit views show them.

#include "core/reviewdate.h"

#include <QTest>

class TestReviewDate : public QObject
{
    Q_OBJECT
private slots:
    void text_data();
    void text();
};

// Each row gives a time stamp, a locale, a zone and the text expected for them.
void TestReviewDate::text_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("expected");
    // ICU puts a narrow no-break space before the day period in English.
    const QString english = QStringLiteral("Mar 4, 2025, 6:06\u202FAM");
    // Both texts show the same moment, 05:06 UTC, which is 06:06 in Berlin in winter. Seconds and
    // fractions are not shown.
    const QString german = QStringLiteral("04.03.2025, 06:06");
    const auto row = [](const char *name, const QString &timestamp, const char *locale,
                        const char *zone, const QString &expected) {
        QTest::newRow(name) << timestamp << QString::fromLatin1(locale) << QString::fromLatin1(zone)
                            << expected;
    };
    row("fraction, Z, en_US", "2025-03-04T05:06:07.890Z", "en_US", "Europe/Berlin", english);
    row("fraction, Z, de_DE", "2025-03-04T05:06:07.890Z", "de_DE", "Europe/Berlin", german);
    // 06:06:07 at +01:00 is 05:06:07 UTC, so the result is the same as for the rows written with
    // Z.
    row("offset", "2025-03-04T06:06:07+01:00", "en_US", "Europe/Berlin", english);
    row("offset with fraction", "2025-03-04T06:06:07.890+01:00", "de_DE", "Europe/Berlin", german);
    row("no fraction", "2025-03-04T05:06:07Z", "en_US", "Europe/Berlin", english);
    // 23:06:07 on 3 March at -06:00 is 05:06:07 UTC on 4 March: the offset moves the date as well.
    row("negative offset", "2025-03-03T23:06:07-06:00", "en_US", "Europe/Berlin", english);
    row("one fraction digit", "2025-03-04T05:06:07.9Z", "de_DE", "Europe/Berlin", german);
    // New York is five hours behind UTC on this day, so 05:06 becomes 00:06.
    row("the zone counts", "2025-03-04T05:06:07Z", "de_DE", "America/New_York",
        QStringLiteral("04.03.2025, 00:06"));
    // 03:00 UTC less eight hours is 19:00 on the day before.
    row("a day earlier in another zone", "2025-03-04T03:00:00Z", "en_US", "America/Los_Angeles",
        QStringLiteral("Mar 3, 2025, 7:00\u202FPM"));
    // Anything but a full internet date-time comes back as it was.
    const QStringList unchanged{
        QStringLiteral("yesterday"),
        QString(),
        QStringLiteral("2025-03-04"),
        QStringLiteral("2025-03-04T05:06:07"),
        QStringLiteral("2025-03-04T05:06Z"),
        QStringLiteral("2025-02-30T00:00:00Z"),
        QStringLiteral("2025-03-04T24:00:00Z"),
        QStringLiteral("2025-03-04T05:06:07+0100"),
        QStringLiteral("2025-03-04T05:06:07+25:00"),
        QStringLiteral("2025-03-04 05:06:07Z"),
        QStringLiteral("2025-03-04T05:06:07.Z"),
        QStringLiteral(" 2025-03-04T05:06:07Z"),
        QStringLiteral("2025-03-04T05:06:07z"),
        QStringLiteral("2025-03-04T05:06:07Z\n"),
        QStringLiteral("\u0662025-03-04T05:06:07Z"),
    };
    // Each text is its own expected result. The list includes days and hours that do not exist, an
    // offset without a colon, stray white space, a small z, and a first digit that is U+0662
    // instead of an ASCII 2.
    for (const QString &text : unchanged)
        row(qPrintable(QStringLiteral("unchanged: ") + text), text, "en_US", "Europe/Berlin", text);
}

void TestReviewDate::text()
{
    QFETCH(QString, timestamp);
    QFETCH(QString, locale);
    QFETCH(QString, zone);
    QFETCH(QString, expected);
    const QTimeZone timeZone(zone.toLatin1());
    // Fails early when the system does not know the zone, instead of showing a puzzling wrong
    // time.
    QVERIFY(timeZone.isValid());
    QCOMPARE(ReviewDate::text(timestamp, QLocale(locale), timeZone), expected);
    // The same call again, after another locale: the kept formatter follows the arguments.
    ReviewDate::text(QStringLiteral("2025-03-04T05:06:07Z"), QLocale(QStringLiteral("fr_FR")),
                     QTimeZone("Asia/Tokyo"));
    // If the formatter kept from the call for Tokyo were used again, this would give a French text
    // in another zone.
    QCOMPARE(ReviewDate::text(timestamp, QLocale(locale), timeZone), expected);
}

// Sets up a QCoreApplication and no user interface, which is enough for formatting texts.
QTEST_GUILESS_MAIN(TestReviewDate)
#include "tst_reviewdate.moc"
