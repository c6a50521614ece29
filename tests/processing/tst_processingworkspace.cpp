// The processing workspace: filters, order and footer over the scripted core; the stale guards
// and the poll on a manual clock; the batch and the defaults against the stand-in core; and one
// document's road with the real extraction helper.

#include "editor/markdownreader.h"
#include "platform/workspaceloading.h"
#include "processing/processedtextpane.h"
#include "processing/processingcomparison.h"
#include "processing/processingdefaults.h"
#include "processing/processingpreview.h"
#include "processing/processingqueue.h"
#include "processing/processingqueuetable.h"
#include "processing/processingworkspace.h"
#include "processingstandin.h"
#include "testpdf.h"

#include "core/records.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace Fixture;
using namespace std::chrono_literals;

namespace {

// Returns the first descendant of type T whose accessible name equals name, or nullptr, so the
// tests reach widgets by the name assistive tools read, not through private members. The root
// matters: "Processor" and "Review results in Inbox" are looked up both under the pane and under
// the defaults panel, and passing the panel narrows the search to it.
template <class T> T *control(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>()) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Runs the event loop in slices of at most 10 ms until done() holds or timeoutMs of real time has
// passed. This does not move the manual clock, so no poll falls due while waiting here. The last
// call of done() counts a condition that came true in the final slice.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Lets replies that are already on their way arrive.
void settle(int ms = 300)
{
    // Used before checks that something did not happen: there is no condition to wait for, so
    // events are processed for the full time before the test looks.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Builds one queue row as the core would send it. The entries of extra go in last and replace
// defaults of the same key: n4 passes an empty "processor", which overrides "apple-basic".
QJsonObject row(const QString &id, const QString &title, const QString &state,
                const QString &updated, const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id},
                  {"title", title},
                  {"folder", ""},
                  {"state", state},
                  {"processor", "apple-basic"},
                  {"actor", "You"},
                  {"updated_at", updated},
                  {"error", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// total is given apart from items, so a reply can announce more documents than it carries. The
// settings are the same in each reply: automatic, apple-basic, no review.
QJsonObject listReply(const QJsonArray &items, qint64 total)
{
    return {{"total", total},
            {"items", items},
            {"settings",
             QJsonObject{{"mode", "automatic"}, {"processor", "apple-basic"}, {"review", false}}}};
}

// The rows are chosen for their order. Beta is newest and Alpha oldest; the three between share
// one second. Doc 9 is expected before Doc 10, although plain text comparison of the titles would
// swap them, and Zeta's extra half second does not lift it above either.
const QJsonArray fiveRows{
    row("n1", "Doc 9", "pending", "2024-05-01T10:00:00Z", {{"folder", "Papers"}, {"job_id", "j1"}}),
    row("n2", "Doc 10", "failed", "2024-05-01T10:00:00Z", {{"error", "The file is damaged."}}),
    row("n3", "Zeta", "applied", "2024-05-01T10:00:00.500Z"),
    row("n4", "Alpha", "weird", "2024-04-30T09:00:00Z", {{"processor", ""}, {"actor", ""}}),
    row("n5", "Beta", "review", "2024-05-02T08:00:00Z",
        {{"proposal_id", "p1"}, {"processor", "agent"}, {"actor", "Agent"}})};

// A folder tree: F holds n1 and the folder G, G holds n2; C and D point at each other.
const QJsonArray folderNodes{node("F", 1, "folder", {{"title", "Folder F"}}),
                             node("G", 1, "folder", {{"parent_id", "F"}, {"relative_path", "F/G"}}),
                             node("n1", 1, "source", {{"parent_id", "F"}}),
                             node("n2", 1, "source", {{"parent_id", "G"}}),
                             node("C", 1, "folder", {{"parent_id", "D"}}),
                             node("D", 1, "folder", {{"parent_id", "C"}}),
                             node("n4", 1, "source", {{"parent_id", "C"}})};

// The scripted core behind the recorder, with one workspace and a queue.
struct Scripted : PeerModel
{
    // Writes the script before the test can build a pane, so the pane's first list request already
    // finds a reply.
    explicit Scripted(const QJsonArray &items, const QJsonArray &nodes = folderNodes)
        : PeerModel({Fixture::hollet("H1", nodes)}, {})
    {
        script(items);
    }
    // Replaces the whole script, so delays or errors from an earlier call are gone unless passed
    // again in more. Keys in more replace top-level keys without merging: a "replies" object there
    // would drop the three replies given here. The total stays 5 however few items are passed.
    void script(const QJsonArray &items, const QJsonObject &more = {}) const
    {
        QJsonObject peer{{"snapshot", snapshot({Fixture::hollet("H1", folderNodes)})},
                         {"replies", QJsonObject{{"processing.list", listReply(items, 5)},
                                                 {"processing.cancel", QJsonValue()},
                                                 {"processing.start", QJsonValue()}}}};
        for (auto it = more.begin(); it != more.end(); ++it)
            peer.insert(it.key(), it.value());
        bundle.writeData("peer.json", json(peer));
    }
};

QStringList titles(const QList<ProcessingRow> &rows)
{
    QStringList out;
    for (const ProcessingRow &r : rows)
        out.append(r.title);
    return out;
}

// Reads the rows from the table's model, so the titles come in the order the table shows them,
// after filtering and sorting.
QStringList shownTitles(ProcessingWorkspace &pane)
{
    return titles(pane.table()->queue()->rows());
}

// Takes the display text, which is what the user reads, so "running" in the row comes back as
// "Processing".
QString cell(ProcessingWorkspace &pane, int row, int column)
{
    const auto *queue = pane.table()->queue();
    return queue->data(queue->index(row, column), Qt::DisplayRole).toString();
}

// Finds the entry by its data, not its label, as "all" or "agent" are values the user never sees.
// A failed QVERIFY in here leaves only this helper: the test is marked failed, but its caller
// carries on. Choosing the value already set emits no index change, so it triggers nothing.
void choose(QComboBox *box, const QString &value)
{
    QVERIFY(box);
    const int index = box->findData(value);
    QVERIFY2(index >= 0, qPrintable(value));
    box->setCurrentIndex(index);
}

// Looks the row up by title at the time of the call, since a filter or a new reply can move it.
// ClearAndSelect makes it the sole selected row.
void selectTitle(ProcessingWorkspace &pane, const QString &title)
{
    const int row = shownTitles(pane).indexOf(title);
    QVERIFY(row >= 0);
    pane.table()->selectionModel()->select(pane.table()->queue()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
}

// A null box gives an empty list, so a missing picker shows up as a plain mismatch in the
// comparison.
QStringList entries(QComboBox *box)
{
    QStringList out;
    for (int i = 0; box && i < box->count(); ++i)
        out.append(box->itemText(i));
    return out;
}

// The tests never show the pane, so isVisible() would be false for its children. isVisibleTo asks
// whether the button would appear if the pane did. A missing button and a hidden one both give
// false.
bool visibleButton(ProcessingWorkspace &pane, const QString &name)
{
    QPushButton *b = control<QPushButton>(&pane, name);
    return b && b->isVisibleTo(&pane);
}

} // namespace

// Each test builds its own core and pane, so no queue, selection or clock carries over from one to
// the next, and the tests can run alone or in any order.
class TestProcessingWorkspace : public QObject
{
    Q_OBJECT
private slots:
    void filtersOrderAndFooter();
    void filtersTable_data();
    void filtersTable();
    void selectionFollowsWhatIsShown();
    void overlappingLoadsKeepTheLater();
    void staleStatusAndFailures();
    void pollEveryThreeSecondsWhileThePaneLives();
    void unchangedReplyChangesNothing();
    void batchAndDefaults();
    void aSlowReloadClearsTheRefusal_data();
    void aSlowReloadClearsTheRefusal();
    void documentRoadEndToEnd();
};

void TestProcessingWorkspace::filtersOrderAndFooter()
{
    Scripted s(fiveRows);
    ProcessingWorkspace pane(s.model.get());
    pane.resize(1200, 800);
    // The starting status filter is "unfinished", which drops only the applied Zeta. Alpha stays
    // although its state "weird" is not a known one.
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    QCOMPARE(shownTitles(pane), QStringList({"Beta", "Doc 9", "Doc 10", "Alpha"}));
    // The count label is found by its text and the pointer kept, because the same label is read
    // again once a search has narrowed the rows.
    QLabel *count = nullptr;
    for (QLabel *l : pane.findChildren<QLabel *>())
        if (l->text().endsWith(" documents"))
            count = l;
    QVERIFY(count);
    // The first number counts the rows shown, the second is the total from the reply: Zeta is
    // filtered out, so 4 of 5.
    QCOMPARE(count->text(), "4 of 5 documents");
    const int alpha = shownTitles(pane).indexOf("Alpha");
    // An unknown state is shown as its own word with a capital, and an empty processor or actor as
    // a dash, so no cell is left blank.
    QCOMPARE(cell(pane, alpha, ProcessingQueueModel::Status), "Weird");
    QCOMPARE(cell(pane, alpha, ProcessingQueueModel::Processor), QString::fromUtf8("—"));
    QCOMPARE(cell(pane, alpha, ProcessingQueueModel::By), QString::fromUtf8("—"));
    const auto *queue = pane.table()->queue();
    QCOMPARE(queue->data(queue->index(alpha, 0), Qt::AccessibleTextRole).toString(),
             "Preview Alpha");
    // The tooltip of the document column puts the folder on a second line. Row 1 is Doc 9, whose
    // folder is "Papers".
    QCOMPARE(
        queue->data(queue->index(1, ProcessingQueueModel::Document), Qt::ToolTipRole).toString(),
        "Doc 9\nPapers");
    // An updated_at that is no date is shown as written.
    QCOMPARE(cell(pane, 0, ProcessingQueueModel::Updated).isEmpty(), false);

    choose(control<QComboBox>(&pane, "Filter by status"), "all");
    // The row count is awaited along with listCurrent(), so that the order is compared only once
    // the applied row has joined the table.
    QVERIFY(
        waitUntil([&] { return pane.queue()->listCurrent() && pane.table()->queue()->rowCount() == 5; }));
    QCOMPARE(shownTitles(pane), QStringList({"Beta", "Doc 9", "Doc 10", "Zeta", "Alpha"}));
    QCOMPARE(s.requests("processing.list").last().params,
             (QJsonObject{{"holletId", "H1"}, {"state", "all"}}));

    // "papers" matches the folder of Doc 9, not its title. The count is checked without waiting,
    // so a search has to filter the loaded rows at once, with no new request.
    control<QLineEdit>(&pane, "Search documents")->setText("papers");
    QCOMPARE(count->text(), "1 of 5 documents");
    control<QLineEdit>(&pane, "Search documents")->clear();

    // The footer of one selected row: its error, its result, its job.
    selectTitle(pane, "Doc 10");
    QCOMPARE(pane.selected(), QSet<QString>({"n2"}));
    QLabel *rowError = control<QLabel>(&pane, "Document error");
    QVERIFY(rowError->isVisibleTo(&pane));
    QCOMPARE(rowError->text(), "The file is damaged.");
    // Doc 10 has neither a job_id nor a proposal_id, so there is nothing to cancel and no result
    // to view. "Open Inbox" does not depend on the row.
    QVERIFY(!visibleButton(pane, "Cancel processing"));
    QVERIFY(!visibleButton(pane, "View result in Inbox"));
    QVERIFY(visibleButton(pane, "Open Inbox"));

    selectTitle(pane, "Doc 9");
    QVERIFY(!rowError->isVisibleTo(&pane));
    QVERIFY(visibleButton(pane, "Cancel processing"));
    // With the log emptied, its first entry must be the cancel. Waiting for a list request also
    // shows that cancelling reloads the queue; the id sent is the job's, "j1", not the document's,
    // "n1".
    s.clearLog();
    control<QPushButton>(&pane, "Cancel processing")->click();
    QVERIFY(s.waitForRequests("processing.list", 1));
    QCOMPARE(s.log().first().request, "processing.cancel");
    QCOMPARE(s.log().first().params, (QJsonObject{{"holletId", "H1"}, {"id", "j1"}}));

    // Two rows selected: no footer but "Open Inbox".
    control<QPushButton>(&pane, "Select filtered")->click();
    QCOMPARE(pane.selected().size(), 5);
    QVERIFY(!visibleButton(pane, "Cancel processing"));

    // The trial sheet opens window-modal on its row and closing it clears only the preview.
    selectTitle(pane, "Beta");
    // Row 0 is Beta, the newest. The argument is a position in the table as sorted now, while the
    // preview that results is held by the row, with its id n5.
    pane.table()->previewRequested(0);
    QVERIFY(pane.preview());
    QCOMPARE(pane.preview()->id, "n5");
    ProcessingPreview *sheet = pane.previewSheet();
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    bool titled = false;
    for (QLabel *l : sheet->findChildren<QLabel *>())
        titled = titled || l->text() == "Beta";
    QVERIFY(titled);
    sheet->reject();
    QVERIFY(!pane.preview());
    QCOMPARE(pane.selected(), QSet<QString>({"n5"}));
    QCOMPARE(pane.queue()->state(), "all");

    QVERIFY(visibleButton(pane, "View result in Inbox"));
    // Beta carries the proposal "p1". The proposal is set on the model within the click, while the
    // change of destination may come later and is waited for.
    control<QPushButton>(&pane, "View result in Inbox")->click();
    QCOMPARE(s.model->inboxProposalID(), std::optional<QString>("p1"));
    QVERIFY(waitUntil([&] { return s.model->destination() == "inbox"; }));
}

void TestProcessingWorkspace::filtersTable_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("shown");
    // The rows that pass "unfinished", in table order. In every data row "all" switches a filter
    // off, so each case shows the effect of just the filters it sets.
    const QStringList unfinished{"Beta", "Doc 9", "Doc 10", "Alpha"};
    QTest::newRow("unfinished hides only applied") << "unfinished"
                                                   << "all"
                                                   << "all"
                                                   << "" << unfinished;
    // Alpha's "weird" state passes "unfinished" but belongs to no single status, so choosing
    // "pending" leaves it out.
    QTest::newRow("a state outside the list under one state") << "pending"
                                                              << "all"
                                                              << "all"
                                                              << "" << QStringList{"Doc 9"};
    QTest::newRow("processor") << "all"
                               << "agent"
                               << "all"
                               << "" << QStringList{"Beta"};
    QTest::newRow("processor the filter offers without rows") << "all"
                                                              << "apple-documents"
                                                              << "all"
                                                              << "" << QStringList{};
    // n1 lies directly in F and n2 in G, whose parent is F, so the filter has to follow parents
    // over more than one step.
    QTest::newRow("folder and below") << "all"
                                      << "all"
                                      << "F"
                                      << "" << QStringList{"Doc 9", "Doc 10"};
    QTest::newRow("inner folder") << "all"
                                  << "all"
                                  << "G"
                                  << "" << QStringList{"Doc 10"};
    // n4 lies in C, C's parent is D and D's parent is C. Following the parents would circle
    // without end unless folders already visited stop it.
    QTest::newRow("cyclic folders end") << "all"
                                        << "all"
                                        << "C"
                                        << "" << QStringList{"Alpha"};
    // Titles such as "Beta" hold no space and most rows have no folder, so the match comes from
    // the spaces that join the searched fields into one text.
    QTest::newRow("one space matches every row")
        << "all"
        << "all"
        << "all"
        << " " << QStringList{"Beta", "Doc 9", "Doc 10", "Zeta", "Alpha"};
    QTest::newRow("search ignores case, title folder actor") << "all"
                                                             << "all"
                                                             << "all"
                                                             << "AGENT" << QStringList{"Beta"};
    // The title "Doc 9" and the folder "Papers" are joined as "Doc 9 Papers", so a search may run
    // over the end of one field into the next.
    QTest::newRow("search across the joining space") << "all"
                                                     << "all"
                                                     << "all"
                                                     << "9 Papers" << QStringList{"Doc 9"};
    // The title starts the joined text with no space before it, so " Zeta" finds nothing. Trimming
    // the search would turn this into a match.
    QTest::newRow("search is not trimmed") << "all"
                                           << "all"
                                           << "all"
                                           << " Zeta" << QStringList{};
    QTest::newRow("all filters at once") << "unfinished"
                                         << "apple-basic"
                                         << "F"
                                         << "doc" << QStringList{"Doc 9", "Doc 10"};
}

void TestProcessingWorkspace::filtersTable()
{
    QFETCH(QString, status);
    QFETCH(QString, processor);
    QFETCH(QString, folder);
    QFETCH(QString, search);
    QFETCH(QStringList, shown);
    Scripted s(fiveRows);
    ProcessingWorkspace pane(s.model.get());
    // The filters are set before the first reply is handled, so "F", "G" and "C" must already be
    // offered from the model's folder tree. The scripted core answers with all five rows whatever
    // state is asked for, so even the status filter has to be applied by the pane itself.
    choose(control<QComboBox>(&pane, "Filter by status"), status);
    choose(control<QComboBox>(&pane, "Filter by processor"), processor);
    choose(control<QComboBox>(&pane, "Filter by folder"), folder);
    control<QLineEdit>(&pane, "Search documents")->setText(search);
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    // The pane's own list and the rows of the table are compared separately, as either could be
    // out of step with the other.
    QCOMPARE(titles(pane.visible()), shown);
    QCOMPARE(shownTitles(pane), shown);
}

void TestProcessingWorkspace::selectionFollowsWhatIsShown()
{
    Scripted s(fiveRows);
    ProcessingWorkspace pane(s.model.get());
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    auto *clear = control<QPushButton>(&pane, "Clear");
    QPushButton *process = control<QPushButton>(&pane, "Process selected");
    QVERIFY(process);
    QVERIFY(!clear->isEnabled());
    QVERIFY(!process->isEnabled());

    // A search that finds nothing: "Select filtered" selects nothing.
    control<QLineEdit>(&pane, "Search documents")->setText("nothing like this");
    control<QPushButton>(&pane, "Select filtered")->click();
    QVERIFY(pane.selected().isEmpty());

    control<QLineEdit>(&pane, "Search documents")->clear();
    // "Select filtered" takes the rows now shown: four under "unfinished", not the five that were
    // loaded.
    control<QPushButton>(&pane, "Select filtered")->click();
    QCOMPARE(pane.selected().size(), 4);
    // The selection lives both as ids in the pane and as rows in the table's selection model, and
    // the two must agree.
    QCOMPARE(pane.table()->selectionModel()->selectedRows().size(), 4);
    QVERIFY(clear->isEnabled());
    QVERIFY(process->isEnabled());
    // A search that hides a selected row drops it for good.
    control<QLineEdit>(&pane, "Search documents")->setText("Doc");
    QCOMPARE(pane.selected(), QSet<QString>({"n1", "n2"}));
    control<QLineEdit>(&pane, "Search documents")->clear();
    QCOMPARE(pane.selected(), QSet<QString>({"n1", "n2"}));

    // While another status loads, the selection waits.
    s.hold("processing.list");
    choose(control<QComboBox>(&pane, "Filter by status"), "review");
    QVERIFY(!pane.queue()->listCurrent());
    QCOMPARE(pane.selected(), QSet<QString>({"n1", "n2"}));
    s.release();
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    QVERIFY(pane.selected().isEmpty());

    // The agent queues; the others process.
    choose(control<QComboBox>(&pane, "Processor"), "agent");
    QVERIFY(control<QPushButton>(&pane, "Queue selected"));
    choose(control<QComboBox>(&pane, "Processor"), "apple-basic");
    QVERIFY(control<QPushButton>(&pane, "Process selected"));
}

void TestProcessingWorkspace::overlappingLoadsKeepTheLater()
{
    // The poll's first load is answered late with rows A; a refresh meanwhile gets rows B at once.
    Scripted s(QJsonArray{fiveRows[0], fiveRows[1]});
    s.script(QJsonArray{fiveRows[0], fiveRows[1]},
             {{"delays", QJsonObject{{"processing.list", 600}}}});
    ProcessingWorkspace pane(s.model.get());
    // The first request must have reached the core before the script is replaced, or it could be
    // answered with rows B and there would be no late reply to guard against.
    QVERIFY(s.waitForRequests("processing.list", 1));
    s.script(QJsonArray{fiveRows[4]});
    control<QToolButton>(&pane, "Refresh processing queue")->click();
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    QCOMPARE(shownTitles(pane), QStringList({"Beta"}));
    // Both answers are in the log at this point, and the settling time gives the late one its
    // chance to overwrite Beta. The request number tells which load counts: 2 is the refresh.
    QVERIFY(waitUntil([&] { return s.replies("processing.list").size() == 2; }));
    settle();
    QCOMPARE(shownTitles(pane), QStringList({"Beta"}));
    QCOMPARE(pane.queue()->listRequest(), 2);
}

void TestProcessingWorkspace::staleStatusAndFailures()
{
    Scripted s(fiveRows);
    // The first status's request fails late; the status changes meanwhile: its error is dropped.
    s.script(fiveRows, {{"delays", QJsonObject{{"processing.list", 600}}},
                        {"errors", QJsonObject{{"processing.list", "The queue is locked."}}}});
    ProcessingWorkspace pane(s.model.get());
    auto *settings = control<QToolButton>(&pane, "Settings");
    // The settings arrive with the list reply, so until the first one is in there is nothing for
    // the button to open.
    QVERIFY(!settings->isEnabled());
    // The request has to be on its way under the failing script before the next line replaces that
    // script; the late failure belongs to "unfinished", and "all" is asked afterwards.
    QVERIFY(s.waitForRequests("processing.list", 1));
    s.script(fiveRows);
    choose(control<QComboBox>(&pane, "Filter by status"), "all");
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    // A failure counts as a reply too, so two replies mean that the late error has been sent as
    // well.
    QVERIFY(waitUntil([&] { return s.replies("processing.list").size() == 2; }));
    settle();
    QCOMPARE(pane.queue()->listError(), std::nullopt);
    QVERIFY(settings->isEnabled());

    // A later failure keeps the rows below the message.
    s.script(fiveRows, {{"errors", QJsonObject{{"processing.list", "The queue is locked."}}}});
    control<QToolButton>(&pane, "Refresh processing queue")->click();
    QVERIFY(waitUntil([&] { return pane.queue()->listError().has_value(); }));
    QCOMPARE(*pane.queue()->listError(), "The queue is locked.");
    QLabel *line = control<QLabel>(&pane, "List error");
    QVERIFY(line->isVisibleTo(&pane));
    // The message contains text from the core, and plain text format keeps any markup in it from
    // being rendered.
    QCOMPARE(line->textFormat(), Qt::PlainText);
    // The list still counts as current because the last good load was for the status now chosen,
    // so its five rows stay.
    QVERIFY(pane.queue()->listCurrent());
    QCOMPARE(pane.table()->queue()->rowCount(), 5);

    // A status never loaded: the message and no table, no loading view.
    choose(control<QComboBox>(&pane, "Filter by status"), "failed");
    // The fourth reply is this one: the late failure, the load for "all" and the failed refresh
    // came before it. The clock has not moved, so no poll can add to the count.
    QVERIFY(waitUntil([&] { return s.replies("processing.list").size() == 4; }));
    settle(100);
    QVERIFY(!pane.queue()->listCurrent());
    QVERIFY(pane.queue()->listError());
    // The rows at hand belong to "all", so showing them under "failed" would mislead. The loading
    // view is hidden too, as the request has ended.
    QVERIFY(!pane.table()->isVisibleTo(&pane));
    QVERIFY(!pane.findChild<WorkspaceLoading *>()->isVisibleTo(&pane));
}

void TestProcessingWorkspace::pollEveryThreeSecondsWhileThePaneLives()
{
    Scripted s(fiveRows);
    // Held by pointer so that the pane can be destroyed while the model and its clock live on.
    auto pane = std::make_unique<ProcessingWorkspace>(s.model.get());
    QVERIFY(waitUntil([&] { return pane->queue()->listCurrent(); }));
    QCOMPARE(s.requests("processing.list").size(), 1);
    // One millisecond short of the interval must bring no request; the next millisecond completes
    // 3000 and must bring exactly the second one.
    s.clock.advance(2999ms);
    settle(100);
    QCOMPARE(s.requests("processing.list").size(), 1);
    s.clock.advance(1ms);
    QVERIFY(s.waitForRequests("processing.list", 2));
    // The second reply is awaited before the pane goes, so the poll is not merely idle behind an
    // open request when the later intervals pass.
    QVERIFY(waitUntil([&] { return s.replies("processing.list").size() == 2; }));
    settle(100);
    pane.reset();
    // Three full intervals after the pane's end: a timer still registered on the clock would ask
    // again and raise the count above 2.
    for (int i = 0; i < 3; ++i) {
        s.clock.advance(3000ms);
        settle(100);
    }
    QCOMPARE(s.requests("processing.list").size(), 2);
}

void TestProcessingWorkspace::unchangedReplyChangesNothing()
{
    Scripted s(fiveRows);
    ProcessingWorkspace pane(s.model.get());
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    selectTitle(pane, "Doc 9");
    QSignalSpy resets(pane.table()->queue(), &QAbstractItemModel::modelReset);
    QSignalSpy data(pane.table()->queue(), &QAbstractItemModel::dataChanged);
    QSignalSpy layout(pane.table()->queue(), &QAbstractItemModel::layoutChanged);
    QSignalSpy selection(pane.table()->selectionModel(), &QItemSelectionModel::selectionChanged);
    // The request number rises even when the rows are the same. Checking it for one more proves
    // that the poll's reply was taken in, without which the four silent spies would prove nothing.
    const qint64 before = pane.queue()->listRequest();
    s.clock.advance(3000ms);
    QVERIFY(waitUntil([&] { return s.replies("processing.list").size() == 2; }));
    settle(100);
    QCOMPARE(pane.queue()->listRequest(), before + 1);
    QCOMPARE(resets.size() + data.size() + layout.size() + selection.size(), 0);
    QCOMPARE(pane.selected(), QSet<QString>({"n1"}));

    // A changed row does reach the table.
    QJsonArray changed = fiveRows;
    // toObject() returns a copy, so the changed object has to be put back into the array.
    QJsonObject first = changed[0].toObject();
    first.insert("state", "running");
    changed[0] = first;
    s.script(changed);
    s.clock.advance(3000ms);
    // The new rows arrive as a model reset, which empties a Qt selection model. The pane must
    // therefore put the selection back, and n1 is still selected below.
    QVERIFY(waitUntil([&] { return resets.size() == 1; }));
    QCOMPARE(cell(pane, 1, ProcessingQueueModel::Status), "Processing");
    QCOMPARE(pane.selected(), QSet<QString>({"n1"}));
}

// The processing stand-in with a folder holding one two-page PDF; document layout is reported
// unavailable.
struct StandIn : ProcessingStandIn
{
    StandIn() : ProcessingStandIn(false) {}
    bool open()
    {
        // The callback gets the folder to fill and reports whether that worked. Leaving it
        // destroys the QFile, which closes and flushes the PDF.
        const bool opened = openWith([](const QString &folder) {
            QFile file(folder + "/Letter.pdf");
            if (!file.open(QIODevice::WriteOnly))
                return false;
            file.write(
                TestPdf::pages({"First page of the letter", "Second page with the greeting"}));
            return true;
        });
        if (!opened)
            return false;
        // The model has to learn of the new workspace before a pane is built on it; the result is
        // true only if that workspace is the selected one.
        awaitTask(model->refresh());
        return model->holletID() == ws;
    }
    // Polls on the manual clock until the pane shows a row in state.
    bool pollUntil(ProcessingWorkspace &pane, const QString &state)
    {
        // The 60 seconds are real time, since the extraction takes as long as it takes. The rows
        // are looked at before the clock moves, so a state already shown needs no poll.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            for (const ProcessingRow &r : pane.table()->queue()->rows())
                if (r.state == state)
                    return true;
            // The count is taken before the clock moves, so the wait is for a reply to this very
            // poll. The local variable hides the method of the same name, hence this->. If no
            // reply comes within 5 seconds, the loop just advances the clock again.
            const int replies = this->replies("processing.list").size();
            clock.advance(3000ms);
            waitUntil([&] { return this->replies("processing.list").size() > replies; }, 5000);
            settle(50);
        }
        return false;
    }
};

void TestProcessingWorkspace::batchAndDefaults()
{
    StandIn s;
    QVERIFY(s.open());
    ProcessingWorkspace pane(s.model.get());
    QVERIFY(
        waitUntil([&] { return pane.queue()->listCurrent() && pane.table()->queue()->rowCount() == 1; }));
    QCOMPARE(pane.queue()->settings().mode, "manual");

    // Without document layout neither picker offers it; the filter does.
    QCOMPARE(entries(control<QComboBox>(&pane, "Processor")),
             QStringList({"Local Text", "Connected agent"}));
    QVERIFY(entries(control<QComboBox>(&pane, "Filter by processor"))
                .contains("Local Document Layout"));
    // The panel does not exist until the settings are first opened, so control() cannot find its
    // widgets before then.
    QVERIFY(!pane.defaultsPanel());
    control<QToolButton>(&pane, "Settings")->click();
    QVERIFY(pane.showingSettings());
    ProcessingDefaultsPanel *panel = pane.defaultsPanel();
    QVERIFY(panel);
    QCOMPARE(pane.settingsPopup()->width(), 420);
    // The defaults leave out the agent, which the picker for a batch does offer.
    QCOMPARE(entries(control<QComboBox>(panel, "Processor")), QStringList({"Local Text"}));

    // A batch for the agent: the button says so and the request carries exactly the choice.
    const QString id = pane.table()->queue()->rows().first().id;
    selectTitle(pane, "Letter.pdf");
    QCOMPARE(pane.selected(), QSet<QString>({id}));
    choose(control<QComboBox>(&pane, "Processor"), "agent");
    s.clearLog();
    control<QPushButton>(&pane, "Queue selected")->click();
    // The queue is busy as soon as the click returns, before any answer, so waiting for it to end
    // cannot succeed too early.
    QVERIFY(pane.queue()->busy());
    QVERIFY(waitUntil([&] { return !pane.queue()->busy(); }));
    QCOMPARE(s.requests("processing.start").size(), 1);
    QCOMPARE(s.requests("processing.start").first().params, (QJsonObject{{"holletId", s.ws},
                                                                         {"ids", QJsonArray{id}},
                                                                         {"processor", "agent"},
                                                                         {"review", true}}));
    // The start is followed by one reload of the list. The selection and the chosen processor
    // outlast it, so the same rows can be sent again.
    QCOMPARE(s.requests("processing.list").size(), 1);
    QCOMPARE(pane.selected(), QSet<QString>({id}));
    QCOMPARE(pane.processor(), "agent");
    QVERIFY(!pane.queue()->error());

    // Manual mode: the waiting note and the review box; automatic hides both.
    QCheckBox *reviewBox = control<QCheckBox>(panel, "Review results in Inbox");
    QVERIFY(!reviewBox->isVisibleTo(panel));
    // Choosing a mode saves at once, with no separate step. The request carries all three
    // settings, not just the one that changed.
    choose(control<QComboBox>(panel, "Processing"), "automatic");
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QCOMPARE(s.requests("processing.settings").last().params,
             (QJsonObject{{"holletId", s.ws},
                          {"settings", QJsonObject{{"mode", "automatic"},
                                                   {"processor", "apple-basic"},
                                                   {"review", false}}}}));
    QVERIFY(reviewBox->isVisibleTo(panel));

    // A save that cannot be confirmed: the message, then a reload with the workspace alone, which
    // puts the box back.
    s.fail("processing.settings", "Disk full.");
    // Holding the reload keeps the state between the failed save and its answer open to
    // inspection: both errors are set, the save still counts as running, and neither the box nor
    // the reload button can be used.
    s.hold("processing.list");
    s.clearLog();
    reviewBox->setChecked(true);
    QVERIFY(s.waitForRequests("processing.list", 1));
    const QString text = "Could not confirm that changes were saved. Reload settings before making "
                         "another change. Disk full.";
    QCOMPARE(pane.queue()->settingsError(), std::optional<QString>(text));
    QCOMPARE(pane.queue()->error(), std::optional<QString>(text));
    QVERIFY(pane.queue()->savingSettings());
    QVERIFY(!reviewBox->isEnabled());
    QVERIFY(!control<QPushButton>(panel, "Reload settings")->isEnabled());
    // The reload names no state, unlike the loads for the table, which send the chosen status
    // along.
    QCOMPARE(s.requests("processing.list").first().params, (QJsonObject{{"holletId", s.ws}}));
    s.stopFailing();
    s.release();
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QVERIFY(!reviewBox->isChecked());
    QVERIFY(reviewBox->isEnabled());
    QVERIFY(!pane.queue()->settingsError());
    QVERIFY(!pane.queue()->error());
    // Putting the box back changes its check mark from code. That must not be taken for a choice
    // of the user, or it would send a second save.
    QCOMPARE(s.requests("processing.settings").size(), 1);

    s.clearLog();
    reviewBox->setChecked(true);
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QCOMPARE(s.requests("processing.settings").size(), 1);
    QCOMPARE(s.requests("processing.settings").first().params,
             (QJsonObject{{"holletId", s.ws},
                          {"settings", QJsonObject{{"mode", "automatic"},
                                                   {"processor", "apple-basic"},
                                                   {"review", true}}}}));

    // Manual hides the processor row but still sends it; a failed reload needs the button.
    choose(control<QComboBox>(panel, "Processing"), "manual");
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QCOMPARE(s.requests("processing.settings").last().params.value("settings").toObject(),
             (QJsonObject{{"mode", "manual"}, {"processor", "apple-basic"}, {"review", true}}));
    // With the save and the reload both failing, the second message replaces the first. Saving has
    // ended, yet the mode stays locked because the settings in force are unknown; just the reload
    // button is left.
    s.fail("processing.settings", "Disk full.");
    s.fail("processing.list", "The core is busy.");
    choose(control<QComboBox>(panel, "Processing"), "automatic");
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QCOMPARE(pane.queue()->settingsError(),
             std::optional<QString>("Could not reload settings. The core is busy."));
    QVERIFY(control<QPushButton>(panel, "Reload settings")->isEnabled());
    QVERIFY(!control<QComboBox>(panel, "Processing")->isEnabled());
    s.stopFailing();
    control<QPushButton>(panel, "Reload settings")->click();
    QVERIFY(waitUntil([&] { return !pane.queue()->settingsError(); }));
    // The failed save never took effect, so the reload brings back "manual".
    QCOMPARE(pane.queue()->settings().mode, "manual");

    // Closing the popup ends the showing.
    pane.settingsPopup()->close();
    QVERIFY(waitUntil([&] { return !pane.showingSettings(); }));
}

void TestProcessingWorkspace::aSlowReloadClearsTheRefusal_data()
{
    QTest::addColumn<bool>("pollsWaitToo");
    // A busy core: the reload is answered seconds later, after the poll asked again.
    QTest::newRow("the polls wait behind the reload") << true;
    // A poll asked before the refusal is answered after the reload.
    QTest::newRow("an earlier poll answers last") << false;
}

// The core refuses a change of the defaults (the scripted core has no reply for it): the
// sentence and the reload. Once the reload is answered the sentence is gone, whenever the
// answer comes and whatever the poll brings around it.
void TestProcessingWorkspace::aSlowReloadClearsTheRefusal()
{
    QFETCH(bool, pollsWaitToo);
    Scripted s(fiveRows);
    ProcessingWorkspace pane(s.model.get());
    QVERIFY(waitUntil([&] { return pane.queue()->listCurrent(); }));
    control<QToolButton>(&pane, "Settings")->click();
    ProcessingDefaultsPanel *panel = pane.defaultsPanel();
    QVERIFY(panel);
    // Returns the visible message, or an empty string. The prefix covers both the failed save and
    // the failed reload, so an empty result means that neither is shown.
    const auto sentence = [&] {
        for (const QLabel *label : panel->findChildren<QLabel *>()) {
            if (label->isVisibleTo(panel) && label->text().startsWith("Could not"))
                return label->text();
        }
        return QString();
    };
    const int polls = s.requests("processing.list").size();
    if (pollsWaitToo) {
        // With polls waiting too, every list request is held, the reload included. Otherwise just
        // those for "unfinished" are held: the reload names no state and passes, while the poll
        // sent on the next line stays behind it.
        s.hold("processing.list");
    } else {
        s.holdWhere("processing.list", "state", "unfinished");
        s.clock.advance(3000ms);
        QVERIFY(s.waitForRequests("processing.list", polls + 1));
    }
    // Taken after the held poll was sent, so the request numbered before + 1 is the reload in both
    // cases.
    const int before = s.requests("processing.list").size();
    bool refused = false;
    // When the reload is answered quickly, the sentence may come and go before the test looks.
    // Checking at each change and keeping the result catches it even so.
    connect(pane.queue(), &ProcessingQueue::changed, this, [&] {
        refused = refused || sentence().startsWith("Could not confirm that changes were saved.");
    });

    // The scripted settings say "automatic", so "manual" is a real change and sends a save.
    choose(control<QComboBox>(panel, "Processing"), "manual");
    QVERIFY(s.waitForRequests("processing.settings", 1));
    QVERIFY(s.waitForRequests("processing.list", before + 1));
    QVERIFY(refused);
    if (pollsWaitToo) {
        // The poll asks once more, and waits for its answer before asking again.
        s.clock.advance(3000ms);
        QVERIFY(s.waitForRequests("processing.list", before + 2));
        s.clock.advance(3000ms);
        settle(1000);
        // No answer has come yet, so the sentence must still stand, however many intervals the
        // clock has passed.
        QVERIFY(!sentence().isEmpty());
        s.release();
    }
    QVERIFY(waitUntil([&] { return !pane.queue()->savingSettings(); }));
    QCOMPARE(sentence(), QString());
    if (!pollsWaitToo) {
        // The poll asked before the refusal now answers last. Equal numbers of replies and
        // requests mean that nothing is still under way when the sentence is checked again.
        s.release();
        QVERIFY(waitUntil([&] {
            return s.replies("processing.list").size() == s.requests("processing.list").size();
        }));
    }
    settle(300);
    QCOMPARE(sentence(), QString());
    QCOMPARE(pane.queue()->settingsError(), std::nullopt);
    QCOMPARE(pane.queue()->error(), std::nullopt);
    // The refused change is undone by the reloaded settings, and the box can be used again.
    QCOMPARE(control<QComboBox>(panel, "Processing")->currentData().toString(), "automatic");
    QVERIFY(control<QComboBox>(panel, "Processing")->isEnabled());
}

void TestProcessingWorkspace::documentRoadEndToEnd()
{
    StandIn s;
    QVERIFY(s.open());
    ProcessingWorkspace pane(s.model.get());
    QVERIFY(
        waitUntil([&] { return pane.queue()->listCurrent() && pane.table()->queue()->rowCount() == 1; }));
    QCOMPARE(cell(pane, 0, ProcessingQueueModel::Status), "Pending");
    QCOMPARE(cell(pane, 0, ProcessingQueueModel::Document), "Letter.pdf");

    // Without review: the result applies and leaves "Unfinished".
    selectTitle(pane, "Letter.pdf");
    control<QCheckBox>(&pane, "Review results in Inbox")->setChecked(false);
    control<QPushButton>(&pane, "Process selected")->click();
    QVERIFY(waitUntil([&] { return !pane.queue()->busy(); }));
    QVERIFY(!pane.queue()->error());
    // An applied document is not listed under "Unfinished", so without this change the poll below
    // would never see the state it waits for.
    choose(control<QComboBox>(&pane, "Filter by status"), "all");
    QVERIFY(s.pollUntil(pane, "applied"));
    QCOMPARE(cell(pane, 0, ProcessingQueueModel::Status), "Applied");
    pane.table()->previewRequested(0);
    ProcessingPreview *sheet = pane.previewSheet();
    QVERIFY(sheet);
    // The sheet opens on the applied result, at page 1.
    QVERIFY(waitUntil([&] {
        const QList<ProcessedTextPane *> panes = sheet->comparison()->outputPanes();
        return panes.size() == 1 && panes.first()->reader()->text().contains("First page");
    }));
    QVERIFY(!sheet->comparison()->outputPanes().first()->reader()->text().contains("Second page"));
    sheet->reject();
    QVERIFY(!pane.preview());

    // With review: the result waits in the inbox.
    selectTitle(pane, "Letter.pdf");
    control<QCheckBox>(&pane, "Review results in Inbox")->setChecked(true);
    control<QPushButton>(&pane, "Process selected")->click();
    QVERIFY(waitUntil([&] { return !pane.queue()->busy(); }));
    // The row read "applied" before, so "review" can only come from this second run.
    QVERIFY(s.pollUntil(pane, "review"));
    QCOMPARE(cell(pane, 0, ProcessingQueueModel::Status), "Awaiting review");
    // The id of the proposal comes from the core, so it is read from the row and later compared
    // with what the inbox is asked to open.
    const std::optional<QString> proposal = pane.table()->queue()->rows().first().proposal_id;
    QVERIFY(proposal);
    selectTitle(pane, "Letter.pdf");
    control<QPushButton>(&pane, "View result in Inbox")->click();
    QCOMPARE(s.model->inboxProposalID(), proposal);
    QVERIFY(waitUntil([&] { return s.model->destination() == "inbox"; }));
}

// Creates the application object that widgets need and runs the slots. The class with Q_OBJECT is
// declared in this source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestProcessingWorkspace)
#include "tst_processingworkspace.moc"
