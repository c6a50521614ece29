#include "tesseractdocumentrecognizer.h"

#include "pagerenderer.h"
#include "tablegrid.h"
#include "tesseractengine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace extract {

namespace {

// Owns one Leptonica image.
struct PixPtr
{
    Pix *pix = nullptr;
    explicit PixPtr(Pix *p = nullptr) : pix(p) {}
    PixPtr(const PixPtr &) = delete;
    PixPtr &operator=(const PixPtr &) = delete;
    ~PixPtr() { pixDestroy(&pix); }
};

std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!s.empty() && isSpace(s.back()))
        s.pop_back();
    std::size_t start = 0;
    while (start < s.size() && isSpace(s[start]))
        ++start;
    return s.substr(start);
}

std::string takeText(char *text)
{
    std::string s = trimmed(text);
    delete[] text;
    return s;
}

NormalizedRect normalized(const PixelBox &box, int width, int height)
{
    if (box.width() <= 0 || box.height() <= 0)
        return {};
    return {double(box.left) / width, double(height - box.bottom) / height,
            double(box.width()) / width, double(box.height()) / height};
}

struct PageText
{
    std::vector<WordBox> paragraphs;
    std::vector<WordBox> words;
    std::vector<WordGlyphs> glyphs;
    std::vector<PixelBox> tableBlocks;
    std::vector<PixelBox> textBlocks;
};

// Paragraphs, words and table blocks of the whole page, from one recognition.
PageText readPage(tesseract::TessBaseAPI &api)
{
    PageText page;
    const std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return page;
    auto box = [&](tesseract::PageIteratorLevel level) {
        PixelBox b;
        it->BoundingBox(level, &b.left, &b.top, &b.right, &b.bottom);
        return b;
    };
    const auto levels = {tesseract::RIL_BLOCK, tesseract::RIL_PARA, tesseract::RIL_WORD};
    for (const auto level : levels) {
        it->Begin();
        do {
            if (it->Empty(level))
                continue;
            const auto type = it->BlockType();
            if (level == tesseract::RIL_BLOCK) {
                if (type == tesseract::PT_TABLE)
                    page.tableBlocks.push_back(box(level));
                else if (tesseract::PTIsTextType(type))
                    page.textBlocks.push_back(box(level));
                continue;
            }
            if (!tesseract::PTIsTextType(type))
                continue; // ruling lines, pictures
            std::string text = takeText(it->GetUTF8Text(level));
            if (text.empty())
                continue;
            (level == tesseract::RIL_PARA ? page.paragraphs : page.words)
                .push_back({box(level), std::move(text), it->Confidence(level)});
        } while (it->Next(level));
    }
    it->Begin();
    do {
        if (it->Empty(tesseract::RIL_SYMBOL) || !tesseract::PTIsTextType(it->BlockType()))
            continue;
        if (it->IsAtBeginningOf(tesseract::RIL_WORD) || page.glyphs.empty())
            page.glyphs.emplace_back();
        page.glyphs.back().boxes.push_back(box(tesseract::RIL_SYMBOL));
        page.glyphs.back().texts.push_back(takeText(it->GetUTF8Text(tesseract::RIL_SYMBOL)));
    } while (it->Next(tesseract::RIL_SYMBOL));
    return page;
}

Bitmap toBitmap(Pix *pix)
{
    Bitmap bitmap;
    bitmap.width = int(pixGetWidth(pix));
    bitmap.height = int(pixGetHeight(pix));
    bitmap.bits.assign(std::size_t(bitmap.width) * std::size_t(bitmap.height), 0);
    const l_uint32 *data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < bitmap.height; ++y) {
        const l_uint32 *line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < bitmap.width; ++x)
            bitmap.bits[std::size_t(y) * std::size_t(bitmap.width) + std::size_t(x)] =
                GET_DATA_BIT(line, x) ? 1 : 0;
    }
    return bitmap;
}

