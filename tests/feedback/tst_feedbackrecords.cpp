/*
 * Checks the feedback records as plain values, with no model, client or clock involved. A kernel
 * release string is turned into a three-part version, categories are turned into text and back,
 * and a submission is decoded from JSON. Records that decode are encoded and decoded once more,
 * which shows that the two directions agree.
 */
#include "feedback/feedbackrecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

class TestFeedbackRecords : public QObject
{
    Q_OBJECT

private slots:
    void osVersion_data();
    void osVersion();
    void currentApp();
    void categoryRawValues();
    void decodeSubmission_data();
    void decodeSubmission();
};

// The result has three numbers whatever comes in: missing ones become 0, and further ones and any
// suffix are dropped.
void TestFeedbackRecords::osVersion_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("version");

    QTest::newRow("Debian kernel") << "6.1.0-18-amd64"
                                   << "6.1.0";
    QTest::newRow("plain") << "6.8.12"
                           << "6.8.12";
    QTest::newRow("two numbers") << "6.8"
                                 << "6.8.0";
    // The digit in "rc1" must not be taken for the third number.
    QTest::newRow("two numbers and a suffix") << "6.8-rc1"
                                              << "6.8.0";
    QTest::newRow("leading zeros") << "06.01.007"
                                   << "6.1.7";
    QTest::newRow("four numbers") << "5.15.0.1042-azure"
                                  << "5.15.0";
    // Text without a number gives zeros, not an empty string, so the result keeps its form.
    QTest::newRow("unreadable") << "unknown"
                                << "0.0.0";
    QTest::newRow("empty") << ""
                           << "0.0.0";
}

void TestFeedbackRecords::osVersion()
{
    QFETCH(QString, release);
    QFETCH(QString, version);
    QCOMPARE(FeedbackApp::osVersionFrom(release), version);
}

// Reads the real machine, so apart from the id and name passed in, only the form of the values can
// be checked.
void TestFeedbackRecords::currentApp()
{
    const FeedbackApp app =
        FeedbackApp::current(QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel"));
    QCOMPARE(app.id, QStringLiteral("ondrel-hollet"));
    QCOMPARE(app.name, QStringLiteral("Ondrel Corvel"));
    QVERIFY(!app.version.isEmpty());
    QVERIFY(!app.build.isEmpty());
    // Three numbers without leading zeros: "6.1.0" and "0.0.0" match, "06.1.0" and "6.1" do not.
    static const QRegularExpression three(
        QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){2}$"));
    QVERIFY2(three.match(app.osVersion).hasMatch(), qPrintable(app.osVersion));
}

void TestFeedbackRecords::categoryRawValues()
{
    QStringList raw;
    // Goes through the full list, so a category whose text does not lead back to itself fails
    // here.
    for (FeedbackCategory category : Feedback::allCategories) {
        raw << Feedback::rawValue(category);
        QCOMPARE(Feedback::categoryFromRawValue(raw.last()), category);
    }
    // Pins spelling and order. A category added to the list fails this line until it is named here
    // too.
    QCOMPARE(raw, QStringList({"general", "bug", "feature", "security"}));
    // Matching is exact: neither a capital letter nor a trailing space is forgiven.
    QCOMPARE(Feedback::categoryFromRawValue(QStringLiteral("General")), std::nullopt);
    QCOMPARE(Feedback::categoryFromRawValue(QStringLiteral("bug ")), std::nullopt);
}

void TestFeedbackRecords::decodeSubmission_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("replyEmail"); // "-": absent

    // The closing brace is left off on purpose, so that a row can append keys before it adds "}".
    const QByteArray base = R"({"schemaVersion":1,"submissionId":"A","appId":"b","appVersion":"c",)"
                            R"("appBuild":"d","platform":"linux","osVersion":"6.1.0",)"
                            R"("category":"bug","message":"m")";
    QTest::newRow("no reply address") << base + "}" << true << "-";
    QTest::newRow("null reply address") << base + R"(,"replyEmail":null})" << true << "-";
    QTest::newRow("reply address and an unknown key")
        << base + R"(,"replyEmail":"me@example.org","extra":[1]})" << true << "me@example.org";
    // A wrong type refuses the whole record; the address is not just dropped. The last column is
    // not read for rows that fail to decode.
    QTest::newRow("reply address a number") << base + R"(,"replyEmail":5})" << false << "";
    // replace() changes its object in place, so the row works on a copy and leaves base as it is.
    QTest::newRow("unknown category")
        << QByteArray(base).replace("\"bug\"", "\"Bug\"") + "}" << false << "";
    // ":1," occurs only after schemaVersion. The value must not be cut down to 1 and accepted.
    QTest::newRow("fractional schema version")
        << QByteArray(base).replace(":1,", ":1.5,") + "}" << false << "";
    // The comma goes with the key, which keeps the rest valid JSON.
    QTest::newRow("message missing")
        << QByteArray(base).replace(R"(,"message":"m")", "") + "}" << false << "";
}

void TestFeedbackRecords::decodeSubmission()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(QString, replyEmail);

    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Makes sure a refusal comes from the record's content and not from a typing error in the
    // row's JSON.
    QVERIFY(document.isObject());
    const auto submission = FeedbackSubmission::decode(document.object());
    QCOMPARE(submission.has_value(), decodes);
    if (!submission)
        return;
    // "-" keeps an absent address apart from an empty one.
    QCOMPARE(submission->replyEmail.value_or(QStringLiteral("-")), replyEmail);
    QCOMPARE(submission->category, FeedbackCategory::bug);
    // Encoding gives the same record back.
    QCOMPARE(FeedbackSubmission::decode(QJsonDocument::fromJson(submission->toJson()).object()),
             submission);
}

QTEST_GUILESS_MAIN(TestFeedbackRecords)
#include "tst_feedbackrecords.moc"
