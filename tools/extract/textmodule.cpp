// HolletExtractText.so: the "extract" operation behind the boundary of engines.h.

#include "basicextraction.h"
#include "documentlayout.h"
#include "documentrecognizer.h"
#include "engines.h"
#include "enginesloader.h"
#include "extracterror.h"
#include "jsonoutput.h"
#include "systemversion.h"
#include "textrecognizer.h"

#include <memory>
#include <stdexcept>

namespace {

using namespace extract;

// Resolves the module's entry function and calls it for its table of factories. A null entry and a
// null table end in the same exception, so callers can use the reference unchecked.
const OcrEntries &ocrModule(const std::string &directory)
{
    const auto entry =
            reinterpret_cast<OcrEntry>(loadModuleSymbol(directory, ocrModuleName, ocrEntryName));
    const OcrEntries *entries = entry ? entry() : nullptr;
    if (!entries)
        throw std::runtime_error("the recognition module is missing");
    return *entries;
}

std::string extractText(const EngineRequest &request)
{
    std::unique_ptr<TextRecognizer> recognizer;
    // extractBasic gets this callback instead of a recognizer, so the recognition module is loaded
    // only once a recognizer is asked for. Further calls return the same instance, which keeps its
    // engine from page to page.
    const auto lazyRecognizer = [&]() -> TextRecognizer & {
        if (!recognizer)
            recognizer.reset(ocrModule(request.moduleDirectory)
                                     .createTextRecognizer(request.ocrDataDirectory));
        return *recognizer;
    };
    const BasicResult result = extractBasic(*request.document, request.forceOCR, lazyRecognizer);
    return encodeAnswer(basicAnswer(result, systemVersionText()));
}

// Every failure of the document-layout processor is answered with the generic sentence.
std::string extractLayout(const EngineRequest &request)
{
    try {
        const std::unique_ptr<DocumentRecognizer> recognizer(
                ocrModule(request.moduleDirectory)
                        .createDocumentRecognizer(request.layoutDataDirectory));
        if (!recognizer)
            throw std::runtime_error("no document recognizer");
        return encodeAnswer(extractDocuments(request.path, *recognizer, systemVersionText()));
    } catch (...) {
        // This replaces even an ExtractError that carries a message of its own.
        throw ExtractError(genericFailure);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
hollet_extract_text_v1(const EngineRequest &request, EngineAnswer &answer)
{
    // Clears whatever a reused answer held; ok is set only after the extraction has returned, so a
    // throw never leaves it true from an earlier request.
    answer = EngineAnswer{};
    try {
        answer.text = request.documentLayout ? extractLayout(request) : extractText(request);
        answer.ok = true;
    } catch (const ExtractError &error) {
        // Only an ExtractError's message reaches the caller. Other exceptions, such as the
        // runtime_error from ocrModule, give the generic sentence, since exceptions should not
        // cross the C boundary.
        answer.text = error.what();
    } catch (...) {
        answer.text = genericFailure;
    }
}

// Keeps the entry's type in step with the header.
[[maybe_unused]] static constexpr TextEntry checkedTextEntry = hollet_extract_text_v1;
