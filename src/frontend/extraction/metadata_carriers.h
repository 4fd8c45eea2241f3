#pragma once

// Where an image keeps its generation text, whatever the file type: PNG
// text chunks (or, failing those, text hidden in the alpha channel), the
// EXIF block and COM segments of a JPEG, the EXIF chunk of a WebP. The
// file type is told by its first bytes, never by its name.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

struct MetadataText {
  // The text as found, keyed by where it was found: PNG keywords as they
  // stand, "exif:UserComment", "jpeg:COM", "stealth_pngcomp" and the like.
  // This is what a result shows as its raw metadata.
  TextChunkMap raw;
  // The same text under the PNG keywords that the format readers look for
  // ("prompt", "workflow", "parameters", ...), when the text came from
  // anywhere but PNG text chunks (whose raw map is already that).
  std::optional<TextChunkMap> mapped;

  // Empty when nothing looks like generation data.
  const TextChunkMap& keywords() const { return mapped ? *mapped : raw; }
};

// Reads the carriers of the file in `source`. Fails only when the source
// fails to read.
Result<MetadataText> readMetadataText(ByteSource& source);

// Maps text found outside PNG text chunks onto PNG keywords:
// - a UserComment or COM text that is a JSON object carrying a ComfyUI graph
//   ("prompt" / "workflow" members) gives those keywords; any other JSON
//   object, or A1111 text (a "Steps:" settings line or a "Negative prompt:"
//   line), gives "parameters"; other text (a camera's comment) gives none;
// - "prompt:" / "workflow:" at the start of ImageDescription, Make or Model
//   (as ComfyUI writes WebP files) gives that keyword;
// - EXIF Software gives "Software";
// - text from the alpha channel gives "parameters", or the members of the
//   JSON object it holds.
TextChunkMap generatorKeywords(const TextChunkMap& raw);

}  // namespace varnook::frontend
