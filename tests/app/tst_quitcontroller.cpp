// Quitting: every request finishes editing once and exits only when the user's work is safe;
// page links handed over from outside.

#include "app/applicationmenus.h"
#include "app/pagelinks.h"
#include "app/quitcontroller.h"
#include "holletmodeltestaccess.h"
#include "recordedcore.h"

#include <QMainWindow>

#include <csignal>

using namespace Fixture;

namespace {

const QString W = "11111111-1111-4111-8111-111111111111";
const QString P = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

struct Quitting
{
    QTemporaryDir blocked;
    PeerModel peer;
    QMainWindow window;
    QuitController quit;
    QList<int> exits;

    // unwritable: the recovery files' folder is a file, so no recovery write can succeed.
    explicit Quitting(bool unwritable = false)
        : peer({hollet(W, {node(P, 2)})},
               QJsonObject{{P, QJsonObject{{"id", P}, {"body", "saved"}, {"revision", 2}}}},
               unwritable ? std::optional(blockedLocation()) : std::nullopt)
    {
        quit.setExit([this](int code) { exits.append(code); });
        auto *menus = new ApplicationMenus(&m(), &window);
        QObject::connect(menus, &ApplicationMenus::quitRequested, &quit, &QuitController::quit);
        quit.watchMainWindow(&window, &m());
        if (!m().holletID())
            HolletModelTestAccess::setHolletID(m(), W);
        HolletModelTestAccess::setSelection(m(), P);
    }
    QString blockedLocation()
    {
        QFile file(blocked.filePath("file"));
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the blocking file");
        return blocked.filePath("file/editor-drafts.json");
    }
    HolletModel &m() { return *peer.model; }
    void show()
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    void draft() { m().setEditorBody("unsaved", W, P, 2); }
    bool waitFor(const std::function<bool()> &done, int ms = 10000)
    {
        QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // The core still answers: it was not stopped.
    bool coreAnswers() { return peer.call<QJsonValue>("snapshot", {}).has_value(); }
};

} // namespace

class TestQuitController : public QObject
{
    Q_OBJECT
private slots:
    void withoutModelExitsAtOnce()
    {
        Quitting q;
        q.peer.clearLog();
        // The window never showed: nothing was handed over.
        QCOMPARE(q.quit.model(), nullptr);
        const auto result = awaitTask(q.quit.requestTermination());
        QVERIFY(result.ok() && *result.value);
        QCOMPARE(q.exits, QList<int>{0});
        QVERIFY(q.quit.isTerminating());
        QVERIFY(q.peer.log().isEmpty());
    }

    void nothingUnsavedStopsTheCoreAndExits()
    {
        Quitting q;
        q.show();
        QCOMPARE(q.quit.model(), &q.m());
        q.peer.clearLog();
        const auto result = awaitTask(q.quit.requestTermination());
        QVERIFY(result.ok() && *result.value);
        QCOMPARE(q.exits, QList<int>{0});
        QVERIFY(q.quit.isTerminating());
        QVERIFY(q.peer.requests("page.update").isEmpty());
        // The core's input closed, so it ended.
        QVERIFY(q.waitFor([&] { return q.m().error() == HolletModel::coreExitSentence; }));
        // Terminating: the window now closes.
        QVERIFY(q.window.close());
    }

    // A draft that can be neither saved nor written to the recovery files keeps Corvel open,
    // whichever way the request came.
    void unsafeWorkKeepsCorvelOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+Q") << "Ctrl+Q";
        QTest::newRow("closing the window") << "close";
        QTest::newRow("SIGTERM") << "SIGTERM";
    }
    void unsafeWorkKeepsCorvelOpen()
    {
        QFETCH(QString, how);
        Quitting q(true);
        q.quit.watchSignals();
        q.show();
        q.draft();
        q.peer.fail("page.update", "The local core stopped.");
        q.peer.clearLog();
        if (how == "Ctrl+Q") {
            QTest::keyClick(&q.window, Qt::Key_Q, Qt::ControlModifier);
        } else if (how == "close") {
            QVERIFY(!q.window.close());
        } else {
            ::raise(SIGTERM);
        }
        QVERIFY(q.waitFor([&] { return !q.peer.replies("page.update").isEmpty(); }));
        QVERIFY(q.waitFor([&] { return !q.quit.isFinishing(); }));
        const QString error = q.m().error().value_or("");
        QVERIFY2(error.startsWith(RecoveryFiles::draftFailurePrefix), qPrintable(error));
        QVERIFY2(error.endsWith(". Keep Corvel open and copy any unsaved text."),
                 qPrintable(error));
        QVERIFY(q.exits.isEmpty());
        QVERIFY(!q.quit.isTerminating());
        QVERIFY(q.window.isVisible());
        QVERIFY(q.m().drafts().contains(P));
        QVERIFY(q.coreAnswers());
    }

    // Requests that come while one is finishing join it.
    void twoRequestsRunOneFinishing()
    {
        Quitting q;
        q.show();
        q.draft();
        q.peer.hold("page.update");
        q.peer.clearLog();
        q.quit.quit();
        q.quit.quit();
        QVERIFY(q.peer.waitForRequests("page.update", 1));
        q.window.close();
        QVERIFY(settle(q.m()));
        q.peer.release();
        QVERIFY(q.waitFor([&] { return !q.exits.isEmpty(); }));
        // The core has ended once its input closed: whatever was sent before that is logged.
        QVERIFY(q.waitFor([&] { return q.m().error() == HolletModel::coreExitSentence; }));
        QCOMPARE(q.peer.requests("page.update").size(), 1);
        QCOMPARE(q.exits, QList<int>{0});
    }

    // Links from outside: only "hollet" strings, in any case, go to the model; bad ones get its
    // sentence; they wait for the window.
    void pageLinksFromOutside()
    {
        Quitting q;
        auto *links = new PageLinks(&q.m(), &q.window);
        q.m().setError(std::nullopt);
        links->open({"hollet://" + W + "/" + P + "/", "--verbose"});
        QVERIFY(settle(q.m()));
        // Not shown yet: nothing opened.
        QCOMPARE(q.m().error(), std::nullopt);
        q.show();
        QVERIFY(q.waitFor([&] { return q.m().error().has_value(); }));
        QCOMPARE(q.m().error(), HolletModel::invalidLinkSentence);

        // A later launch's other arguments are ignored; its links open at once.
        q.m().setError(std::nullopt);
        links->receive({"--verbose", "https://example.com/x"});
        QVERIFY(settle(q.m()));
        QCOMPARE(q.m().error(), std::nullopt);
        links->receive({"HOLLET://" + W + "/not-a-page"});
        QVERIFY(q.waitFor([&] { return q.m().error().has_value(); }));
        QCOMPARE(q.m().error(), HolletModel::invalidLinkSentence);

        QVERIFY(PageLinks::isPageLink("HOLLET://X"));
        QVERIFY(PageLinks::isPageLink("Hollet:x"));
        QVERIFY(!PageLinks::isPageLink("holletx://a/b"));
        QVERIFY(!PageLinks::isPageLink(" hollet://a/b"));
    }
};

QTEST_MAIN(TestQuitController)
#include "tst_quitcontroller.moc"
