#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace poppler {
class document;
}

namespace extract {

class TextRecognizer;
struct TextObservation;

struct ExtractedPage
{
    int number = 0;
    std::string text;
    std::string method; // "embedded" or "vision-ocr"
};

struct BasicResult
{
    std::vector<ExtractedPage> pages;
    std::vector<std::string> warnings;
};

inline constexpr const char *closingWarning =
    "Check the original for table layout and reading order.";

// The recognizer's lines joined with line feeds, as they come.
std::string recognizedText(const std::vector<TextObservation> &observations);

// Appends the page made of the recognizer's lines and its warnings: no text at all, then
// the first line below 0.6 confidence.
void addRecognizedPage(int number, const std::vector<TextObservation> &observations,
                       BasicResult &result);

// The basic "extract": the embedded text of every page that holds more than 23 letters and
// digits (unless forceOCR), recognized text otherwise; without forceOCR a page keeps its
// embedded text when recognition reads fewer letters and digits. The recognizer is asked for
// only when a page needs it. Throws ExtractError or, for a recognizer failure, anything else.
BasicResult extractBasic(const poppler::document &document, bool forceOCR,
                         const std::function<TextRecognizer &()> &recognizer);

// The answer object: {"pages", "provider", "version", "warnings"}.
nlohmann::json basicAnswer(const BasicResult &result, const std::string &systemVersion);

} // namespace extract
