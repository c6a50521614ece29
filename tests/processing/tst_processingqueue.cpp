// The queue fetch behind the recording core (what is sent, how a bad reply fails), and the road
// of one document end to end: the stand-in core processes a generated PDF with the real helper.

#include "processing/processingqueueview.h"
#include "recordedcore.h"
#include "testpdf.h"

#include "core/records.h"

using namespace Fixture;

namespace {

// Holds the text fields a row must have and leaves out the optional ids. State and error are
// fixed, so a test varies just id, title and time, which are what the order depends on.
QJsonObject row(const QString &id, const QString &title, const QString &updated)
{
    return {{"id", id},
            {"title", title},
            {"folder", ""},
            {"state", "failed"},
            {"processor", "apple-basic"},
            {"actor", "Corvel"},
            {"updated_at", updated},
            {"error", "Failed."}};
}

// The total is fixed at 7 whatever the number of items, so a test can tell a total read from the
// reply from one counted from the rows.
QJsonObject listReply(const QJsonArray &items)
{
    return {{"total", 7},
            {"items", items},
            {"settings",
             QJsonObject{{"mode", "manual"}, {"processor", "apple-basic"}, {"review", true}}}};
}

} // namespace

// QTest calls the private slots in the order of declaration and pairs a slot ending in _data with
// the test of the same name, so both names must change together.
class TestProcessingQueue : public QObject
{
    Q_OBJECT
private slots:
    void listSendsExactlyTheTwoParameters_data();
    void listSendsExactlyTheTwoParameters();
    void oneBadRowFailsTheList();
    void documentRoadEndToEnd();
};

void TestProcessingQueue::listSendsExactlyTheTwoParameters_data()
{
    QTest::addColumn<QString>("hollet");
    QTest::addColumn<QString>("status");
    QTest::newRow("all") << "H1"
                         << "all";
    QTest::newRow("unfinished") << "H1"
                                << "unfinished";
    QTest::newRow("a state") << "H1"
                             << "review";
    // An empty workspace id isn't left out: the key is still expected in the request, with an
    // empty text.
    QTest::newRow("no workspace") << ""
                                  << "all";
}

// The scripted reply doesn't depend on the parameters, so all data rows expect the same order
// while the request differs.
void TestProcessingQueue::listSendsExactlyTheTwoParameters()
{
    QFETCH(QString, hollet);
    QFETCH(QString, status);
    PeerModel p({Fixture::hollet("H1")}, {});
    const QString t = "2026-03-01T10:00:00";
    const QJsonArray items{row("c", "Doc 10", t + "Z"), row("b", "Doc 9", t + "Z"),
                           row("a", "Old", "2026-01-01T00:00:00.000Z"),
                           row("d", "Fraction", t + ".500Z")};
    p.bundle.writeData(
        "peer.json",
        json(QJsonObject{{"snapshot", snapshot({Fixture::hollet("H1")})},
                         {"replies", QJsonObject{{"processing.list", listReply(items)}}}}));
    // Drops what was logged while the model started, so the count below isn't mixed with earlier
    // entries.
    p.clearLog();
    const auto outcome = awaitTask(ProcessingQueueView::list(p.model->core(), hollet, status));
    QVERIFY2(outcome.ok(), qPrintable(outcome.error.value_or("")));
    const QList<LogEntry> sent = p.requests("processing.list");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].params, (QJsonObject{{"holletId", hollet}, {"state", status}}));
    // b and c share one time, and Doc 9 comes before Doc 10. In d the "." after the seconds is
    // less than the "Z" of the others, so d counts as earlier and follows them; a is two months
    // older and comes last.
    QStringList order;
    for (const ProcessingRow &r : outcome.value->items)
        order.append(r.id);
    // Whole seconds sort after their fractions as text; equal times by title, digits by value.
    QCOMPARE(order, QStringList({"b", "c", "d", "a"}));
    QCOMPARE(outcome.value->total, 7);
    QCOMPARE(outcome.value->settings.mode, "manual");
}

