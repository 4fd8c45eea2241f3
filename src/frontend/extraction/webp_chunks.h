#pragma once

// The EXIF chunk of a WebP file (RIFF container), read without touching the
// image data.

#include <string_view>

#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// "RIFF", a size, "WEBP".
bool hasWebpSignature(std::string_view firstBytes);

// EXIF text entries (see exif_text.h) of the first EXIF chunk, which may
// start with "Exif\0\0" or directly with the TIFF header. False only when
// the source failed to read.
bool readWebpText(ByteSource& source, TextChunkMap& out);

}  // namespace varnook::frontend
