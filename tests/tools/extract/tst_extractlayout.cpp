// The document-layout rules driven by fake observations, the table grids found on line masks
// and word boxes, and the availability question.

#include "documentlayout.h"
#include "documentrecognizer.h"
#include "jsonoutput.h"
#include "layoutavailability.h"
#include "pagerenderer.h"
#include "tablegrid.h"

#include <QtTest>

#include <functional>

using namespace extract;
using nlohmann::json;

// Feeds hand-made input to the layout code and compares the resulting text, JSON and grids with
// fixed values, so no real recognition engine is called. Observations built by the small helpers
// go to buildLayoutPage, either directly or through a fake recognizer that extractDocuments calls
// for a PDF fixture. Drawn line masks go to ruledGrid. Word boxes go to wordGrid, whose result
// columnsOfWords then judges, and glyph boxes go to monospaced. In observations y grows upwards as
// a fraction of the page, while masks, words and glyphs use pixels with y growing downwards.
Q_DECLARE_METATYPE(std::vector<extract::DocumentObservation>)
Q_DECLARE_METATYPE(QList<QList<int>>)

namespace {

NormalizedRect rect(double x, double y, double w, double h)
{
    return {x, y, w, h};
}

RecognizedText paragraph(const char *text, NormalizedRect r)
{
    return {text, r};
}

// A last row or column of -1 means that the cell covers just its first one. The parameters run
// row, column, last row, last column, whereas the initializer wants both rows before both columns,
// so cell("Wide", 0, 0, 0, 1) covers row 0 and columns 0 to 1.
TableCell cell(const char *text, int row, int column, int lastRow = -1, int lastColumn = -1)
{
    return {text, row, lastRow < 0 ? row : lastRow, column, lastColumn < 0 ? column : lastColumn,
            {}};
}

RecognizedTable table(int rows, int columns, NormalizedRect bounds, std::vector<TableCell> cells)
{
    return {rows, columns, std::move(cells), bounds};
}

// The default text "whole" shows up in a page's text only if the fallback to the container's text
// was used, which makes an unwanted fallback easy to spot.
DocumentObservation observation(std::vector<RecognizedText> paragraphs,
                                std::vector<RecognizedTable> tables = {},
                                RecognizedText text = {"whole", rect(0, 0, 1, 1)})
{
    return {DocumentContainer{std::move(paragraphs), std::move(tables), std::move(text)}};
}

// Goes through the complete page object, so the text rules are tested together with the JSON they
// are stored in.
QString pageText(const std::vector<DocumentObservation> &observations)
{
    return QString::fromStdString(buildLayoutPage(1, observations).at("text").get<std::string>());
}

// A 2 x 2 table in the middle of the page: x 0.25…0.75, y 0.375…0.625 (binary fractions, so
// that edges compare exactly).
RecognizedTable middleTable()
{
    return table(2, 2, rect(0.25, 0.375, 0.5, 0.25),
                 {cell("A", 0, 0), cell("B", 0, 1), cell("1", 1, 0), cell("2", 1, 1)});
}

// The header row is left blank and the table's first row appears as an ordinary body row, since
// nothing in the observation marks it as a header.
const QString middleMarkdown = "|  |  |\n| --- | --- |\n| A | B |\n| 1 | 2 |";

// Line masks: full horizontal lines at the given rows, vertical lines at the given columns
// drawn over the listed row ranges.
struct Masks
{
    Bitmap horizontal, vertical;
    Masks(int w, int h)
    {
        horizontal = vertical = Bitmap{w, h, std::vector<std::uint8_t>(std::size_t(w * h), 0)};
    }
    // Lines are three pixels thick and the end x1 is exclusive: a line at y 220 fills rows 220 to
    // 222. Nothing is clipped, so callers have to keep y + 2 and x1 within the bitmap.
    void hLine(int y, int x0, int x1)
    {
        for (int t = 0; t < 3; ++t)
            for (int x = x0; x < x1; ++x)
                horizontal.bits[std::size_t((y + t) * horizontal.width + x)] = 1;
    }
    // Fills columns x to x + 2 and rows y0 up to but not including y1. A line meant to close a
    // frame whose last rule starts at 220 therefore ends at 223.
    void vLine(int x, int y0, int y1)
    {
        for (int t = 0; t < 3; ++t)
            for (int y = y0; y < y1; ++y)
                vertical.bits[std::size_t(y * vertical.width + x + t)] = 1;
    }
};

// Writes each cell as first row-last row/first column-last column, in the grid's own order.
// "0-1/1-1" is a cell in column 1 that covers rows 0 and 1. Comparing these lists checks spans and
// order in one step.
QStringList cellList(const TableGrid &grid)
{
    QStringList cells;
    for (const GridCell &c : grid.cells)
        cells << QString("%1-%2/%3-%4")
                     .arg(c.firstRow)
                     .arg(c.lastRow)
                     .arg(c.firstColumn)
                     .arg(c.lastColumn);
    return cells;
}

// Stands in for the real recognizer. It ignores the pixels, notes the size of the image and
// returns the same single observation, so tests can see at which scale a page was rendered.
class FakeDocumentRecognizer : public DocumentRecognizer
{
public:
    std::vector<QSize> sizes;
    bool fail = false;
    std::vector<DocumentObservation> recognize(const RgbImage &image) override
    {
        // Throws before the size is noted, so a failed call leaves no entry in sizes.
        if (fail)
            throw std::runtime_error("recognizer failed");
        sizes.push_back(QSize(image.width, image.height));
        return {observation({paragraph("p", rect(0.1, 0.1, 0.2, 0.2))})};
    }
};

} // namespace

