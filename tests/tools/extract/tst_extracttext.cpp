// Runs the built HolletExtract's basic "extract" on fixtures, with real text recognition.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// Hands `input` to the child as its standard input and returns its whole standard output. The
// working directory is the fixture folder, so requests name their PDFs by bare file name. A crash,
// a nonzero exit code, a program that does not start or more than 240000 ms of running all give
// the same text, which is not JSON, so `object()` turns it into an empty object.
QByteArray runHelper(const QByteArray &input, const QString &program = EXTRACT_HELPER)
{
    QProcess process;
    process.setProgram(program);
    process.setWorkingDirectory(EXTRACT_FIXTURES);
    process.start();
    process.waitForStarted();
    process.write(input);
    // The child sees end of input only once this channel is closed. A helper that reads its
    // request to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    // The order matters: exit status and exit code mean something only after the process has
    // finished. Requests that are answered with an `error` object must exit with 0 as well, or
    // their answer would be replaced here.
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return "exit status not 0";
    return process.readAllStandardOutput();
}

// Text that is not a JSON object gives an empty object, so a bad answer shows up as a failed
// comparison of keys or values, not as a parse error.
QJsonObject object(const QByteArray &answer)
{
    return QJsonDocument::fromJson(answer).object();
}

// One string per page, in the order of the answer. Going through `toVariant()` turns the page
// number 1 into "1", where `QJsonValue::toString()` would give an empty string for a number. A
// page without the key gives an empty string, so the list keeps one entry per page.
QStringList column(const QJsonObject &result, const char *key)
{
    QStringList values;
    for (const QJsonValue page : result.value("pages").toArray())
        values << page.toObject().value(key).toVariant().toString();
    return values;
}

// An entry that is not a string becomes an empty one, and a value that is not an array becomes an
// empty list.
QStringList strings(const QJsonValue &array)
{
    QStringList values;
    for (const QJsonValue value : array.toArray())
        values << value.toString();
    return values;
}

// Ends the warnings of a basic extract and appears there once. `everyPageEmbedded()` spells the
// same sentence out inside its expected bytes, so a new wording has to be changed in both places.
const QString closing = "Check the original for table layout and reading order.";

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in `_data` first,
// to fill the rows for the test of the same name. No test leaves anything for the next: each
// starts its own helper processes and keeps their answers in local variables.
class TestExtractText : public QObject
{
    Q_OBJECT

private slots:
    void basicFixture();
    void processorsAndForceOcr();
    void counts();
    void everyPageEmbedded();
    void failures_data();
    void failures();
    void withoutEnginesOrModels_data();
    void withoutEnginesOrModels();
    void documentLayout();
    void tablesOrListings();
    void documentLayoutFailures_data();
    void documentLayoutFailures();
};