// The ruled grids of the page: line masks by morphology, grouped into connected structures.
std::vector<TableGrid> ruledTables(const RgbImage &image)
{
    PixPtr gray(pixCreate(image.width, image.height, 8));
    if (!gray.pix)
        throw std::runtime_error("no memory for the page image");
    l_uint32 *data = pixGetData(gray.pix);
    const int wpl = pixGetWpl(gray.pix);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t *row = image.row(y);
        l_uint32 *line = data + std::size_t(y) * std::size_t(wpl);
        for (int x = 0; x < image.width; ++x) {
            const int luma =
                (299 * row[3 * x] + 587 * row[3 * x + 1] + 114 * row[3 * x + 2]) / 1000;
            SET_DATA_BYTE(line, x, luma);
        }
    }
    Pix *binaryRaw = nullptr;
    // One tile over the whole page: a global Otsu threshold.
    if (pixOtsuAdaptiveThreshold(gray.pix, image.width, image.height, 0, 0, 0.0, nullptr,
                                 &binaryRaw) != 0)
        throw std::runtime_error("binarization failed");
    PixPtr binary(binaryRaw);

    // A ruling line is at least 12 points long; body text strokes are shorter.
    const int length = std::max(20, int(std::lround(12.0 * (image.scale > 0 ? image.scale : 3))));
    PixPtr horizontal(pixOpenBrick(nullptr, binary.pix, length, 1));
    PixPtr vertical(pixOpenBrick(nullptr, binary.pix, 1, length));
    if (!horizontal.pix || !vertical.pix)
        throw std::runtime_error("morphology failed");
    PixPtr lines(pixOr(nullptr, horizontal.pix, vertical.pix));
    PixPtr joined(pixDilateBrick(nullptr, lines.pix, 5, 5));
    BOXA *structures = pixConnCompBB(joined.pix, 8);
    if (!structures)
        throw std::runtime_error("connected components failed");

    const Bitmap hMask = toBitmap(horizontal.pix);
    const Bitmap vMask = toBitmap(vertical.pix);
    std::vector<TableGrid> grids;
    for (l_int32 i = 0; i < boxaGetCount(structures); ++i) {
        l_int32 x, y, w, h;
        boxaGetBoxGeometry(structures, i, &x, &y, &w, &h);
        if (w < length || h < length)
            continue;
        if (auto grid = ruledGrid(hMask, vMask, {x, y, x + w, y + h}, length))
            grids.push_back(std::move(*grid));
    }
    boxaDestroy(&structures);
    return grids;
}

// Tesseract's table detection often leaves a table's outer columns as text blocks of their
// own: the region takes in every text block that lies within its band of rows.
PixelBox widenedTableRegion(PixelBox region, const std::vector<PixelBox> &textBlocks, int tolerance)
{
    for (bool grown = true; grown;) {
        grown = false;
        for (const PixelBox &block : textBlocks) {
            const bool inBand =
                block.top >= region.top - tolerance && block.bottom <= region.bottom + tolerance;
            const bool outside = block.left >= region.right || block.right <= region.left;
            if (inBand && outside) {
                region = region.united(block);
                grown = true;
            }
        }
    }
    return region;
}

// The text of one cell, recognized on its own (ruling lines left out).
std::string cellText(tesseract::TessBaseAPI &api, const PixelBox &box)
{
    const int inset = 3;
    const int width = box.width() - 2 * inset, height = box.height() - 2 * inset;
    if (width < 4 || height < 4)
        return {};
    api.SetRectangle(box.left + inset, box.top + inset, width, height);
    return takeText(api.GetUTF8Text());
}

// A part of the page image turned by a quarter: clockwise, or counter-clockwise.
RgbImage turnedCrop(const RgbImage &image, const PixelBox &box, bool clockwise)
{
    const int w = box.width(), h = box.height();
    RgbImage out;
    out.width = h;
    out.height = w;
    out.scale = image.scale;
    out.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t *row = image.row(box.top + y) + 3 * box.left;
        for (int x = 0; x < w; ++x) {
            const int tx = clockwise ? h - 1 - y : y;
            const int ty = clockwise ? x : w - 1 - x;
            std::copy_n(row + 3 * x, 3,
                        out.pixels.data() +
                            (std::size_t(ty) * std::size_t(h) + std::size_t(tx)) * 3);
        }
    }
    return out;
}