// Each slot ending in _data fills the table for the test of the same name. The tests build their
// own input and do not depend on each other.
class TestExtractLayout : public QObject
{
    Q_OBJECT

private slots:
    void pageTextRules_data();
    void pageTextRules();
    void tableObjects();
    void pageWithoutObservations();
    void observationsJoined();
    void nanRectanglesStayOutOfJson();
    void configurationAndWarning();
    void documentsFromPdf();
    void ruledGrids();
    void wordGrids();
    void monospacedLetters_data();
    void monospacedLetters();
    void columnsOfWordsInGrids_data();
    void columnsOfWordsInGrids();
    void availability_data();
    void availability();
};

void TestExtractLayout::pageTextRules_data()
{
    // A column may hold this vector type only because it is declared as a meta type above.
    QTest::addColumn<std::vector<DocumentObservation>>("observations");
    // Text literals streamed into a row arrive as QString, which matches this column's type.
    QTest::addColumn<QString>("text");

    QTest::newRow("paragraph above a table")
        << std::vector{observation({paragraph("Intro", rect(0.125, 0.75, 0.25, 0.125))},
                                   {middleTable()})}
        << "Intro\n\n" + middleMarkdown;
    // What counts is the paragraph's centre, here 0.4375, 0.5, which lies in the table. That its
    // box runs from 0 to 0.875 and so past both sides does not matter.
    QTest::newRow("centred inside a table: dropped, even reaching outside")
        << std::vector{observation({paragraph("in", rect(0.0, 0.4375, 0.875, 0.125))},
                                   {middleTable()})}
        << middleMarkdown;
    // The centre is 0.625 + 0.125 = 0.75, exactly the table's right edge, which no longer belongs
    // to it. The paragraph's top of 0.5625 is below the table's 0.625, so it follows the table.
    QTest::newRow("centred on the table's max-x edge: kept")
        << std::vector{observation({paragraph("edge", rect(0.625, 0.4375, 0.25, 0.125))},
                                   {middleTable()})}
        << middleMarkdown + "\n\nedge";
    // The centre's y is 0.5625 + 0.0625 = 0.625, the table's upper edge, which is outside as well.
    // With its top at 0.6875 the paragraph comes before the table.
    QTest::newRow("centred on the table's max-y edge: kept")
        << std::vector{observation({paragraph("top", rect(0.375, 0.5625, 0.125, 0.125))},
                                   {middleTable()})}
        << "top\n\n" + middleMarkdown;
    // The centre's x is 0.25, the left edge, and that one does belong to the table. Each table
    // thus covers a half-open range, minimum included and maximum not.
    QTest::newRow("centred on the table's min-x edge: dropped")
        << std::vector{observation({paragraph("left", rect(0.125, 0.4375, 0.25, 0.125))},
                                   {middleTable()})}
        << middleMarkdown;
    // Both tops are 0.625, from 0.5 + 0.125 and 0.375 + 0.25, so the left edge decides: 0.125
    // before 0.625.
    QTest::newRow("equal tops ordered by left")
        << std::vector{observation({paragraph("right", rect(0.625, 0.5, 0.25, 0.125)),
                                    paragraph("left", rect(0.125, 0.375, 0.25, 0.25))})}
        << "left\n\nright";
    // All three share the top 0.625 and the left edge 0.125. The order of creation has to survive
    // the sort, across observations too.
    QTest::newRow("equal top and left keep creation order")
        << std::vector{observation({paragraph("first", rect(0.125, 0.5, 0.25, 0.125)),
                                    paragraph("second", rect(0.125, 0.375, 0.5, 0.25))}),
                       observation({paragraph("third", rect(0.125, 0.25, 0.125, 0.375))})}
        << "first\n\nsecond\n\nthird";
    QTest::newRow("higher first") << std::vector{observation(
                                         {paragraph("low", rect(0.0, 0.1, 0.5, 0.1)),
                                          paragraph("high", rect(0.5, 0.8, 0.5, 0.1))})}
                                  << "high\n\nlow";
    QTest::newRow("fallback: the container's whole text")
        << std::vector{observation({}, {}, {"all of it", rect(0, 0.5, 1, 0.5)})} << "all of it";
    // The empty table adds no text and the paragraph is dropped for lying inside it. The container
    // still had a paragraph, so its whole text must not come back.
    QTest::newRow("no fallback when every paragraph was dropped")
        << std::vector{observation({paragraph("in", rect(0.375, 0.4375, 0.125, 0.125))},
                                   {table(0, 0, rect(0.25, 0.375, 0.5, 0.25), {})})}
        << "";
    // Two rows without columns give two bare row lines, with neither header nor separator.
    QTest::newRow("a table without columns has no header")
        << std::vector{observation({}, {table(2, 0, rect(0.2, 0.4, 0.4, 0.2), {})})}
        << "|  |\n|  |";
    // "Wide" covers columns 0 and 1. Its text is written at column 0 and column 1 stays blank, so
    // each line still has three columns.
    QTest::newRow("spanning cell: text once, at its top-left position")
        << std::vector{observation({},
                                   {table(2, 3, rect(0.1, 0.1, 0.8, 0.8),
                                          {cell("Wide", 0, 0, 0, 1), cell("C", 0, 2),
                                           cell("x", 1, 0), cell("y", 1, 1), cell("z", 1, 2)})})}
        << "|  |  |  |\n| --- | --- | --- |\n| Wide |  | C |\n| x | y | z |";
    // The second row is blank for two reasons: column 0 is covered by "Tall" from above, and no
    // cell exists for column 1.
    QTest::newRow("cell spanning rows, grid position without a cell")
        << std::vector{observation({}, {table(2, 2, rect(0.1, 0.1, 0.8, 0.8),
                                              {cell("Tall", 0, 0, 1, 0), cell("B", 0, 1)})})}
        << "|  |  |\n| --- | --- |\n| Tall | B |\n|  |  |";
    // A pipe would end the cell and a line feed the row, so "a|b", line feed, "c" becomes
    // a\|b<br>c and stays on one table line.
    QTest::newRow("pipes and line feeds in cells")
        << std::vector{observation({}, {table(1, 2, rect(0.1, 0.1, 0.8, 0.8),
                                              {cell("a|b\nc", 0, 0), cell("\\|", 0, 1)})})}
        << "|  |  |\n| --- | --- |\n| a\\|b<br>c | \\\\| |";
}

