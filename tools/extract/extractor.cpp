#include "extractor.h"

#include "extracterror.h"
#include "jsonoutput.h"
#include "pagerenderer.h"
#include "request.h"

#include <poppler-document.h>
#include <poppler-global.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace extract {

namespace {

using nlohmann::json;

std::unique_ptr<poppler::document> openDocument(const std::string &path)
{
    // A path with a NUL byte would silently name a shorter one.
    if (path.find('\0') != std::string::npos)
        return nullptr;
    return std::unique_ptr<poppler::document>(poppler::document::load_from_file(path));
}

std::string answer(const Request &request)
{
    const auto document = openDocument(request.path);
    if (!document)
        throw ExtractError("The PDF is corrupt or unsupported.");
    if (document->is_locked())
        throw ExtractError("This PDF is password protected. Unlock it outside Corvel first.");
    const int pageCount = document->pages();
    if (pageCount < 1 || pageCount > 300)
        throw ExtractError("PDFs must contain between 1 and 300 pages.");

    if (request.operation == "info")
        return encodeAnswer(json{{"pageCount", pageCount}});
    if (request.operation == "extract" && request.processor == "apple-documents")
        throw ExtractError("Apple Document Layout requires macOS 26 or later.");
    if (request.operation == "preview") {
        const auto jpeg = previewPage(*document, request.page, request.region);
        return encodeAnswer(json{{"data", base64(jpeg)}, {"mimeType", "image/jpeg"}});
    }
    if (request.operation == "extract")
        throw ExtractError(genericFailure);
    throw ExtractError("Unknown operation.");
}

} // namespace

std::string runRequest(std::string_view input, bool inputTooLarge)
{
    // poppler reports damaged files on standard error; the answer already says it all.
    poppler::set_debug_error_function([](const std::string &, void *) { }, nullptr);
    try {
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
