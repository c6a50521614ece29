// Writes the PDF fixtures of the extraction helper's tests and benchmarks into a folder.
// Usage: hollet_extract_fixtures <folder> [tests|bench]

#include "jpegencoder.h"
#include "pagerenderer.h"
#include "pdfwriter.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

using namespace fixtures;

namespace {

std::filesystem::path folder;

void write(const std::string &name, const std::string &bytes)
{
    std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + name);
}

PdfPage page(double width, double height, std::string content = {})
{
    PdfPage p;
    p.mediaBox = {0, 0, width, height};
    p.content = std::move(content);
    return p;
}

std::vector<PdfPage> blankPages(int count, double width = 200, double height = 200)
{
    return std::vector<PdfPage>(std::size_t(count), page(width, height));
}

// Blue everywhere, red in the top-left quarter of the box (x, y, width, height).
std::string quarters(double x, double y, double w, double h)
{
    auto n = [](double v) { return std::to_string(v); };
    return "0 0 1 rg " + n(x) + " " + n(y) + " " + n(w) + " " + n(h) + " re f\n1 0 0 rg " + n(x) +
           " " + n(y + h / 2) + " " + n(w / 2) + " " + n(h / 2) + " re f\n";
}

// A page that holds the given drawing only as a picture: the drawing is rendered at
// pixelsPerPoint and placed as a JPEG covering the whole page.
PdfPage scannedPage(const PdfPage &drawing, double pixelsPerPoint)
{
    const std::string pdf = makePdf({drawing});
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.data(), int(pdf.size())));
    std::unique_ptr<poppler::page> source(document->create_page(0));
    const double width = drawing.mediaBox[2] - drawing.mediaBox[0];
    const double height = drawing.mediaBox[3] - drawing.mediaBox[1];
    const extract::RgbImage image =
        extract::renderPage(*source, std::max(width, height) * pixelsPerPoint, 100);
    const auto jpeg = extract::encodeJpeg(image);
    PdfPage scanned = page(width, height);
    scanned.images.push_back({image.width, image.height, std::string(jpeg.begin(), jpeg.end())});
    scanned.content =
        "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q\n";
    return scanned;
}

// Text that the page carries but that is never drawn (render mode 3), as over a scan.
std::string hiddenText(double size, double x, double y, const std::string &text)
{
    return "BT 3 Tr" + showText("F1", size, x, y, text).substr(2);
}

// A line of Helvetica in which every "i" has lost its dot, as in a faint print or scan: each
// "i" is drawn clipped below its dot.
std::string dotlessLine(double size, double x, double y, const std::string &text)
{
    static const std::map<char, int> widths = {
        {'a', 556}, {'b', 556}, {'c', 500}, {'d', 556}, {'e', 556}, {'f', 278}, {'g', 556},
        {'h', 556}, {'i', 222}, {'k', 500}, {'l', 222}, {'m', 833}, {'n', 556}, {'o', 556},
        {'p', 556}, {'r', 333}, {'s', 500}, {'t', 278}, {'u', 556}, {'v', 500}, {'w', 722},
        {'x', 500}, {'y', 500}, {' ', 278}, {'.', 278}, {',', 278}, {'T', 611}, {'W', 944}};
    auto n = [](double v) { return std::to_string(v); };
    std::string out;
    for (const char c : text) {
        if (c == 'i') {
            // The x-height of Helvetica is 0.523 em; its dot starts at 0.6 em.
            out += "q " + n(x - 1) + " " + n(y - size) + " " + n(size) + " " + n(size * 1.56) +
                   " re W n " + showText("F1", size, x, y, "i") + "Q\n";
        } else if (c != ' ') {
            out += showText("F1", size, x, y, std::string(1, c));
        }
        x += widths.at(c) * size / 1000.0;
    }
    return out;
}