void TestExtractLayout::pageTextRules()
{
    QFETCH(std::vector<DocumentObservation>, observations);
    QFETCH(QString, text);
    QCOMPARE(pageText(observations), text);
}

// The cells go in out of order, with "z" first, and must come out by row and then column. The text
// is kept raw here: the pipe has no backslash, and \n is only JSON's way of writing the line feed.
void TestExtractLayout::tableObjects()
{
    const json page = buildLayoutPage(
        3, {observation({}, {table(2, 3, rect(0.1, 0.2, 0.5, 0.25),
                                   {cell("z", 1, 2), cell("a|b\nc", 0, 0, 0, 1), cell("C", 0, 2),
                                    cell("x", 1, 0), cell("y", 1, 1)})})});
    QCOMPARE(QString::fromStdString(encodeAnswer(page.at("tables"))),
             QString(R"([{"bounds":[0.1,0.2,0.5,0.25],"cells":[)"
                     R"({"columnEnd":1,"columnStart":0,"rowEnd":0,"rowStart":0,"text":"a|b\nc"},)"
                     R"({"columnEnd":2,"columnStart":2,"rowEnd":0,"rowStart":0,"text":"C"},)"
                     R"({"columnEnd":0,"columnStart":0,"rowEnd":1,"rowStart":1,"text":"x"},)"
                     R"({"columnEnd":1,"columnStart":1,"rowEnd":1,"rowStart":1,"text":"y"},)"
                     R"({"columnEnd":2,"columnStart":2,"rowEnd":1,"rowStart":1,"text":"z"}],)"
                     R"("columns":3,"rows":2}])"));
    QCOMPARE(page.at("number").get<int>(), 3);
    QCOMPARE(QString::fromStdString(page.at("method").get<std::string>()),
             "apple-document-recognition");
    // The structure holds one entry per observation, even if the observation has only a table.
    QCOMPARE(page.at("structure").size(), 1u);
}

