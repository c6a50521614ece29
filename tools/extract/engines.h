#pragma once

// The boundaries between HolletExtract and the two modules beside it, which it loads only when
// they are needed, so that "info" and "preview" never pay for loading those libraries:
//   HolletExtractText.so  text extraction (ICU), loaded for "extract";
//   HolletExtractOCR.so   recognition (Tesseract, Leptonica), loaded by the text module on
//                         the first page that needs it.
// All three are built together from this header; each entry's name carries its version.

#include <string>

namespace poppler {
class document;
}

namespace extract {

class TextRecognizer;
class DocumentRecognizer;

struct EngineRequest
{
    const poppler::document *document = nullptr; // open, unlocked, 1 to 300 pages
    std::string path;                            // for the document-layout processor
    bool forceOCR = false;
    bool documentLayout = false;
    std::string moduleDirectory;
    std::string ocrDataDirectory;
    std::string layoutDataDirectory;
};

struct EngineAnswer
{
    bool ok = false;
    std::string text; // the encoded answer when ok, else the error sentence
};

using TextEntry = void (*)(const EngineRequest &, EngineAnswer &);
inline constexpr const char *textModuleName = "HolletExtractText.so";
inline constexpr const char *textEntryName = "hollet_extract_text_v1";

// The recognizers of the OCR module; the caller owns (and deletes) what they return. They
// throw when the engine or its models cannot be set up.
struct OcrEntries
{
    TextRecognizer *(*createTextRecognizer)(const std::string &dataDirectory);
    DocumentRecognizer *(*createDocumentRecognizer)(const std::string &dataDirectory);
};
using OcrEntry = const OcrEntries *(*)();
inline constexpr const char *ocrModuleName = "HolletExtractOCR.so";
inline constexpr const char *ocrEntryName = "hollet_extract_ocr_v1";

} // namespace extract
