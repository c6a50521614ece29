/*
 * Builds table grids from page pixels or word positions and judges whether text looks like a
 * table. ruledGrid works from line masks: it finds lines, keeps those that cross others, and
 * merges grid positions with no separator between them. wordGrid needs no lines and derives rows
 * and columns from how word boxes cluster. monospaced and columnsOfWords are separate tests, on
 * glyph spacing and on a finished grid. Cells refer to words by index, so a grid is only
 * meaningful together with the word list it was made from.
 */
#include "tablegrid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

namespace extract {

namespace {

// A line found on the mask: rows (or columns) first..last, inclusive.
struct Line
{
    int first = 0;
    int last = 0;
};

constexpr double lineCoverage = 0.9;      // of a row or column for a line to count
constexpr double separatorCoverage = 0.5; // of one grid position's side for a separator

// Consecutive runs of rows (horizontal) or columns (vertical) in region holding at least
// minimumLength line pixels.
std::vector<Line> findLines(const Bitmap &mask, const PixelBox &region, bool horizontal,
                            int minimumLength)
{
    std::vector<Line> lines;
    const int from = horizontal ? region.top : region.left;
    const int to = horizontal ? region.bottom : region.right;
    for (int p = from; p < to; ++p) {
        int count = 0;
        if (horizontal) {
            for (int x = region.left; x < region.right; ++x)
                count += mask.at(x, p);
        } else {
            for (int y = region.top; y < region.bottom; ++y)
                count += mask.at(p, y);
        }
        // Pixels are counted over the whole width or height of the region, not as one unbroken
        // stretch, so a line with small breaks can still qualify.
        if (count < minimumLength)
            continue;
        // Neighbouring hits are one thick line: rows 10, 11 and 12 become {10, 12}, not three
        // lines.
        if (!lines.empty() && lines.back().last == p - 1)
            lines.back().last = p;
        else
            lines.push_back({p, p});
    }
    return lines;
}

// The share of positions from..to (exclusive) along the line where the mask is set within
// one pixel of it.
double coverage(const Bitmap &mask, const Line &line, bool horizontal, int from, int to)
{
    // Lines that touch leave no gap between them; answering 0 also avoids dividing by zero.
    if (to <= from)
        return 0;
    int covered = 0;
    for (int p = from; p < to; ++p) {
        bool set = false;
        // Stops at the first set pixel, so a position counts once however thick the line is.
        for (int q = line.first - 1; q <= line.last + 1 && !set; ++q)
            set = horizontal ? mask.at(p, q) : mask.at(q, p);
        covered += set;
    }
    return double(covered) / double(to - from);
}

// The lines that cross at least one gap between neighbouring lines across them.
std::vector<Line> crossingLines(const Bitmap &mask, const std::vector<Line> &lines, bool horizontal,
                                const std::vector<Line> &across)
{
    std::vector<Line> kept;
    for (const Line &line : lines) {
        for (std::size_t i = 0; i + 1 < across.size(); ++i) {
            // Only the space between two neighbours is measured. Lines ending at 11 and starting
            // at 50 leave positions 12 to 49, 38 in all, of which at least 35 must be covered.
            if (coverage(mask, line, horizontal, across[i].last + 1, across[i + 1].first) >=
                lineCoverage) {
                kept.push_back(line);
                break;
            }
        }
    }
    return kept;
}

// A union-find over grid positions: positions whose parent chains end at the same root belong to
// one group.
struct Groups
{
    std::vector<int> parent;
    explicit Groups(int n) : parent(std::size_t(n)) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i)
    {
        // Points each visited entry straight at the root, which keeps later lookups short.
        return parent[std::size_t(i)] == i ? i
                                           : parent[std::size_t(i)] = find(parent[std::size_t(i)]);
    }
    // Links root to root, so joining two positions that already share a group changes nothing.
    void join(int a, int b) { parent[std::size_t(find(a))] = find(b); }
};

} // namespace

PixelBox PixelBox::united(const PixelBox &o) const
{
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
}

