// How processing results are shown: the extracted text of one page, the comparison with the
// original page, the trial sheet and the inbox's panel. The comparison and the panel run against
// the scripted core; the trial sheet and the road of one document run against the stand-in core
// with the real helper on its generated fixtures (basic.pdf: four pages, the third blank).

#include "editor/markdownreader.h"
#include "platform/workspaceloading.h"
#include "processing/processedtextpane.h"
#include "processing/processingcatalogue.h"
#include "processing/processingcomparison.h"
#include "processing/processingpreview.h"
#include "processing/processingqueueview.h"
#include "processing/processingreview.h"
#include "processingstandin.h"

#include "core/records.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTextBrowser>

using namespace Fixture;

namespace {

// The blank third page of basic.pdf gives this warning. The text is scripted in textPane_data and
// also expected from the real helper in sheetTrialOnBasicPdf, so it has to match the helper's
// wording exactly.
const QString attentionWarning = QStringLiteral("Page 3 contains no recognized text.");
// Begins with the words by which the pane takes a warning for a general caveat and lists it under
// the details, not under "Needs attention".
const QString tableCaveat =
    QStringLiteral("Check the original for table layout and reading order.");

// The type of document decides what goes under "result": a string goes in as it is, so a test can
// pass broken JSON; an object is written as compact JSON; null or undefined leaves the key out.
QJsonObject resultJson(const QString &id, const QString &processor, const QString &revision,
                       const QJsonValue &document, const QString &actor = "Corvel")
{
    QJsonObject o{{"id", id},
                  {"node_id", "N"},
                  {"source_revision", revision},
                  {"processor", processor},
                  {"actor_name", actor},
                  {"created_at", "2026-03-01T10:00:00.000Z"}};
    // Strings need a branch of their own because toObject() gives an empty object for them, which
    // would turn a broken text into "{}".
    if (document.isString())
        o.insert("result", document);
    else if (!document.isUndefined() && !document.isNull())
        o.insert("result", QString::fromUtf8(
                               QJsonDocument(document.toObject()).toJson(QJsonDocument::Compact)));
    return o;
}

// textPane compares the provider and version set here with the first line of the details, so a
// change here must be made there too.
QJsonObject documentJson(const QJsonArray &pages, const QJsonArray &warnings = {})
{
    return {{"provider", "apple-pdfkit-vision"},
            {"version", "1.0"},
            {"pages", pages},
            {"warnings", warnings}};
}

// Numbers run from 1, as page numbers do: a count of 2 gives "Text 1" and "Text 2". A count of 0
// gives an empty list, which comparisonPageControl uses.
QJsonArray pagesJson(int count)
{
    QJsonArray pages;
    for (int i = 1; i <= count; ++i)
        pages.append(QJsonObject{{"number", i}, {"text", QStringLiteral("Text %1").arg(i)}});
    return pages;
}

ProcessingResult result(const QString &id, const QString &processor, const QString &revision,
                        int pages)
{
    return ProcessingResult::decode(
        resultJson(id, processor, revision, documentJson(pagesJson(pages))));
}

// Takes a null group as one with no labels. The texts come in the order in which the labels were
// added to the content, and the tests compare that order.
QStringList labels(DisclosureGroup *group)
{
    QStringList texts;
    if (!group)
        return texts;
    for (QLabel *label : group->content()->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// A PNG of the given size, as "source.preview" answers it.
QJsonObject png(int width, int height)
{
    // A new QImage holds undefined pixels, so it is filled; what the tests look at is the size,
    // which tells pages apart.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {{"data", QString::fromLatin1(bytes.toBase64())}, {"mimeType", "image/png"}};
}

// Runs the event loop in short steps, so replies, timers and layouts go on while it waits. The
// condition is asked many times and once more after the loop, so it must bear repeating. Time
// spent inside the condition, as in a nested awaitTask, can carry the wait beyond timeoutMs.
template <class Predicate> bool waitFor(Predicate done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The recorder holds "source.preview" for these pages.
void holdPages(const Recorded &r, const QList<int> &pages)
{
    // A call states the full set of held pages: the file is replaced, so a page missing from the
    // new list is let go. That is how holdPages(p, {3}) frees page 2 after holdPages(p, {2, 3}).
    QJsonArray hold;
    for (int page : pages)
        hold.append(QJsonObject{{"method", "source.preview"}, {"param", "page"}, {"value", page}});
    // QSaveFile writes beside the target and swaps it in at commit(), so a recorder reading at the
    // same moment finds the old or the new rules and not half a file.
    QSaveFile f(r.bundle.dataFile("recorder.json"));
    // A failed QVERIFY marks the test as failed but returns from this helper alone; the calling
    // test goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(json(QJsonObject{{"hold", hold}, {"fail", QJsonObject()}}));
    QVERIFY(f.commit());
}

// The scripted core with workspace H1 holding the source node N at source revision "r0", whose
// pages answer as given by number.
struct Scripted : PeerModel
{
    // The model starts with an empty core, so the script is written first and a refresh at the end
    // brings in workspace H1 with its node.
    explicit Scripted(const QJsonObject &pages = {}, const QJsonObject &more = {})
        : PeerModel({}, {})
    {
        // Page numbers are keys of pages and so are written as text: {"1", png(60, 80)} answers a
        // request for page 1.
        QJsonObject script{
            {"snapshot", snapshot({hollet("H1", {Fixture::node("N", 1, "source",
                                                               {{"source_revision", "r0"}})})})},
            {"byParam",
             QJsonObject{{"source.preview", QJsonObject{{"param", "page"}, {"replies", pages}}}}}};
        // Added last, so a key in more replaces the same key of the basic script; passing
        // "byParam" would drop the page replies.
        for (auto it = more.begin(); it != more.end(); ++it)
            script.insert(it.key(), it.value());
        bundle.writeData("peer.json", json(script));
        awaitTask(model->refresh());
    }
    QList<QJsonObject> previews() const
    {
        QList<QJsonObject> sent;
        for (const LogEntry &e : requests("source.preview"))
            sent.append(e.params);
        return sent;
    }
};

// The processing stand-in with the given fixtures in its folder. ids maps each file name to its
// node.
struct StandIn : ProcessingStandIn
{
    QMap<QString, QString> ids;

    // A constructor can't report a failure to the test, so a folder that doesn't open or a list
    // that fails just leaves ids empty. The tests then see an empty id.
    explicit StandIn(const QStringList &files, std::optional<bool> layout = std::nullopt)
        : ProcessingStandIn(layout)
    {
        const bool opened = openWith([&](const QString &folder) {
            for (const QString &file : files)
                QFile::copy(QStringLiteral(PROCESSING_FIXTURES "/") + file, folder + u'/' + file);
            return true;
        });
        if (!opened)
            return;
        const auto listed = awaitTask(ProcessingQueueView::list(model->core(), ws, "all"));
        if (listed.ok()) {
            for (const ProcessingRow &row : listed.value->items) {
                for (const QString &file : files) {
                    // Rows are matched by the start of the title: "basic" from basic.pdf. When
                    // several fixtures are given, none should begin with the name of another, or
                    // the later row takes its place.
                    if (row.title.startsWith(QFileInfo(file).completeBaseName()))
                        ids.insert(file, row.id);
                }
            }
        }
        awaitTask(model->refresh());
        // Waits until the first file's node has a source revision in the model, because the
        // comparison asks for page images by revision. The refresh inside the condition brings the
        // model up to date at each turn.
        waitFor([&] {
            awaitTask(model->refresh());
            const auto n = node(ids.value(files.value(0)));
            return n && n->source_revision;
        });
    }
};

} // namespace

// The tests share no core or model; one that needs them builds its own, so a test can be run
// alone. Those on StandIn wait for real processing, hence their limits of up to 60 seconds.
class TestProcessingResults : public QObject
{
    Q_OBJECT
private slots:
    void textPane_data();
    void textPane();
    void textPaneWithoutExtraction_data();
    void textPaneWithoutExtraction();
    void pageLinksInExtractedTextStayInert();

    void comparisonWithoutResults();
    void comparisonSelectionAndPairs_data();
    void comparisonSelectionAndPairs();
    void comparisonPageControl_data();
    void comparisonPageControl();
    void comparisonSelectionKeepsOrReloadsTheImage();
    void comparisonArrangement_data();
    void comparisonArrangement();
    void comparisonZoom();
    void comparisonImageReplies_data();
    void comparisonImageReplies();
    void comparisonKeepsLoadingUntilTheNewestPageArrives();

    void sheetSize_data();
    void sheetSize();
    void sheetTrialOnBasicPdf();
    void sheetPickerAndSelection();
    void sheetOffersLayoutOnlyWhereItRuns();
    void sheetWithoutWorkspaceAndClosingEarly();
    void sheetUsesTheSelectedResult();

    void reviewWithoutAReadableCandidate_data();
    void reviewWithoutAReadableCandidate();
    void reviewReplies_data();
    void reviewReplies();
    void reviewDropsALateReplyAfterARekey();
    void reviewRoadEndToEnd();
};

// ---- Extracted text -----------------------------------------------------------------------------

void TestProcessingResults::textPane_data()
{
    QTest::addColumn<QJsonArray>("warnings");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("attention"); // empty: no group
    QTest::addColumn<QStringList>("details");   // after the provider line
    QTest::addColumn<QString>("text");

    const QStringList none;
    QTest::newRow("attention and caveat")
        << QJsonArray{attentionWarning, tableCaveat} << 1 << QStringList{attentionWarning}
        << QStringList{tableCaveat} << "One";
    QTest::newRow("no warnings") << QJsonArray{} << 2 << none << none << "Two";
    // The caveat's words occur here but not at the start, so the warning stays under attention.
    // The second text is another known caveat and moves to the details.
    QTest::newRow("prefix later in the text")
        << QJsonArray{"Please Check the original for table 2.", "Document text orders blocks "
                                                                "by position."}
        << 1 << QStringList{"Please Check the original for table 2."}
        << QStringList{"Document text orders blocks by position."} << "One";
    // Nothing is merged: two equal warnings give two labels, and the heading counts them as "Needs
    // attention (2)".
    QTest::newRow("repeats stay separate")
        << QJsonArray{"A", tableCaveat, "A", tableCaveat} << 1 << QStringList{"A", "A"}
        << QStringList{tableCaveat, tableCaveat} << "One";
    // Pages are found by number, not position; an empty page is empty, a missing one says so.
    QTest::newRow("empty page") << QJsonArray{} << 3 << none << none << "";
    QTest::newRow("missing page") << QJsonArray{} << 9 << none << none
                                  << ProcessedTextPane::noTextSentence;
}

void TestProcessingResults::textPane()
{
    QFETCH(QJsonArray, warnings);
    QFETCH(int, page);
    QFETCH(QStringList, attention);
    QFETCH(QStringList, details);
    QFETCH(QString, text);

    // The pages are given as 3, 1, 2, so taking the first entry for page 1 would show the empty
    // text instead of "One".
    const QJsonArray pages{QJsonObject{{"number", 3}, {"text", ""}},
                           QJsonObject{{"number", 1}, {"text", "One"}},
                           QJsonObject{{"number", 2}, {"text", "Two"}}};
    const ProcessingResult r = ProcessingResult::decode(
        resultJson("R", "apple-basic", "r0", documentJson(pages, warnings)));
    ProcessedTextPane pane(r, page);
    QCOMPARE(pane.caption()->text(), QString::fromUtf8("Processor: Local Text · Local processing"));
    // Without such warnings there is no group at all, rather than one with a count of 0.
    if (attention.isEmpty()) {
        QVERIFY(!pane.attentionGroup());
    } else {
        QVERIFY(pane.attentionGroup());
        QCOMPARE(pane.attentionGroup()->button()->text(),
                 QStringLiteral("Needs attention (%1)").arg(attention.size()));
        QCOMPARE(labels(pane.attentionGroup()), attention);
        QVERIFY(!pane.attentionGroup()->expanded());
    }
    QVERIFY(pane.detailsGroup());
    QCOMPARE(pane.detailsGroup()->button()->text(), "Processing details");
    // The pane isn't shown in this test, so isVisible() would be false anyway. isVisibleTo() asks
    // whether the content would show if the pane did.
    QVERIFY(!pane.detailsGroup()->content()->isVisibleTo(&pane));
    QCOMPARE(labels(pane.detailsGroup()),
             QStringList{QString::fromUtf8("apple-pdfkit-vision · 1.0")} + details);
    QVERIFY(pane.reader());
    QCOMPARE(pane.reader()->text(), text);
    QCOMPARE(pane.reader()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Another page goes to the same reader.
    MarkdownReader *reader = pane.reader();
    pane.setPage(2);
    QCOMPARE(pane.reader(), reader);
    QCOMPARE(reader->text(), "Two");
}

void TestProcessingResults::textPaneWithoutExtraction_data()
{
    QTest::addColumn<QJsonValue>("document");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("caption");

    const QString local = QString::fromUtf8("Processor: Local Text · Local processing");
    QTest::newRow("no result") << QJsonValue() << "apple-basic" << local;
    QTest::newRow("not JSON") << QJsonValue("{pages") << "apple-basic" << local;
    // Valid JSON of the wrong shape is treated like broken JSON or no result at all.
    QTest::newRow("empty array") << QJsonValue("[]") << "apple-basic" << local;
    QTest::newRow("empty object") << QJsonValue("{}") << "apple-basic" << local;
    QTest::newRow("no warnings key")
        << QJsonValue(R"({"provider":"p","version":"1","pages":[]})") << "apple-basic" << local;
    QTest::newRow("page without text")
        << QJsonValue(R"({"provider":"p","version":"1","pages":[{"number":1}],"warnings":[]})")
        << "apple-basic" << local;
    // For an agent the caption names who submitted the result; a local processor reads "Local
    // processing" whatever the actor's name.
    QTest::newRow("agent") << QJsonValue() << "agent"
                           << QString::fromUtf8("Processor: Agent · Submitted by Ada");
}

void TestProcessingResults::textPaneWithoutExtraction()
{
    QFETCH(QJsonValue, document);
    QFETCH(QString, processor);
    QFETCH(QString, caption);
    const ProcessingResult r =
        ProcessingResult::decode(resultJson("R", processor, "r0", document, "Ada"));
    // Tried on two pages, since the missing document and not the page number decides what shows:
    // the caption stays, the groups and the reader aren't made.
    for (int page : {1, 2}) {
        ProcessedTextPane pane(r, page);
        QCOMPARE(pane.caption()->text(), caption);
        QVERIFY(!pane.attentionGroup());
        QVERIFY(!pane.detailsGroup());
        QVERIFY(!pane.reader());
        QVERIFY(pane.findChildren<MarkdownReader *>().isEmpty());
    }
}

// QDesktopServices calls the slot by its name "open", given as text in the test below, so the
// method must stay a slot with a single QUrl and keep that name.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Sends the click on a link by signal instead of the mouse, then checks three ways it could have
// an effect: a URL handed to the desktop, a request to the core, a changed selection.
void TestProcessingResults::pageLinksInExtractedTextStayInert()
{
    Scripted p;
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("hollet", &catcher, "open");
    // Runs on an early return too, and before catcher is destroyed, as it is declared later. A
    // handler left in place would outlive its object.
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("hollet"); });
    const QJsonArray pages{QJsonObject{{"number", 1}, {"text", "See [the page](hollet://H1/N)."}}};
    QList<ProcessingResult> results{
        ProcessingResult::decode(resultJson("R", "apple-basic", "r0", documentJson(pages)))};
    ProcessingComparison comparison(p.model.get(), "N", results, "R");
    comparison.resize(900, 600);
    comparison.show();
    QVERIFY(waitFor([&] { return !comparison.findChildren<QTextBrowser *>().isEmpty(); }));
    // The image request must be over before the log is cleared; logged later, it would be taken
    // for an effect of the click.
    QVERIFY(waitFor([&] { return !p.replies("source.preview").isEmpty(); }));
    p.clearLog();
    const QString selectionBefore = p.model->selection().value_or("");
    for (QTextBrowser *view : comparison.findChildren<QTextBrowser *>())
        emit view->anchorClicked(QUrl("hollet://H1/N"));
    QVERIFY(settle(p.m()));
    QVERIFY(catcher.opened.isEmpty());
    // Log entries that aren't requests have an empty name here, so just a new request fails the
    // test.
    for (const LogEntry &e : p.log())
        QVERIFY2(e.request.isEmpty(), qPrintable(e.request));
    QCOMPARE(p.model->selection().value_or(""), selectionBefore);
}

// ---- Comparison ---------------------------------------------------------------------------------

void TestProcessingResults::comparisonWithoutResults()
{
    Scripted p({{"1", png(60, 80)}});
    ProcessingComparison comparison(p.model.get(), "N", {}, "");
    comparison.resize(800, 600);
    comparison.show();
    // With no result there is no page count to name, so the label is bare and the limit falls back
    // to 300. A chosen result without a readable document also gets 300 but reads "Page 1 of 300".
    QCOMPARE(comparison.pageControl()->text(), "Page 1");
    QCOMPARE(comparison.pageControl()->maximum(), 300);
    QVERIFY(comparison.placeholder());
    QCOMPARE(comparison.placeholder()->text(), "Choose a processor to preview its document text.");
    QVERIFY(comparison.outputPanes().isEmpty());
    // The node's own revision asks for the image.
    QVERIFY(waitFor([&] { return comparison.image().has_value(); }));
    QCOMPARE(p.previews(),
             (QList<QJsonObject>{QJsonObject{
                 {"holletId", "H1"}, {"id", "N"}, {"sourceRevision", "r0"}, {"page", 1}}}));
}

void TestProcessingResults::comparisonSelectionAndPairs_data()
{
    // Results as "id:processor:revision", in arrival order.
    QTest::addColumn<QStringList>("results");
    // selectedID is what the caller passes, selected the id in effect after the fallback.
    QTest::addColumn<QString>("selectedID");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("comparable");

    QTest::newRow("empty selection: the last")
        << QStringList{"a:apple-basic:r1", "b:apple-documents:r1"} << ""
        << "b" << QStringList{"a", "b"};
    // "zz" matches nothing, so b as the last one is selected. Then a isn't comparable: it has the
    // same processor and another revision.
    QTest::newRow("unknown selection: the last")
        << QStringList{"a:apple-basic:r1", "b:apple-basic:r2"} << "zz"
        << "b" << QStringList{"b"};
    QTest::newRow("same processor, same revision: alone")
        << QStringList{"a:apple-basic:r1", "b:apple-basic:r1"} << "a"
        << "a" << QStringList{"a"};
    QTest::newRow("other processor, other revision: alone")
        << QStringList{"a:apple-documents:r0", "b:apple-basic:r1"} << "b"
        << "b" << QStringList{"b"};
    // With b selected, d1 and d2 are candidates: another processor at the same revision. The last
    // of them, d2, is taken. b2 shares b's processor and is left out.
    QTest::newRow("partner: the last loaded, by processor")
        << QStringList{"d1:apple-documents:r1", "b:apple-basic:r1", "d2:apple-documents:r1",
                       "b2:apple-basic:r1"}
        << "b"
        << "b" << QStringList{"b", "d2"};
    // Plain order: "agent" before "apple-basic".
    QTest::newRow("agent first") << QStringList{"b:apple-basic:r1", "g:agent:r1"} << "b"
                                 << "b" << QStringList{"g", "b"};
}

void TestProcessingResults::comparisonSelectionAndPairs()
{
    QFETCH(QStringList, results);
    QFETCH(QString, selectedID);
    QFETCH(QString, selected);
    QFETCH(QStringList, comparable);
    Scripted p;
    QList<ProcessingResult> list;
    for (const QString &spec : results) {
        // Split into id, processor and revision, so none of the three may contain a colon.
        const QStringList parts = spec.split(':');
        list.append(result(parts[0], parts[1], parts[2], 2));
    }
    ProcessingComparison comparison(p.model.get(), "N", list, selectedID);
    QCOMPARE(comparison.selected()->id, selected);
    QStringList ids;
    for (const ProcessingResult &r : comparison.comparable())
        ids.append(r.id);
    QCOMPARE(ids, comparable);
    QCOMPARE(comparison.revision(), comparison.selected()->source_revision);
}

void TestProcessingResults::comparisonPageControl_data()
{
    QTest::addColumn<int>("pages"); // -1: no extraction
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("maximum");
    QTest::newRow("four pages") << 4 << "Page 1 of 4" << 4;
    // The label gives the true count of 0, but the control needs a maximum no lower than its
    // minimum of 1.
    QTest::newRow("zero pages") << 0 << "Page 1 of 0" << 1;
    QTest::newRow("no extraction") << -1 << "Page 1 of 300" << 300;
}

void TestProcessingResults::comparisonPageControl()
{
    QFETCH(int, pages);
    QFETCH(QString, label);
    QFETCH(int, maximum);
    Scripted p;
    const ProcessingResult r =
        pages < 0 ? ProcessingResult::decode(resultJson("R", "apple-basic", "r1", QJsonValue()))
                  : result("R", "apple-basic", "r1", pages);
    ProcessingComparison comparison(p.model.get(), "N", {r}, "R");
    QCOMPARE(comparison.pageControl()->text(), label);
    QCOMPARE(comparison.pageControl()->minimum(), 1);
    QCOMPARE(comparison.pageControl()->maximum(), maximum);
    QCOMPARE(comparison.pageControl()->accessibleName(), "Page");

    // Another selection lowers the page to its last one, and never raises it.
    ProcessingComparison two(
        p.model.get(), "N",
        {result("long", "apple-basic", "r1", 6), result("short", "apple-documents", "r1", 2)},
        "long");
    // From page 5 of 6 the change to the two-page result goes to page 2. Back on six pages it
    // stays at 2: the earlier 5 isn't remembered.
    two.setPage(5);
    two.setSelectedID("short");
    QCOMPARE(two.page(), 2);
    two.setSelectedID("long");
    QCOMPARE(two.page(), 2);
    QCOMPARE(two.pageControl()->text(), "Page 2 of 6");
}

void TestProcessingResults::comparisonSelectionKeepsOrReloadsTheImage()
{
    Scripted p({{"1", png(60, 80)}});
    // a and b come from revision r1 and c from r2, so the change to b needs no new picture of the
    // source while the change to c does.
    ProcessingComparison comparison(p.model.get(), "N",
                                    {result("a", "apple-basic", "r1", 3),
                                     result("b", "apple-documents", "r1", 3),
                                     result("c", "apple-basic", "r2", 3)},
                                    "a");
    comparison.resize(800, 600);
    comparison.show();
    QVERIFY(waitFor([&] { return comparison.image().has_value(); }));
    QCOMPARE(p.previews().size(), 1);
    QCOMPARE(p.previews()[0].value("sourceRevision").toString(), "r1");

    // The same revision keeps the image and asks nothing.
    comparison.setSelectedID("b");
    // Lets pending work run out first; with a request still on its way, an unchanged count would
    // prove nothing.
    QVERIFY(settle(p.m()));
    QCOMPARE(p.previews().size(), 1);
    QVERIFY(comparison.image().has_value());
    QCOMPARE(comparison.outputPanes().size(), 1);
    QCOMPARE(comparison.outputPanes()[0]->result().id, "b");

    // Another revision asks again.
    comparison.setSelectedID("c");
    QVERIFY(waitFor([&] { return p.previews().size() == 2; }));
    QCOMPARE(p.previews()[1].value("sourceRevision").toString(), "r2");
}

void TestProcessingResults::comparisonArrangement_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("pair");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("panes"); // in the splitter, the original included
    QTest::addColumn<double>("share");

    // Below 560 the panes are stacked, from 560 they stand side by side. A partner joins the
    // selected result above 1000, so 1000 still gives two panes and 1001 three. A share of 0.0
    // leaves the width unchecked.
    QTest::newRow("559") << 559 << true << int(Qt::Vertical) << 2 << 0.0;
    QTest::newRow("560") << 560 << true << int(Qt::Horizontal) << 2 << 0.43;
    QTest::newRow("1000") << 1000 << true << int(Qt::Horizontal) << 2 << 0.43;
    // Without a partner the wide layout keeps two panes, and the original its larger share of
    // 0.43.
    QTest::newRow("1001 alone") << 1001 << false << int(Qt::Horizontal) << 2 << 0.43;
    QTest::newRow("1001 with a partner") << 1001 << true << int(Qt::Horizontal) << 3 << 0.34;
}

void TestProcessingResults::comparisonArrangement()
{
    QFETCH(int, width);
    QFETCH(bool, pair);
    QFETCH(int, orientation);
    QFETCH(int, panes);
    QFETCH(double, share);
    Scripted p;
    QList<ProcessingResult> results{result("a", "apple-basic", "r1", 2)};
    if (pair)
        results.append(result("b", "apple-documents", "r1", 2));
    ProcessingComparison comparison(p.model.get(), "N", results, "a");
    comparison.resize(width, 700);
    comparison.show();
    QVERIFY(QTest::qWaitForWindowExposed(&comparison));
    // Guards the test itself: a window forced to another width could fall on the other side of a
    // limit.
    QCOMPARE(comparison.width(), width);
    QCOMPARE(int(comparison.splitter()->orientation()), orientation);
    QCOMPARE(comparison.splitter()->count(), panes);
    if (share > 0) {
        const int original = comparison.splitter()->sizes().first();
        // Allows 12 pixels of difference: at 1000 the original should be near 430, at 1001 with a
        // partner near 340.
        QVERIFY2(std::abs(original - width * share) <= 12, qPrintable(QString::number(original)));
    }
    // A resize that keeps the arrangement keeps the panes.
    QSplitter *splitter = comparison.splitter();
    // None of the new sizes crosses a limit: 559 becomes 539, 1001 becomes 1051, and 560 and 1000
    // keep their width and change in height alone.
    comparison.resize(width + (width < 560 ? -20 : (width > 1000 ? 50 : -0)), 650);
    QCoreApplication::processEvents();
    QCOMPARE(comparison.splitter(), splitter);
}

void TestProcessingResults::comparisonZoom()
{
    Scripted p;
    ProcessingComparison comparison(p.model.get(), "N", {}, "");
    QCOMPARE(comparison.zoomSlider()->accessibleName(), "Original zoom");
    QCOMPARE(comparison.zoomSlider()->width(), 100);
    QCOMPARE(comparison.zoomCaption()->text(), "100%");
    comparison.setZoom(0.7);
    QCOMPARE(comparison.zoomCaption()->text(), "70%");
    comparison.setZoom(2.5);
    QCOMPARE(comparison.zoomCaption()->text(), "250%");
    // The slider counts in percent and zoom() is a factor, so 115 gives 1.15. QCOMPARE allows for
    // rounding when it compares doubles.
    comparison.zoomSlider()->setValue(115);
    QCOMPARE(comparison.zoomCaption()->text(), "115%");
    QCOMPARE(comparison.zoom(), 1.15);
    // The width is the area less 16, times the zoom: 384 times 2.5 is 960. For an area of 100 that
    // would be 84, so the lower limit of 180 applies.
    QCOMPARE(ProcessingComparison::imageWidth(400, 2.5), 960);
    QCOMPARE(ProcessingComparison::imageWidth(100, 1.0), 180);
}

void TestProcessingResults::comparisonImageReplies_data()
{
    QTest::addColumn<QJsonValue>("reply"); // undefined: the request fails
    QTest::addColumn<QString>("message");  // empty: an image shows
    QTest::addColumn<QString>("error");

    QTest::newRow("image") << QJsonValue(png(60, 80)) << ""
                           << "";
    // The request succeeds here and in the next row, but no picture can be made of the data. So
    // the message appears and error() stays empty, unlike in the failure row, where both carry the
    // core's sentence.
    QTest::newRow("line break in the Base64")
        << QJsonValue(QJsonObject{{"data", "iVBORw0K\nGgo="}, {"mimeType", "image/png"}})
        << "Original unavailable"
        << "";
    QTest::newRow("bytes that are no image")
        << QJsonValue(QJsonObject{{"data", "aGVsbG8="}, {"mimeType", "image/jpeg"}})
        << "Original unavailable"
        << "";
    QTest::newRow("failure") << QJsonValue(QJsonValue::Undefined) << "This page can’t be shown."
                             << "This page can’t be shown.";
}

void TestProcessingResults::comparisonImageReplies()
{
    QFETCH(QJsonValue, reply);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QJsonObject more;
    // Undefined can't occur in JSON, which leaves it free as the mark of a failing request; a null
    // would be a possible reply.
    if (reply.isUndefined())
        more.insert("errors", QJsonObject{{"source.preview", "This page can’t be shown."}});
    Scripted p(reply.isUndefined() ? QJsonObject{} : QJsonObject{{"1", reply}}, more);
    ProcessingComparison comparison(p.model.get(), "N", {result("a", "apple-basic", "r1", 2)}, "a");
    comparison.resize(800, 600);
    comparison.show();
    // loading() alone could be false before the request has gone out, so the wait also needs a
    // logged reply.
    QVERIFY(
        waitFor([&] { return !comparison.loading() && !p.replies("source.preview").isEmpty(); }));
    QCOMPARE(comparison.image().has_value(), message.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(comparison.originalMessage(), message);
    QCOMPARE(comparison.error().value_or(""), error);
    if (message.isEmpty()) {
        // The picture keeps the page's aspect at the area's width less 16.
        const QPixmap picture = comparison.pictureLabel()->pixmap();
        // The scripted page is 60 by 80, so the height is four thirds of the width; a picture 300
        // wide must be 400 high.
        QCOMPARE(picture.height(), int(std::lround(picture.width() * 80.0 / 60.0)));
    }
}

// A superseded request must not end the loading state of the request that replaced it.
void TestProcessingResults::comparisonKeepsLoadingUntilTheNewestPageArrives()
{
    // Page 3 is the one wide picture, so the size 80 by 60 at the end proves which page is shown.
    Scripted p({{"1", png(60, 80)}, {"2", png(60, 80)}, {"3", png(80, 60)}});
    ProcessingComparison comparison(p.model.get(), "N", {result("a", "apple-basic", "r1", 4)}, "a");
    comparison.resize(800, 600);
    comparison.show();
    QVERIFY(waitFor([&] { return comparison.image().has_value(); }));
    // Holds the replies to both pages, so page 3 is asked for while the request for page 2 is
    // still open.
    holdPages(p, {2, 3});
    comparison.setPage(2);
    QVERIFY(p.waitForRequests("source.preview", 2));
    comparison.setPage(3);
    QVERIFY(p.waitForRequests("source.preview", 3));
    // Frees page 2 and keeps page 3 held. The two replies awaited next are those of page 1 and
    // page 2, and the second is out of date by then.
    holdPages(p, {3});
    QVERIFY(waitFor([&] { return p.replies("source.preview").size() == 2; }));
    QVERIFY(settle(p.m()));
    QVERIFY(comparison.loading());
    QVERIFY(comparison.busyIndicator()->isVisible());
    QVERIFY(!comparison.image());
    p.release();
    QVERIFY(waitFor([&] { return comparison.image().has_value(); }));
    QCOMPARE(comparison.image()->size(), QSize(80, 60));
    QVERIFY(!comparison.loading());
}

// ---- Trial sheet --------------------------------------------------------------------------------

void TestProcessingResults::sheetSize_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // The height is what is available less 120, up to 820: 600 gives 480, 900 gives 780, and 1440
    // gives the limit of 820. The width goes no higher than 1280.
    QTest::newRow("small") << QSize(800, 600) << QSize(700, 480);
    QTest::newRow("large") << QSize(2560, 1440) << QSize(1280, 820);
    QTest::newRow("wide and low") << QSize(1600, 900) << QSize(1280, 780);
}

void TestProcessingResults::sheetSize()
{
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(ProcessingPreview::sheetSize(available), size);
    QCOMPARE(ProcessingPreview::sheetSize(std::nullopt), QSize(1280, 820));
    if (QTest::currentDataTag() == QLatin1String("small")) {
        // The sheet reads its screen: 800 × 800 on the offscreen platform gives 700 × 680.
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        Scripted p;
        ProcessingPreview sheet(p.model.get(), "N", "Doc", std::nullopt);
        QCOMPARE(sheet.size(), ProcessingPreview::sheetSize(screen));
        if (screen == QSize(800, 600))
            QCOMPARE(sheet.size(), QSize(700, 480));
    }
}

// Follows one trial from an empty history to a loaded result and on to a failure. The trial's
// reply is held before the click, so the busy state can be checked; a quick run could otherwise
// end before the checks are made.
void TestProcessingResults::sheetTrialOnBasicPdf()
{
    StandIn s({"basic.pdf"});
    const QString id = s.ids.value("basic.pdf");
    QVERIFY(!id.isEmpty());
    s.clearLog();
    ProcessingPreview sheet(s.model.get(), id, "basic", std::nullopt);
    sheet.show();
    QVERIFY(s.waitForRequests("processing.history", 1));
    QCOMPARE(s.requests("processing.history")[0].params,
             (QJsonObject{{"holletId", s.ws}, {"id", id}}));
    // Nothing saved yet: no picker, nothing selected, the placeholder.
    QVERIFY(waitFor([&] { return !s.replies("processing.history").isEmpty(); }));
    QVERIFY(!sheet.savedResults()->isVisible());
    QVERIFY(!sheet.useButton()->isEnabled());
    QVERIFY(sheet.comparison()->placeholder());

    s.hold("processing.preview");
    QCOMPARE(sheet.basicButton()->text(), "Try Local Text");
    sheet.basicButton()->click();
    QVERIFY(s.waitForRequests("processing.preview", 1));
    QCOMPARE(s.requests("processing.preview")[0].params,
             (QJsonObject{{"holletId", s.ws}, {"id", id}, {"processor", "apple-basic"}}));
    // While the trial runs, the controls and the use button are off, which keeps a second run from
    // being started beside it.
    QVERIFY(sheet.trial()->busy());
    QVERIFY(sheet.busyLabel()->isVisible());
    QCOMPARE(sheet.busyLabel()->text(), QString::fromUtf8("Processing all pages…"));
    QVERIFY(!sheet.controls()->isEnabled());
    QVERIFY(!sheet.useButton()->isEnabled());
    s.release();
    QVERIFY(waitFor([&] { return !sheet.trial()->busy(); }, 60000));
    QVERIFY2(!sheet.trial()->error(), qPrintable(sheet.trial()->error().value_or("")));
    QCOMPARE(sheet.trial()->results().size(), 1);
    QCOMPARE(sheet.trial()->selection(), sheet.trial()->results()[0].id);
    QVERIFY(!sheet.busyLabel()->isVisible());
    QVERIFY(sheet.useButton()->isEnabled());
    ProcessingComparison *comparison = sheet.comparison();
    QCOMPARE(comparison->pageControl()->text(), "Page 1 of 4");
    QCOMPARE(comparison->outputPanes().size(), 1);
    ProcessedTextPane *pane = comparison->outputPanes()[0];
    QCOMPARE(pane->caption()->text(),
             QString::fromUtf8("Processor: Local Text · Local processing"));
    // The history reload lists the run; its label names processor and date.
    QCOMPARE(s.requests("processing.history").size(), 2);
    QVERIFY(sheet.savedResults()->isVisible());
    // The first entry is "Choose result", the second the saved run, which stands at index 1 and is
    // current because the trial selected it.
    QCOMPARE(sheet.savedResults()->count(), 2);
    QCOMPARE(sheet.savedResults()->itemText(0), "Choose result");
    QVERIFY(sheet.savedResults()->itemText(1).startsWith(QString::fromUtf8("Local Text · ")));
    QCOMPARE(sheet.savedResults()->currentIndex(), 1);

    // The warnings belong to the document: the same on every page; page 3 is empty.
    for (int page : {1, 3, 4}) {
        comparison->setPage(page);
        pane = comparison->outputPanes()[0];
        QVERIFY(pane->attentionGroup());
        QVERIFY(labels(pane->attentionGroup()).contains(attentionWarning));
        // The blank page is part of the document, so the reader is there with an empty text and
        // not with the sentence for a missing page.
        if (page == 3)
            QCOMPARE(pane->reader()->text(), "");
        else
            QVERIFY(!pane->reader()->text().isEmpty());
    }
    comparison->setPage(1);
    QVERIFY(pane->reader()->text().contains("Embedded text"));
    QVERIFY(waitFor([&] { return comparison->image().has_value(); }, 30000));

    // A failing trial shows its sentence and keeps what was loaded.
    s.fail("processing.preview", "Corvel couldn’t read this PDF.");
    sheet.basicButton()->click();
    QVERIFY(waitFor([&] { return sheet.trial()->error().has_value() && !sheet.trial()->busy(); }));
    QCOMPARE(sheet.errorLabel()->text(), QString::fromUtf8("Corvel couldn’t read this PDF."));
    QVERIFY(sheet.errorLabel()->isVisible());
    QCOMPARE(sheet.trial()->results().size(), 1);
}

void TestProcessingResults::sheetPickerAndSelection()
{
    StandIn s({"basic.pdf"});
    const QString id = s.ids.value("basic.pdf");
    const auto made = s.call<ProcessingResult>(
        "processing.preview", {{"holletId", s.ws}, {"id", id}, {"processor", "apple-basic"}});
    QVERIFY(made);
    s.clearLog();
    ProcessingPreview sheet(s.model.get(), id, "basic", made->id);
    sheet.show();
    // The initial candidate is selected and read once.
    QVERIFY(waitFor([&] { return sheet.trial()->results().size() == 1; }));
    QCOMPARE(sheet.trial()->selection(), made->id);
    QCOMPARE(sheet.savedResults()->currentIndex(), 1);
    QCOMPARE(s.requests("processing.result").size(), 1);

    // "Choose result" empties the selection: nothing is read, nothing can be used, and the
    // comparison keeps the last loaded result.
    sheet.savedResults()->setCurrentIndex(0);
    QCOMPARE(sheet.trial()->selection(), "");
    QVERIFY(!sheet.useButton()->isEnabled());
    QCOMPARE(sheet.comparison()->outputPanes().size(), 1);
    QVERIFY(settle(s.m()));
    QCOMPARE(s.requests("processing.result").size(), 1);

    // Choosing it again reads it again, and it stays one entry.
    sheet.savedResults()->setCurrentIndex(1);
    // Two replies: the read at opening and this one. The new copy takes the place of the entry
    // with the same id, so results() stays at one.
    QVERIFY(waitFor([&] { return s.replies("processing.result").size() == 2; }));
    QVERIFY(settle(s.m()));
    QCOMPARE(sheet.trial()->results().size(), 1);
    QVERIFY(sheet.useButton()->isEnabled());

    // A failed read shows its sentence and keeps the results.
    s.fail("processing.result", "This result is no longer available.");
    sheet.setSelection("");
    sheet.setSelection(made->id);
    QVERIFY(waitFor([&] { return sheet.trial()->error().has_value(); }));
    QCOMPARE(sheet.trial()->results().size(), 1);
}

void TestProcessingResults::sheetOffersLayoutOnlyWhereItRuns()
{
    for (bool layout : {false, true}) {
        Scripted p;
        // Builds a second model, because whether layout is offered is given to the model when it
        // is made, as the last entry of its services. p supplies the core, clock and badge, and
        // lives longer than the model.
        auto model = std::make_unique<HolletModel>(
            false, std::nullopt, p.bundle.client(&p.clock), false,
            HolletModel::Services{&p.clock, &p.badge, p.bundle.environment(), nullptr, nullptr,
                                  layout});
        ProcessingPreview sheet(model.get(), "N", "Doc", std::nullopt);
        QStringList buttons;
        for (QPushButton *b : sheet.controls()->findChildren<QPushButton *>())
            buttons.append(b->text());
        QCOMPARE(buttons, layout ? QStringList({"Try Local Text", "Try Local Document Layout"})
                                 : QStringList{"Try Local Text"});
        QCOMPARE(bool(sheet.layoutButton()), layout);
        QCOMPARE(sheet.basicButton()->toolTip(), ProcessingCatalogue::description("apple-basic"));
    }
}

void TestProcessingResults::sheetWithoutWorkspaceAndClosingEarly()
{
    PeerModel p({}, {});
    p.bundle.writeData(
        "peer.json",
        json(QJsonObject{{"snapshot", snapshot({})},
                         {"replies", QJsonObject{{"processing.history", QJsonArray()}}}}));
    awaitTask(p.model->refresh());
    QVERIFY(!p.model->holletID());
    {
        ProcessingPreview sheet(p.model.get(), "N", "Doc", std::nullopt);
        sheet.show();
        QVERIFY(p.waitForRequests("processing.history", 1));
        // The history is asked for even without a workspace, with an empty id in its place.
        QCOMPARE(p.requests("processing.history")[0].params.value("holletId").toString(), "");
    }

    // "Done" while a trial runs closes at once; its late reply changes nothing.
    const QJsonObject reply = resultJson("late", "apple-basic", "r1", documentJson(pagesJson(1)));
    p.bundle.writeData(
        "peer.json", json(QJsonObject{{"snapshot", snapshot({})},
                                      {"replies", QJsonObject{{"processing.history", QJsonArray()},
                                                              {"processing.preview", reply}}}}));
    p.hold("processing.preview");
    ProcessingPreview sheet(p.model.get(), "N", "Doc", std::nullopt);
    sheet.show();
    sheet.basicButton()->click();
    QVERIFY(p.waitForRequests("processing.preview", 1));
    // Closing hides the sheet but the object lives on here, so the late reply meets a trial that
    // still exists and has to ignore it.
    sheet.doneButton()->click();
    QVERIFY(!sheet.isVisible());
    p.release();
    QVERIFY(waitFor([&] { return !p.replies("processing.preview").isEmpty(); }));
    QVERIFY(settle(p.m()));
    QVERIFY(sheet.trial()->results().isEmpty());
    QCOMPARE(sheet.trial()->selection(), "");
    // The reply is dropped as a whole, along with the step that would end the busy state, so
    // busy() stays true.
    QVERIFY(sheet.trial()->busy());
}

void TestProcessingResults::sheetUsesTheSelectedResult()
{
    StandIn s({"basic.pdf"});
    const QString id = s.ids.value("basic.pdf");
    const auto made = s.call<ProcessingResult>(
        "processing.preview", {{"holletId", s.ws}, {"id", id}, {"processor", "apple-basic"}});
    QVERIFY(made);
    ProcessingPreview sheet(s.model.get(), id, "basic", made->id);
    sheet.show();
    QVERIFY(waitFor([&] { return sheet.useButton()->isEnabled(); }));

    // A failure keeps the sheet open with its choice.
    s.fail("processing.use", "This result was made from an earlier version of the PDF.");
    sheet.useButton()->click();
    QVERIFY(waitFor([&] { return sheet.trial()->error().has_value() && !sheet.trial()->busy(); }));
    QVERIFY(sheet.isVisible());
    QCOMPARE(sheet.trial()->selection(), made->id);
    s.stopFailing();

    // Removes the failed attempt from the log, so the first processing.use read from it below is
    // the one that succeeds.
    s.clearLog();
    sheet.reviewToggle()->setChecked(false);
    sheet.useButton()->click();
    QVERIFY(waitFor([&] { return !sheet.isVisible(); }, 30000));
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QStringList order;
    for (const LogEntry &e : s.log()) {
        if (!e.request.isEmpty())
            order.append(e.request);
    }
    // The snapshot has to follow the use, or the model would go on with the state from before it.
    // Later requests aren't fixed, hence mid(0, 2).
    QCOMPARE(order.mid(0, 2), (QStringList{"processing.use", "snapshot"}));
    QCOMPARE(s.requests("processing.use")[0].params,
             (QJsonObject{{"holletId", s.ws}, {"id", made->id}, {"review", false}}));
    const auto page = s.call<QJsonObject>("page.read", {{"holletId", s.ws}, {"id", id}});
    QVERIFY(page);
    QStringList texts;
    const std::optional<ProcessedDocument> document = made->extraction();
    QVERIFY(document);
    for (const ProcessedDocument::Page &p : document->pages)
        texts.append(p.text);
    // The blank page 3 is joined in like the others, so four line breaks stand between the texts
    // of pages 2 and 4.
    QCOMPARE(page->value("body").toString(), texts.join("\n\n"));
}

// ---- Review panel -------------------------------------------------------------------------------

namespace {

// The tests pass payload as JSON text inside a string, from which the panel reads the candidate.
// Undefined leaves the key out, a null is put in as null, and before is added when it has a value.
ReviewItem proposal(const QString &id, const QJsonValue &payload,
                    const std::optional<QString> &before = std::nullopt)
{
    QJsonObject o{{"id", id},           {"kind", "document_text"},
                  {"state", "pending"}, {"actor_name", "Corvel"},
                  {"target_id", "N"},   {"created_at", "2026-03-01T10:00:00Z"},
                  {"decision_note", ""}};
    if (!payload.isUndefined())
        o.insert("payload", payload);
    if (before)
        o.insert("before_json", *before);
    return ReviewItem::decode(o);
}

} // namespace

void TestProcessingResults::reviewWithoutAReadableCandidate_data()
{
    QTest::addColumn<QJsonValue>("payload");
    QTest::newRow("no payload") << QJsonValue(QJsonValue::Undefined);
    // A number isn't taken for an id: candidate_id has to be text.
    QTest::newRow("number") << QJsonValue(R"({"candidate_id": 7})");
    QTest::newRow("malformed JSON") << QJsonValue(R"({"candidate_id": )");
    QTest::newRow("not an object") << QJsonValue(R"(["R"])");
    QTest::newRow("no candidate_id") << QJsonValue(R"({"reason": "x"})");
}

void TestProcessingResults::reviewWithoutAReadableCandidate()
{
    QFETCH(QJsonValue, payload);
    Scripted p;
    p.clearLog();
    ProcessingReview panel(p.model.get(), proposal("P", payload));
    QSignalSpy shownChanges(&panel, &ProcessingReview::resultShownChanged);
    panel.resize(900, 800);
    panel.show();
    QVERIFY(settle(p.m()));
    // Without an id the core isn't asked at all, and the notice shows with no reply to wait for.
    QVERIFY(p.requests("processing.result").isEmpty());
    QVERIFY(panel.notice()->isVisible());
    QCOMPARE(panel.notice()->text(), "The proposed result is unavailable.");
    QVERIFY(!panel.comparison());
    QVERIFY(!panel.resultShown());
    QVERIFY(shownChanges.isEmpty());
    QVERIFY(panel.previousGroup()->isVisible());
    QVERIFY(!panel.previousGroup()->expanded());
    // This proposal has no earlier text, so the group stays but is empty.
    QCOMPARE(panel.previousText()->toPlainText(), "");
    QVERIFY(panel.previousText()->isReadOnly());
    // A new trial doesn't depend on the candidate, so the button works here too and leads to
    // "processing".
    QVERIFY(panel.tryAnother()->isEnabled());
    panel.tryAnother()->click();
    QVERIFY(waitFor([&] { return p.model->destination() == "processing"; }));
}

void TestProcessingResults::reviewReplies_data()
{
    QTest::addColumn<QJsonValue>("reply"); // undefined: the request fails
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("error");

    QTest::newRow("result") << QJsonValue(
                                   resultJson("R", "apple-basic", "r1", documentJson(pagesJson(2))))
                            << true << false << "";
    // Null here and the "[]" document in the next row both succeed as requests and end in the
    // notice. A failed request shows the core's sentence and no notice, so the two don't appear
    // together.
    QTest::newRow("null") << QJsonValue() << false << true << "";
    QTest::newRow("no extraction")
        << QJsonValue(resultJson("R", "apple-basic", "r1", "[]")) << false << true << "";
    QTest::newRow("failure") << QJsonValue(QJsonValue::Undefined) << false << false
                             << "This result is no longer available.";
}

void TestProcessingResults::reviewReplies()
{
    QFETCH(QJsonValue, reply);
    QFETCH(bool, shown);
    QFETCH(bool, notice);
    QFETCH(QString, error);
    QJsonObject more;
    // "byId" picks the reply by the id asked for, so a panel that asked for anything but "R"
    // wouldn't get this reply.
    if (reply.isUndefined())
        more.insert("errors", QJsonObject{{"processing.result", error}});
    else
        more.insert("byId", QJsonObject{{"processing.result", QJsonObject{{"R", reply}}}});
    Scripted p({{"1", png(60, 80)}}, more);
    p.hold("processing.result");
    const QString before = R"({"title":"Letter","body":"Old text"})";
    ProcessingReview panel(p.model.get(),
                           proposal("P", QJsonValue(R"({"candidate_id":"R"})"), before));
    QSignalSpy shownChanges(&panel, &ProcessingReview::resultShownChanged);
    panel.resize(900, 900);
    panel.show();
    QVERIFY(p.waitForRequests("processing.result", 1));
    QCOMPARE(p.requests("processing.result")[0].params,
             (QJsonObject{{"holletId", "H1"}, {"id", "R"}}));
    // Loading: no comparison, no notice, nothing to accept.
    QVERIFY(!panel.resultShown());
    QVERIFY(!panel.notice()->isVisible());
    QVERIFY(!panel.comparison());
    p.release();
    QVERIFY(waitFor([&] { return !panel.loading(); }));
    QCOMPARE(panel.resultShown(), shown);
    // The signal comes once when a result is shown; where none is, resultShown() stays false and
    // nothing is sent.
    QCOMPARE(shownChanges.size(), shown ? 1 : 0);
    QCOMPARE(panel.notice()->isVisible(), notice);
    QCOMPARE(panel.errorLabel()->isVisible(), !error.isEmpty());
    QCOMPARE(panel.errorLabel()->text(), error);
    QCOMPARE(bool(panel.comparison()), shown);
    if (shown) {
        ProcessingComparison *c = panel.comparison();
        QCOMPARE(c->nodeID(), "N");
        QCOMPARE(c->results().size(), 1);
        QCOMPARE(c->selectedID(), "R");
        QCOMPARE(c->page(), 1);
        QCOMPARE(c->zoom(), 1.0);
        QVERIFY(c->height() >= 500);
    }
    // Checked in all four outcomes, since the previous text comes from the proposal and not from
    // the result. endsWith() leaves room for what precedes the body.
    QVERIFY(panel.previousText()->toPlainText().endsWith("Old text"));
}

void TestProcessingResults::reviewDropsALateReplyAfterARekey()
{
    const QJsonObject byId{
        {"A", resultJson("A", "apple-basic", "r1", documentJson(pagesJson(2)))},
        {"B", resultJson("B", "apple-documents", "r1", documentJson(pagesJson(3)))}};
    Scripted p({{"1", png(60, 80)}}, {{"byId", QJsonObject{{"processing.result", byId}}}});
    // Holds just the reply for id A, so B, asked for later, arrives first.
    p.hold("processing.result", "A");
    ProcessingReview panel(p.model.get(), proposal("PA", QJsonValue(R"({"candidate_id":"A"})")));
    panel.resize(900, 900);
    panel.show();
    QVERIFY(p.waitForRequests("processing.result", 1));
    panel.setItem(proposal("PB", QJsonValue(R"({"candidate_id":"B"})")));
    QVERIFY(waitFor([&] { return panel.resultShown(); }));
    QCOMPARE(panel.result()->id, "B");
    p.release();
    // The replies are B's and now A's, the late one. After settle() the panel has had its chance
    // to take it by mistake.
    QVERIFY(waitFor([&] { return p.replies("processing.result").size() == 2; }));
    QVERIFY(settle(p.m()));
    QCOMPARE(panel.result()->id, "B");
    QCOMPARE(panel.comparison()->selectedID(), "B");

    // Re-keying to an unreadable payload turns the result off again.
    QSignalSpy shownChanges(&panel, &ProcessingReview::resultShownChanged);
    // The change takes effect within the call: resultShown() is false right after, with no event
    // loop in between, so the previous item's result doesn't linger for the new one.
    panel.setItem(proposal("PC", QJsonValue()));
    QVERIFY(!panel.resultShown());
    QCOMPARE(shownChanges.size(), 1);
    QVERIFY(panel.notice()->isVisible());
}

void TestProcessingResults::reviewRoadEndToEnd()
{
    StandIn s({"basic.pdf"});
    const QString id = s.ids.value("basic.pdf");
    const QJsonArray ids{id};
    // With review set to true the run stops in the state "review" with a proposal and isn't
    // applied yet, which is the state polled for below.
    QVERIFY(s.call<ResultOK>(
        "processing.start",
        {{"holletId", s.ws}, {"ids", ids}, {"processor", "apple-basic"}, {"review", true}}));
    std::optional<ProcessingRow> row;
    QVERIFY(waitFor(
        [&] {
            const auto listed =
                awaitTask(ProcessingQueueView::list(s.model->core(), s.ws, "review"));
            if (listed.ok() && !listed.value->items.isEmpty())
                row = listed.value->items.first();
            return row.has_value();
        },
        60000));
    QVERIFY(row->proposal_id);
    // The stored proposal, as the inbox reads it.
    const auto read =
        s.call<ReviewItem>("review.read", {{"holletId", s.ws}, {"id", *row->proposal_id}});
    QVERIFY(read);
    const ReviewItem item = *read;
    QCOMPARE(item.kind, "document_text");

    awaitTask(s.model->refresh());
    ProcessingReview panel(s.model.get(), item);
    // 1100 is wide enough for a partner, but the panel has one result, so one pane is expected.
    panel.resize(1100, 900);
    panel.show();
    QVERIFY(waitFor([&] { return panel.resultShown(); }, 30000));
    ProcessingComparison *c = panel.comparison();
    QCOMPARE(c->nodeID(), id);
    // The panes are laid out when the comparison first shows, which may be a turn later.
    QVERIFY(waitFor([&] { return c->outputPanes().size() == 1; }));
    QVERIFY(c->outputPanes()[0]->reader()->text().contains("Embedded text"));
    QVERIFY(waitFor([&] { return c->image().has_value(); }, 30000));
    QVERIFY(!c->error());
}

// Makes a full QApplication, which widgets need, so a display platform such as offscreen must be
// available.
QTEST_MAIN(TestProcessingResults)
#include "tst_processingresults.moc"
