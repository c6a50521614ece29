#pragma once

#include "documentrecognizer.h"

#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace extract {

// Document recognition on Tesseract and Leptonica, one observation per page: paragraphs from
// Tesseract's layout analysis; tables where ruling lines (found by morphology) form a grid,
// or where Tesseract's table detection finds one, with a grid from the word boxes; the text of
// a ruled table's cells recognized cell by cell.
class TesseractDocumentRecognizer : public DocumentRecognizer
{
public:
    explicit TesseractDocumentRecognizer(std::string dataDirectory);
    ~TesseractDocumentRecognizer() override;

    std::vector<DocumentObservation> recognize(const RgbImage &image) override;

private:
    std::string dataDirectory;
    std::unique_ptr<tesseract::TessBaseAPI> api;
};

} // namespace extract