void TestProcessingQueue::oneBadRowFailsTheList()
{
    PeerModel p({Fixture::hollet("H1")}, {});
    QJsonObject bad = row("b", "B", "2026-03-01T10:00:00Z");
    // Puts an explicit null under the key, which the decoder reports as "is null"; a key left out
    // would read "is missing".
    bad.insert("error", QJsonValue());
    p.bundle.writeData(
        "peer.json",
        json(QJsonObject{
            {"snapshot", snapshot({Fixture::hollet("H1")})},
            {"replies", QJsonObject{{"processing.list", listReply({row("a", "A", "t"), bad})}}}}));
    const auto outcome = awaitTask(ProcessingQueueView::list(p.model->core(), "H1", "all"));
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.errorKind, "DecodingError");
    QCOMPARE(*outcome.error,
             QString::fromUtf8("The core’s reply couldn’t be read: “items[1].error” is null."));

    // A failure of the core reaches the caller as its sentence.
    p.fail("processing.list", "This workspace isn’t open in Corvel.");
    // The unreadable reply is still scripted, but the failure set above comes first, so the kind
    // changes from DecodingError to CoreFailure.
    const auto failed = awaitTask(ProcessingQueueView::list(p.model->core(), "H1", "all"));
    QCOMPARE(failed.errorKind, "CoreFailure");
    QCOMPARE(*failed.error, QString::fromUtf8("This workspace isn’t open in Corvel."));
}

// Manual mode is set before the folder is attached, and the document is then expected to wait as
// pending until processing.start names it. With review off, the run goes straight to applied.
void TestProcessingQueue::documentRoadEndToEnd()
{
    TestBundle bundle{QStringLiteral(HOLLET_RESOURCES_DIR)};
    bundle.linkHelpers(PROCESSING_HELPERS_DIR);
    QDir().mkpath(bundle.dataFile("core"));
    bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");
    const QString folder = bundle.dir.filePath("Scans");
    const QString notes = bundle.dir.filePath("Notes");
    QDir().mkpath(folder);
    QDir().mkpath(notes);
    {
        // The file is closed when the block ends, so the whole PDF is on disk before the core
        // looks at the folder.
        QFile file(folder + "/Letter.pdf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(TestPdf::pages({"First page of the letter", "Second page with the greeting"}));
    }
    // Clock and badge are declared before the model that is given their addresses, so they are
    // destroyed after it.
    ManualClock clock;
    BadgeService badge;
    HolletModel model(false, std::nullopt, bundle.client(&clock), false,
                      HolletModel::Services{&clock, &badge, bundle.environment()});
    const auto opened = callCore<Created>(model, "hollet.open", {{"path", notes}});
    QVERIFY(opened);
    const QString ws = opened->id;
    const QJsonObject manual{{"mode", "manual"}, {"processor", "apple-basic"}, {"review", false}};
    QVERIFY(
        callCore<ResultOK>(model, "processing.settings", {{"holletId", ws}, {"settings", manual}}));
    const QJsonObject attach{
        {"holletId", ws}, {"parentId", QJsonValue()}, {"path", folder}, {"title", "Scans"}};
    QVERIFY(callCore<Created>(model, "source.attach", attach));

    auto listed = awaitTask(ProcessingQueueView::list(model.core(), ws, "all"));
    QVERIFY2(listed.ok(), qPrintable(listed.error.value_or("")));
    QCOMPARE(listed.value->items.size(), 1);
    // A copy, since the polling below assigns to listed again.
    const ProcessingRow waiting = listed.value->items.first();
    QCOMPARE(waiting.state, "pending");
    QCOMPARE(waiting.folder, "Scans");

    const QJsonArray ids{waiting.id};
    QVERIFY(callCore<ResultOK>(
        model, "processing.start",
        {{"holletId", ws}, {"ids", ids}, {"processor", "apple-basic"}, {"review", false}}));
    std::optional<ProcessingRow> done;
    QTest::qWaitFor(
        [&] {
            // Stops on the first applied row or on a failed request; the two checks after the wait
            // then tell a failure from running out of time.
            listed = awaitTask(ProcessingQueueView::list(model.core(), ws, "applied"));
            if (listed.ok() && !listed.value->items.isEmpty())
                done = listed.value->items.first();
            return done || !listed.ok();
        },
        60000);
    QVERIFY(listed.ok());
    QVERIFY(done);
    QVERIFY(done->candidate_id);
    QCOMPARE(done->actor, "You");

    const auto result = callCore<std::optional<ProcessingResult>>(
        model, "processing.result", {{"holletId", ws}, {"id", *done->candidate_id}});
    QVERIFY(result && *result);
    const auto document = (*result)->extraction();
    QVERIFY(document);
    QCOMPARE(document->pages.size(), 2);
    QCOMPARE(document->pages[0].number, 1);
    QCOMPARE(document->pages[0].text, "First page of the letter");
    QCOMPARE(document->pages[1].text, "Second page with the greeting");

    const auto page =
        callCore<QJsonObject>(model, "page.read", {{"holletId", ws}, {"id", done->id}});
    QVERIFY(page);
    // The page body joins the page texts with one blank line: "First page of the letter", two line
    // breaks, "Second page with the greeting".
    QCOMPARE(page->value("body").toString(),
             document->pages[0].text + "\n\n" + document->pages[1].text);
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestProcessingQueue)
#include "tst_processingqueue.moc"