void testFixtures()
{
    write("text.pdf", makePdf({page(612, 792,
                                    showText("F1", 14, 72, 700, "Corvel reads this letter page.") +
                                        showText("F1", 14, 72, 680, "It has a second line."))}));
    write("pages300.pdf", makePdf(blankPages(300)));
    write("pages301.pdf", makePdf(blankPages(301)));
    write("a4.pdf", makePdf({page(595, 842)}));
    write("tiny.pdf", makePdf({page(10, 10)}));
    write("large.pdf", makePdf({page(1224, 1584)}));
    write("quarters.pdf", makePdf({page(100, 100, quarters(0, 0, 100, 100))}));

    // The same drawing with the page turned by a quarter: the media box is drawn unrotated.
    PdfPage rotated = page(100, 100, quarters(0, 0, 100, 100));
    rotated.rotate = 90;
    write("rotated.pdf", makePdf({rotated}));

    // A media box away from the origin: its lower-left corner is the image's lower-left.
    PdfPage offset = page(0, 0, quarters(300, 400, 100, 100));
    offset.mediaBox = {300, 400, 400, 500};
    write("offset.pdf", makePdf({offset}));

    // A crop box that covers the left half of the media box.
    PdfPage cropped = page(100, 100, quarters(0, 0, 100, 100));
    cropped.cropBox = std::array<double, 4>{0, 0, 50, 100};
    write("cropped.pdf", makePdf({cropped}));

    PdfPage zeroWidth = page(0, 792, showText("F1", 12, 0, 700, "No width."));
    write("zerowidth.pdf", makePdf({zeroWidth}));
    write("notpdf.pdf", "This is a plain text file, not a PDF.\n");

    // Basic extraction: embedded text inside white space; 23 letters and punctuation (too few
    // for embedded text); a blank page; a picture of words without any text layer. Small pages
    // keep recognition quick.
    PdfPage hello = page(300, 150, showText("F1", 30, 20, 60, "HELLO WORLD"));
    write(
        "basic.pdf",
        makePdf({page(300, 150,
                      showText("F1", 12, 20, 100, "   Embedded text, long enough to be kept.   ") +
                          showText("F1", 12, 20, 80, " \t ")),
                 page(300, 150, showText("F1", 16, 20, 70, "ABCDEFGHIJ, KLMNOPQRST! UVW.")),
                 page(300, 150), scannedPage(hello, 4)}));

    // Recognition against short embedded text: 20 hidden letters and digits over a picture
    // that reads as fewer; 6 hidden ones over a picture of a longer text.
    PdfPage little = scannedPage(page(300, 150, showText("F1", 30, 20, 60, "HI")), 4);
    little.content += hiddenText(12, 20, 120, "Concept index: yaml 2047");
    PdfPage more = scannedPage(page(300, 150, showText("F1", 24, 20, 60, "HELLO WORLD AGAIN")), 4);
    more.content += hiddenText(12, 20, 120, "Page 3 .");
    write("shorttext.pdf", makePdf({little, more}));

    // English words whose "i" lost its dot, and the same line intact.
    const std::string dotless = "with dotless i in aligned text without visible limits";
    write("dotless.pdf",
          makePdf({scannedPage(page(600, 60, dotlessLine(20, 10, 25, dotless)), 4)}));

    // Counting: 24 Latin letters with punctuation; 14 letters and digits of other scripts
    // with 10 Latin letters; only punctuation; ligatures that make 24 letters once unfolded
    // (codes 1 and 2 of /F2 are "ﬁ" and "ﬂ").
    std::string otherScripts;
    for (std::size_t i = 0; i < nonLatinLetters().size(); ++i)
        otherScripts += char(i + 1);
    write(
        "counts.pdf",
        makePdf(
            {page(300, 150, showText("F1", 12, 20, 70, "ABCDEFGHIJKL, MNOPQRSTUVWX!")),
             page(300, 150,
                  showText("F3", 12, 20, 70, otherScripts) +
                      showText("F1", 12, 20, 50, "ABCDEFGHIJ")),
             page(300, 150, showText("F1", 12, 20, 70, "-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.-.")),
             page(300, 150, showText("F2", 12, 20, 70, "Four \002ower \001elds bloom now"))}));
}

