// The processing records and the catalogue: strict decoding, equality, the extraction document of
// a result (with a real layout answer of the helper), names and labels, and the queue order.

#include "awaittask.h"
#include "processing/processingcatalogue.h"
#include "processing/processingqueueview.h"
#include "processing/processingrecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QtTest>

namespace {

// Starts from a row with all fields present and applies changes on top: an existing key is
// replaced, a new one such as "priority" is added, and a null stays in as null. Use without() to
// test an absent key.
QJsonObject row(const QString &id, const QJsonObject &changes = {})
{
    QJsonObject o{{"id", id},
                  {"title", "Report"},
                  {"folder", "Papers/2024"},
                  {"state", "applied"},
                  {"processor", "apple-basic"},
                  {"actor", "Corvel"},
                  {"updated_at", "2026-03-01T10:00:00.000Z"},
                  {"error", ""},
                  {"source_revision", "abc"},
                  {"job_id", QJsonValue()},
                  {"candidate_id", "r1"},
                  {"proposal_id", "p1"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it->isUndefined())
            o.remove(it.key());
        else
            o.insert(it.key(), *it);
    }
    return o;
}

// Takes the object by value, so the caller's stays whole and calls can be nested to drop several
// keys.
QJsonObject without(QJsonObject o, const QString &key)
{
    o.remove(key);
    return o;
}

QJsonObject settings()
{
    return {{"mode", "automatic"}, {"processor", "apple-basic"}, {"review", false}};
}

// The decoding sentence of a value as T, or the empty text when it decodes.
template <class T> QString failureOf(const QJsonValue &value)
{
    // The decoded value is thrown away; what counts is whether a DecodingError comes. Another kind
    // of exception passes through and isn't reported as a decoding sentence.
    try {
        Wire::decode<T>(value);
        return {};
    } catch (const DecodingError &e) {
        return e.message();
    }
}

// Sets the three fields the order reads and leaves the rest at their defaults, without going
// through the decoder.
ProcessingRow rowRecord(const QString &id, const QString &title, const QString &updated)
{
    ProcessingRow r;
    r.id = id;
    r.title = title;
    r.updated_at = updated;
    return r;
}

// Filled once by initTestCase and read by extractionIsKept, so the slow helper runs a single time
// for the class.
QByteArray layoutAnswer;

} // namespace

class TestProcessingRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rowDecoding_data();
    void rowDecoding();
    void rowEquality();
    void listDecoding_data();
    void listDecoding();
    void settingsEncodeAndEquality();
    void extraction_data();
    void extraction();
    void extractionIsKept();
    void processorNames_data();
    void processorNames();
    void stateLabels_data();
    void stateLabels();
    void catalogue();
    void recentFirst_data();
    void recentFirst();
    void titlesAndCodePoints();
};

// Sends one layout request to the real helper and keeps the answer for a later test. QTest skips
// the other tests when this one fails, so a helper that doesn't start or answer stops the whole
// class.
void TestProcessingRecords::initTestCase()
{
    // The order must hold under the C locale, where numeric collation is missing.
    QCOMPARE(QLocale().language(), QLocale::C);
    QProcess helper;
    helper.start(PROCESSING_EXTRACTOR, {});
    QVERIFY(helper.waitForStarted());
    helper.write(QJsonDocument(QJsonObject{{"operation", "extract"},
                                           {"processor", "apple-documents"},
                                           {"path", PROCESSING_LAYOUT_PDF}})
                     .toJson(QJsonDocument::Compact));
    // Ends the helper's input once the request is written. A reader that waits for the end of its
    // input would otherwise not answer, and the wait below would run out.
    helper.closeWriteChannel();
    QVERIFY(helper.waitForFinished(120000));
    layoutAnswer = helper.readAllStandardOutput();
    const QJsonObject answer = QJsonDocument::fromJson(layoutAnswer).object();
    // Checks the shape of the answer early and prints its first 300 bytes if it doesn't fit, so an
    // error text of the helper shows here and not as a puzzling decoding failure later.
    QVERIFY2(answer.contains("tables") || answer.value("pages").toArray().size() == 4,
             layoutAnswer.left(300).constData());
    QVERIFY(answer.contains("configuration"));
}

