/*
 * Decides page by page whether a PDF's embedded text is enough or the drawn page must be
 * recognized, and gathers the outcome for a JSON answer. extractBasic reads the embedded text
 * first; when that is too short or recognition is forced, it renders the page and passes the
 * observations to addRecognizedPage. One BasicResult is carried through and grows in page order.
 * basicAnswer then turns the finished result into JSON without changing it.
 */
#include "basicextraction.h"

#include "extracterror.h"
#include "pagerenderer.h"
#include "textrecognizer.h"
#include "unicodetext.h"

#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

namespace extract {

namespace {

constexpr int embeddedTextMinimum = 24;

std::string embeddedText(const poppler::page &page)
{
    // The default rectangle selects the whole page. to_utf8 gives bytes without a terminating
    // zero, so the view below needs the explicit size.
    const std::vector<char> utf8 =
        page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    return trimWhitespace(normalizeEmbeddedText(std::string_view(utf8.data(), utf8.size())));
}

} // namespace

std::string recognizedText(const std::vector<TextObservation> &observations)
{
    std::string text;
    // A flag instead of text.empty(), so that an empty first line still gets its separator: "" and
    // "a" give "\na".
    bool first = true;
    for (const TextObservation &observation : observations) {
        if (!observation.best)
            continue;
        if (!first)
            text += '\n';
        text += observation.best->text;
        first = false;
    }
    return text;
}

void addRecognizedPage(int number, const std::vector<TextObservation> &observations,
                       BasicResult &result)
{
    std::string text = recognizedText(observations);
    // Must be read before the move in the next statement, which leaves text unspecified. An empty
    // page is still added, so the page list has no gap.
    const bool empty = text.empty();
    result.pages.push_back({number, std::move(text), "vision-ocr"});
    const std::string n = std::to_string(number);
    if (empty)
        result.warnings.push_back("Page " + n + " contains no recognized text.");
    for (const TextObservation &observation : observations) {
        // One doubtful line is enough: the break limits this warning to one per page. Exactly 0.6
        // does not warn.
        if (observation.best && observation.best->confidence < 0.6f) {
            result.warnings.push_back("Check OCR accuracy on page " + n + ".");
            break;
        }
    }
}

BasicResult extractBasic(const poppler::document &document, bool forceOCR,
                         const std::function<TextRecognizer &()> &recognizer)
{
    BasicResult result;
    const int pageCount = document.pages();
    for (int index = 0; index < pageCount; ++index) {
        // Everything made for one page is released before the next one starts.
        const std::unique_ptr<poppler::page> page(document.create_page(index));
        if (!page)
            throw ExtractError("The PDF contains an unreadable page.");
        const int number = index + 1;
        std::string text = embeddedText(*page);
        // With 23 letters and digits the page goes on to recognition; with 24 the embedded text is
        // kept and nothing is rendered.
        if (!forceOCR && countLettersAndNumbers(text, embeddedTextMinimum) >= embeddedTextMinimum) {
            result.pages.push_back({number, std::move(text), "embedded"});
            continue;
        }
        const RgbImage image = renderPage(*page, 2400);
        const std::vector<TextObservation> observations = recognizer().recognize(image);
        // A page with a little real text (an index page, a running header) must not lose it
        // to a picture that reads as even less.
        if (!forceOCR &&
            countLettersAndNumbers(recognizedText(observations)) < countLettersAndNumbers(text)) {
            // Embedded text wins only when strictly ahead: 10 against 9 keeps it, 10 against 10
            // takes the recognized text. Skipping addRecognizedPage also means no recognition
            // warnings for this page.
            result.pages.push_back({number, std::move(text), "embedded"});
            continue;
        }
        addRecognizedPage(number, observations, result);
    }
    result.warnings.emplace_back(closingWarning);
    return result;
}

nlohmann::json basicAnswer(const BasicResult &result, const std::string &systemVersion)
{
    // An explicit array, so that a result without pages is written as [] and not as null.
    nlohmann::json pages = nlohmann::json::array();
    for (const ExtractedPage &page : result.pages)
        pages.push_back({{"method", page.method}, {"number", page.number}, {"text", page.text}});
    return {{"pages", std::move(pages)},
            {"provider", "apple-pdfkit-vision"},
            {"version", "1 / " + systemVersion},
            {"warnings", result.warnings}};
}

} // namespace extract
