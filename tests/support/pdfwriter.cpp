/*
 * Builds a small PDF 1.4 file in memory, as one string, from page descriptions. makePdf turns
 * fonts, images, page contents and pages into numbered objects held by Objects, whose file() then
 * writes them out with the cross-reference table and trailer. Objects refer to each other by
 * number, so a number has to exist before the text that names it is built. Content streams are
 * copied in as given; showText produces operators for them.
 */
#include "pdfwriter.h"

#include <cstdio>
#include <sstream>

namespace fixtures {

namespace {

// Fixed notation, since PDF numbers have no exponent form. The point stops the zero trimming, so
// 612 goes from "612.0000" to "612" and 0.5 becomes "0.5".
std::string number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    std::string text = buffer;
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

std::string box(const std::array<double, 4> &b)
{
    return "[" + number(b[0]) + " " + number(b[1]) + " " + number(b[2]) + " " + number(b[3]) + "]";
}

// /Length counts the data alone, not the line break put before endstream.
std::string stream(const std::string &dictionary, const std::string &data)
{
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

std::string hex4(char32_t c)
{
    char buffer[16];
    if (c > 0xffff) {
        // ToUnicode values are UTF-16BE, so a code point above FFFF becomes a surrogate pair:
        // 1F600 leaves F600, giving D83D and DE00.
        const char32_t v = c - 0x10000;
        std::snprintf(buffer, sizeof buffer, "%04X%04X", unsigned(0xd800 + (v >> 10)),
                      unsigned(0xdc00 + (v & 0x3ff)));
    } else {
        std::snprintf(buffer, sizeof buffer, "%04X", unsigned(c));
    }
    return buffer;
}

// A ToUnicode CMap giving codes 1, 2, … the code points listed.
std::string toUnicodeMap(const std::vector<char32_t> &codePoints)
{
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "/CMapName /HolletFixture def /CMapType 2 def\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n";
    cmap += std::to_string(codePoints.size()) + " beginbfchar\n";
    for (std::size_t i = 0; i < codePoints.size(); ++i) {
        char code[24];
        // Codes start at 1 and must stay two hex digits wide to fit the one-byte codespace
        // declared above, so a list can hold at most 255 letters.
        std::snprintf(code, sizeof code, "%02zX", i + 1);
        cmap += std::string("<") + code + "> <" + hex4(codePoints[i]) + ">\n";
    }
    cmap += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end";
    return cmap;
}

// Object n is bodies[n - 1], because number 0 belongs to the head of the free list. Bodies are
// only appended or replaced, so a number once handed out stays valid.
class Objects
{
public:
    // Hands out a number whose body is still empty; set() must fill it before file() runs.
    int reserve()
    {
        bodies.emplace_back();
        return int(bodies.size());
    }
    int add(std::string body)
    {
        bodies.push_back(std::move(body));
        return int(bodies.size());
    }
    void set(int n, std::string body) { bodies[n - 1] = std::move(body); }

    std::string file(int root) const
    {
        // The comment line of bytes above 127 marks the file as binary for programs that transfer
        // it.
        std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            // Taken before the object is appended, so it is the byte position of its "n 0 obj"
            // line.
            offsets.push_back(out.size());
            out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets) {
            char line[32];
            // Every entry must be exactly 20 bytes, which the space before the line break
            // completes; readers find entries by multiplying.
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root " +
               std::to_string(root) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

private:
    std::vector<std::string> bodies;
};

} // namespace

// The order matters: alpha is code 1 and the last of the 14 letters is code 14.
const std::vector<char32_t> &nonLatinLetters()
{
    // Greek, Cyrillic, Thai, CJK letters and Arabic-Indic and Devanagari digits.
    static const std::vector<char32_t> letters = {
        U'α', U'β', U'γ', U'δ', U'Ж', U'Д', U'ก', U'ข', U'漢', U'字', U'٣', U'٤', U'५', U'६',
    };
    return letters;
}

std::string showText(const std::string &font, double size, double x, double y,
                     const std::string &text)
{
    std::string escaped;
    for (const char c : text) {
        // Unescaped, these would end or unbalance the literal string. Other bytes pass through
        // unchanged, so codes 1 and 2 reach /F2 as they are.
        if (c == '(' || c == ')' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "BT /" + font + " " + number(size) + " Tf " + number(x) + " " + number(y) + " Td (" +
           escaped + ") Tj ET\n";
}

std::string makePdf(const std::vector<PdfPage> &pages)
{
    Objects objects;
    // Reserved first because each page names its parent, while the page tree needs the page
    // numbers, known only after the loop.
    const int catalog = objects.reserve();
    const int pagesNode = objects.reserve();
    const int latin = objects.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The inner add runs first, so the CMap is object 4 and this font object 5.
    const int ligatures = objects.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
        "/BaseEncoding /WinAnsiEncoding /Differences [1 /fi /fl] >> /ToUnicode " +
        std::to_string(objects.add(stream("", toUnicodeMap({U'\uFB01', U'\uFB02'})))) + " 0 R >>");
    const int toUnicode = objects.add(stream("", toUnicodeMap(nonLatinLetters())));
    const int nonLatin = objects.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        "/ToUnicode " +
        std::to_string(toUnicode) + " 0 R >>");
    const int mono = objects.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>");
    const std::string fonts = "/Font << /F1 " + std::to_string(latin) + " 0 R /F2 " +
                              std::to_string(ligatures) + " 0 R /F3 " + std::to_string(nonLatin) +
                              " 0 R /F4 " + std::to_string(mono) + " 0 R >>";

    std::string kids;
    for (const PdfPage &page : pages) {
        std::string xobjects;
        for (std::size_t i = 0; i < page.images.size(); ++i) {
            // Size comes from the caller and is not read from the JPEG, whose bytes are embedded
            // undecoded.
            const JpegImage &image = page.images[i];
            const int id = objects.add(
                stream("/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) +
                           " /Height " + std::to_string(image.height) +
                           " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                       image.bytes));
            xobjects += " /Im" + std::to_string(i) + " " + std::to_string(id) + " 0 R";
        }
        std::string resources = "<< " + fonts;
        if (!xobjects.empty())
            resources += " /XObject <<" + xobjects + " >>";
        resources += " >>";
        std::string dictionary = "<< /Type /Page /Parent " + std::to_string(pagesNode) +
                                 " 0 R /MediaBox " + box(page.mediaBox) + " /Resources " +
                                 resources;
        if (page.cropBox)
            dictionary += " /CropBox " + box(*page.cropBox);
        if (page.rotate)
            dictionary += " /Rotate " + std::to_string(page.rotate);
        // A page without content gets no /Contents and is blank.
        if (!page.content.empty())
            dictionary +=
                " /Contents " + std::to_string(objects.add(stream("", page.content))) + " 0 R";
        dictionary += " >>";
        kids += std::to_string(objects.add(dictionary)) + " 0 R ";
    }
    // Kids follow the order of the given pages.
    objects.set(pagesNode, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                               std::to_string(pages.size()) + " >>");
    objects.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pagesNode) + " 0 R >>");
    return objects.file(catalog);
}

} // namespace fixtures
