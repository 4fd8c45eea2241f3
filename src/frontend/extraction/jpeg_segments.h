#pragma once

// The text a JPEG carries before its image data: the EXIF block of the APP1
// segment ("Exif\0\0") and COM segments. The walk stops at the first
// start-of-scan, so the compressed image is never read.

#include <cstdint>

#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

inline constexpr std::string_view kJpegComment = "jpeg:COM";

// At most this many bytes of a JPEG are read, heads included: a file of
// thousands of segments before its image data stops there.
inline constexpr std::uint64_t kJpegReadLimit = 224u * 1024u;

// A JPEG starts with the SOI marker followed by another marker.
bool hasJpegSignature(std::string_view firstBytes);

// EXIF text entries (see exif_text.h) and the text of the COM segments,
// joined by a line feed when there are several. False only when the source
// failed to read.
bool readJpegText(ByteSource& source, TextChunkMap& out);

}  // namespace varnook::frontend
