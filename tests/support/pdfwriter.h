#pragma once

// A minimal PDF writer for test and benchmark fixtures: pages with content streams, the
// standard Helvetica font under three encodings, and JPEG images.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

struct JpegImage
{
    int width = 0;
    int height = 0;
    std::string bytes; // baseline RGB JPEG
};

struct PdfPage
{
    std::array<double, 4> mediaBox{0, 0, 612, 792};
    std::optional<std::array<double, 4>> cropBox;
    int rotate = 0;
    std::string content;
    std::vector<JpegImage> images; // /Im0, /Im1, … in the content
};

// Fonts available to content streams:
//   /F1  Helvetica, WinAnsiEncoding (Latin-1 text)
//   /F2  Helvetica whose codes 1 and 2 are the ligatures "ﬁ" and "ﬂ" (glyphs and ToUnicode)
//   /F3  Helvetica whose codes 1… carry the ToUnicode values of nonLatinLetters()
//   /F4  Courier, WinAnsiEncoding
std::string makePdf(const std::vector<PdfPage> &pages);

// Text drawing operators with a literal string (escaped here).
std::string showText(const std::string &font, double size, double x, double y,
                     const std::string &text);

// The code points that /F3 codes 1, 2, … stand for.
const std::vector<char32_t> &nonLatinLetters();

} // namespace fixtures