void TestProcessingRecords::rowDecoding_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("failure"); // a part of the sentence; empty: decodes

    QTest::newRow("every field") << QJsonValue(row("a")) << QString();
    QTest::newRow("empty error is no error") << QJsonValue(row("a", {{"error", ""}})) << QString();
    QTest::newRow("error missing")
        << QJsonValue(without(row("a"), "error")) << "“error” is missing";
    // Null and absent mean the same for an optional id, as this row and the next show; for a
    // required field both fail, with different sentences.
    QTest::newRow("optional ids null") << QJsonValue(row("a", {{"candidate_id", QJsonValue()},
                                                               {"proposal_id", QJsonValue()},
                                                               {"source_revision", QJsonValue()}}))
                                       << QString();
    QTest::newRow("optional ids missing")
        << QJsonValue(
               without(without(without(row("a"), "job_id"), "candidate_id"), "source_revision"))
        << QString();
    // Unknown keys are ignored, so the core can add fields without breaking the decoding.
    QTest::newRow("an extra key") << QJsonValue(row("a", {{"priority", 3}})) << QString();
    QTest::newRow("number for text")
        << QJsonValue(row("a", {{"title", 7}})) << "“title” is a number, not text";
    QTest::newRow("null required")
        << QJsonValue(row("a", {{"updated_at", QJsonValue()}})) << "“updated_at” is null";
    // Optional covers null and absent; a value of the wrong type still fails.
    QTest::newRow("optional of the wrong type")
        << QJsonValue(row("a", {{"job_id", true}})) << "“job_id” is a boolean, not text";
    QTest::newRow("not an object") << QJsonValue(QJsonArray{}) << "is a list, not an object";
}

void TestProcessingRecords::rowDecoding()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, failure);
    const QString got = failureOf<ProcessingRow>(value);
    // An empty text is contained in any text, so the contains() check would pass for a row that
    // fails to decode. The rows meant to decode are therefore compared for equality.
    if (failure.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(failure), qPrintable(got));
}

// Equality works on the decoded fields: the extra key is gone after decoding and makes no
// difference, while a changed error or a lost proposal_id does.
void TestProcessingRecords::rowEquality()
{
    const ProcessingRow a = ProcessingRow::decode(row("a"));
    QCOMPARE(ProcessingRow::decode(row("a", {{"priority", 1}})), a);
    QVERIFY(ProcessingRow::decode(without(row("a"), "proposal_id")) != a);
    QVERIFY(ProcessingRow::decode(row("a", {{"error", "Failed."}})) != a);
    const ProcessingRow none = ProcessingRow::decode(row("a", {{"job_id", QJsonValue()}}));
    QCOMPARE(none.job_id, std::nullopt);
    QCOMPARE(ProcessingRow::decode(without(row("a"), "job_id")), none);
}

void TestProcessingRecords::listDecoding_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("failure");
    const QJsonArray rows{row("a"), row("b")};
    QTest::newRow("whole list") << QJsonValue(QJsonObject{
                                       {"total", 2}, {"items", rows}, {"settings", settings()}})
                                << QString();
    QTest::newRow("without settings")
        << QJsonValue(QJsonObject{{"total", 2}, {"items", rows}}) << "“settings” is missing";
    // A JSON 1 isn't turned into true, and the sentence gives the path through both objects,
    // "settings.review".
    QJsonObject numeric = settings();
    numeric.insert("review", 1);
    QTest::newRow("review as a number")
        << QJsonValue(QJsonObject{{"total", 2}, {"items", rows}, {"settings", numeric}})
        << "“settings.review” is a number, not a boolean";
    // The path counts items from 0, so the second row reads as items[1].
    QTest::newRow("one bad row fails the list")
        << QJsonValue(QJsonObject{{"total", 2},
                                  {"items", QJsonArray{row("a"), without(row("b"), "title")}},
                                  {"settings", settings()}})
        << "“items[1].title” is missing";
    // JSON has one number type, so the decoder itself has to refuse 2.5 instead of rounding it.
    QTest::newRow("total not whole")
        << QJsonValue(QJsonObject{{"total", 2.5}, {"items", rows}, {"settings", settings()}})
        << "“total” is a number, not an integer";
}

void TestProcessingRecords::listDecoding()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, failure);
    const QString got = failureOf<ProcessingList>(value);
    if (failure.isEmpty()) {
        QCOMPARE(got, QString());
        const ProcessingList list = ProcessingList::decode(value);
        QCOMPARE(list.items.size(), 2);
        QCOMPARE(list.total, 2);
        QCOMPARE(list.settings, ProcessingSettings::decode(settings()));
    } else {
        QVERIFY2(got.contains(failure), qPrintable(got));
    }
}

