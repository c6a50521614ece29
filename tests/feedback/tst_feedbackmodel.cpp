/*
 * Drives a FeedbackModel through validation, sending, waiting and failure, with a recording client
 * in place of the network and a clock moved by hand. A test fills the form through the setters and
 * awaits submit(); the client notes the submission before it succeeds, waits or throws, and the
 * test compares both that record and the model's state afterwards. Time passes only through
 * advance(), so a successful send blocks the next one until the test moves the clock past the
 * wait.
 */
#include "feedback/feedbackmodel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Records what it is given; fails as told, and waits for release() while held.
class FakeClient : public QObject, public FeedbackSubmitting
{
    Q_OBJECT
public:
    // Filled before any wait or throw, so its size counts the calls the model let through, failed
    // ones included.
    QList<FeedbackSubmission> sent;
    // Stays set until a test resets it, so repeated sends fail alike. It is read after the wait,
    // not when the call starts.
    std::optional<FeedbackError> failure;
    // Makes submit() throw something that is not a FeedbackError. It is tested before failure and
    // so wins over it.
    bool failOtherwise = false;
    // Must be set before submit() is called. Clearing it later does not free a call that already
    // waits; only released() does that.
    bool hold = false;

    // The co_await makes this a coroutine even when nothing is held, so both throws are kept in
    // the task and reach whoever awaits it, not the plain caller.
    QCoro::Task<> submit(FeedbackSubmission submission) override
    {
        sent << submission;
        if (hold)
            co_await qCoro(this, &FakeClient::released);
        if (failOtherwise)
            throw std::runtime_error("socket closed");
        if (failure)
            throw *failure;
    }

signals:
    // Resumes a held submit(). An emission with no call waiting has no effect on later ones.
    void released();
};

// Fixed values instead of the machine's own, so success() can compare the submission with them
// exactly.
const FeedbackApp kApp{QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel"),
                       QStringLiteral("1.2.0"), QStringLiteral("42"), QStringLiteral("6.1.0")};

// Expected both for an unavailable service and for an exception that is not a FeedbackError. It is
// spelled out here so that a change of wording fails the tests.
const QString kUnavailable = QStringLiteral("We couldn’t confirm your feedback was submitted. "
                                            "Your message is still here; you can try again or "
                                            "copy it.");

// The order of members matters: the model is given the clock's address, so the clock is built
// before it and destroyed after it. The client is shared, which lets a test change its behaviour
// between sends.
struct Fixture
{
    ManualClock clock;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    FeedbackModel model{kApp, client, &clock};

    // Runs an event loop until the task ends, so the outcome is settled on return. With a held
    // client it would wait for a released() that nobody emits; sendingLocksTheForm() keeps the
    // task itself instead.
    void send() { QCoro::waitFor(model.submit()); }
};

} // namespace

class TestFeedbackModel : public QObject
{
    Q_OBJECT

private slots:
    void validation_data();
    void validation();
    void email_data();
    void email();
    void success();
    void sendingLocksTheForm();
    void coolDown();
    void failures_data();
    void failures();
    void discardAfterFailureAndSuccess();
};

