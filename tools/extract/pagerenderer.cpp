/*
 * Draws PDF pages into RGB bitmaps and turns one page into a preview JPEG. previewPage looks the
 * page up, has renderPage draw it, cuts out the requested region with cropImage and hands the
 * result to encodeJpeg. renderPage sizes the bitmap from the media box through pixelSizeFor, then
 * copies poppler's drawing of the crop box to its place on that bitmap. Failures leave as
 * ExtractError, while the two size helpers answer with an empty optional.
 */
#include "pagerenderer.h"

#include "extracterror.h"
#include "jpegencoder.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace extract {

namespace {

constexpr const char *invalidDimensions = "The PDF page has invalid dimensions.";
constexpr const char *unableToRender = "Unable to render the PDF page.";

// The floor of 1 keeps a very thin page drawable: 0.3 points at scale 2.4 is 0.72 pixels, which
// would truncate to 0.
int truncatedSide(double side, double scale)
{
    const double pixels = std::trunc(side * scale);
    return pixels < 1 ? 1 : int(pixels);
}

// poppler always applies the page's own rotation; rotating back by the same angle leaves the
// box as it stands in the file.
poppler::rotation_enum undoRotation(const poppler::page &page)
{
    switch (page.orientation()) {
    case poppler::page::landscape: // rotated 90° clockwise
        return poppler::rotate_270;
    case poppler::page::upside_down:
        return poppler::rotate_180;
    case poppler::page::seascape: // 270°
        return poppler::rotate_90;
    case poppler::page::portrait:
        break;
    }
    return poppler::rotate_0;
}

} // namespace

std::optional<PixelSize> pixelSizeFor(double width, double height, double maxDimension,
                                      double scaleLimit)
{
    // Written as negated comparisons so that NaN is refused as well.
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    // For 200 × 300 points and a maximum of 2400 the scale would be 8; a limit of 4.2 caps it,
    // giving 840 × 1260 pixels.
    double scale = maxDimension / std::max(width, height);
    if (scale > scaleLimit)
        scale = scaleLimit;
    return PixelSize{truncatedSide(width, scale), truncatedSide(height, scale), scale};
}

RgbImage renderPage(const poppler::page &page, double maxDimension, double scaleLimit)
{
    const poppler::rectf media = page.page_rect(poppler::media_box);
    const auto size = pixelSizeFor(media.width(), media.height(), maxDimension, scaleLimit);
    if (!size)
        throw ExtractError(invalidDimensions);

    RgbImage image;
    image.width = size->width;
    image.height = size->height;
    image.scale = size->scale;
    image.pixels.assign(std::size_t(image.width) * image.height * 3, 0xff);

    // poppler draws only the crop box (which it keeps inside the media box). Its content is
    // placed where it lies on the media box; whatever lies outside the crop box stays white.
    const poppler::rectf crop = page.page_rect(poppler::crop_box);
    const double scale = size->scale;
    // Stopping at width - 1 leaves at least one column for the slice, so the clamp to 1..width -
    // left below keeps a valid range.
    const int left = std::clamp(int(std::lround((crop.left() - media.left()) * scale)), 0,
                                image.width - 1);
    // PDF y grows upwards: the distance from the media box's top to the crop box's top.
    const double mediaTop = media.y() + media.height();
    const double cropTop = crop.y() + crop.height();
    // With a media top of 842, a crop top of 800 and scale 2, the drawing starts at row 84.
    const int top = std::clamp(int(std::lround((mediaTop - cropTop) * scale)), 0,
                               image.height - 1);
    // Boxes that differ by less than half a pixel count as equal, and the slice is then the whole
    // bitmap. At scale 4, a difference of 0.1 points is 0.4 pixels and passes.
    const bool sameBox = left == 0 && top == 0
            && std::abs(crop.width() - media.width()) * scale < 0.5
            && std::abs(crop.height() - media.height()) * scale < 0.5;
    const int sliceWidth = sameBox
            ? image.width
            : std::clamp(int(std::lround(crop.width() * scale)), 1, image.width - left);
    const int sliceHeight = sameBox
            ? image.height
            : std::clamp(int(std::lround(crop.height() * scale)), 1, image.height - top);

    poppler::page_renderer renderer;
    renderer.set_paper_color(0xffffffff);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_rgb24);
    // A point is 1/72 inch, so 72 × scale dots per inch gives exactly scale pixels per point.
    const poppler::image rendered = renderer.render_page(&page, 72.0 * scale, 72.0 * scale, 0, 0,
                                                         sliceWidth, sliceHeight,
                                                         undoRotation(page));
    // The copy below relies on three bytes a pixel, so another format must not get past here.
    if (!rendered.is_valid() || rendered.format() != poppler::image::format_rgb24)
        throw ExtractError(unableToRender);

    // Taking the smaller size keeps the copy inside both the drawing and the bitmap.
    const int copyWidth = std::min(rendered.width(), image.width - left);
    const int copyHeight = std::min(rendered.height(), image.height - top);
    const char *source = rendered.const_data();
    for (int y = 0; y < copyHeight; ++y) {
        // The two sides have different row lengths: the bitmap is packed, while poppler's rows may
        // be padded and are stepped by bytes_per_row().
        std::memcpy(image.pixels.data() + (std::size_t(top + y) * image.width + left) * 3,
                    source + std::size_t(y) * rendered.bytes_per_row(),
                    std::size_t(copyWidth) * 3);
    }
    return image;
}