// A page on which nothing was recognized still has all its keys, with empty lists and strings in
// place of null or absent values.
void TestExtractLayout::pageWithoutObservations()
{
    QCOMPARE(QString::fromStdString(encodeAnswer(buildLayoutPage(2, {}))),
             QString(R"({"method":"apple-document-recognition","number":2,"structure":[],)"
                     R"("tables":[],"text":"","transcript":""})"));
}

// The two results have different sources: transcript joins the containers' whole texts, while text
// joins the sorted paragraphs. Both put a blank line between the parts.
void TestExtractLayout::observationsJoined()
{
    const json page = buildLayoutPage(
        1, {observation({paragraph("p", rect(0.1, 0.8, 0.1, 0.1))}, {}, {"one", {}}),
            observation({paragraph("q", rect(0.1, 0.2, 0.1, 0.1))}, {}, {"two", {}})});
    QCOMPARE(QString::fromStdString(page.at("transcript").get<std::string>()), "one\n\ntwo");
    QCOMPARE(QString::fromStdString(page.at("text").get<std::string>()), "p\n\nq");
}

void TestExtractLayout::nanRectanglesStayOutOfJson()
{
    // An empty region has no coordinates: such blocks follow the others in creation order, and
    // a table without coordinates drops no paragraph and gets zero bounds.
    const json page = buildLayoutPage(
        1, {observation(
               {paragraph("nowhere", NormalizedRect{}), paragraph("low", rect(0.1, 0.1, 0.1, 0.1)),
                paragraph("half", rect(NAN, 0.9, 0.1, 0.1))},
               {table(1, 1, NormalizedRect{}, {cell("t", 0, 0)})}, {"whole", NormalizedRect{}})});
    QCOMPARE(QString::fromStdString(page.at("text").get<std::string>()),
             "low\n\nnowhere\n\nhalf\n\n|  |\n| --- |\n| t |");
    const std::string encoded = encodeAnswer(page);
    // The JSON library writes a NaN as null, so one that slipped through would show up under this
    // word. None of the test's own texts contains either word.
    QVERIFY(encoded.find("null") == std::string::npos);
    QVERIFY(encoded.find("nan") == std::string::npos);
    QCOMPARE(QString::fromStdString(encodeAnswer(page.at("tables")[0].at("bounds"))),
             "[0.0,0.0,0.0,0.0]");
}