// Encoding and decoding must undo each other: the three keys come back unchanged, and a changed
// copy survives the round trip without touching the record it was copied from.
void TestProcessingRecords::settingsEncodeAndEquality()
{
    const ProcessingSettings s = ProcessingSettings::decode(settings());
    QCOMPARE(s.encode(), settings());
    QCOMPARE(s.encode().size(), 3);
    ProcessingSettings other = s;
    QCOMPARE(other, s);
    other.review = true;
    QVERIFY(other != s);
    QCOMPARE(other.encode().value("review"), QJsonValue(true));
    QCOMPARE(ProcessingSettings::decode(other.encode()), other);
}

// The result field carries the extraction as JSON text inside the record, so a row may give text
// that is unreadable even though the record around it decodes. The second column says whether
// extraction() finds a document.
void TestProcessingRecords::extraction_data()
{
    QTest::addColumn<QJsonValue>("result"); // text, or null for none
    QTest::addColumn<bool>("present");

    const auto text = [](const QJsonValue &v) {
        return QJsonValue(QString::fromUtf8(
            v.isArray() ? QJsonDocument(v.toArray()).toJson()
                        : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)));
    };
    // An empty page text still counts as text; a page without the key makes the whole document
    // unreadable.
    const QJsonObject page{{"number", 1}, {"text", ""}};
    const QJsonObject document{{"provider", "someone"},
                               {"version", "1"},
                               {"pages", QJsonArray{page}},
                               {"warnings", QJsonArray{}}};
    QTest::newRow("no result") << QJsonValue() << false;
    QTest::newRow("empty page text") << text(document) << true;
    QTest::newRow("empty array") << text(QJsonArray{}) << false;
    QTest::newRow("empty object") << text(QJsonObject{}) << false;
    // Even an empty list of warnings has to be there: without the key there is no document.
    QTest::newRow("without warnings") << text(without(document, "warnings")) << false;
    QJsonObject noText = document;
    noText.insert("pages", QJsonArray{QJsonObject{{"number", 1}}});
    QTest::newRow("page without text") << text(noText) << false;
    QJsonObject fraction = document;
    fraction.insert("pages", QJsonArray{QJsonObject{{"number", 1.5}, {"text", "x"}}});
    QTest::newRow("page number not whole") << text(fraction) << false;
    QTest::newRow("not JSON") << QJsonValue("{\"provider\":") << false;
    QTest::newRow("a JSON text") << QJsonValue("\"text\"") << false;
}

// ProcessingResult::decode must succeed in all rows, including the one with a null result; a bad
// document shows up as an empty extraction() and not as a DecodingError.
void TestProcessingRecords::extraction()
{
    QFETCH(QJsonValue, result);
    QFETCH(bool, present);
    QJsonObject o{{"id", "r"},
                  {"node_id", "n"},
                  {"source_revision", "s"},
                  {"processor", "agent"},
                  {"actor_name", "Ada"},
                  {"created_at", "2026-01-01T00:00:00Z"},
                  {"result", result}};
    const ProcessingResult decoded = ProcessingResult::decode(o);
    QCOMPARE(decoded.extraction().has_value(), present);
}

