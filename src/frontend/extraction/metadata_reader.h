#pragma once

// Reads the generation prompt and settings back out of an image file's own
// text metadata: a ComfyUI API graph ("prompt"), a ComfyUI workflow document
// ("workflow"), A1111 parameters ("parameters"), in that order.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/png_text_chunks.h"

namespace varnook::frontend {

// Chooses the kind of metadata and builds the result from the chunk map.
ExtractionResult extractFromTextChunks(const TextChunkMap& chunks, std::chrono::system_clock::time_point now);

// Never fails outward: every failure is a result with status "failed". Looks
// only at the file's contents, never at its name. Reads chunk heads and text
// chunks only (stats, when given, says how much).
ExtractionResult readImageMetadata(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                                   PngReadStats* stats = nullptr);
ExtractionResult readImageMetadata(const std::filesystem::path& path);

// The same over bytes already in memory.
ExtractionResult readImageMetadataFromBytes(std::string_view bytes, std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