// The rows pin three things at once: how length is counted, which sentence is given, and which
// problem comes first when there are several.
void TestFeedbackModel::validation_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("replyEmail");
    // Counted in Unicode scalars, neither UTF-16 units nor visible letters. One emoji is two
    // QChars but counts as 1; "e" with a combining accent looks like one letter but counts as 2.
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QString>("problem"); // empty: valid

    const QString empty = FeedbackSentence::emptyMessage;
    const QString tooLong = FeedbackSentence::messageTooLong;
    const QString badEmail = FeedbackSentence::invalidEmail;
    // Eleven characters, each a single QChar, so blanks.size() is also their count in scalars.
    const QString blanks = QStringLiteral(" \t\n\r\u000B\u000C\u0085\u00A0\u2028\u2029\u3000");

    QTest::newRow("empty") << QString() << QString() << qsizetype(0) << empty;
    QTest::newRow("blanks and line breaks only") << blanks << QString() << blanks.size() << empty;
    // U+200B is not white space in Unicode, so a message made of it alone counts as written.
    QTest::newRow("zero-width space is not blank")
        << QStringLiteral("\u200B") << QString() << qsizetype(1) << QString();
    QTest::newRow("empty message before a bad address")
        << QString() << QStringLiteral("not an address") << qsizetype(0) << empty;
    QTest::newRow("4,000 letters")
        << QString(4000, u'a') << QString() << qsizetype(4000) << QString();
    QTest::newRow("4,001 letters")
        << QString(4001, u'a') << QString() << qsizetype(4001) << tooLong;
    // 3990 + 11 = 4001. The limit applies to the text as typed; trimmed first, it would be 3990
    // and fit.
    QTest::newRow("4,001 with trailing spaces")
        << QString(3990, u'a') + QString(11, u' ') << QString() << qsizetype(4001) << tooLong;
    // 8000 QChars, so a check on QString::size() would refuse this row.
    QTest::newRow("4,000 emoji") << QStringLiteral("🙂").repeated(4000) << QString()
                                 << qsizetype(4000) << QString();
    QTest::newRow("4,001 emoji") << QStringLiteral("🙂").repeated(4001) << QString()
                                 << qsizetype(4001) << tooLong;
    // A letter plus a combining accent is two scalars; the precomposed letter one.
    QTest::newRow("combining accents to 4,000")
        << QStringLiteral("e\u0301").repeated(2000) << QString() << qsizetype(4000) << QString();
    // 2000 × 2 + 1 = 4001 scalars, though a reader sees 2001 letters. The text is not normalised
    // before it is counted.
    QTest::newRow("one precomposed letter more")
        << QStringLiteral("e\u0301").repeated(2000) + QStringLiteral("\u00E9") << QString()
        << qsizetype(4001) << tooLong;
    QTest::newRow("too long before a bad address")
        << QString(4001, u'a') << QStringLiteral("a@b") << qsizetype(4001) << tooLong;
    QTest::newRow("bad address") << QStringLiteral("Hi") << QStringLiteral("a@b") << qsizetype(2)
                                 << badEmail;
    // An address of blanks counts as none given, so it cannot block the message.
    QTest::newRow("blank address") << QStringLiteral("Hi") << blanks << qsizetype(2) << QString();
    // The model trims the address before it checks it. isValidEmail() does not, as the last row of
    // email_data() shows.
    QTest::newRow("address with blanks around")
        << QStringLiteral("Hi") << QStringLiteral(" me@example.org\n") << qsizetype(2) << QString();
}

void TestFeedbackModel::validation()
{
    QFETCH(QString, message);
    QFETCH(QString, replyEmail);
    QFETCH(qsizetype, length);
    QFETCH(QString, problem);

    Fixture f;
    f.model.setMessage(message);
    f.model.setReplyEmail(replyEmail);
    QCOMPARE(f.model.messageLength(), length);
    // No problem is reported as an empty optional, which value_or() turns into the empty string
    // used for valid rows.
    QCOMPARE(f.model.validationMessage().value_or(QString()), problem);
    QCOMPARE(f.model.canSubmit(), problem.isEmpty());

    if (!problem.isEmpty()) {
        // Invalid input is never sent, and nothing changes.
        QSignalSpy changes(&f.model, &FeedbackModel::changed);
        f.send();
        QVERIFY(f.client->sent.isEmpty());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.model.message(), message);
        QVERIFY(!f.model.errorMessage());
    }
}

void TestFeedbackModel::email_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");

    const QString domain = QStringLiteral("@example.org");
    QTest::newRow("plain") << "me@example.org" << true;
    QTest::newRow("dots, plus and subdomains") << "first.last+tag@mail.example.co.uk" << true;
    QTest::newRow("every allowed sign") << "!#$%&'*+/=?^_`{|}~-@example.org" << true;
    QTest::newRow("hyphen inside a label") << "me@ex-ample.org" << true;
    // The domain with its at sign takes 12 bytes, which leaves 242 letters before it. The row
    // therefore also shows that the local part has no shorter limit of its own.
    QTest::newRow("254 bytes") << QString(254 - domain.size(), u'a') + domain << true;
    QTest::newRow("255 bytes") << QString(255 - domain.size(), u'a') + domain << false;
    QTest::newRow("non-ASCII letter") << "josé@example.org" << false;
    QTest::newRow("space inside") << "me @example.org" << false;
    QTest::newRow("tab inside") << "me\t@example.org" << false;
    QTest::newRow("domain without a dot") << "me@localhost" << false;
    QTest::newRow("two dots in a row") << "a..b@example.org" << false;
    QTest::newRow("leading dot") << ".me@example.org" << false;
    QTest::newRow("trailing dot in local part") << "me.@example.org" << false;
    QTest::newRow("label begins with a hyphen") << "me@-example.org" << false;
    QTest::newRow("label ends with a hyphen") << "me@example-.org" << false;
    QTest::newRow("two at signs") << "me@you@example.org" << false;
    QTest::newRow("no local part") << "@example.org" << false;
    // A pattern that ends in $ would also match before a final line break; this row needs the
    // match to reach the real end of the text.
    QTest::newRow("trailing line break") << "me@example.org\n" << false;
}

