// The feedback sheet, offscreen: end to end over a real client that trusts only the test's
// authority, against the test's HTTPS server; and its faces over a stand-in client.

#include "feedback/feedbackclient.h"
#include "feedback/feedbackmodel.h"
#include "feedback/feedbacksheet.h"
#include "feedbacktestserver.h"
#include "platform/textstyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The disclosure text checked in sendsAndCoolsDown() is made up of this name, version, build and
// system version.
const FeedbackApp kApp{QStringLiteral("ondrel-hollet"), QStringLiteral("Ondrel Corvel"),
                       QStringLiteral("1.2.0"), QStringLiteral("42"), QStringLiteral("6.1.0")};
// The same sentence is expected for a 500 reply, a server the client does not trust, and an
// unavailable service.
const QString unconfirmed = QStringLiteral(
    "We couldn’t confirm your feedback was submitted. Your message is still here; you can try "
    "again or copy it.");

// The body starts after the blank line that ends the HTTP headers; 4 is the length of its two line
// breaks. A body that does not parse gives an empty object, so the comparisons on its values fail.
QJsonObject bodyOf(const QByteArray &request)
{
    return QJsonDocument::fromJson(request.mid(request.indexOf("\r\n\r\n") + 4)).object();
}

// A receipt for whatever submission the request carries.
QByteArray receiptFor(const QByteArray &request)
{
    // The id is read back from the request because the model makes a new one for each submission,
    // so no fixed reply could name it.
    const QString id = bodyOf(request).value("submissionId").toString();
    return httpReply(200, R"({"submissionId":")" + id.toUtf8() + R"("})");
}

// A client that answers at once, or fails with an error.
class StandInClient : public FeedbackSubmitting
{
public:
    std::optional<FeedbackError> failure;
    QCoro::Task<> submit(FeedbackSubmission) override
    {
        if (failure)
            throw *failure;
        // Makes the function a coroutine. The throw above then ends up in the task, where the
        // model meets it while awaiting.
        co_return;
    }
};

// The sheet's controls, found the way a person finds them: by their names.
struct Face
{
    // Not owned. A test that replaces its sheet must make a new Face before it looks anything up
    // again.
    FeedbackSheet *sheet;

    // Takes the first button with exactly this text, or null if there is none. It does not suit
    // the send button, whose text changes with the wait and is empty while sending.
    QPushButton *button(const QString &text) const
    {
        for (auto *b : sheet->findChildren<QPushButton *>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }
    bool shows(const QString &text) const
    {
        QPushButton *b = button(text);
        // Asks whether the button would show if the sheet did, so a button on a hidden page of the
        // sheet counts as not shown.
        return b && b->isVisibleTo(sheet);
    }
    QPushButton *send() const { return sheet->findChild<QPushButton *>("sendButton"); }
    QComboBox *category() const { return sheet->findChild<QComboBox *>(); }
    QPlainTextEdit *message() const { return sheet->findChild<QPlainTextEdit *>(); }
    // Finds the first line edit in the sheet. An editable combo box would bring a line edit of its
    // own and could be found instead.
    QLineEdit *email() const { return sheet->findChild<QLineEdit *>(); }
    QLabel *label(const char *name) const { return sheet->findChild<QLabel *>(name); }
    // A hidden label reads as empty, so old text left in it does not count as a status.
    QString status() const
    {
        QLabel *s = label("status");
        return s->isVisibleTo(sheet) ? s->text() : QString();
    }
    // Reads the palette, so it sees a colour only if the sheet sets it there and not through a
    // style sheet.
    QColor colourOf(const char *name) const
    {
        return label(name)->palette().color(QPalette::WindowText);
    }
    // The label may exist while the form is showing; what counts is whether it is visible.
    bool submittedFace() const
    {
        for (auto *l : sheet->findChildren<QLabel *>()) {
            if (l->text() == "Feedback submitted")
                return l->isVisibleTo(sheet);
        }
        return false;
    }
    bool securityNote() const { return label("securityNote")->isVisibleTo(sheet); }
};

} // namespace

// The tests share one HTTPS server and one set of certificates, and init() puts the server back to
// its plain state before each of them. Clocks, models and sheets belong to the single test, with
// the clock declared first because the model is given its address.
class TestFeedbackSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sendsAndCoolsDown();
    void heldReplyLocksTheSheet();
    void serviceAsksToWait();
    void failureKeepsTheDraft();
    void untrustedServerGetsNothing();
    void statusLine();
    void securityNoteAndDiscard();
    void closeKeepsTheDraft();

