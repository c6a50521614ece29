#pragma once

#include "textrecognizer.h"

#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace extract {

// Text recognition with Tesseract's LSTM models: one observation per text line, its
// confidence scaled to 0…1. The engine starts on the first page that needs it.
class TesseractRecognizer : public TextRecognizer
{
public:
    explicit TesseractRecognizer(std::string dataDirectory);
    ~TesseractRecognizer() override;

    std::vector<TextObservation> recognize(const RgbImage &image) override;

private:
    std::string dataDirectory;
    std::unique_ptr<tesseract::TessBaseAPI> api;
};

} // namespace extract