void TestFeedbackModel::email()
{
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QCOMPARE(FeedbackModel::isValidEmail(address), valid);
}

// Follows one submission from the typed form to the record the client gets, then sends a second to
// compare the two.
void TestFeedbackModel::success()
{
    Fixture f;
    f.model.setCategory(FeedbackCategory::bug);
    // Line breaks, ordinary spaces and a no-break space surround the text; all of them must be
    // gone from the sent message, while the full stop stays.
    f.model.setMessage(QStringLiteral("\n  It crashed.\u00A0\n"));
    f.model.setReplyEmail(QStringLiteral("  me@example.org "));
    f.send();

    QCOMPARE(f.client->sent.size(), 1);
    // A copy: the list grows below, which moves its items.
    const FeedbackSubmission s = f.client->sent.first();
    QCOMPARE(s.schemaVersion, 1);
    // Upper-case hexadecimal in groups of 8-4-4-4-12, without braces. Lower-case letters would
    // fail here.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY2(uuid.match(s.submissionId).hasMatch(), qPrintable(s.submissionId));
    QCOMPARE(s.appId, kApp.id);
    QCOMPARE(s.appVersion, kApp.version);
    QCOMPARE(s.appBuild, kApp.build);
    QCOMPARE(s.platform, QStringLiteral("linux"));
    QCOMPARE(s.osVersion, kApp.osVersion);
    QCOMPARE(s.category, FeedbackCategory::bug);
    QCOMPARE(s.message, QStringLiteral("It crashed."));
    QCOMPARE(s.replyEmail, std::optional<QString>(QStringLiteral("me@example.org")));

    // The form is cleared and shows its confirmation.
    QCOMPARE(f.model.message(), QString());
    QCOMPARE(f.model.replyEmail(), QString());
    QCOMPARE(f.model.category(), FeedbackCategory::general);
    QVERIFY(f.model.didSubmit());
    QVERIFY(!f.model.isSending());
    QVERIFY(!f.model.errorMessage());

    // A blank reply address is left out, and every submission has its own id.
    f.clock.advance(30s);
    f.model.beginPresentation();
    f.model.setMessage(QStringLiteral("Again"));
    f.model.setReplyEmail(QStringLiteral("   "));
    f.send();
    QCOMPARE(f.client->sent.size(), 2);
    // Left out means no value at all, not an empty string.
    QCOMPARE(f.client->sent[1].replyEmail, std::nullopt);
    QVERIFY(f.client->sent[1].submissionId != s.submissionId);
}

// Checks that a submission under way cannot be changed, cleared or doubled, and that the form
// opens up again once it fails.
void TestFeedbackModel::sendingLocksTheForm()
{
    Fixture f;
    // Set together with failure: the call first waits, then throws once it is released.
    f.client->hold = true;
    f.client->failure = FeedbackError::invalidInput();
    f.model.setCategory(FeedbackCategory::feature);
    f.model.setMessage(QStringLiteral("Please add tags"));
    // A QCoro task starts at once, so by the next line the client has recorded the submission and
    // is waiting. The task is kept to be awaited at the end.
    QCoro::Task<> sending = f.model.submit();

    QVERIFY(f.model.isSending());
    QVERIFY(!f.model.canSubmit());
    // Neither call may touch the form while a submission is under way; the message and category
    // compared below would be cleared by an effective discard().
    f.model.discard();
    f.model.beginPresentation();
    QCoro::waitFor(f.model.submit()); // refused at once: no second call
    QCOMPARE(f.client->sent.size(), 1);
    QCOMPARE(f.model.message(), QStringLiteral("Please add tags"));
    QCOMPARE(f.model.category(), FeedbackCategory::feature);

    // Lets the client go on to throw its failure. waitFor() then returns when the model has dealt
    // with it, also if that has already happened.
    emit f.client->released();
    QCoro::waitFor(sending);
    QVERIFY(!f.model.isSending());
    QCOMPARE(f.model.errorMessage(),
             std::optional<QString>(
                 QStringLiteral("Please check the message and email address, then try again.")));
}