std::optional<TableGrid> ruledGrid(const Bitmap &horizontal, const Bitmap &vertical,
                                   const PixelBox &region, int minimumLength)
{
    const auto hCandidates = findLines(horizontal, region, true, minimumLength);
    const auto vCandidates = findLines(vertical, region, false, minimumLength);
    // The order matters: verticals are tested against all horizontal candidates, then horizontals
    // only against the verticals that survived. A stray vertical stroke therefore cannot keep a
    // horizontal line alive.
    const auto v = crossingLines(vertical, vCandidates, false, hCandidates);
    const auto h = crossingLines(horizontal, hCandidates, true, v);
    if (h.size() < 2 || v.size() < 2)
        return std::nullopt;
    TableGrid grid;
    grid.rows = int(h.size()) - 1;
    grid.columns = int(v.size()) - 1;
    // Two columns take three vertical lines; a plain frame with two is not accepted as a table.
    if (grid.columns < 2)
        return std::nullopt;
    // Line ends are inclusive but box edges are exclusive on the right and bottom, hence the + 1.
    grid.bounds = {v.front().first, h.front().first, v.back().last + 1, h.back().last + 1};

    const int count = grid.rows * grid.columns;
    auto index = [&](int r, int c) { return r * grid.columns + c; };
    Groups groups(count);
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const int top = h[std::size_t(r)].last + 1, bottom = h[std::size_t(r) + 1].first;
            const int left = v[std::size_t(c)].last + 1, right = v[std::size_t(c) + 1].first;
            // A separator covered for less than half of this position's side counts as missing,
            // and the positions it would divide are joined. Only the right and lower neighbours
            // are looked at, so each inner side is tested once.
            if (c + 1 < grid.columns &&
                coverage(vertical, v[std::size_t(c) + 1], false, top, bottom) < separatorCoverage)
                groups.join(index(r, c), index(r, c + 1));
            if (r + 1 < grid.rows &&
                coverage(horizontal, h[std::size_t(r) + 1], true, left, right) < separatorCoverage)
                groups.join(index(r, c), index(r + 1, c));
        }
    }

    // Each group becomes one cell when it fills its bounding rectangle of positions; an
    // irregular group stays split into its positions.
    struct Extent
    {
        // The starting values lie beyond any real index, so the first position added sets all four
        // edges.
        int firstRow = 1 << 30, lastRow = -1, firstColumn = 1 << 30, lastColumn = -1, size = 0;
    };
    std::vector<Extent> extents(static_cast<std::size_t>(count));
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            // Totals collect at the index of the group's root; entries of other positions stay
            // unused.
            Extent &e = extents[std::size_t(groups.find(index(r, c)))];
            e.firstRow = std::min(e.firstRow, r);
            e.lastRow = std::max(e.lastRow, r);
            e.firstColumn = std::min(e.firstColumn, c);
            e.lastColumn = std::max(e.lastColumn, c);
            ++e.size;
        }
    }
    // The box lies between the ruled lines and leaves out the outer ones; a merged cell includes
    // whatever lies between its positions.
    auto cellBox = [&](int r0, int r1, int c0, int c1) {
        return PixelBox{v[std::size_t(c0)].last + 1, h[std::size_t(r0)].last + 1,
                        v[std::size_t(c1) + 1].first, h[std::size_t(r1) + 1].first};
    };
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            const Extent &e = extents[std::size_t(groups.find(index(r, c)))];
            // An L of three positions has a 2 × 2 bounding rectangle, and 3 is not 4, so it is
            // irregular.
            const bool regular =
                e.size == (e.lastRow - e.firstRow + 1) * (e.lastColumn - e.firstColumn + 1);
            if (!regular) {
                // The word list starts empty here; ruledGrid does not assign words to cells.
                grid.cells.push_back({r, r, c, c, cellBox(r, r, c, c), {}});
            } else if (e.firstRow == r && e.firstColumn == c) {
                // Emitted only at the group's top left position, so a merged cell appears once.
                grid.cells.push_back({e.firstRow,
                                      e.lastRow,
                                      e.firstColumn,
                                      e.lastColumn,
                                      cellBox(e.firstRow, e.lastRow, e.firstColumn, e.lastColumn),
                                      {}});
            }
        }
    }
    return grid;
}