void TestExtractText::basicFixture()
{
    const QByteArray answer = runHelper(R"({"operation":"extract","path":"basic.pdf"})");
    QVERIFY(!answer.endsWith('\n'));
    const QJsonObject result = object(answer);
    // `keys()` is sorted, so this list says nothing about the order in the answer; the byte
    // comparisons in other tests do that. It does refuse any additional key, such as the
    // `configuration` that only layout answers carry here.
    QCOMPARE(result.keys(), QStringList({"pages", "provider", "version", "warnings"}));
    QCOMPARE(result.value("provider").toString(), "apple-pdfkit-vision");
    // Searched in the raw bytes because parsing would turn `\/` back into a plain slash. Only the
    // fixed start is compared, as the rest depends on the system running the test.
    const QByteArray version = R"("version":"1 \/ )";
    QVERIFY(answer.contains(version));
    QVERIFY(!result.value("version").toString().contains("macOS"));
    for (const QJsonValue page : result.value("pages").toArray())
        QCOMPARE(page.toObject().keys(), QStringList({"method", "number", "text"}));

    // Also guards the indexing below: `QCOMPARE` leaves the test on a mismatch, so `methods[1]`
    // and `texts[3]` are reached only with four pages.
    QCOMPARE(column(result, "number"), QStringList({"1", "2", "3", "4"}));
    // Page 2 (23 letters) is recognized; its embedded text stays unless recognition reads at
    // least as many letters and digits.
    const QStringList methods = column(result, "method");
    // Page 2 is compared with itself, which accepts whatever method it has; the branch below
    // narrows it to the two allowed ones. The other three pages are fixed.
    QCOMPARE(methods, QStringList({"embedded", methods[1], "vision-ocr", "vision-ocr"}));
    const QStringList texts = column(result, "text");
    if (methods[1] == "embedded") {
        QCOMPARE(texts[1], "ABCDEFGHIJ, KLMNOPQRST! UVW.");
    } else {
        QCOMPARE(methods[1], "vision-ocr");
        // What recognition reads can vary, so only the amount is checked: at least the 23 letters
        // of the embedded text (10 + 10 + 3), with punctuation and spaces left out of the count.
        QVERIFY2(texts[1].count(QRegularExpression("[A-Za-z0-9]")) >= 23, qPrintable(texts[1]));
    }
    QCOMPARE(texts[0], "Embedded text, long enough to be kept.");
    QCOMPARE(texts[2], "");
    QVERIFY2(texts[3].contains("HELLO"), qPrintable(texts[3]));

    // Page warnings in page order, then the closing one.
    const QStringList warnings = strings(result.value("warnings"));
    QVERIFY(warnings.contains("Page 3 contains no recognized text."));
    QCOMPARE(warnings.last(), closing);
    QCOMPARE(warnings.count(closing), 1);
    int lastPage = 0;
    // The last entry was compared with `closing` above and is left out, since it would not match
    // the page pattern.
    for (const QString &warning : warnings.mid(0, warnings.size() - 1)) {
        const QRegularExpressionMatch match =
            QRegularExpression(R"(^(?:Page (\d+) contains no recognized text\.|)"
                               R"(Check OCR accuracy on page (\d+)\.)$)")
                .match(warning);
        QVERIFY2(match.hasMatch(), qPrintable(warning));
        // Only one alternative of the pattern can match, and the group of the other captures
        // nothing. "Check OCR accuracy on page 4." gives "" + "4", so 4.
        const int page = (match.captured(1) + match.captured(2)).toInt();
        // Page 1 keeps its embedded text and must have no warning, hence the lower bound of 2.
        // Equal numbers are allowed in a row, so one page may have more than one warning.
        QVERIFY(page >= 2 && page >= lastPage);
        lastPage = page;
    }
}

void TestExtractText::processorsAndForceOcr()
{
    const QByteArray plain = runHelper(R"({"operation":"extract","path":"basic.pdf"})");
    // None of these may change a single byte of the plain answer. "Apple-Documents" is among them
    // because the processor name is case-sensitive: only "apple-documents" selects the layout
    // processor, and the other names here get the basic one.
    for (const char *extra : {R"("processor":"apple-basic")", R"("processor":"agent")",
                              R"("forceOCR":false)", R"("processor":"Apple-Documents")"}) {
        const QByteArray answer =
            runHelper(R"({"operation":"extract","path":"basic.pdf",)" + QByteArray(extra) + "}");
        QVERIFY2(answer == plain, extra);
    }

    const QJsonObject forced =
        object(runHelper(R"({"operation":"extract","path":"basic.pdf","forceOCR":true})"));
    // Page 1 has enough embedded text to be kept in a plain extract, so its method here shows that
    // `forceOCR` overrides that choice.
    QCOMPARE(column(forced, "method"),
             QStringList({"vision-ocr", "vision-ocr", "vision-ocr", "vision-ocr"}));
    QVERIFY(column(forced, "text")[0].contains("Embedded"));
}

// Pins the count from which embedded text is kept. 24 letters and digits are enough on these
// pages, while the 23 on page 2 of basic.pdf send that page to recognition.
void TestExtractText::counts()
{
    const QJsonObject result = object(runHelper(R"({"operation":"extract","path":"counts.pdf"})"));
    // 24 Latin letters among punctuation; 14 letters and digits of other scripts and 10 Latin
    // letters; punctuation alone; ligatures unfolded to 24 letters.
    QCOMPARE(column(result, "method"),
             QStringList({"embedded", "embedded", "vision-ocr", "embedded"}));
    const QStringList texts = column(result, "text");
    QCOMPARE(texts[0], "ABCDEFGHIJKL, MNOPQRSTUVWX!");
    QCOMPARE(texts[1], QString::fromUtf8("αβγδЖДกข漢字٣٤५६\nABCDEFGHIJ"));
    // 4 + 6 + 6 + 5 + 3 = 24 letters, which is just enough. A ligature counted as one character
    // would leave the page below the limit.
    QCOMPARE(texts[3], "Four flower fields bloom now");
}

