// HolletExtractOCR.so: the Tesseract recognizers behind the boundary of engines.h.

#include "engines.h"
#include "tesseractdocumentrecognizer.h"
#include "tesseractrecognizer.h"

namespace {

using namespace extract;

TextRecognizer *createTextRecognizer(const std::string &dataDirectory)
{
    return new TesseractRecognizer(dataDirectory);
}

DocumentRecognizer *createDocumentRecognizer(const std::string &dataDirectory)
{
    return new TesseractDocumentRecognizer(dataDirectory);
}

// Static storage keeps the pointer handed out below valid for as long as the module stays loaded.
const OcrEntries entries{createTextRecognizer, createDocumentRecognizer};

} // namespace

// The unmangled name lets the symbol be looked up by plain text.
extern "C" __attribute__((visibility("default"))) const OcrEntries *hollet_extract_ocr_v1()
{
    return &entries;
}

// Stops the build when the exported function no longer fits OcrEntry.
[[maybe_unused]] static constexpr OcrEntry checkedOcrEntry = hollet_extract_ocr_v1;