private:
    // The port is known only once the server listens, so listen() has to come before this.
    QString endpoint(const TestServer &server) const
    {
        return QStringLiteral("https://127.0.0.1:%1/v1/feedback").arg(server.serverPort());
    }
    std::shared_ptr<FeedbackClient> client(const TestServer &server) const
    {
        return std::make_shared<FeedbackClient>(endpoint(server), QList{m_certificates.authority});
    }
    // Sends key events as typing does, so the text takes the same way into the model as a person's
    // input.
    static void type(QPlainTextEdit *editor, const QString &text)
    {
        editor->setFocus();
        QTest::keyClicks(editor, text);
    }

    TestCertificates m_certificates;
    TestServer m_server;
};

// Runs once before the tests. If a check fails here, Qt Test runs none of them, which avoids a row
// of failures with the same cause.
void TestFeedbackSheet::initTestCase()
{
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend");
    QVERIFY2(m_certificates.error.isEmpty(), qPrintable(m_certificates.error));
    m_server.tls = m_certificates.trusted;
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
}

void TestFeedbackSheet::init()
{
    m_server.held = false;
    m_server.connections = 0;
    m_server.requests.clear();
    // Some tests put in their own responder, so the one that accepts everything is restored each
    // time.
    m_server.responder = receiptFor;
}

// Goes the whole way once: type, send over TLS, confirm, close, and present a second sheet over
// the same model while the wait runs.
void TestFeedbackSheet::sendsAndCoolsDown()
{
    ManualClock clock;
    FeedbackModel model(kApp, client(m_server), &clock);
    auto sheet = std::make_unique<FeedbackSheet>(&model);
    Face face{sheet.get()};
    sheet->show();
    QCOMPARE(sheet->width(), 560);
    QCOMPARE(face.send()->text(), "Send feedback");
    // An empty message cannot be sent, so the button starts disabled.
    QVERIFY(!face.send()->isEnabled());
    QCOMPARE(face.label("disclosure")->text(),
             "Includes Ondrel Corvel 1.2.0 (42) and Linux 6.1.0. No logs or files are attached. "
             "Your message and optional email are sent to the Ondrel team.");

    face.category()->setCurrentIndex(face.category()->findText("Bug report"));
    type(face.message(), "  hello  ");
    QVERIFY(face.send()->isEnabled());
    QTest::mouseClick(face.send(), Qt::LeftButton);
    // The reply arrives through the event loop, so the check is repeated until it holds or times
    // out.
    QTRY_VERIFY(face.submittedFace());
    QCOMPARE(m_server.requests.size(), 1);
    QVERIFY(m_server.requests[0].startsWith("POST /v1/feedback "));
    const QJsonObject body = bodyOf(m_server.requests[0]);
    // The typed text had two spaces on either side; the request carries it trimmed.
    QCOMPARE(body.value("message").toString(), "hello");
    QCOMPARE(body.value("category").toString(), "bug");
    // An address left empty is missing from the JSON, not sent as an empty string.
    QVERIFY(!body.contains("replyEmail"));
    QVERIFY(face.shows("Done"));
    QVERIFY(face.button("Done")->isDefault());
    QVERIFY(!face.send()->isVisibleTo(sheet.get()));

    // Created before the click so that the signal is not missed; a count of 1 also rules out a
    // second one.
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::mouseClick(face.button("Done"), Qt::LeftButton);
    QCOMPARE(finished.size(), 1);
    QVERIFY(!sheet->isVisible());

    // Presenting again: the empty form, waiting out the cool-down.
    model.beginPresentation();
    // The new sheet is built before the assignment deletes the old one, so for a moment both are
    // attached to the model. The old Face points to a deleted sheet until the next line replaces
    // it.
    sheet = std::make_unique<FeedbackSheet>(&model);
    face = Face{sheet.get()};
    sheet->show();
    QVERIFY(!face.submittedFace());
    QCOMPARE(face.message()->toPlainText(), "");
    QCOMPARE(face.category()->currentText(), "General feedback");
    QCOMPARE(face.send()->text(), "Wait 30s");
    // The wait runs on the test's clock, but the sheet refreshes in real time. The 2500 ms below
    // only give its tick time to come.
    clock.advance(1s);
    // The row re-reads the wait on its own tick.
    QTRY_COMPARE_WITH_TIMEOUT(face.send()->text(), QString("Wait 29s"), 2500);
    clock.advance(29s);
    QTRY_COMPARE_WITH_TIMEOUT(face.send()->text(), QString("Send feedback"), 2500);
    // The wait is over, but the form was cleared by the success, so there is nothing to send yet.
    QVERIFY(!face.send()->isEnabled());
    type(face.message(), "again");
    QVERIFY(face.send()->isEnabled());
}