// A box of the turned crop back in page pixels.
PixelBox unturned(const PixelBox &b, const PixelBox &crop, bool clockwise)
{
    const int w = crop.width(), h = crop.height();
    if (clockwise)
        return {crop.left + b.top, crop.top + h - b.right, crop.left + b.bottom,
                crop.top + h - b.left};
    return {crop.left + w - b.bottom, crop.top + b.left, crop.left + w - b.top, crop.top + b.right};
}

// The mean word confidence of an image recognized on its own; the engine keeps pointing at the
// image, which must outlive its use.
int meanConfidence(tesseract::TessBaseAPI &api, const RgbImage &image)
{
    setTesseractImage(api, image);
    if (api.Recognize(nullptr) != 0)
        return 0;
    return api.MeanTextConf();
}

// A ruled table set sideways (a landscape table on a portrait page, or a page turned by its
// viewer) reads as noise. When the words found in it are few or poor, the table is read in
// each quarter turn and the turn that reads best wins: 0 upright, 1 clockwise, -1
// counter-clockwise.
int tableTurn(tesseract::TessBaseAPI &api, const RgbImage &image, const TableGrid &grid,
              const std::vector<WordBox> &words)
{
    int count = 0;
    double sum = 0;
    for (const WordBox &word : words) {
        if (grid.bounds.contains(word.box.centerX(), word.box.centerY())) {
            ++count;
            sum += word.confidence;
        }
    }
    if (count >= 2 && sum / count >= 70)
        return 0;
    const RgbImage upright = cropImage(image, grid.bounds.left, grid.bounds.top,
                                       grid.bounds.width(), grid.bounds.height())
                                 .value_or(RgbImage{});
    if (upright.width < 8 || upright.height < 8)
        return 0;
    api.SetPageSegMode(tesseract::PSM_AUTO);
    const int straight = meanConfidence(api, upright);
    const int right = meanConfidence(api, turnedCrop(image, grid.bounds, true));
    const int left = meanConfidence(api, turnedCrop(image, grid.bounds, false));
    // The crops are gone: the engine reads the page image again.
    setTesseractImage(api, image);
    // A clear margin: single letters read about as well in any direction.
    const int margin = 15;
    if (right >= left && right >= straight + margin)
        return 1;
    if (left > right && left >= straight + margin)
        return -1;
    return 0;
}
} // namespace

TesseractDocumentRecognizer::TesseractDocumentRecognizer(std::string dataDirectory)
    : dataDirectory(std::move(dataDirectory))
{}

TesseractDocumentRecognizer::~TesseractDocumentRecognizer()
{
    if (api)
        api->End();
}