// Compares raw bytes, so key order, escaping and the lack of spaces count too. The answer is
// checked in three pieces because the system name at the end of the version differs between
// machines.
void TestExtractText::everyPageEmbedded()
{
    const QByteArray expectedEnd = R"(}],"provider":"apple-pdfkit-vision","version":"1 \/ )";
    const QByteArray expectedStart =
        R"({"pages":[{"method":"embedded","number":1,"text":"Corvel reads this letter )"
        R"(page.\nIt has a second line."})";
    // Starts with the quote that ends the version string, so this warning must be the first and
    // only one: a page with embedded text adds none.
    const QByteArray expectedWarnings =
        R"(","warnings":["Check the original for table layout and reading order."]})";
    const QByteArray answer = runHelper(R"({"operation":"extract","path":"text.pdf"})");
    QVERIFY(answer.startsWith(expectedStart));
    QVERIFY(answer.contains(expectedEnd));
    QVERIFY(answer.endsWith(expectedWarnings));
}

void TestExtractText::failures_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("zero-width page that needs recognition")
        << QByteArray(R"({"operation":"extract","path":"zerowidth.pdf"})")
        << QByteArray(R"({"error":"The PDF page has invalid dimensions."})");
    QTest::newRow("locked")
        << QByteArray(R"({"operation":"extract","path":"locked.pdf","forceOCR":true})")
        << QByteArray(
               R"({"error":"This PDF is password protected. Unlock it outside Corvel first."})");
    // A wrong type is neither converted nor ignored. The whole request fails, although text.pdf
    // could be answered from its embedded text.
    QTest::newRow("forceOCR of the wrong type")
        << QByteArray(R"({"operation":"extract","path":"text.pdf","forceOCR":"true"})")
        << QByteArray(R"({"error":"Local PDF processing failed."})");
}

// Compares the complete output, so an error answer must hold its one sentence and nothing else,
// not even a newline at the end.
void TestExtractText::failures()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(runHelper(input), expected);
}

// These rows start other builds of the helper. The expected answer for embedded text comes from
// the full build, which runs while the rows are being made, so the two builds must agree byte for
// byte.
void TestExtractText::withoutEnginesOrModels_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray failed = R"({"error":"Local PDF processing failed."})";
    // Without the engines module nothing can be extracted, but "info" still answers.
    QTest::newRow("no engines, extract")
        << EXTRACT_HELPER_NO_ENGINES << QByteArray(R"({"operation":"extract","path":"text.pdf"})")
        << failed;
    // A page count needs no engine, so this request must not fail along with the extraction above.
    QTest::newRow("no engines, info")
        << EXTRACT_HELPER_NO_ENGINES << QByteArray(R"({"operation":"info","path":"text.pdf"})")
        << QByteArray(R"({"pageCount":1})");
    // Without the models only a page that needs recognition fails: the engine starts only then.
    QTest::newRow("no models, embedded text")
        << EXTRACT_HELPER_NO_MODELS << QByteArray(R"({"operation":"extract","path":"text.pdf"})")
        << runHelper(R"({"operation":"extract","path":"text.pdf"})");
    // The same PDF as in the row before; only `forceOCR` makes it need recognition, and with it
    // the models.
    QTest::newRow("no models, recognition")
        << EXTRACT_HELPER_NO_MODELS
        << QByteArray(R"({"operation":"extract","path":"text.pdf","forceOCR":true})") << failed;
}

void TestExtractText::withoutEnginesOrModels()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(runHelper(input, program), expected);
}