void TestExtractLayout::configurationAndWarning()
{
    QCOMPARE(QString::fromStdString(encodeAnswer(layoutConfiguration())),
             QString(R"({"adapterVersion":1,"automaticallyDetectLanguage":false,)"
                     R"("languages":["de-DE","en-US"],"maxImageDimension":2400,"maxScale":3,)"
                     R"("minimumTextHeightFraction":0})"));
    // Counts UTF-16 units after decoding, not bytes. A change to the warning's wording has to
    // change this number too.
    QCOMPARE(QString::fromUtf8(layoutWarning).size(), 152);
}

void TestExtractLayout::documentsFromPdf()
{
    const std::string fixtures = EXTRACT_FIXTURES;
    // The fake keeps its list of sizes across the calls below, so the order of the two extractions
    // decides the order of the sizes.
    FakeDocumentRecognizer recognizer;
    // 1,224 × 1,584 points at scale 1.5151…; 100 × 100 points at the limit 3.
    const json large = extractDocuments(fixtures + "/large.pdf", recognizer, "Example 1");
    const json small = extractDocuments(fixtures + "/quarters.pdf", recognizer, "Example 1");
    // For the large page 2400 / 1584 = 1.5151, which gives 1854 x 2400. The small one would need a
    // scale of 24 to reach 2400, so the limit of 3 holds it at 300 x 300.
    QCOMPARE(recognizer.sizes, std::vector<QSize>({QSize(1854, 2400), QSize(300, 300)}));
    QCOMPARE(QString::fromStdString(encodeAnswer(small.at("pages"))),
             QString(R"([{"method":"apple-document-recognition","number":1,"structure":[)"
                     R"({"document":{"paragraphs":[{"boundingBox":[0.1,0.1,0.2,0.2],)"
                     R"("transcript":"p"}],"tables":[],"text":{"boundingBox":[0.0,0.0,1.0,1.0],)"
                     R"("transcript":"whole"}}}],"tables":[],"text":"p","transcript":"whole"}])"));
    // The third argument of extractDocuments ends up behind the slash, and the encoder escapes
    // that slash.
    QCOMPARE(QString::fromStdString(encodeAnswer(small.at("version"))),
             R"("revision1 \/ Example 1")");
    QCOMPARE(QString::fromStdString(small.at("provider").get<std::string>()), "apple-document");
    QCOMPARE(small.at("warnings"), json::array({layoutWarning}));
    QCOMPARE(small.at("configuration"), layoutConfiguration());
    // Five is the number of keys read above: pages, version, provider, warnings and configuration.
    // An added key fails here.
    QCOMPARE(small.size(), 5u);

    for (const char *name : {"missing.pdf", "locked.pdf", "pages301.pdf", "notpdf.pdf"})
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 extractDocuments(fixtures + "/" + name, recognizer, "x"));
    // An error from the recognizer has to leave extractDocuments as an exception, without an
    // answer for the pages done so far.
    recognizer.fail = true;
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             extractDocuments(fixtures + "/text.pdf", recognizer, "x"));
    // Reset first, since otherwise the next exception could come from the fake and say nothing
    // about rendering.
    recognizer.fail = false;
    // Rendering failures end the run too, without a sentence of their own.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             extractDocuments(fixtures + "/zerowidth.pdf", recognizer, "x"));
}

