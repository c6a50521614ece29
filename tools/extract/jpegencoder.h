#pragma once

#include <cstdint>
#include <vector>

namespace extract {

struct RgbImage;

// Baseline JPEG at quality 90; empty when encoding fails.
std::vector<std::uint8_t> encodeJpeg(const RgbImage &image);

} // namespace extract
