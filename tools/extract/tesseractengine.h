#pragma once

#include <memory>
#include <string>

namespace tesseract {
class TessBaseAPI;
}

namespace extract {

struct RgbImage;

// The German and English models of this data folder, LSTM only, letters that neither language
// writes left out, page segmentation with layout analysis, messages silenced, OpenMP held to
// one thread. Throws when the models cannot
// be loaded.
std::unique_ptr<tesseract::TessBaseAPI> startTesseract(const std::string &dataDirectory,
                                                       const char *languages = "deu+eng");

// Hands the image (kept alive by the caller until recognition is done) to the engine.
void setTesseractImage(tesseract::TessBaseAPI &api, const RgbImage &image);

} // namespace extract
