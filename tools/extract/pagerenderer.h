#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace poppler {
class document;
class page;
} // namespace poppler

namespace extract {

// An opaque image, three bytes (red, green, blue) a pixel, rows of exactly 3 × width bytes,
// the first row being the top of the page. The background is opaque white, so no alpha is kept.
struct RgbImage
{
    int width = 0;
    int height = 0;
    double scale = 0; // pixels per PDF point
    std::vector<std::uint8_t> pixels;

    const std::uint8_t *row(int y) const { return pixels.data() + std::size_t(y) * width * 3; }
};

struct PixelSize
{
    int width = 0;
    int height = 0;
    double scale = 0;
};

// The bitmap size for a page box of the given size in points: scale = maxDimension / longer
// side, at most scaleLimit; each side truncated toward zero from side × scale, at least 1.
// Returns nothing when a side is not greater than 0.
std::optional<PixelSize> pixelSizeFor(double width, double height, double maxDimension,
                                      double scaleLimit);

inline constexpr double previewScaleLimit = 4.2;

// Draws the page's media box, unrotated, over white. Throws ExtractError with
// "The PDF page has invalid dimensions." or "Unable to render the PDF page.".
RgbImage renderPage(const poppler::page &page, double maxDimension,
                    double scaleLimit = previewScaleLimit);

// The "preview" operation: the JPEG bytes of one page, whole or cropped to a region given as
// fractions x, y, width, height from the top-left corner.
std::vector<std::uint8_t> previewPage(const poppler::document &document,
                                      std::optional<std::int64_t> pageNumber,
                                      const std::optional<std::vector<double>> &region);

// Crops to the smallest whole-pixel rectangle containing the given one, clipped to the image.
// Returns nothing when nothing is left.
std::optional<RgbImage> cropImage(const RgbImage &image, double x, double y, double width,
                                  double height);

} // namespace extract
