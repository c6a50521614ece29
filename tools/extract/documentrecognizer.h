#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace extract {

struct RgbImage;

// A rectangle in normalized page coordinates: 0 to 1, origin at the lower-left corner, y
// upwards. An empty region has no finite coordinates (NaN).
struct NormalizedRect
{
    double x = NAN;
    double y = NAN;
    double width = NAN;
    double height = NAN;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool isFinite() const
    {
        return std::isfinite(x) && std::isfinite(y) && std::isfinite(width)
                && std::isfinite(height);
    }
    // A point on the minimum edges is inside, one on the maximum edges is not.
    bool contains(double px, double py) const
    {
        return px >= minX() && px < maxX() && py >= minY() && py < maxY();
    }
};

struct RecognizedText
{
    std::string transcript;
    NormalizedRect bounds;
};

struct TableCell
{
    std::string text; // the transcript of the cell's content
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
    NormalizedRect bounds;

    bool covers(int row, int column) const
    {
        return row >= firstRow && row <= lastRow && column >= firstColumn
                && column <= lastColumn;
    }
};

struct RecognizedTable
{
    int rowCount = 0;
    int columnCount = 0;
    std::vector<TableCell> cells; // each cell once
    NormalizedRect bounds;

    // The cell that covers the grid position, or none.
    const TableCell *cellAt(int row, int column) const
    {
        for (const TableCell &cell : cells) {
            if (cell.covers(row, column))
                return &cell;
        }
        return nullptr;
    }
};

struct DocumentContainer
{
    std::vector<RecognizedText> paragraphs;
    std::vector<RecognizedTable> tables;
    RecognizedText text; // the whole text of the container and its region
};

struct DocumentObservation
{
    DocumentContainer document;
};

// The observation's own serialized form (the "structure" of a layout page).
nlohmann::json encodeObservation(const DocumentObservation &observation);

// [minX, minY, width, height], or zeros for a rectangle without finite coordinates.
nlohmann::json encodeRect(const NormalizedRect &rect);

// Finds the documents of a page image: paragraphs, tables and the whole text, in normalized
// coordinates; no observation for a page without any. Throws on failure.
class DocumentRecognizer
{
public:
    virtual ~DocumentRecognizer() = default;
    virtual std::vector<DocumentObservation> recognize(const RgbImage &image) = 0;
};

} // namespace extract
