#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "renderer/image.h"

namespace renderer {

// Pictures larger than these are refused before any pixel is decoded, so a small file that
// declares a huge image cannot exhaust memory.
inline constexpr uint32_t kMaxPngSide = 16384;
inline constexpr uint64_t kMaxPngPixels = 40'000'000;

// Decodes any PNG (every colour type and depth, tRNS applied) into a premultiplied image.
// Errors read "png: <decoder's reason>".
base::Result<Image> DecodePng(std::span<const uint8_t> bytes);

// Encodes an image as an 8-bit PNG with default compression: colour type RGB when every pixel
// is opaque, RGBA (straight alpha) otherwise.
base::Result<std::vector<uint8_t>> EncodePng(const Image& img);

}  // namespace renderer