void TestFeedbackSheet::heldReplyLocksTheSheet()
{
    ManualClock clock;
    FeedbackModel model(kApp, client(m_server), &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    type(face.message(), "held");
    face.email()->setText("me@example.org");
    // Set before the click, so that the reply is held back and the sheet stays in its sending
    // state.
    m_server.held = true;
    QTest::mouseClick(face.send(), Qt::LeftButton);
    // Needs no waiting: the click runs submit() up to its first suspension, and the model is
    // marked as sending by then.
    QVERIFY(model.isSending());
    // Waits until the request has reached the server, so the checks below run while its reply is
    // outstanding.
    QTRY_COMPARE(m_server.waitingCount(), 1);
    // The element type is given because the controls have different classes, from which no common
    // type can be deduced.
    for (QWidget *control : std::initializer_list<QWidget *>{
             face.category(), face.message(), face.email(), face.button("Copy message"),
             face.button("Discard…"), face.button("Close"), face.send()})
        QVERIFY2(!control->isEnabled(), control->metaObject()->className());
    QVERIFY(sheet.findChild<QProgressBar *>()->isVisibleTo(&sheet));
    QCOMPARE(face.send()->text(), "");
    // Neither Escape nor the window's close button ends the sheet.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(sheet.isVisible());
    // close() returns false when the widget refuses the close event.
    QVERIFY(!sheet.close());
    QVERIFY(sheet.isVisible());

    m_server.release();
    QTRY_VERIFY(face.submittedFace());
    QCOMPARE(bodyOf(m_server.requests[0]).value("replyEmail").toString(), "me@example.org");
    // The same key that was ignored during the send now closes the sheet, so the lock ends with
    // the reply.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(!sheet.isVisible());
}

void TestFeedbackSheet::serviceAsksToWait()
{
    ManualClock clock;
    FeedbackModel model(kApp, client(m_server), &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    // The wait comes from the service's Retry-After header here, not from the 30 seconds that
    // follow a success.
    m_server.responder = [](const QByteArray &) { return httpReply(429, {}, {"Retry-After: 5"}); };
    type(face.message(), "slow down");
    QTest::mouseClick(face.send(), Qt::LeftButton);
    QTRY_COMPARE(face.send()->text(), "Wait 5s");
    QVERIFY(!face.send()->isEnabled());
    QCOMPARE(face.message()->toPlainText(), "slow down");
    for (const char *next : {"Wait 4s", "Wait 3s"}) {
        clock.advance(1s);
        QTRY_COMPARE_WITH_TIMEOUT(face.send()->text(), QString(next), 2500);
        QVERIFY(!face.send()->isEnabled());
    }
    // 5 - 1 - 1 leaves 3 seconds, so this lands exactly on the end of the wait.
    clock.advance(3s);
    QTRY_COMPARE_WITH_TIMEOUT(face.send()->text(), QString("Send feedback"), 2500);
    // Enabled at once, unlike after a success, because the failed message is still in the form.
    QVERIFY(face.send()->isEnabled());
}

void TestFeedbackSheet::failureKeepsTheDraft()
{
    ManualClock clock;
    FeedbackModel model(kApp, client(m_server), &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    m_server.responder = [](const QByteArray &) { return httpReply(500, "broken"); };
    // The outer spaces show below that both the editor and the copied text keep the draft as
    // typed.
    type(face.message(), "  keep me  ");
    QTest::mouseClick(face.send(), Qt::LeftButton);
    QTRY_COMPARE(face.status(), unconfirmed);
    QCOMPARE(face.colourOf("status"), TextStyle::colour(TextStyle::Colour::red));
    QVERIFY(face.label("status")->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(face.message()->toPlainText(), "  keep me  ");
    QVERIFY(!face.submittedFace());
    // A known value first, so the check after the click cannot pass on text left there from
    // before.
    QApplication::clipboard()->setText("earlier");
    QTest::mouseClick(face.button("Copy message"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), "  keep me  ");
}

// The certificate comes from outside the authority the client accepts, so the TLS handshake fails
// before any HTTP request is written.
void TestFeedbackSheet::untrustedServerGetsNothing()
{
    TestServer stranger;
    stranger.tls = m_certificates.stranger;
    // Would accept the feedback, so if the connection were made the sheet would show its
    // confirmation and the test would fail.
    stranger.responder = receiptFor;
    QVERIFY(stranger.listen(QHostAddress::LocalHost));
    ManualClock clock;
    FeedbackModel model(kApp, client(stranger), &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    type(face.message(), "secret");
    QTest::mouseClick(face.send(), Qt::LeftButton);
    QTRY_COMPARE(face.status(), unconfirmed);
    // The failure looks the same as a broken reply to the person; this count shows that the
    // message never left.
    QCOMPARE(stranger.requests.size(), 0);
}

// Compares counter, status, colours and buttons for a row of drafts, then checks that an error
// takes precedence over a broken rule.
void TestFeedbackSheet::statusLine()
{
    ManualClock clock;
    auto standIn = std::make_shared<StandInClient>();
    FeedbackModel model(kApp, standIn, &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    const QColor secondary = TextStyle::colour(TextStyle::Colour::secondary);
    const QColor red = TextStyle::colour(TextStyle::Colour::red);
    QString scalars;
    for (int i = 0; i < 4000; ++i)
        scalars += QStringLiteral("😀");

    struct Case
    {
        const char *name;
        QString message;
        QString email;
        // The count is plain and the limit has a comma, as in "4001 / 4,000". Line breaks count
        // too: two spaces, a break, a space and a break make 5.
        QString counter;
        QColor counterColour;
        // Empty means no status is shown. That is also right for an empty message with a bad
        // address: it cannot be sent, yet no sentence is given.
        QString status;
        // Copy and Discard depend on the message alone. Blanks are enough to show them; a filled
        // address without a message is not.
        bool draftButtons;
        bool sendEnabled;
    } cases[] = {
        {"4,000 scalars", scalars, "", "4000 / 4,000", secondary, "", true, true},
        {"4,001 scalars", scalars + "a", "", "4001 / 4,000", red,
         "Please keep your message to 4,000 characters.", true, false},
        {"only spaces and line breaks", "  \n \n", "", "5 / 4,000", secondary,
         "Write a message to send feedback.", true, false},
        {"empty with a bad address", "", "not an address", "0 / 4,000", secondary, "", false,
         false},
        {"valid with a bad address", "hello", "not an address", "5 / 4,000", secondary,
         "Enter a valid email address or leave it blank.", true, false},
    };
    // The rows run in order over one sheet and go in through the model, so the sheet has to follow
    // it. Nothing here runs the event loop, so it must do so at once.
    for (const Case &c : cases) {
        model.setMessage(c.message);
        model.setReplyEmail(c.email);
        QCOMPARE(face.message()->toPlainText(), c.message);
        QCOMPARE(face.email()->text(), c.email);
        QVERIFY2(face.label("messageCounter")->text() == c.counter, c.name);
        QVERIFY2(face.colourOf("messageCounter") == c.counterColour, c.name);
        QVERIFY2(face.status() == c.status, c.name);
        // A broken rule is told in the secondary colour; red is kept for a failed send.
        if (!c.status.isEmpty())
            QVERIFY2(face.colourOf("status") == secondary, c.name);
        QVERIFY2(face.shows("Copy message") == c.draftButtons, c.name);
        QVERIFY2(face.shows("Discard…") == c.draftButtons, c.name);
        QVERIFY2(face.send()->isEnabled() == c.sendEnabled, c.name);
    }

    // An error while a rule fails: only the error.
    model.setReplyEmail("");
    model.setMessage("hello");
    standIn->failure = FeedbackError::unavailable();
    QTest::mouseClick(face.send(), Qt::LeftButton);
    QTRY_COMPARE(face.status(), unconfirmed);
    // Editing after the failure neither clears the error nor lets the address rule replace it.
    model.setReplyEmail("not an address");
    QCOMPARE(face.status(), unconfirmed);
    QCOMPARE(face.colourOf("status"), red);
}

void TestFeedbackSheet::securityNoteAndDiscard()
{
    ManualClock clock;
    FeedbackModel model(kApp, std::make_shared<StandInClient>(), &clock);
    FeedbackSheet sheet(&model);
    Face face{&sheet};
    sheet.show();
    QVERIFY(!face.securityNote());
    face.category()->setCurrentIndex(face.category()->findText("Security issue"));
    QCOMPARE(model.category(), FeedbackCategory::security);
    QVERIFY(face.securityNote());
    face.category()->setCurrentIndex(face.category()->findText("Feature request"));
    QVERIFY(!face.securityNote());
    face.category()->setCurrentIndex(face.category()->findText("Security issue"));

    type(face.message(), "draft");
    face.email()->setText("me@example.org");
    // The box is looked up right after the click, so it has to open without blocking; a box run
    // with exec() would keep the click from returning.
    const auto confirm = [&] {
        QTest::mouseClick(face.button("Discard…"), Qt::LeftButton);
        return sheet.findChild<QMessageBox *>("confirmDiscard");
    };
    QMessageBox *box = confirm();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), "Discard this feedback?");
    QCOMPARE(box->informativeText(), "Your message and email address will be cleared.");
    box->button(QMessageBox::Cancel)->click();
    // Waits until the cancelled box is gone, so that the second confirm() finds the new box and
    // not this one.
    QTRY_VERIFY(!sheet.findChild<QMessageBox *>("confirmDiscard"));
    QVERIFY(sheet.isVisible());
    QCOMPARE(model.message(), "draft");
    QCOMPARE(model.replyEmail(), "me@example.org");
    QCOMPARE(model.category(), FeedbackCategory::security);

    box = confirm();
    QVERIFY(box);
    // Found by its role, since the order of buttons in a message box differs between platforms.
    QAbstractButton *discard = nullptr;
    for (QAbstractButton *b : box->buttons()) {
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            discard = b;
    }
    QVERIFY(discard);
    QCOMPARE(discard->text(), "Discard");
    discard->click();
    QVERIFY(!sheet.isVisible());
    QCOMPARE(model.message(), "");
    QCOMPARE(model.replyEmail(), "");
    QCOMPARE(model.category(), FeedbackCategory::general);
    // The sheet is only hidden, not deleted, so its controls can still be read and must follow the
    // cleared model.
    QCOMPARE(face.category()->currentText(), "General feedback");
}

void TestFeedbackSheet::closeKeepsTheDraft()
{
    ManualClock clock;
    FeedbackModel model(kApp, std::make_shared<StandInClient>(), &clock);
    auto sheet = std::make_unique<FeedbackSheet>(&model);
    Face face{sheet.get()};
    sheet->show();
    // A widget gets the keyboard focus only in an active window, so this comes before the focus
    // check.
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    QTRY_VERIFY(face.message()->hasFocus());
    // Return in the editor is a line break, not a send.
    QTest::keyClicks(face.message(), "line");
    QTest::keyClick(face.message(), Qt::Key_Return);
    QTest::keyClicks(face.message(), "two");
    QCOMPARE(model.message(), "line\ntwo");
    face.category()->setCurrentIndex(face.category()->findText("Feature request"));
    face.email()->setText("me@example.org");
    QTest::mouseClick(face.button("Close"), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());

    // Starts a new presentation without a submission before it, so the draft has to survive both
    // this call and the new sheet.
    model.beginPresentation();
    sheet = std::make_unique<FeedbackSheet>(&model);
    face = Face{sheet.get()};
    sheet->show();
    QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
    QCOMPARE(face.message()->toPlainText(), "line\ntwo");
    QCOMPARE(face.category()->currentText(), "Feature request");
    QCOMPARE(face.email()->text(), "me@example.org");
    QTRY_VERIFY(face.message()->hasFocus());
    // Return elsewhere presses the default button: the send.
    face.email()->setFocus();
    QTest::keyClick(face.email(), Qt::Key_Return);
    QTRY_VERIFY(face.submittedFace());
}

// Widgets and the clipboard need a full QApplication, unlike the tests of the model and the
// records.
QTEST_MAIN(TestFeedbackSheet)
#include "tst_feedbacksheet.moc"
