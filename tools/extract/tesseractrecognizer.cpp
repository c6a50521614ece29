/*
 * Reads a page image through one Tesseract engine that stays loaded between calls, walking the
 * result iterator line by line. The first call pays for loading the models; each later call only
 * swaps the image, and the results are cleared whether recognition succeeds or fails.
 */
#include "tesseractrecognizer.h"

#include "tesseractengine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <stdexcept>

namespace extract {

TesseractRecognizer::TesseractRecognizer(std::string dataDirectory)
    : dataDirectory(std::move(dataDirectory))
{
}

TesseractRecognizer::~TesseractRecognizer()
{
    // The engine is null when no page was ever recognized or the models failed to load.
    if (api)
        api->End();
}

std::vector<TextObservation> TesseractRecognizer::recognize(const RgbImage &image)
{
    if (!api)
        api = startTesseract(dataDirectory);
    setTesseractImage(*api, image);
    if (api->Recognize(nullptr) != 0) {
        api->Clear();
        throw std::runtime_error("text recognition failed");
    }
    std::vector<TextObservation> observations;
    const std::unique_ptr<tesseract::ResultIterator> line(api->GetIterator());
    if (line && !line->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            // Tesseract hands over an array made with new[], hence the array form of unique_ptr.
            const std::unique_ptr<char[]> text(line->GetUTF8Text(tesseract::RIL_TEXTLINE));
            std::string lineText = text ? text.get() : "";
            while (!lineText.empty() && (lineText.back() == '\n' || lineText.back() == '\r'))
                lineText.pop_back();
            TextObservation observation;
            // A line without text still adds an observation, with best left unset. Confidence
            // comes as a percentage: 87 becomes 0.87.
            if (!lineText.empty())
                observation.best = TextCandidate{
                        std::move(lineText), line->Confidence(tesseract::RIL_TEXTLINE) / 100.0f};
            observations.push_back(std::move(observation));
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    // Frees the page's recognition results before the next page.
    api->Clear();
    return observations;
}

} // namespace extract