// The remaining time is rounded up to whole seconds, so 0 is shown only when sending is allowed
// again.
void TestFeedbackModel::coolDown()
{
    Fixture f;
    QCOMPARE(f.model.remainingSeconds(), 0);
    f.model.setMessage(QStringLiteral("First"));
    f.send();
    QCOMPARE(f.model.remainingSeconds(), 30);

    // The confirmation goes, but the wait stays.
    f.model.beginPresentation();
    QVERIFY(!f.model.didSubmit());
    f.model.setMessage(QStringLiteral("Second"));
    f.clock.advance(500ms);
    QCOMPARE(f.model.remainingSeconds(), 30); // 29.5 s
    QVERIFY(!f.model.canSubmit());
    // 0.5 s + 29.3 s = 29.8 s of the 30 have passed. Rounded down, the last 0.2 s would read 0
    // while a send is still refused.
    f.clock.advance(29300ms);
    QCOMPARE(f.model.remainingSeconds(), 1); // 0.2 s
    QVERIFY(!f.model.canSubmit());
    f.send();
    QCOMPARE(f.client->sent.size(), 1);

    f.clock.advance(200ms);
    QCOMPARE(f.model.remainingSeconds(), 0); // exactly at retryAt
    QVERIFY(f.model.canSubmit());
    // Long after the wait the result stays at 0 and does not turn negative.
    f.clock.advance(10s);
    QCOMPARE(f.model.remainingSeconds(), 0);
    // "Second" is still in the form because the refused send left it there, so this one goes
    // through.
    f.send();
    QCOMPARE(f.client->sent.size(), 2);
}

// Each row names a failure, the sentence shown for it and the wait that follows. Only a rate limit
// starts a wait.
void TestFeedbackModel::failures_data()
{
    QTest::addColumn<int>("kind"); // -1: not a FeedbackError
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<qint64>("remaining");

    // The kinds travel as int so that -1 can share their column.
    const auto k = [](FeedbackError::Kind kind) { return int(kind); };
    const QString limited = FeedbackError::description(FeedbackError::Kind::rateLimited);
    // The requested wait is held between 1 and 300 seconds: 0 and -5 become 1, 120 and 300 stay,
    // and 1000 becomes 300.
    QTest::newRow("rate limited 0 s")
        << k(FeedbackError::Kind::rateLimited) << qint64(0) << limited << qint64(1);
    QTest::newRow("rate limited -5 s")
        << k(FeedbackError::Kind::rateLimited) << qint64(-5) << limited << qint64(1);
    QTest::newRow("rate limited 120 s")
        << k(FeedbackError::Kind::rateLimited) << qint64(120) << limited << qint64(120);
    QTest::newRow("rate limited 300 s")
        << k(FeedbackError::Kind::rateLimited) << qint64(300) << limited << qint64(300);
    QTest::newRow("rate limited 1000 s")
        << k(FeedbackError::Kind::rateLimited) << qint64(1000) << limited << qint64(300);
    QTest::newRow("unavailable") << k(FeedbackError::Kind::unavailable) << qint64(0) << kUnavailable
                                 << qint64(0);
    QTest::newRow("invalid response")
        << k(FeedbackError::Kind::invalidResponse) << qint64(0)
        << QStringLiteral("We couldn’t confirm your feedback was submitted. Your message is "
                          "still here.")
        << qint64(0);
    QTest::newRow("invalid input")
        << k(FeedbackError::Kind::invalidInput) << qint64(0)
        << QStringLiteral("Please check the message and email address, then try again.")
        << qint64(0);
    QTest::newRow("another error") << -1 << qint64(0) << kUnavailable << qint64(0);
}