// One answer is examined twice: as raw bytes around the version text, which varies, and then as
// parsed JSON, page by page. Each of the four pages of layout.pdf stands for one case of table
// detection or for its absence.
void TestExtractText::documentLayout()
{
    const QByteArray request =
        R"({"operation":"extract","path":"layout.pdf","processor":"apple-documents"})";
    const QByteArray answer = runHelper(request);
    const QJsonObject result = object(answer);
    QCOMPARE(result.keys(),
             QStringList({"configuration", "pages", "provider", "version", "warnings"}));
    // Compared as bytes, so the sorted keys and the number format are fixed as well: the last
    // value must be written as 0, not 0.0.
    const QByteArray configuration =
        R"({"configuration":{"adapterVersion":1,"automaticallyDetectLanguage":false,)"
        R"("languages":["de-DE","en-US"],"maxImageDimension":2400,"maxScale":3,)"
        R"("minimumTextHeightFraction":0},"pages":[)";
    const QByteArray ending = R"(],"provider":"apple-document","version":"revision1 \/ )";
    // The opening quote closes the version string, so this is the only warning in the list. The
    // blank second page adds none, unlike page 3 of basic.pdf with the basic processor.
    const QByteArray warnings =
        R"(","warnings":["Document text orders blocks top-to-bottom; check multi-column )"
        R"(reading order. Merged table cells are retained in JSON; Markdown does not )"
        R"(represent spans."]})";
    QVERIFY(answer.startsWith(configuration));
    QVERIFY(answer.contains(ending));
    QVERIFY(answer.endsWith(warnings));

    const QJsonArray pages = result.value("pages").toArray();
    QCOMPARE(pages.size(), 4);
    for (const QJsonValue page : pages) {
        QCOMPARE(page.toObject().keys(),
                 QStringList({"method", "number", "structure", "tables", "text", "transcript"}));
        QCOMPARE(page.toObject().value("method").toString(), "apple-document-recognition");
    }

    // A paragraph above a ruled 2 × 2 table.
    const QJsonObject first = pages[0].toObject();
    // The Markdown header row is left empty and both table rows follow the separator, so "A | B"
    // is not taken for a heading.
    QCOMPARE(first.value("text").toString(),
             "Intro paragraph text\n\n|  |  |\n| --- | --- |\n| A | B |\n| 1 | 2 |");
    QVERIFY(first.value("transcript").toString().startsWith("Intro paragraph text"));
    QCOMPARE(first.value("structure").toArray().size(), 1);
    const QJsonArray tables = first.value("tables").toArray();
    QCOMPARE(tables.size(), 1);
    const QJsonObject table = tables[0].toObject();
    QCOMPARE(table.value("rows").toInt(), 2);
    QCOMPARE(table.value("columns").toInt(), 2);
    QStringList cells;
    for (const QJsonValue cell : table.value("cells").toArray()) {
        const QJsonObject c = cell.toObject();
        // Writes text, rows and columns in one string: "B 0-0/1-1" is the cell B in row 0 and
        // column 1. Indexes start at 0 and the end index belongs to the cell, so a cell in a
        // single row has the same start and end.
        cells << QString("%1 %2-%3/%4-%5")
                     .arg(c.value("text").toString())
                     .arg(c.value("rowStart").toInt())
                     .arg(c.value("rowEnd").toInt())
                     .arg(c.value("columnStart").toInt())
                     .arg(c.value("columnEnd").toInt());
    }
    QCOMPARE(cells, QStringList({"A 0-0/0-0", "B 0-0/1-1", "1 1-1/0-0", "2 1-1/1-1"}));
    const QJsonArray bounds = table.value("bounds").toArray();
    // The bounds are left, bottom, width and height as fractions of the page, measured from the
    // lower left corner. A table with bottom 0.5 and height 0.2 has its top edge at 0.7, which
    // passes the check for 0.75 below.
    QCOMPARE(bounds.size(), 4);
    for (const QJsonValue value : bounds)
        QVERIFY(value.toDouble() >= 0 && value.toDouble() <= 1);
    QVERIFY(bounds[0].toDouble() + bounds[2].toDouble() <= 1);
    QVERIFY(bounds[1].toDouble() + bounds[3].toDouble() <= 1);
    // Below the paragraph: the table's top edge is under the middle of the page's top half.
    QVERIFY(bounds[1].toDouble() + bounds[3].toDouble() < 0.75);

    // A blank page.
    const QJsonObject blank = pages[1].toObject();
    // The loop over all pages has already found these keys here, so the empty values are really in
    // the answer and are not just what Qt returns for a missing key.
    QCOMPARE(blank.value("text").toString(), "");
    QCOMPARE(blank.value("transcript").toString(), "");
    QCOMPARE(blank.value("tables").toArray().size(), 0);
    QCOMPARE(blank.value("structure").toArray().size(), 0);

    // A heading cell over two columns, found where the ruling line between them is missing.
    const QJsonObject spanning = pages[2].toObject();
    // Markdown cannot express the span, so the heading's text stands in its first column and the
    // second one is left empty.
    QCOMPARE(spanning.value("text").toString(),
             "|  |  |  |\n| --- | --- | --- |\n| Wide heading |  | Side |\n"
             "| one | two | three |");
    const QJsonObject heading = spanning.value("tables")[0].toObject().value("cells")[0].toObject();
    QCOMPARE(heading.value("columnStart").toInt(), 0);
    QCOMPARE(heading.value("columnEnd").toInt(), 1);
    // The 2 × 3 grid has six places, but the heading takes two of them: heading, "Side" and three
    // cells below make five.
    QCOMPARE(spanning.value("tables")[0].toObject().value("cells").toArray().size(), 5);

    // A table without ruling, found by the engine's table detection, its grid from the words.
    QCOMPARE(pages[3].toObject().value("text").toString(),
             "A short paragraph of text above the table, written as prose.\n\n"
             "|  |  |  |\n| --- | --- | --- |\n| Name | Age | City |\n| Alice | 36 | Berlin |\n"
             "| Bob | 41 | Hamburg |\n| Carol | 29 | Munich |\n| Dave | 52 | Cologne |\n"
             "| Eve | 33 | Bremen |\n\n"
             "Another paragraph below the table closes the page nicely.");

    // "forceOCR" means nothing to the document-layout processor.
    const QByteArray forced = runHelper(
        R"({"operation":"extract","path":"layout.pdf","processor":"apple-documents","forceOCR":true})");
    // Equal to the answer checked in detail above, so nothing of it needs checking again.
    QVERIFY(forced == answer);
}