void TestProcessingRecords::extractionIsKept()
{
    // The helper's layout answer: what the application reads of it, the rest dropped.
    const QJsonObject o{{"id", "r"},
                        {"node_id", "n"},
                        {"source_revision", "s"},
                        {"processor", "apple-documents"},
                        {"actor_name", "Corvel"},
                        {"created_at", "2026-01-01T00:00:00.000Z"},
                        {"proposal_id", QJsonValue()},
                        {"result", QString::fromUtf8(layoutAnswer)}};
    const ProcessingResult result = ProcessingResult::decode(o);
    const auto document = result.extraction();
    QVERIFY(document);
    // The provider comes from the helper's answer and differs from the processor id
    // "apple-documents" in the record.
    QCOMPARE(document->provider, "apple-document");
    QVERIFY(!document->version.isEmpty());
    QCOMPARE(document->pages.size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(document->pages[i].number, i + 1);
    // The text goes from the first paragraph over a blank line into a "|", the start of a Markdown
    // table row.
    QVERIFY(document->pages[0].text.startsWith("Intro paragraph text\n\n|"));
    // A page with no text stays in the list with an empty text, so that position and page number
    // keep in step.
    QCOMPARE(document->pages[1].text, QString());
    QCOMPARE(document->warnings.size(), 1);
    QCOMPARE(result.proposal_id, std::nullopt);

    // A copy reads the same document; a copy given another text reads that one.
    const ProcessingResult copy = result;
    QCOMPARE(copy.extraction()->pages.size(), 4);
    // "[]" is no document, so the changed copy must give none while the record it came from still
    // gives four pages. Keeping a parsed document beyond a change of result, or letting copies
    // share such a change, would break this.
    ProcessingResult changed = result;
    changed.result = QStringLiteral("[]");
    QVERIFY(!changed.extraction());
    QCOMPARE(result.extraction()->pages.size(), 4);
}

// Ids are matched exactly. One that isn't known is shown as it stands, and an empty id becomes a
// dash so that the place isn't blank.
void TestProcessingRecords::processorNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::newRow("basic") << "apple-basic"
                           << "Local Text";
    QTest::newRow("layout") << "apple-documents"
                            << "Local Document Layout";
    QTest::newRow("agent") << "agent"
                           << "Agent";
    QTest::newRow("empty") << "" << QString::fromUtf8("—");
    QTest::newRow("case differs") << "Apple-Basic"
                                  << "Apple-Basic";
    QTest::newRow("outside") << "xyz"
                             << "xyz";
}

void TestProcessingRecords::processorNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QCOMPARE(processorName(id), name);
}

// Known states have fixed labels; others are put in title case word by word, so "wAITING" becomes
// "Waiting" and "on hold" becomes "On Hold".
void TestProcessingRecords::stateLabels_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("label");
    QTest::newRow("pending") << "pending"
                             << "Pending";
    QTest::newRow("running") << "running"
                             << "Processing";
    QTest::newRow("review") << "review"
                            << "Awaiting review";
    QTest::newRow("applied") << "applied"
                             << "Applied";
    QTest::newRow("failed") << "failed"
                            << "Failed";
    QTest::newRow("discarded") << "discarded"
                               << "Discarded";
    QTest::newRow("cancelled") << "cancelled"
                               << "Cancelled";
    QTest::newRow("stale") << "stale"
                           << "Source changed";
    QTest::newRow("two words") << "on hold"
                               << "On Hold";
    QTest::newRow("mixed case") << "wAITING"
                                << "Waiting";
    // The capital makes this an unknown state: it falls to the title case and reads "Review",
    // where "review" reads "Awaiting review".
    QTest::newRow("case differs") << "Review"
                                  << "Review";
    QTest::newRow("empty") << ""
                           << "";
}

void TestProcessingRecords::stateLabels()
{
    QFETCH(QString, state);
    QFETCH(QString, label);
    QCOMPARE(processingState(state), label);
}

void TestProcessingRecords::catalogue()
{
    QCOMPARE(ProcessingCatalogue::processors(),
             QStringList({"apple-basic", "apple-documents", "agent"}));
    QCOMPARE(ProcessingCatalogue::states(),
             QStringList({"pending", "running", "review", "applied", "failed", "discarded",
                          "cancelled", "stale"}));
    // Goes through the full list, so a state added to it is checked too: just pending and running
    // can be cancelled.
    for (const QString &state : ProcessingCatalogue::states())
        QCOMPARE(ProcessingCatalogue::cancellable(state), state == "pending" || state == "running");
    QCOMPARE(ProcessingCatalogue::description("apple-basic"),
             QString::fromUtf8("Uses text stored in the PDF, with OCR by Tesseract to read scanned "
                               "pages. Runs locally on this computer. Table structure may be "
                               "lost."));
    QCOMPARE(ProcessingCatalogue::description("apple-documents"),
             QString::fromUtf8("Recognizes text and document layout, including tables, with "
                               "Tesseract and Leptonica. Runs locally on this computer when "
                               "Tesseract’s English and German language data are installed. "
                               "Compare results on your documents; accuracy varies."));
    QVERIFY(ProcessingCatalogue::description("agent").startsWith("A connected agent"));
    // An unknown id has no description, whereas processorName() gives the id back.
    QCOMPARE(ProcessingCatalogue::description("xyz"), QString());
    QCOMPARE(ProcessingCatalogue::description("Apple-Basic"), QString());
    QCOMPARE(ProcessingCatalogue::helpCaption(),
             QString::fromUtf8("Local Text and Local Document Layout are Corvel’s names for the "
                               "processing it runs on this computer with poppler, Tesseract and "
                               "Leptonica."));
}