std::vector<DocumentObservation> TesseractDocumentRecognizer::recognize(const RgbImage &image)
{
    if (!api)
        api = startTesseract(dataDirectory);
    api->SetPageSegMode(tesseract::PSM_AUTO);
    setTesseractImage(*api, image);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        throw std::runtime_error("document recognition failed");
    }
    const PageText page = readPage(*api);
    std::vector<TableGrid> grids = ruledTables(image);
    const std::size_t ruledCount = grids.size();

    // Tables that Tesseract detected without ruling: a grid from their word boxes.
    for (const PixelBox &block : page.tableBlocks) {
        const PixelBox region =
            widenedTableRegion(block, page.textBlocks, std::max(4, image.height / 100));
        const bool taken = std::any_of(grids.begin(), grids.end(), [&](const TableGrid &g) {
            return g.bounds.overlaps(region);
        });
        // Without ruling, a table must show columns of words; aligned "=" signs or the
        // indentation of a listing in a monospaced font do not make one.
        if (taken || monospaced(page.glyphs, region))
            continue;
        if (auto grid = wordGrid(page.words, region); grid && columnsOfWords(*grid, page.words))
            grids.push_back(std::move(*grid));
    }

    const int W = image.width, H = image.height;
    DocumentContainer container;
    for (const WordBox &paragraph : page.paragraphs)
        container.paragraphs.push_back({paragraph.text, normalized(paragraph.box, W, H)});

    // Cells of ruled tables are read one by one: the page's own layout analysis drops
    // lone characters between ruling lines. A sideways table is read in its own orientation.
    bool pageImageSet = true;
    for (std::size_t t = 0; t < grids.size(); ++t) {
        const TableGrid &grid = grids[t];
        RecognizedTable table;
        table.bounds = normalized(grid.bounds, W, H);
        const int turn = t < ruledCount ? tableTurn(*api, image, grid, page.words) : 0;
        if (turn != 0)
            pageImageSet = false;
        std::optional<TableGrid> turnedGrid;
        RgbImage turned;
        if (turn != 0) {
            turned = turnedCrop(image, grid.bounds, turn > 0);
            std::vector<TableGrid> found = ruledTables(turned);
            if (!found.empty()) {
                turnedGrid = *std::max_element(found.begin(), found.end(),
                                               [](const TableGrid &a, const TableGrid &b) {
                                                   return a.bounds.width() * a.bounds.height() <
                                                          b.bounds.width() * b.bounds.height();
                                               });
            }
        }
        api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
        if (turnedGrid) {
            setTesseractImage(*api, turned);
            table.rowCount = turnedGrid->rows;
            table.columnCount = turnedGrid->columns;
            for (const GridCell &cell : turnedGrid->cells) {
                table.cells.push_back(
                    {cellText(*api, cell.box), cell.firstRow, cell.lastRow, cell.firstColumn,
                     cell.lastColumn, normalized(unturned(cell.box, grid.bounds, turn > 0), W, H)});
            }
            container.tables.push_back(std::move(table));
            continue;
        }
        if (!pageImageSet) {
            setTesseractImage(*api, image);
            pageImageSet = true;
        }
        table.rowCount = grid.rows;
        table.columnCount = grid.columns;
        for (const GridCell &cell : grid.cells) {
            std::string text;
            if (cell.words.empty()) {
                text = cellText(*api, cell.box);
            } else {
                for (const int word : cell.words)
                    text += (text.empty() ? "" : " ") + page.words[std::size_t(word)].text;
            }
            table.cells.push_back({std::move(text), cell.firstRow, cell.lastRow, cell.firstColumn,
                                   cell.lastColumn, normalized(cell.box, W, H)});
        }
        container.tables.push_back(std::move(table));
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->Clear();

    if (container.paragraphs.empty() && container.tables.empty())
        return {};

    // The whole text: paragraphs outside the tables and the tables (a line per row, cells
    // separated by tabs), top to bottom.
    struct Item
    {
        PixelBox box;
        std::string text;
    };
    std::vector<Item> items;
    PixelBox extent;
    bool first = true;
    auto extend = [&](const PixelBox &b) {
        extent = first ? b : extent.united(b);
        first = false;
    };
    for (const WordBox &paragraph : page.paragraphs) {
        extend(paragraph.box);
        const bool inTable = std::any_of(grids.begin(), grids.end(), [&](const TableGrid &g) {
            return g.bounds.contains(paragraph.box.centerX(), paragraph.box.centerY());
        });
        if (!inTable)
            items.push_back({paragraph.box, paragraph.text});
    }
    for (std::size_t t = 0; t < grids.size(); ++t) {
        extend(grids[t].bounds);
        std::string text;
        int row = -1;
        for (const TableCell &cell : container.tables[t].cells) {
            if (cell.firstRow != row && row >= 0)
                text += '\n';
            else if (row >= 0)
                text += '\t';
            row = cell.firstRow;
            text += cell.text;
        }
        items.push_back({grids[t].bounds, text});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.box.top != b.box.top ? a.box.top < b.box.top : a.box.left < b.box.left;
    });
    for (const Item &item : items)
        container.text.transcript += (container.text.transcript.empty() ? "" : "\n") + item.text;
    container.text.bounds = normalized(extent, W, H);
    return {DocumentObservation{std::move(container)}};
}

} // namespace extract