void TestExtractLayout::ruledGrids()
{
    // The region covers the whole mask, so in these cases no line is left out because of its
    // place.
    const PixelBox all{0, 0, 400, 300};
    {
        Masks m(400, 300); // 2 × 2, every line whole
        for (int y : {20, 120, 220})
            m.hLine(y, 20, 323);
        for (int x : {20, 170, 320})
            m.vLine(x, 20, 223);
        // Letter strokes inside cells split nothing.
        m.vLine(60, 40, 80);
        m.vLine(250, 150, 200);
        const auto grid = ruledGrid(m.horizontal, m.vertical, all, 30);
        QVERIFY(grid);
        QCOMPARE(grid->rows, 2);
        QCOMPARE(grid->columns, 2);
        QCOMPARE(cellList(*grid), QStringList({"0-0/0-0", "0-0/1-1", "1-1/0-0", "1-1/1-1"}));
        QCOMPARE(grid->bounds.left, 20);
        // The bounds include the outer lines: the last rule starts at 220 and is three pixels
        // thick, so the exclusive bottom is 223.
        QCOMPARE(grid->bounds.bottom, 223);
        // A cell's box lies between its lines. It starts at 20 + 3 = 23, after the left line, and
        // ends at 170, where the next one begins.
        QCOMPARE(grid->cells[0].box.left, 23);
        QCOMPARE(grid->cells[0].box.right, 170);
    }
    {
        Masks m(400, 300); // 2 × 3; the first inner vertical line only in row 1
        for (int y : {20, 120, 220})
            m.hLine(y, 20, 323);
        m.vLine(20, 20, 223);
        m.vLine(120, 120, 223);
        m.vLine(220, 20, 223);
        m.vLine(320, 20, 223);
        const auto grid = ruledGrid(m.horizontal, m.vertical, all, 30);
        QVERIFY(grid);
        // The line at 120 is missing in row 0, so the top left cell covers columns 0 and 1. The
        // column still exists, because row 1 has the line.
        QCOMPARE(cellList(*grid),
                 QStringList({"0-0/0-1", "0-0/2-2", "1-1/0-0", "1-1/1-1", "1-1/2-2"}));
    }
    {
        Masks m(400, 300); // 2 × 2 whose middle horizontal line stops short of column 1
        m.hLine(20, 20, 323);
        m.hLine(120, 20, 170);
        m.hLine(220, 20, 323);
        for (int x : {20, 170, 320})
            m.vLine(x, 20, 223);
        const auto grid = ruledGrid(m.horizontal, m.vertical, all, 30);
        QVERIFY(grid);
        // With no rule under it, the top cell of column 1 covers both rows. The order is by first
        // row, then first column, which puts it ahead of "1-1/0-0".
        QCOMPARE(cellList(*grid), QStringList({"0-0/0-0", "0-1/1-1", "1-1/0-0"}));
    }
    {
        // The three checks in this block share one mask and build on each other, each adding lines
        // to those already drawn.
        Masks m(400, 300); // an underline and a frame around one box: no table
        m.hLine(20, 20, 323);
        QVERIFY(!ruledGrid(m.horizontal, m.vertical, all, 30));
        m.hLine(120, 20, 323);
        m.vLine(20, 20, 123);
        m.vLine(320, 20, 123);
        QVERIFY(!ruledGrid(m.horizontal, m.vertical, all, 30));
        // A frame split by horizontal rules only (a boxed example, a logo): one column.
        m.hLine(220, 20, 323);
        // Draws over the shorter sides and extends them to the third rule, which makes two rows
        // but still a single column.
        m.vLine(20, 20, 223);
        m.vLine(320, 20, 223);
        QVERIFY(!ruledGrid(m.horizontal, m.vertical, all, 30));
    }
}