// Deterministic prose: words picked by a small linear congruential generator.
std::vector<std::string> proseLines(int count, unsigned seed)
{
    static const char *words[] = {
        "workspace", "page",  "source",  "folder",   "review", "the",       "of",
        "and",       "text",  "agent",   "proposal", "inbox",  "revision",  "comment",
        "property",  "link",  "outline", "history",  "draft",  "original",  "reading",
        "order",     "table", "column",  "extract",  "Straße", "Übersicht", "für",
        "and",       "with",  "a",       "to",       "in",     "is",        "every"};
    std::vector<std::string> lines;
    unsigned state = seed;
    for (int i = 0; i < count; ++i) {
        std::string line;
        while (line.size() < 80) {
            state = state * 1103515245u + 12345u;
            line += words[(state >> 16) % (sizeof words / sizeof *words)];
            line += ' ';
        }
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A letter page of prose; the text is Latin-1 (the fixture fonts use WinAnsiEncoding).
PdfPage prosePage(int lineCount, unsigned seed)
{
    std::string content;
    double y = 740;
    for (const std::string &utf8 : proseLines(lineCount, seed)) {
        std::string latin1;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            const unsigned char c = utf8[i];
            if (c == 0xc3 && i + 1 < utf8.size())
                latin1 += char(0xc0 + (static_cast<unsigned char>(utf8[++i]) & 0x3f));
            else
                latin1 += char(c);
        }
        content += showText("F1", 10, 60, y, latin1);
        y -= 13;
    }
    return page(612, 792, content);
}

// Ruling lines of a table: the outer frame plus the inner lines, each inner vertical line
// drawn only over the rows listed for it (so a missing piece joins two cells).
std::string ruledTable(double left, double top, double cellWidth, double cellHeight, int rows,
                       int columns, const std::vector<std::vector<int>> &verticalRows = {})
{
    auto n = [](double v) { return std::to_string(v); };
    std::string out = "1.5 w 0 G\n";
    const double right = left + columns * cellWidth, bottom = top - rows * cellHeight;
    for (int r = 0; r <= rows; ++r) {
        const double y = top - r * cellHeight;
        out += n(left) + " " + n(y) + " m " + n(right) + " " + n(y) + " l S\n";
    }
    for (int c = 0; c <= columns; ++c) {
        const double x = left + c * cellWidth;
        const bool inner = c > 0 && c < columns;
        if (!inner || verticalRows.empty()) {
            out += n(x) + " " + n(top) + " m " + n(x) + " " + n(bottom) + " l S\n";
            continue;
        }
        for (const int r : verticalRows[std::size_t(c - 1)]) {
            out += n(x) + " " + n(top - r * cellHeight) + " m " + n(x) + " " +
                   n(top - (r + 1) * cellHeight) + " l S\n";
        }
    }
    (void)bottom;
    return out;
}

void layoutFixtures()
{
    // A paragraph above a ruled 2 × 2 table; a blank page; a 2 × 3 table whose first row has
    // one cell over the first two columns.
    const std::string intro = showText("F1", 16, 40, 250, "Intro paragraph text");
    std::string table = ruledTable(40, 210, 120, 50, 2, 2);
    table += showText("F1", 20, 90, 178, "A") + showText("F1", 20, 210, 178, "B") +
             showText("F1", 20, 90, 128, "1") + showText("F1", 20, 210, 128, "2");
    std::string spanning = ruledTable(40, 250, 110, 50, 2, 3, {{1}, {0, 1}});
    spanning += showText("F1", 18, 60, 218, "Wide heading") + showText("F1", 18, 270, 218, "Side") +
                showText("F1", 18, 50, 168, "one") + showText("F1", 18, 160, 168, "two") +
                showText("F1", 18, 270, 168, "three");
    // A table without ruling between two paragraphs.
    std::string unruled =
        showText("F1", 14, 40, 740, "A short paragraph of text above the table, written as prose.");
    const char *rows[][3] = {{"Name", "Age", "City"},   {"Alice", "36", "Berlin"},
                             {"Bob", "41", "Hamburg"},  {"Carol", "29", "Munich"},
                             {"Dave", "52", "Cologne"}, {"Eve", "33", "Bremen"}};
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 3; ++c)
            unruled += showText("F1", 14, 60 + c * 180, 680 - r * 30, rows[r][c]);
    }
    unruled +=
        showText("F1", 14, 40, 440, "Another paragraph below the table closes the page nicely.");
    // Tables or not: a monospaced listing whose "=" signs line up, without ruling; a ruled
    // 2 × 3 table on a page that its viewer turns by a quarter (drawn sideways in the media
    // box, upright once turned).
    const char *listing[] = {"config = Configuration()",
                             "config.width      = 1200",
                             "config.height     = 800",
                             "config.title      = 'Sales report'",
                             "config.margins    = (10, 20)",
                             "config.font_name  = 'Helvetica'",
                             "config.font_size  = 12",
                             "config.show_grid  = True",
                             "render(config, output = 'report.pdf')"};
    std::string code = showText("F1", 14, 40, 740, "The settings are made in a short script:");
    for (int r = 0; r < 9; ++r)
        code += showText("F4", 12, 60, 700 - r * 16, listing[r]);
    code += showText("F1", 14, 40, 540, "Running it writes the report into the current folder.");
    PdfPage turned = page(300, 500);
    turned.rotate = 90;
    // Display coordinates (500 wide, 300 high) into the media box.
    turned.content = "q 0 1 -1 0 300 0 cm\n" + ruledTable(40, 230, 140, 60, 2, 3) +
                     showText("F1", 20, 60, 192, "Name") + showText("F1", 20, 200, 192, "City") +
                     showText("F1", 20, 340, 192, "Year") + showText("F1", 20, 60, 132, "Alice") +
                     showText("F1", 20, 200, 132, "Berlin") + showText("F1", 20, 340, 132, "2024") +
                     "Q\n";
    write("tablesorlistings.pdf", makePdf({page(612, 792, code), turned}));

    write("layout.pdf", makePdf({page(400, 300, intro + table), page(400, 300),
                                 page(400, 300, spanning), page(612, 792, unruled)}));
}

