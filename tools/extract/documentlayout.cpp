/*
 * Turns recognized paragraphs and tables into the layout answer, in which each page holds both
 * readable text and structured JSON. extractDocuments opens the PDF and, for one page at a time,
 * renders it, has it recognized and passes the observations to buildLayoutPage. There the
 * paragraphs and tables become blocks that are sorted by position and joined into the page text,
 * while the tables, the raw structure and the transcripts are collected beside them in recognition
 * order. Table positions are zero-based and their ranges include both ends.
 */
#include "documentlayout.h"
#include "pdffile.h"

#include "pagerenderer.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace extract {

namespace {

using nlohmann::json;

// A piece of page text with the rectangle that decides its place in the reading order.
struct Block
{
    NormalizedRect rect;
    std::string text;
};

std::string join(const std::vector<std::string> &parts, const std::string &separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

// Works on its own copy and resumes behind each inserted text. Turning "|" into "\|" in "a|b"
// matches at 1 and searches on from 3; resuming at 1 or 2 would find the inserted bar again and
// never end. The searched text must not be empty, because an empty string matches everywhere.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A bare bar would start a new column and a line feed would end the row, so "a|b\nc" becomes
// "a\|b<br>c".
std::string markdownCell(const std::string &text)
{
    return replaceAll(replaceAll(text, "|", "\\|"), "\n", "<br>");
}

std::string markdownRow(const std::vector<std::string> &cells)
{
    return "| " + join(cells, " | ") + " |";
}

// Calls visit for each cell at its top-left grid position, in row-major order.
template<typename Visit>
void forEachMarkdownCell(const RecognizedTable &table, Visit visit)
{
    for (int row = 0; row < table.rowCount; ++row) {
        for (int column = 0; column < table.columnCount; ++column) {
            const TableCell *cell = table.cellAt(row, column);
            // A merged cell covers several positions but counts only at its first. A cell over
            // columns 0 and 1 of row 0 is passed at (0, 0), and visit gets nullptr at (0, 1).
            const bool topLeft = cell && cell->firstRow == row && cell->firstColumn == column;
            visit(row, column, topLeft ? cell : nullptr);
        }
    }
}

// Lists the cells found by walking the grid, so a cell whose top-left position lies outside the
// row and column counts is left out. encodeObservation copies the cell list as it stands instead.
json tableObject(const RecognizedTable &table)
{
    json cells = json::array();
    forEachMarkdownCell(table, [&](int, int, const TableCell *cell) {
        if (cell) {
            cells.push_back({{"text", cell->text},
                             {"rowStart", cell->firstRow},
                             {"rowEnd", cell->lastRow},
                             {"columnStart", cell->firstColumn},
                             {"columnEnd", cell->lastColumn}});
        }
    });
    // A negative count runs no loop above and is reported as 0.
    return {{"rows", std::max(table.rowCount, 0)},
            {"columns", std::max(table.columnCount, 0)},
            {"bounds", encodeRect(table.bounds)},
            {"cells", std::move(cells)}};
}

// Stable: by top edge (higher first), then left edge. Blocks without a finite rectangle have
// no place on the page; they follow all others in the order they were made.
void sortBlocks(std::vector<Block> &blocks)
{
    // Unplaced blocks have to leave the range before sorting: comparisons with NaN are
    // inconsistent, and std::stable_sort requires a consistent order.
    const auto unplaced = std::stable_partition(blocks.begin(), blocks.end(),
                                                [](const Block &b) { return b.rect.isFinite(); });
    // With y pointing upwards, a top edge of 0.9 comes before 0.5. The left edge decides only
    // between exactly equal top edges.
    std::stable_sort(blocks.begin(), unplaced, [](const Block &a, const Block &b) {
        if (a.rect.maxY() != b.rect.maxY())
            return a.rect.maxY() > b.rect.maxY();
        return a.rect.minX() < b.rect.minX();
    });
}

} // namespace

json encodeRect(const NormalizedRect &rect)
{
    // JSON has no notation for NaN. One coordinate that is not finite zeroes the whole rectangle,
    // so readers still get four numbers.
    if (!rect.isFinite())
        return json::array({0.0, 0.0, 0.0, 0.0});
    return json::array({rect.x, rect.y, rect.width, rect.height});
}

json encodeObservation(const DocumentObservation &observation)
{
    const DocumentContainer &c = observation.document;
    auto text = [](const RecognizedText &t) {
        return json{{"transcript", t.transcript}, {"boundingBox", encodeRect(t.bounds)}};
    };
    json paragraphs = json::array();
    for (const RecognizedText &paragraph : c.paragraphs)
        paragraphs.push_back(text(paragraph));
    json tables = json::array();
    for (const RecognizedTable &table : c.tables) {
        json cells = json::array();
        for (const TableCell &cell : table.cells) {
            // Both ranges become two-element arrays with the last index included: a cell in rows 1
            // to 2 gives [1, 2].
            cells.push_back({{"text", cell.text},
                             {"rowRange", {cell.firstRow, cell.lastRow}},
                             {"columnRange", {cell.firstColumn, cell.lastColumn}},
                             {"boundingBox", encodeRect(cell.bounds)}});
        }
        tables.push_back({{"rowCount", table.rowCount},
                          {"columnCount", table.columnCount},
                          {"boundingBox", encodeRect(table.bounds)},
                          {"cells", std::move(cells)}});
    }
    return {{"document",
             {{"text", text(c.text)},
              {"paragraphs", std::move(paragraphs)},
              {"tables", std::move(tables)}}}};
}

std::string tableMarkdown(const RecognizedTable &table)
{
    std::vector<std::string> lines;
    if (table.columnCount >= 1) {
        // Markdown tables need a header, but no recognized row is known to be one, so an empty
        // header is put first and every row stays in the body. Two columns give "|  |  |" and then
        // "| --- | --- |".
        lines.push_back(markdownRow(std::vector<std::string>(std::size_t(table.columnCount))));
        lines.push_back(
                markdownRow(std::vector<std::string>(std::size_t(table.columnCount), "---")));
    }
    std::vector<std::string> row;
    for (int r = 0; r < table.rowCount; ++r) {
        row.clear();
        for (int column = 0; column < table.columnCount; ++column) {
            const TableCell *cell = table.cellAt(r, column);
            const bool topLeft = cell && cell->firstRow == r && cell->firstColumn == column;
            // Positions without a cell, and the rest of a merged one, become empty strings, so
            // each row keeps columnCount entries and later cells stay in their columns.
            row.push_back(topLeft ? markdownCell(cell->text) : std::string());
        }
        lines.push_back(markdownRow(row));
    }
    return join(lines, "\n");
}

json buildLayoutPage(int number, const std::vector<DocumentObservation> &observations)
{
    std::vector<Block> blocks;
    json tables = json::array();
    json structure = json::array();
    std::vector<std::string> transcripts;
    for (const DocumentObservation &observation : observations) {
        const DocumentContainer &container = observation.document;
        for (const RecognizedText &paragraph : container.paragraphs) {
            // The centre decides, so a paragraph that sticks out slightly still belongs to the
            // table. With x 0.2 and width 0.2 the centre is 0.3, inside a table from 0.1 to 0.9 if
            // the height fits too. Without finite bounds the test is false and the paragraph is
            // kept.
            const double x = paragraph.bounds.midX(), y = paragraph.bounds.midY();
            const bool insideTable = std::any_of(
                    container.tables.begin(), container.tables.end(),
                    [&](const RecognizedTable &table) { return table.bounds.contains(x, y); });
            if (!insideTable)
                blocks.push_back({paragraph.bounds, paragraph.transcript});
        }
        for (const RecognizedTable &table : container.tables) {
            // The table's Markdown already carries the cell text; this is why paragraphs inside it
            // were dropped above, as they would appear twice.
            blocks.push_back({table.bounds, tableMarkdown(table)});
            tables.push_back(tableObject(table));
        }
        // Tests what was recognized, not what was kept: a container whose paragraphs all fell
        // inside a table does not get its whole text added again.
        if (container.paragraphs.empty() && container.tables.empty())
            blocks.push_back({container.text.bounds, container.text.transcript});
        // Structure and transcript take the observation unfiltered, including paragraphs dropped
        // from the blocks.
        structure.push_back(encodeObservation(observation));
        transcripts.push_back(container.text.transcript);
    }
    sortBlocks(blocks);
    std::vector<std::string> texts;
    for (const Block &block : blocks)
        texts.push_back(block.text);
    return {{"number", number},
            {"text", join(texts, "\n\n")},
            {"method", "apple-document-recognition"},
            {"tables", std::move(tables)},
            {"structure", std::move(structure)},
            {"transcript", join(transcripts, "\n\n")}};
}

// These values are written out by hand, not read from the recognizer. The image size and scale
// repeat the arguments of renderPage in extractDocuments and must change together with them.
json layoutConfiguration()
{
    return {{"languages", {"de-DE", "en-US"}},
            {"maxImageDimension", 2400},
            {"maxScale", 3},
            {"automaticallyDetectLanguage", false},
            {"minimumTextHeightFraction", 0},
            {"adapterVersion", 1}};
}

json extractDocuments(const std::string &path, DocumentRecognizer &recognizer,
                      const std::string &systemVersion)
{
    // The file is opened again: it may have changed since the checks of the request.
    std::unique_ptr<poppler::document> document(openPdf(path));
    // The null test has to come first, since the other conditions use the document. 300 pages
    // pass, 301 do not.
    if (!document || document->is_locked() || document->pages() < 1 || document->pages() > 300)
        throw std::runtime_error("Invalid, locked or oversized PDF.");
    json pages = json::array();
    for (int index = 0; index < document->pages(); ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            throw std::runtime_error("Missing PDF page.");
        // Made, recognized and released before the next page.
        const RgbImage image = renderPage(*page, 2400, 3.0);
        // Page numbers in the answer start at 1, poppler's indexes at 0. An exception from the
        // recognizer ends the whole run, and the pages built so far are discarded.
        pages.push_back(buildLayoutPage(index + 1, recognizer.recognize(image)));
    }
    return {{"provider", "apple-document"},
            {"version", "revision1 / " + systemVersion},
            {"pages", std::move(pages)},
            {"warnings", {layoutWarning}},
            {"configuration", layoutConfiguration()}};
}

} // namespace extract
