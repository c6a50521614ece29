#pragma once

// Table grids found on a page image, in pixels (origin at the top-left corner): from ruling
// lines, or from the boxes of recognized words where a table has no ruling.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace extract {

// One bit a pixel, true where a line (or ink) is.
struct Bitmap
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits; // row by row, one byte a pixel

    bool at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height &&
               bits[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// Left and top inclusive, right and bottom exclusive.
struct PixelBox
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    int centerX() const { return (left + right) / 2; }
    int centerY() const { return (top + bottom) / 2; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool overlaps(const PixelBox &o) const
    {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    PixelBox united(const PixelBox &o) const;
};

struct GridCell
{
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
    PixelBox box;
    std::vector<int> words; // indices of the words inside (word grids only)
};

struct TableGrid
{
    PixelBox bounds;
    int rows = 0;
    int columns = 0;
    std::vector<GridCell> cells; // row-major by first row and column
};

// The grid drawn by the ruling lines inside region: horizontal and vertical masks hold only
// line pixels (runs at least minimumLength long). A line counts where it crosses most of a
// row or column between the lines across it, so letter strokes do not split cells; where the
// line between two neighbouring grid positions is missing, they form one cell. Nothing when
// the region has fewer than two lines each way or fewer than two columns: a frame split only
// by horizontal rules (a boxed example, a logo) is no table.
std::optional<TableGrid> ruledGrid(const Bitmap &horizontal, const Bitmap &vertical,
                                   const PixelBox &region, int minimumLength);

struct WordBox
{
    PixelBox box;
    std::string text;
    float confidence = 100; // 0 to 100
};

// A grid from the words whose centre lies in region: rows of vertically overlapping words,
// columns separated by gaps wider than a word's height. Only positions holding words become
// cells. Nothing when fewer than two columns or two rows come out.
std::optional<TableGrid> wordGrid(const std::vector<WordBox> &words, const PixelBox &region);

// The glyph boxes of one recognized word, left to right, each with its text.
struct WordGlyphs
{
    std::vector<PixelBox> boxes;
    std::vector<std::string> texts;
};

// Whether the letters of the words centred in region advance by one fixed pitch, as in a
// listing set in a monospaced font: nearly every step from one letter's centre to the next
// equals the median step. Nothing is decided on fewer than 12 steps between letters.
bool monospaced(const std::vector<WordGlyphs> &words, const PixelBox &region);

// Whether a grid of words has what a table without ruling has and a listing has not: at least
// three rows holding words with letters or digits in two or more of its columns.
bool columnsOfWords(const TableGrid &grid, const std::vector<WordBox> &words);

} // namespace extract