// Covers both ways to get a table wrong: seeing one in aligned text, and missing one because the
// page is turned.
void TestExtractText::tablesOrListings()
{
    const QJsonObject result = object(runHelper(
        R"({"operation":"extract","path":"tablesorlistings.pdf","processor":"apple-documents"})"));
    const QJsonArray pages = result.value("pages").toArray();
    QCOMPARE(pages.size(), 2);

    // A monospaced listing with aligned "=" and no ruling is text.
    const QJsonObject listing = pages[0].toObject();
    QCOMPARE(listing.value("tables").toArray().size(), 0);
    // The separator row of a Markdown table would contain this text, so it must not occur even
    // with an empty `tables` list.
    QVERIFY(!listing.value("text").toString().contains("| --- |"));
    QVERIFY2(listing.value("text").toString().contains("report.pdf"),
             qPrintable(listing.value("text").toString()));

    // A ruled table on a page turned by its viewer, read in its own orientation.
    const QJsonObject turned = pages[1].toObject();
    QCOMPARE(turned.value("tables").toArray().size(), 1);
    const QJsonObject table = turned.value("tables")[0].toObject();
    QCOMPARE(table.value("rows").toInt(), 2);
    QCOMPARE(table.value("columns").toInt(), 3);
    QCOMPARE(turned.value("text").toString(),
             "|  |  |  |\n| --- | --- | --- |\n| Name | City | Year |\n| Alice | Berlin | 2024 |");
    // The bounds stay those of the page image as drawn, where the table stands sideways.
    const QJsonArray bounds = table.value("bounds").toArray();
    // Width against height: upright, the rows run across the page, but in the drawn image they run
    // along its height, so the table is narrower than it is tall. The text is turned upright, the
    // bounds are not.
    QVERIFY(bounds[2].toDouble() < bounds[3].toDouble());
}

void TestExtractText::documentLayoutFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // An unfinished request that ends after `"path":`. Each row adds the quoted file name and the
    // closing brace.
    const QByteArray layoutOf = R"({"operation":"extract","processor":"apple-documents","path":)";
    // The basic processor answers the same file with a sentence about invalid dimensions, see
    // `failures_data()`; here only the general one is given.
    QTest::newRow("rendering failure has no sentence of its own")
        << EXTRACT_HELPER << layoutOf + R"("zerowidth.pdf"})"
        << QByteArray(R"({"error":"Local PDF processing failed."})");
    QTest::newRow("file checks come first")
        << EXTRACT_HELPER << layoutOf + R"("locked.pdf"})"
        << QByteArray(
               R"({"error":"This PDF is password protected. Unlock it outside Corvel first."})");
    // Without the layout models the processor is unavailable; the basic one still serves.
    QTest::newRow("unavailable")
        << EXTRACT_HELPER_NO_LAYOUT << layoutOf + R"("text.pdf"})"
        << QByteArray(R"({"error":"Local Document Layout needs Tesseract’s English and German )"
                      R"(language data, which aren’t installed on this computer."})");
    // With 301 pages the file is one over the limit. The page count must be reported, not the lack
    // of language data.
    QTest::newRow("unavailable, but checks come first")
        << EXTRACT_HELPER_NO_LAYOUT << layoutOf + R"("pages301.pdf"})"
        << QByteArray(R"({"error":"PDFs must contain between 1 and 300 pages."})");
    // Expects exactly what the full build answers without a `processor`, so the lack of layout
    // models must not show in a basic extract.
    QTest::newRow("unavailable, basic extract still served")
        << EXTRACT_HELPER_NO_LAYOUT
        << QByteArray(R"({"operation":"extract","path":"basic.pdf","processor":"apple-basic"})")
        << runHelper(R"({"operation":"extract","path":"basic.pdf"})");
}

void TestExtractText::documentLayoutFailures()
{
    QFETCH(QString, program);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(runHelper(input, program), expected);
}

// Creates a `QCoreApplication`, so the tests run without a display. The class is declared in a
// source file, which is why its generated moc code has to be included below.
QTEST_GUILESS_MAIN(TestExtractText)
#include "tst_extracttext.moc"
