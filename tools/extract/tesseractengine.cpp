#include "tesseractengine.h"

#include "pagerenderer.h"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace extract {

std::unique_ptr<tesseract::TessBaseAPI> startTesseract(const std::string &dataDirectory,
                                                       const char *languages)
{
    // The engine's parallel loops ask for their own thread counts; with no active parallel
    // level allowed every one of them runs on the calling thread.
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
    // Leptonica reports its errors on standard error; the helper logs nothing.
    setMsgSeverity(L_SEVERITY_NONE);

    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const std::vector<std::string> names = {"debug_file"};
    const std::vector<std::string> values = {"/dev/null"};
    if (api->Init(dataDirectory.c_str(), languages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                  &values, false) != 0)
        throw std::runtime_error("the recognition models could not be loaded");
    // The German model's alphabet holds the Turkish dotless "ı", which neither German nor
    // English writes: where an "i" loses its dot in the picture it would read "alıgned".
    api->SetVariable("tessedit_char_blacklist", "\u0131");
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return api;
}

void setTesseractImage(tesseract::TessBaseAPI &api, const RgbImage &image)
{
    api.SetImage(image.pixels.data(), image.width, image.height, 3, image.width * 3);
    // The page was drawn at scale pixels per point, 72 points an inch.
    const int dpi = image.scale > 0 ? int(std::lround(72.0 * image.scale)) : 300;
    api.SetSourceResolution(dpi);
}

} // namespace extract