void TestExtractLayout::wordGrids()
{
    // Each word is 40 x 20 pixels whatever its text, so only the positions decide about rows and
    // columns.
    auto word = [](int l, int t, const char *text) {
        return WordBox{{l, t, l + 40, t + 20}, text};
    };
    // Tops differ by two pixels within a row (10 and 12, 60 and 58) and must still form one row.
    // "Ada" ends at 50 and "L." starts at 55, a gap too small for a new column. The last word lies
    // beyond the 300 x 100 region and is ignored.
    const std::vector<WordBox> words = {word(10, 10, "Name"), word(200, 12, "Age"),
                                        word(10, 60, "Ada"),  word(55, 60, "L."),
                                        word(200, 58, "36"),  word(500, 500, "outside")};
    const auto grid = wordGrid(words, {0, 0, 300, 100});
    QVERIFY(grid);
    QCOMPARE(grid->rows, 2);
    QCOMPARE(grid->columns, 2);
    QCOMPARE(cellList(*grid), QStringList({"0-0/0-0", "0-0/1-1", "1-1/0-0", "1-1/1-1"}));
    // Cells hold indexes into the input vector, not texts; 2 and 3 are "Ada" and "L.". The vector
    // must therefore keep its order as long as the grid is used.
    QCOMPARE(grid->cells[2].words, std::vector<int>({2, 3}));
    // One column is no table.
    QVERIFY(
        !wordGrid({word(10, 10, "a"), word(10, 60, "b"), word(10, 110, "c"), word(10, 160, "d")},
                  {0, 0, 300, 300}));
}

void TestExtractLayout::monospacedLetters_data()
{
    // Words as glyph ink widths in pixels; glyphs are centred in their advance.
    QTest::addColumn<QList<QList<int>>>("advances");
    QTest::addColumn<QString>("letters");
    QTest::addColumn<bool>("monospaced");
    // Courier-like: every advance 24 pixels whatever the ink ("i" narrow, "m" wide).
    const QList<int> mono = {24, 24, 24, 24, 24, 24, 24, 24};
    QTest::newRow("fixed pitch") << QList<QList<int>>{mono, mono} << "configwidth" << true;
    // Helvetica-like: "i" and "l" a third of "m".
    const QList<int> proportional = {30, 10, 28, 24, 10, 22, 30, 24};
    // Advances range from 10 to 30, so the distance between neighbouring glyph centres keeps
    // changing.
    QTest::newRow("proportional") << QList<QList<int>>{proportional, proportional} << "milliwatt"
                                  << false;
    // The pitch is perfectly even, but five glyphs give only four steps, against seven in each of
    // the two words of the first row.
    QTest::newRow("too few steps to tell")
        << QList<QList<int>>{{24, 24, 24, 24, 24}} << "width" << false;
    // Tabular digits advance evenly in any font: only letters count.
    QTest::newRow("digits only") << QList<QList<int>>{mono, mono} << "12345678" << false;
}

// Lays out each word from its advances, with the words 30 pixels apart vertically, and asks
// whether the spacing is fixed.
void TestExtractLayout::monospacedLetters()
{
    QFETCH(QList<QList<int>>, advances);
    QFETCH(QString, letters);
    QFETCH(bool, monospaced);
    std::vector<WordGlyphs> words;
    int y = 10;
    for (const QList<int> &word : advances) {
        WordGlyphs glyphs;
        int x = 10;
        for (int i = 0; i < word.size(); ++i) {
            // Ink is six pixels narrower than the advance, but at least four. An advance of 24
            // gives 18 pixels of ink starting 3 in, so centres are 24 apart. Advances of 30, 10
            // and 28 put the centres at 25, 45 and 64, which are uneven steps of 20 and 19.
            const int ink = std::max(4, word[i] - 6);
            const int left = x + (word[i] - ink) / 2;
            glyphs.boxes.push_back({left, y, left + ink, y + 20});
            // The letters repeat if a word has more glyphs than the string has characters; a
            // longer string is used only in part.
            glyphs.texts.push_back(letters.mid(i % letters.size(), 1).toStdString());
            x += word[i];
        }
        words.push_back(std::move(glyphs));
        y += 30;
    }
    QCOMPARE(extract::monospaced(words, {0, 0, 1000, 1000}), monospaced);
    // Words centred outside the region are not looked at.
    QVERIFY(!extract::monospaced(words, {0, 0, 5, 5}));
}

