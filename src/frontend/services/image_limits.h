#pragma once

// Limits on decoding pictures that come from outside (dropped files, ComfyUI's
// outputs and live previews). A PNG or JPEG header may claim any size up to
// 2^31 pixels a side; the limit is checked against the header before the
// pixels are decoded.

#include <cstdint>

namespace varnook::frontend {

// The most pixels one decode may give: 128 megapixels (512 MB as 32-bit
// RGBA). Real outputs are far smaller (4K is 8.3 MP, 8K 33 MP), and the
// image panel still opens the 100-megapixel pictures people make by upscaling.
inline constexpr std::int64_t kMaxDecodedPixels = std::int64_t{128} * 1024 * 1024;

// Whether a picture of this size may be decoded.
inline bool withinDecodeLimit(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxDecodedPixels / height;
}

}  // namespace varnook::frontend