void benchFixtures()
{
    write("pages300.pdf", makePdf(blankPages(300, 612, 792)));

    std::vector<PdfPage> pages;
    for (int i = 0; i < 50; ++i)
        pages.push_back(prosePage(52, unsigned(i + 1)));
    write("text50.pdf", makePdf(pages));

    // A scanned letter page (a 200 dpi picture of 40 lines of prose), and the 2,400-pixel
    // image that the helper recognizes for it, for the tesseract command.
    const PdfPage scanned = scannedPage(prosePage(40, 99), 200.0 / 72.0);
    const std::string pdf = makePdf({scanned});
    write("scan.pdf", pdf);
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.data(), int(pdf.size())));
    std::unique_ptr<poppler::page> first(document->create_page(0));
    const extract::RgbImage image = extract::renderPage(*first, 2400);
    const std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    write("scan-2400.ppm", header + std::string(image.pixels.begin(), image.pixels.end()));
    write("scan-2400.dpi", std::to_string(std::lround(72.0 * image.scale)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: hollet_extract_fixtures <folder> [tests|bench]\n";
        return 2;
    }
    folder = argv[1];
    const std::string set = argc > 2 ? argv[2] : "tests";
    try {
        std::filesystem::create_directories(folder);
        if (set == "bench")
            benchFixtures();
        else {
            testFixtures();
            layoutFixtures();
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
