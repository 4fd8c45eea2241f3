#pragma once

// Generation text that A1111-style tools hide in the least significant bit
// of a PNG's alpha channel, for images whose text chunks get stripped: read
// column by column (x outer, y inner), a 15-byte signature, a 32-bit length
// in bits, then the text (plain UTF-8, or gzip for the "comp" signature).
// Bits are most significant first.

#include <optional>
#include <string>
#include <string_view>

#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/png_text_chunks.h"

namespace varnook::frontend {

inline constexpr std::string_view kStealthPngInfo = "stealth_pnginfo";
inline constexpr std::string_view kStealthPngComp = "stealth_pngcomp";

struct StealthText {
  std::string signature;  // kStealthPngInfo or kStealthPngComp
  std::string text;       // UTF-8
};

// Decodes the image data of a PNG whose chunks were walked: only 8-bit,
// non-interlaced grey+alpha or RGBA images. Stops after the first rows when
// they do not start with a signature, so an ordinary image costs little.
// Nothing when there is no such text, the data are broken or the source
// failed (the source's error tells).
std::optional<StealthText> readStealthPngText(ByteSource& source, const PngLayout& layout);

}  // namespace varnook::frontend