std::optional<RgbImage> cropImage(const RgbImage &image, double x, double y, double width,
                                  double height)
{
    // Rounding outwards keeps partly covered pixels: x = 10.4 and width = 5.2 give columns 10 up
    // to 16, six in all.
    const double minX = std::max(0.0, std::floor(x));
    const double minY = std::max(0.0, std::floor(y));
    const double maxX = std::min(double(image.width), std::ceil(x + width));
    const double maxY = std::min(double(image.height), std::ceil(y + height));
    // A rectangle wholly outside the image ends up here with its maximum at or below its minimum.
    if (!(maxX > minX) || !(maxY > minY))
        return std::nullopt;
    RgbImage cropped;
    cropped.width = int(maxX - minX);
    cropped.height = int(maxY - minY);
    cropped.scale = image.scale;
    cropped.pixels.resize(std::size_t(cropped.width) * cropped.height * 3);
    for (int row = 0; row < cropped.height; ++row) {
        std::memcpy(cropped.pixels.data() + std::size_t(row) * cropped.width * 3,
                    image.row(int(minY) + row) + std::size_t(minX) * 3,
                    std::size_t(cropped.width) * 3);
    }
    return cropped;
}

std::vector<std::uint8_t> previewPage(const poppler::document &document,
                                      std::optional<std::int64_t> pageNumber,
                                      const std::optional<std::vector<double>> &region)
{
    const std::int64_t number = pageNumber.value_or(1);
    // Checked in 64 bits before narrowing: page 4294967297 would otherwise become index 0 after
    // the cast to int.
    if (number < 1 || number > document.pages())
        throw ExtractError("Page not found.");
    // Requests count pages from 1, poppler from 0.
    const std::unique_ptr<poppler::page> page(document.create_page(int(number - 1)));
    if (!page)
        throw ExtractError("Page not found.");

    // The region is checked only after rendering, so a page that cannot be drawn reports
    // that first.
    RgbImage image = renderPage(*page, region ? 4000.0 : 2400.0);
    if (region) {
        const auto &r = *region;
        // The size test comes first because the later terms index four elements. x = 0.5 with
        // width 0.5 just fits; x = 0.6 with width 0.5 passes the right edge and is refused.
        const bool valid = r.size() == 4
                && std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); })
                && r[0] >= 0 && r[1] >= 0 && r[2] > 0 && r[0] + r[2] <= 1 && r[3] > 0
                && r[1] + r[3] <= 1;
        if (!valid)
            throw ExtractError("Choose a valid page region.");
        auto cropped = cropImage(image, r[0] * image.width, r[1] * image.height,
                                 r[2] * image.width, r[3] * image.height);
        if (!cropped)
            throw ExtractError("Choose a valid page region.");
        image = std::move(*cropped);
    }
    auto jpeg = encodeJpeg(image);
    if (jpeg.empty())
        throw ExtractError("Preview failed.");
    return jpeg;
}

} // namespace extract
