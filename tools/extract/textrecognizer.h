#pragma once

#include <optional>
#include <string>
#include <vector>

namespace extract {

struct RgbImage;

// The best reading of one recognized text line.
struct TextCandidate
{
    std::string text;        // the line without its line break
    float confidence = 0;    // 0 to 1
};

struct TextObservation
{
    std::optional<TextCandidate> best; // none when the engine read nothing there
};

// Recognizes the text lines of a page image, in reading order. Throws on failure.
class TextRecognizer
{
public:
    virtual ~TextRecognizer() = default;
    virtual std::vector<TextObservation> recognize(const RgbImage &image) = 0;
};

} // namespace extract