// These rows are grids that wordGrid accepts but that may still not be tables of words. A true
// result needs more than two rows, words and not signs in the columns, and enough rows in which
// both columns are filled.
void TestExtractLayout::columnsOfWordsInGrids_data()
{
    QTest::addColumn<QStringList>("rows"); // cells separated by "|"
    QTest::addColumn<bool>("table");
    QTest::newRow("three rows of two columns")
        << QStringList{"Name|City", "Alice|Berlin", "Bob|Hamburg"} << true;
    QTest::newRow("two rows only") << QStringList{"Name|City", "Alice|Berlin"} << false;
    // Each row has two filled cells, but the second column holds only "=", as in a list of
    // assignments.
    QTest::newRow("a column of signs is no column of words")
        << QStringList{"width|=", "height|=", "title|="} << false;
    // Only the first of four rows has words in both columns.
    QTest::newRow("most rows with one word")
        << QStringList{"Name|City", "Alice|", "|Hamburg", "Carol|"} << false;
}

void TestExtractLayout::columnsOfWordsInGrids()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, table);
    std::vector<WordBox> words;
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split('|');
        for (int c = 0; c < cells.size(); ++c) {
            // An empty part leaves a gap at that grid position. Words are 60 x 20 pixels, columns
            // 200 and rows 40 apart, so wordGrid can separate them clearly.
            if (!cells[c].isEmpty())
                words.push_back({{20 + 200 * c, 20 + 40 * r, 80 + 200 * c, 40 + 40 * r},
                                 cells[c].toStdString()});
        }
    }
    const auto grid = wordGrid(words, {0, 0, 1000, 1000});
    // A grid is required for the rows expecting false as well; otherwise the next line would have
    // nothing to judge.
    QVERIFY(grid);
    // Gets the same vector that wordGrid got, because the grid refers to its words by index.
    QCOMPARE(columnsOfWords(*grid, words), table);
}

// Pairs the two conditions, an engine in the build and language data in the folder, with the
// sentence shown to the user. If both fail, the build is named, since installing data would not
// help then.
void TestExtractLayout::availability_data()
{
    QTest::addColumn<bool>("engine");
    QTest::addColumn<QString>("models");
    QTest::addColumn<QString>("sentence"); // empty: available
    const QString noModels = QString::fromUtf8(
            "Local Document Layout needs Tesseract’s English and German language data, which "
            "aren’t installed on this computer.");
    const QString notBuilt =
            QString::fromUtf8("This copy of Corvel was built without Local Document Layout.");
    // Expects both English and German data in this folder, so the row fails on a machine that
    // lacks either.
    QTest::newRow("engine and models") << true << HOLLET_TESSDATA_DIR << QString();
    QTest::newRow("models missing") << true << EXTRACT_EMPTY_DIR << noModels;
    QTest::newRow("no model folder") << true << "" << noModels;
    QTest::newRow("engine not built in") << false << HOLLET_TESSDATA_DIR << notBuilt;
    QTest::newRow("neither: the build comes first") << false << EXTRACT_EMPTY_DIR << notBuilt;
}

void TestExtractLayout::availability()
{
    QFETCH(bool, engine);
    QFETCH(QString, models);
    QFETCH(QString, sentence);
    const auto unavailable = documentLayoutUnavailable(engine, models.toStdString());
    // No value means that the layout is available; it is mapped to the empty string that the table
    // uses for this.
    QCOMPARE(unavailable ? QString::fromStdString(*unavailable) : QString(), sentence);
    // This build has the engine: the plain question agrees with the first column.
    if (engine)
        QCOMPARE(documentLayoutAvailable(models.toStdString()), sentence.isEmpty());
}

// Only a core application is created, so these tests run without a display.
QTEST_GUILESS_MAIN(TestExtractLayout)
#include "tst_extractlayout.moc"
