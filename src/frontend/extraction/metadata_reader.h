#pragma once

// Reads the generation prompt and settings back out of an image file's own
// metadata. PNG text chunks, JPEG and WebP EXIF, JPEG comments and text
// hidden in a PNG's alpha channel carry it (metadata_carriers.h); ComfyUI
// graphs ("prompt"), ComfyUI workflow documents ("workflow"), A1111
// parameters, Fooocus, SwarmUI, InvokeAI and NovelAI documents are read, in
// that order.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/metadata_carriers.h"
#include "frontend/extraction/png_text_chunks.h"

namespace varnook::frontend {

// Chooses the kind of metadata from the keywords and builds the result; its
// raw metadata is `text.raw`.
ExtractionResult extractFromMetadataText(MetadataText text, std::chrono::system_clock::time_point now);

// The same for PNG text chunks, whose keywords are their raw metadata.
ExtractionResult extractFromTextChunks(const TextChunkMap& chunks, std::chrono::system_clock::time_point now);

// Never fails outward: every failure is a result with status "failed". Looks
// only at the file's contents, never at its name. Reads the parts that carry
// text only (stats, when given, says how much).
ExtractionResult readImageMetadata(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                                   MetadataReadStats* stats = nullptr);
ExtractionResult readImageMetadata(const std::filesystem::path& path);

// The same over bytes already in memory.
ExtractionResult readImageMetadataFromBytes(std::string_view bytes, std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
