// Pictures of the processing results over the stand-in core with the real helper, for looking at
// by eye:  processingshots <folder>  (run on a real display of 1600 × 1000, for example Xvfb).
// Not a test: it checks nothing, it only shows and grabs the screen.
#include "processing/processedtextpane.h"
#include "processing/processingcomparison.h"
#include "processing/processingpreview.h"
#include "processing/processingqueueview.h"
#include "processing/processingreview.h"
#include "recordedcore.h"
#include "screenpicture.h"

#include "core/records.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Polls the predicate while events are processed, up to 20 ms a round. It is asked once more at
// the end, so a condition met just at the deadline still counts. The callers ignore the answer, so
// a wait that runs out does not stop the program by itself.
template <class Predicate> bool waitFor(Predicate done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The window is brought to the front first because the picture is taken from the screen, where
// another window could cover it.
void grab(QWidget *w, const QString &file)
{
    w->raise();
    w->activateWindow();
    takePicture(file, w);
}

} // namespace

// Sets up a folder with one PDF, processes it and photographs three widgets in turn. The exit code
// tells which step gave nothing: 1 opening the folder, 2 listing the files, 3 the preview, 4 the
// row awaiting review, 5 reading the proposal.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    Recorded r(Recorded::standIn());
    r.bundle.linkHelpers(PROCESSING_HELPERS_DIR);
    QDir().mkpath(r.bundle.dataFile("core"));
    r.bundle.writeData("core/standin-test.json", R"({"watchIntervalMs": 60000})");
    r.model = std::make_unique<HolletModel>(false, std::nullopt, r.bundle.client(&r.clock), false,
                                            HolletModel::Services{&r.clock, &r.badge,
                                                                  r.bundle.environment(), nullptr,
                                                                  nullptr, true});
    // Notes is the folder that gets opened, and Scans is attached to it as a source.
    const QString scans = r.bundle.dir.filePath("Scans");
    const QString notes = r.bundle.dir.filePath("Notes");
    QDir().mkpath(scans);
    QDir().mkpath(notes);
    // The only file put into Scans, and copied before the folder is attached. That is why the
    // first listed item can be taken for layout.pdf further down.
    QFile::copy(QStringLiteral(PROCESSING_FIXTURES "/layout.pdf"), scans + "/layout.pdf");
    const auto opened = r.call<Created>("hollet.open", {{"path", notes}});
    if (!opened)
        return 1;
    const QString ws = opened->id;
    // Sent before the source is attached, so these settings are already in place when its file is
    // taken in.
    r.call<ResultOK>("processing.settings", {{"holletId", ws},
                                             {"settings", QJsonObject{{"mode", "manual"},
                                                                      {"processor", "apple-basic"},
                                                                      {"review", true}}}});
    r.call<Created>(
        "source.attach",
        {{"holletId", ws}, {"parentId", QJsonValue()}, {"path", scans}, {"title", "Scans"}});
    const auto listed = awaitTask(ProcessingQueueView::list(r.model->core(), ws, "all"));
    if (!listed.ok() || listed.value->items.isEmpty())
        return 2;
    const QString id = listed.value->items.first().id;
    awaitTask(r.model->refresh());

    // The sheet with both processors' results side by side.
    {
        ProcessingPreview sheet(r.model.get(), id, "layout.pdf", std::nullopt);
        sheet.move(40, 40);
        sheet.show();
        sheet.basicButton()->click();
        // Each click is waited out before the next one. The count shows that a result was added,
        // and busy() that the run has ended.
        waitFor([&] { return sheet.trial()->results().size() == 1 && !sheet.trial()->busy(); });
        // The button can be absent, and then the sheet is pictured with the basic result alone.
        if (sheet.layoutButton()) {
            sheet.layoutButton()->click();
            waitFor([&] { return sheet.trial()->results().size() == 2 && !sheet.trial()->busy(); });
        }
        // The page image arrives separately from the results, so it has a wait of its own, of 20
        // s.
        waitFor([&] { return sheet.comparison()->image().has_value(); }, 20000);
        grab(&sheet, folder + "/sheet.png");
    }

    // The comparison at 540 wide: the original above the text.
    const auto made = r.call<ProcessingResult>(
        "processing.preview", {{"holletId", ws}, {"id", id}, {"processor", "apple-basic"}});
    if (!made)
        return 3;
    {
        // The comparison is given the single result just made, and its id as the one to show.
        ProcessingComparison comparison(r.model.get(), id, {*made}, made->id);
        comparison.setWindowTitle("Comparison");
        comparison.resize(540, 820);
        comparison.move(40, 40);
        comparison.show();
        waitFor([&] { return comparison.image().has_value(); }, 20000);
        grab(&comparison, folder + "/comparison540.png");
    }

    // The inbox panel with a result, and with its notice.
    const QJsonArray ids{id};
    // With review set, the result becomes a proposal, which the loop below looks for in the
    // "review" list.
    r.call<ResultOK>(
        "processing.start",
        {{"holletId", ws}, {"ids", ids}, {"processor", "apple-basic"}, {"review", true}});
    std::optional<ProcessingRow> row;
    // Every round asks the core again, and a failed or empty answer leaves the last row as it was.
    // A row alone is not enough: the wait goes on until it has a proposal id.
    waitFor([&] {
        const auto review = awaitTask(ProcessingQueueView::list(r.model->core(), ws, "review"));
        if (review.ok() && !review.value->items.isEmpty())
            row = review.value->items.first();
        return row && row->proposal_id;
    });
    if (!row)
        return 4;
    const auto read =
        r.call<ReviewItem>("review.read", {{"holletId", ws}, {"id", *row->proposal_id}});
    if (!read)
        return 5;
    ReviewItem item = *read;
    awaitTask(r.model->refresh());
    // The readable round has to come first, because the second one overwrites the payload in the
    // shared item.
    for (const bool readable : {true, false}) {
        if (!readable)
            item.payload = QStringLiteral(R"({"candidate_id": 7})");
        // Each round has a window of its own, which takes the layout and the panel with it when it
        // goes out of scope.
        QWidget window;
        window.setWindowTitle("Proposal");
        auto *layout = new QVBoxLayout(&window);
        auto *panel = new ProcessingReview(r.model.get(), item);
        layout->addWidget(panel);
        panel->previousGroup()->setExpanded(true);
        window.resize(1100, readable ? 940 : 420);
        window.move(20, 20);
        window.show();
        // The panel may have no comparison yet, so that is checked before its image. For the
        // notice the predicate is true at once and nothing is waited for.
        waitFor([&] { return !readable || (panel->comparison() && panel->comparison()->image()); });
        grab(&window, folder + (readable ? "/panel.png" : "/panelnotice.png"));
    }
    return 0;
}
