// Pictures of the processing workspace for looking at by eye:
//   processing_look <folder>   (run on a real display, for example under Xvfb)
// Not a test: it checks nothing, it only shows and grabs the screen.

#include "benchqueue.h"
#include "processing/processingqueue.h"
#include "processing/processingqueuetable.h"
#include "processing/processingworkspace.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QScreen>
#include <QTest>

namespace {

ProcessingRow row(const QString &id, const QString &title, const QString &folder,
                  const QString &state, const QString &processor, const QString &actor,
                  const QString &updated, const QString &error = {})
{
    ProcessingRow r;
    r.id = id;
    r.title = title;
    r.folder = folder;
    r.state = state;
    r.processor = processor;
    r.actor = actor;
    r.updated_at = updated;
    r.error = error;
    return r;
}

// The rows are written newest first by updated_at, because nothing here sorts them before apply()
// as the benchmark does. Only the mode differs between calls.
ProcessingList fiveStates(const QString &mode)
{
    ProcessingList list;
    list.items = {
        row("n5", "Quarterly report.pdf", "Reports", "review", "apple-basic", "You",
            "2026-12-14T09:30:00Z"),
        row("n1", "Invoice 0042.pdf", "Invoices", "pending", "", "", "2026-12-14T09:10:00Z"),
        row("n2", "Scanned letter.pdf", "Letters/Old", "running", "apple-documents", "You",
            "2026-12-14T09:05:00Z"),
        row("n3", "Field survey.pdf", "", "failed", "apple-basic", "You", "2026-12-13T17:45:00Z",
            "The PDF is encrypted and cannot be read."),
        row("n4", "Contract draft.pdf", "Papers", "applied", "agent", "Agent",
            "2026-12-12T08:00:00Z")};
    // These ids go by index, so they must move with the rows: 0 is in review and has a proposal, 1
    // and 2 are pending and running and have jobs.
    list.items[0].proposal_id = QStringLiteral("p1");
    list.items[1].job_id = QStringLiteral("j1");
    list.items[2].job_id = QStringLiteral("j2");
    list.total = list.items.size();
    list.settings = {mode, QStringLiteral("apple-basic"), true};
    return list;
}

// Grabs from the screen, not from the widget, so a popup or another window over the area is in the
// picture too. A null area means the window with its frame. The target folder must exist, as
// saving does not create it.
void grab(QWidget *window, const QString &file, QRect area = {})
{
    // Raising the pane would close an open popup.
    if (!QApplication::activePopupWidget()) {
        window->raise();
        window->activateWindow();
    }
    // The wait runs the event loop, so pending resizes and repaints are done before the grab.
    QTest::qWait(700);
    if (area.isNull())
        area = window->frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(file);
}

// Sets the filter and hands over the list under the same key, "all", so that finished rows such as
// the applied one belong to the view.
void showAll(ProcessingWorkspace &pane, const ProcessingList &list)
{
    // The first combo box is only a fallback; the one with the matching accessible name replaces
    // it.
    auto *status = pane.findChild<QComboBox *>();
    for (QComboBox *box : pane.findChildren<QComboBox *>())
        if (box->accessibleName() == QStringLiteral("Filter by status"))
            status = box;
    status->setCurrentIndex(status->findData(QStringLiteral("all")));
    pane.queue()->apply(list, QStringLiteral("all"));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    BenchModel bench;
    {
        // Each pane lives in its own block and is gone before the next one opens, while the model
        // outlives them all.
        ProcessingWorkspace pane(bench.model.get());
        pane.setGeometry(0, 0, 1400, 700);
        pane.show();
        showAll(pane, fiveStates(QStringLiteral("automatic")));
        // The row is looked up by id, not by its index in the list; n3 is the one with an error
        // text.
        const int failed = pane.table()->queue()->rowOf(QStringLiteral("n3"));
        pane.table()->selectRow(failed);
        grab(&pane, folder + "/processing-1400.png");
        pane.resize(940, 760);
        grab(&pane, folder + "/processing-940.png");
        pane.resize(700, 760);
        grab(&pane, folder + "/processing-700.png");
        pane.resize(1400, 700);
        pane.setShowingSettings(true);
        grab(&pane, folder + "/processing-settings-automatic.png", QRect(0, 0, 1400, 700));
        pane.setShowingSettings(false);
    }
    {
        ProcessingWorkspace pane(bench.model.get());
        pane.setGeometry(0, 0, 1400, 700);
        pane.show();
        showAll(pane, fiveStates(QStringLiteral("manual")));
        pane.setShowingSettings(true);
        grab(&pane, folder + "/processing-settings-manual.png", QRect(0, 0, 1400, 700));
        pane.setShowingSettings(false);
    }
    {
        // This pane is never given a list, so the picture shows it before its first reply.
        ProcessingWorkspace pane(bench.model.get());
        pane.setGeometry(0, 0, 1400, 700);
        pane.show();
        grab(&pane, folder + "/processing-loading.png");
    }
    return 0;
}