void TestProcessingRecords::recentFirst_data()
{
    QTest::addColumn<QStringList>("first");  // id, title, updated_at
    QTest::addColumn<QStringList>("second"); // listed after first
    const QString t = "2026-03-01T10:00:00";
    QTest::newRow("later time first")
        << QStringList{"b", "B", t + ".000Z"} << QStringList{"a", "A", "2026-02-28T10:00:00.000Z"};
    // Compared as text from the left, both agree up to the seconds; then "Z" is greater than ".",
    // and the greater time is listed first.
    QTest::newRow("whole seconds before fractions, as text")
        << QStringList{"a", "A", t + "Z"} << QStringList{"b", "B", t + ".500Z"};
    QTest::newRow("empty time last") << QStringList{"a", "A", t + "Z"} << QStringList{"b", "B", ""};
    // The ids z and a run against the expected order, so a comparison that skipped the title and
    // went to the id would fail.
    QTest::newRow("digits by value")
        << QStringList{"z", "Doc 9", t + "Z"} << QStringList{"a", "Doc 10", t + "Z"};
    // By character code "B" comes before "a", so a plain comparison would put Banana first.
    QTest::newRow("letters without case")
        << QStringList{"z", "apple", t + "Z"} << QStringList{"a", "Banana", t + "Z"};
    QTest::newRow("same title: ids ascending")
        << QStringList{"a", "Doc", t + "Z"} << QStringList{"b", "Doc", t + "Z"};
    // One title has é as a single character, the other as e with a combining accent. They count as
    // equal, and the id decides.
    QTest::newRow("canonically equal titles: ids")
        << QStringList{"a", QString::fromUtf8("Caf\u00e9"), t + "Z"}
        << QStringList{"b", QString::fromUtf8("Cafe\u0301"), t + "Z"};
    QTest::newRow("canonically equal times: titles")
        << QStringList{"z", "A", QString::fromUtf8("\u00e9")}
        << QStringList{"a", "B", QString::fromUtf8("e\u0301")};
}

// A sort needs a strict order: one direction true, the other false, and a row not before itself. A
// comparison that answers true for equal rows gives std::sort undefined behaviour.
void TestProcessingRecords::recentFirst()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    const ProcessingRow a = rowRecord(first[0], first[1], first[2]);
    const ProcessingRow b = rowRecord(second[0], second[1], second[2]);
    QVERIFY(ProcessingQueueView::recentFirst(a, b));
    QVERIFY(!ProcessingQueueView::recentFirst(b, a));
    QVERIFY(!ProcessingQueueView::recentFirst(a, a));
}

// The emoji U+1F600 is stored in UTF-16 as the pair D83D DE00. Compared unit by unit, D83D is less
// than FFFD and the emoji would come first; compared by code point, it comes after.
void TestProcessingRecords::titlesAndCodePoints()
{
    // Titles the collation calls equal but that differ still have one order, either way round.
    const ProcessingRow upper = rowRecord("a", "Doc", "t");
    const ProcessingRow lower = rowRecord("b", "doc", "t");
    QVERIFY(ProcessingQueueView::recentFirst(upper, lower) !=
            ProcessingQueueView::recentFirst(lower, upper));
    // Beyond the BMP a character orders by its code point, after U+FFFD.
    QVERIFY(ProcessingQueueView::plainOrder(QString::fromUtf8("\U0001F600"),
                                            QString::fromUtf8("\uFFFD")) > 0);
    QVERIFY(ProcessingQueueView::plainOrder("ab", "abc") < 0);
}

int main(int argc, char **argv)
{
    // The order is checked where numeric collation is missing from the locale.
    qputenv("LANG", "C.UTF-8");
    // LC_ALL overrides LANG and the single LC_ settings, so a collation set by the caller doesn't
    // come through. Both must be in the environment before the application object is made and Qt
    // reads the locale.
    qputenv("LC_ALL", "C.UTF-8");
    QCoreApplication app(argc, argv);
    TestProcessingRecords test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processingrecords.moc"
