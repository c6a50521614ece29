/*
 * Answers one request: it decodes the bytes, opens the PDF, checks it and carries out the
 * requested operation. Page counts and previews are produced here, while text extraction goes
 * through runEngines to a module loaded at run time. Failures below runRequest travel as
 * exceptions, and runRequest turns them into an encoded error, so its caller gets an answer string
 * either way.
 */
#include "extractor.h"
#include "pdffile.h"

#include "engines.h"
#include "enginesloader.h"
#include "extracterror.h"
#include "jsonoutput.h"
#include "layoutavailability.h"
#include "pagerenderer.h"
#include "request.h"

#include <poppler-document.h>
#include <poppler-global.h>

#include <limits.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

// The recognition models are read from fixed folders (set by the build), never from the
// environment.
#ifndef HOLLET_TESSDATA_DIR
#error "HOLLET_TESSDATA_DIR must name the folder of the recognition models"
#endif
#ifndef HOLLET_LAYOUT_DATA_DIR
// Without a folder of its own, the layout processor reads its models from the same place as text
// recognition.
#define HOLLET_LAYOUT_DATA_DIR HOLLET_TESSDATA_DIR
#endif

namespace extract {

namespace {

using nlohmann::json;

// The folder of this executable, where its modules lie (tests may build it elsewhere).
std::string executableDirectory()
{
#ifdef HOLLET_ENGINES_DIR
    return HOLLET_ENGINES_DIR;
#else
    char buffer[PATH_MAX];
    // readlink does not terminate what it writes, so the string is built from the returned length.
    // A failure gives -1 and leads to an empty folder name, for which loadModuleSymbol returns
    // nullptr.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    const std::string path(buffer, std::size_t(length));
    const auto slash = path.rfind('/');
    // "/opt/app/tool" gives "/opt/app", without the trailing slash that loadModuleSymbol adds
    // itself.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
#endif
}

std::string runEngines(const poppler::document &document, const Request &request, bool layout)
{
    const std::string directory = executableDirectory();
    // dlsym returns an untyped pointer, so the compiler cannot check this cast; the module's
    // function must really have the TextEntry signature.
    const auto entry = reinterpret_cast<TextEntry>(
            loadModuleSymbol(directory, textModuleName, textEntryName));
    if (!entry)
        throw ExtractError(genericFailure);
    EngineRequest engineRequest;
    engineRequest.moduleDirectory = directory;
    // The request only borrows the document. That it is open, unlocked and has 1 to 300 pages was
    // established in answer() before this call.
    engineRequest.document = &document;
    engineRequest.path = request.path;
    // A request that does not mention forceOCR counts as false.
    engineRequest.forceOCR = request.forceOCR.value_or(false);
    engineRequest.documentLayout = layout;
    engineRequest.ocrDataDirectory = HOLLET_TESSDATA_DIR;
    engineRequest.layoutDataDirectory = HOLLET_LAYOUT_DATA_DIR;
    EngineAnswer answer;
    entry(engineRequest, answer);
    // The module reports failure through a flag and a sentence. Throwing it as ExtractError lets
    // runRequest pass that sentence on unchanged.
    if (!answer.ok)
        throw ExtractError(answer.text);
    return answer.text;
}

std::string answer(const Request &request)
{
    // The document is never closed: the process ends right after its answer, and tearing down
    // the document and poppler's global tables would cost more than answering "info" itself.
    const poppler::document *document = openPdf(request.path);
    if (!document)
        throw ExtractError("The PDF is corrupt or unsupported.");
    if (document->is_locked())
        throw ExtractError("This PDF is password protected. Unlock it outside Corvel first.");
    const int pageCount = document->pages();
    if (pageCount < 1 || pageCount > 300)
        throw ExtractError("PDFs must contain between 1 and 300 pages.");

    if (request.operation == "info")
        return encodeAnswer(json{{"pageCount", pageCount}});
    // Must stay ahead of the general "extract" test below, which would also match this request and
    // run the basic extraction.
    if (request.operation == "extract" && request.processor == "apple-documents") {
        // Asked before any module is loaded, so that missing layout support is answered with its
        // own sentence.
        if (const auto unavailable = documentLayoutUnavailable(HOLLET_LAYOUT_DATA_DIR))
            throw ExtractError(*unavailable);
        return runEngines(*document, request, true);
    }
    if (request.operation == "preview") {
        const auto jpeg = previewPage(*document, request.page, request.region);
        // JSON strings hold text, so the image bytes are sent as base64.
        return encodeAnswer(json{{"data", base64(jpeg)}, {"mimeType", "image/jpeg"}});
    }
    if (request.operation == "extract")
        return runEngines(*document, request, false);
    throw ExtractError("Unknown operation.");
}

} // namespace

std::string runRequest(std::string_view input, bool inputTooLarge)
{
    // poppler reports damaged files on standard error; the answer already says it all.
    poppler::set_debug_error_function([](const std::string &, void *) { }, nullptr);
    try {
        // Exactly 16384 bytes are accepted, 16385 are not. The check precedes decoding, so
        // oversized input is not parsed.
        if (inputTooLarge || input.size() > maxRequestBytes)
            return encodeError("Invalid extraction request.");
        const auto request = Request::decode(input);
        if (!request)
            return encodeError(genericFailure);
        return answer(*request);
    } catch (const ExtractError &error) {
        return encodeError(error.what());
    } catch (...) {
        return encodeError(genericFailure);
    }
}

} // namespace extract