void TestFeedbackModel::failures()
{
    QFETCH(int, kind);
    QFETCH(qint64, seconds);
    QFETCH(QString, errorMessage);
    QFETCH(qint64, remaining);

    Fixture f;
    // A new kind needs its own case. Without one the client would succeed and the comparison of
    // the error sentence would fail.
    switch (kind) {
    case -1:
        f.client->failOtherwise = true;
        break;
    case int(FeedbackError::Kind::rateLimited):
        f.client->failure = FeedbackError::rateLimited(seconds);
        break;
    case int(FeedbackError::Kind::unavailable):
        f.client->failure = FeedbackError::unavailable();
        break;
    case int(FeedbackError::Kind::invalidResponse):
        f.client->failure = FeedbackError::invalidResponse();
        break;
    case int(FeedbackError::Kind::invalidInput):
        f.client->failure = FeedbackError::invalidInput();
        break;
    }
    f.model.setCategory(FeedbackCategory::security);
    // The outer space here and in the address must survive the failure: trimming affects what is
    // sent, not what the form holds.
    f.model.setMessage(QStringLiteral(" Found a hole "));
    f.model.setReplyEmail(QStringLiteral("me@example.org "));
    f.send();

    QCOMPARE(f.client->sent.size(), 1);
    QCOMPARE(f.model.errorMessage(), std::optional<QString>(errorMessage));
    QCOMPARE(f.model.remainingSeconds(), remaining);
    // The error itself does not block another try; only a running wait does.
    QCOMPARE(f.model.canSubmit(), remaining == 0);
    // The form is kept as typed.
    QCOMPARE(f.model.category(), FeedbackCategory::security);
    QCOMPARE(f.model.message(), QStringLiteral(" Found a hole "));
    QCOMPARE(f.model.replyEmail(), QStringLiteral("me@example.org "));
    QVERIFY(!f.model.didSubmit());
    QVERIFY(!f.model.isSending());

    // A later failure other than a rate limit leaves the wait as it was.
    f.client->failOtherwise = false;
    f.client->failure = FeedbackError::unavailable();
    // Moves exactly to the end of the wait, or not at all for rows without one, so that the second
    // send is not refused.
    f.clock.advance(std::chrono::seconds(remaining));
    const std::optional<QDateTime> retryAt = f.model.retryAt();
    f.send();
    QCOMPARE(f.client->sent.size(), 2);
    QCOMPARE(f.model.retryAt(), retryAt);
    QCOMPARE(f.model.errorMessage(), std::optional<QString>(kUnavailable));
}

void TestFeedbackModel::discardAfterFailureAndSuccess()
{
    Fixture f;
    f.client->failure = FeedbackError::rateLimited(45);
    f.model.setCategory(FeedbackCategory::bug);
    f.model.setMessage(QStringLiteral("Slow"));
    f.model.setReplyEmail(QStringLiteral("me@example.org"));
    f.send();
    // Clears the form and the error but not the wait, so discarding a draft does not allow an
    // earlier send.
    f.model.discard();
    QCOMPARE(f.model.message(), QString());
    QCOMPARE(f.model.replyEmail(), QString());
    QCOMPARE(f.model.category(), FeedbackCategory::general);
    QVERIFY(!f.model.errorMessage());
    QCOMPARE(f.model.remainingSeconds(), 45);

    f.clock.advance(45s);
    f.client->failure.reset();
    f.model.setMessage(QStringLiteral("Fine now"));
    f.send();
    QVERIFY(f.model.didSubmit());
    // After a success, discard() empties the form and leaves the confirmation standing. It is
    // beginPresentation() that takes the confirmation away, as coolDown() shows.
    f.model.setMessage(QStringLiteral("typed after"));
    f.model.discard();
    QCOMPARE(f.model.message(), QString());
    QVERIFY(f.model.didSubmit());
}

// Needs an event loop for QCoro but no widgets, so a core application is enough. The .moc include
// is required because classes with Q_OBJECT are defined in this source file.
QTEST_GUILESS_MAIN(TestFeedbackModel)
#include "tst_feedbackmodel.moc"
