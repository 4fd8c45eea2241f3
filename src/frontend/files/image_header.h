#pragma once

// What a picture's own header says about it, read without decoding a pixel:
// the format and the pixel size. The library scan reads it for every file,
// the image templates before a picture is uploaded.

#include <optional>
#include <string>

#include "base/io/random_access_file.h"

namespace varnook::frontend {

struct ImageHeader {
  std::string mediaType;  // "image/png", "image/jpeg" or "image/webp"
  int width = 0;
  int height = 0;
};

// PNG's IHDR, the first JPEG frame header (walking at most 512 segments
// before it), WebP's VP8, VP8L or VP8X. Nothing for any other file, or for a
// size of 0 or more than 1,000,000 pixels a side.
std::optional<ImageHeader> readImageHeader(const io::RandomAccessFile& file);

}  // namespace varnook::frontend