std::optional<TableGrid> wordGrid(const std::vector<WordBox> &words, const PixelBox &region)
{
    std::vector<int> inside;
    for (int i = 0; i < int(words.size()); ++i) {
        const PixelBox &b = words[std::size_t(i)].box;
        if (!words[std::size_t(i)].text.empty() && region.contains(b.centerX(), b.centerY()))
            inside.push_back(i);
    }
    // Two rows by two columns, fully filled, need four words.
    if (inside.size() < 4)
        return std::nullopt;

    // Rows: words sorted by their top edge join a row that their centre falls into.
    std::sort(inside.begin(), inside.end(), [&](int a, int b) {
        return words[std::size_t(a)].box.top < words[std::size_t(b)].box.top;
    });
    std::vector<std::pair<PixelBox, std::vector<int>>> rows;
    for (const int i : inside) {
        const PixelBox &b = words[std::size_t(i)].box;
        // Only the latest row is tested, which relies on the sort by top edge. The row grows with
        // each word: row 100 to 120 takes a word from 105 to 130, whose centre is about 117, and
        // then reaches down to 130.
        if (!rows.empty() && b.centerY() >= rows.back().first.top &&
            b.centerY() < rows.back().first.bottom) {
            rows.back().first = rows.back().first.united(b);
            rows.back().second.push_back(i);
        } else {
            rows.push_back({b, {i}});
        }
    }

    // Columns: the words' horizontal extents, merged where closer than a word's height.
    std::vector<int> heights;
    for (const int i : inside)
        heights.push_back(words[std::size_t(i)].box.height());
    // The median keeps a few oversized words from widening the gap; the check for four words above
    // guarantees it exists.
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    // With a median height of 20, spans 100 to 180 and 195 to 240 merge because 15 is below 20,
    // while a span starting at 205 would open a new column.
    const int gap = std::max(8, heights[heights.size() / 2]);
    std::vector<std::pair<int, int>> spans;
    for (const int i : inside)
        spans.push_back({words[std::size_t(i)].box.left, words[std::size_t(i)].box.right});
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> columns;
    for (const auto &span : spans) {
        if (!columns.empty() && span.first - columns.back().second < gap)
            columns.back().second = std::max(columns.back().second, span.second);
        else
            columns.push_back(span);
    }
    if (rows.size() < 2 || columns.size() < 2)
        return std::nullopt;

    TableGrid grid;
    grid.rows = int(rows.size());
    grid.columns = int(columns.size());
    for (int r = 0; r < grid.rows; ++r) {
        for (int c = 0; c < grid.columns; ++c) {
            GridCell cell{r, r, c, c, {}, {}};
            bool any = false;
            for (const int i : rows[std::size_t(r)].second) {
                const PixelBox &b = words[std::size_t(i)].box;
                // Columns are at least 8 pixels apart, so a word's centre cannot fall into two of
                // them.
                if (b.centerX() < columns[std::size_t(c)].first ||
                    b.centerX() >= columns[std::size_t(c)].second)
                    continue;
                cell.box = any ? cell.box.united(b) : b;
                cell.words.push_back(i);
                any = true;
            }
            // Positions without words produce no cell, so there may be fewer cells than rows ×
            // columns.
            if (any) {
                std::sort(cell.words.begin(), cell.words.end(), [&](int a, int b) {
                    return words[std::size_t(a)].box.left < words[std::size_t(b)].box.left;
                });
                // The first cell sets the bounds and later ones widen them, so they enclose just
                // the words and not the whole region.
                grid.bounds = grid.cells.empty() ? cell.box : grid.bounds.united(cell.box);
                grid.cells.push_back(std::move(cell));
            }
        }
    }
    return grid;
}

namespace {

bool isLetter(const std::string &glyph)
{
    if (glyph.empty())
        return false;
    const unsigned char c = glyph[0];
    // Any non-ASCII first byte passes, which admits umlauts but also non-ASCII punctuation. The
    // unsigned type matters, since std::isalpha is undefined for negative values.
    return c >= 0x80 || std::isalpha(c);
}

bool hasLetterOrDigit(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return c >= 0x80 || std::isalnum(c);
    });
}

} // namespace

// Takes the distance between the centres of neighbouring letters, uses the median as the pitch and
// asks whether enough steps agree with it. The region test looks only at a word's first glyph, so
// a word counts whole or not at all.
bool monospaced(const std::vector<WordGlyphs> &words, const PixelBox &region)
{
    std::vector<int> steps;
    for (const WordGlyphs &word : words) {
        if (word.boxes.empty() || word.boxes.size() != word.texts.size())
            continue;
        const PixelBox &first = word.boxes.front();
        if (!region.contains(first.centerX(), first.centerY()))
            continue;
        for (std::size_t i = 1; i < word.boxes.size(); ++i) {
            // Both neighbours must be letters: digits often share one width in proportional fonts
            // too and would say little.
            if (isLetter(word.texts[i - 1]) && isLetter(word.texts[i]))
                steps.push_back(word.boxes[i].centerX() - word.boxes[i - 1].centerX());
        }
    }
    // Too few steps to judge counts as not monospaced.
    if (steps.size() < 12)
        return false;
    std::vector<int> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double pitch = sorted[sorted.size() / 2];
    if (pitch <= 0)
        return false;
    // Glyph boxes are ink, not advance widths: a step may miss the pitch by a pixel or two.
    const double tolerance = std::max(2.0, 0.15 * pitch);
    // A pitch of 20 allows 3 pixels either way, so 17 to 23 agree; a pitch of 10 falls back to the
    // minimum of 2.
    const auto even = std::count_if(steps.begin(), steps.end(),
                                    [&](int step) { return std::abs(step - pitch) <= tolerance; });
    // With 12 steps, at least 10 must agree, since 0.8 × 12 is 9.6.
    return double(even) >= 0.8 * double(steps.size());
}

// True when three or more rows each hold at least two cells with a letter or digit, so columns of
// mere dashes or bullets in ASCII do not count. The cells' word lists must be filled beforehand
// with indices into this same words vector.
bool columnsOfWords(const TableGrid &grid, const std::vector<WordBox> &words)
{
    std::vector<int> columnsPerRow(std::size_t(std::max(grid.rows, 0)), 0);
    for (const GridCell &cell : grid.cells) {
        const bool wordy = std::any_of(cell.words.begin(), cell.words.end(), [&](int w) {
            return hasLetterOrDigit(words[std::size_t(w)].text);
        });
        // A cell spanning several rows counts only for its first one.
        if (wordy && cell.firstRow >= 0 && cell.firstRow < grid.rows)
            ++columnsPerRow[std::size_t(cell.firstRow)];
    }
    return std::count_if(columnsPerRow.begin(), columnsPerRow.end(),
                         [](int n) { return n >= 2; }) >= 3;
}

} // namespace extract
