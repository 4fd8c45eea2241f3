#include "frontend/extraction/metadata_reader.h"

#include <exception>
#include <new>

#include "base/text/unicode_text.h"
#include "frontend/extraction/a1111_parameters.h"
#include "frontend/extraction/comfy_prompt_graph.h"
#include "frontend/extraction/metadata_warnings.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

namespace {

ExtractionResult failedResult(std::string message, std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.status = "failed";
  result.warnings.push_back(message.empty() ? std::string(warnings::kParseFailed) : std::move(message));
  return result;
}

ExtractionResult noMetadataResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.status = "none";
  result.warnings.emplace_back(warnings::kNoMetadata);
  return result;
}

// Some tools (Fooocus) store a JSON document under "parameters"; read as
// A1111 text it would turn the whole document into the positive prompt.
bool isJsonObjectText(const std::string& value) {
  const std::string trimmed = text::trim(value);
  if (!text::startsWith(trimmed, "{")) return false;
  return nlohmann::json::accept(trimmed);
}

template <typename Read>
ExtractionResult guarded(Read read, std::chrono::system_clock::time_point now) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return failedResult("metadata parse failed: out of memory", now);
  } catch (const std::exception& e) {
    return failedResult(e.what(), now);
  } catch (...) {
    return failedResult({}, now);
  }
}

}  // namespace

ExtractionResult extractFromTextChunks(const TextChunkMap& chunks, std::chrono::system_clock::time_point now) {
  if (chunks.empty()) return noMetadataResult(now);
  ExtractionResult result;
  if (auto comfy = parseComfyMetadata(chunks, now)) {
    if (!*comfy) return failedResult(comfy->error(), now);
    result = std::move(comfy->value());
  } else if (const std::string* parameters = chunks.find("parameters");
             parameters && !parameters->empty() && !isJsonObjectText(*parameters)) {
    result = parseA1111Parameters(*parameters, now);
  } else {
    result = readerDefaultResult(now);
    result.source = "metadata";
    result.metadataSource = "generic_metadata";
    result.status = "partial";
    result.warnings.emplace_back(warnings::kUnsupportedMetadata);
  }
  result.rawMetadata = chunks;
  return result;
}

ExtractionResult readImageMetadata(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                                   PngReadStats* stats) {
  return guarded(
      [&] {
        Result<TextChunkMap> chunks = readPngTextChunksFromFile(path, stats);
        if (!chunks) return failedResult(chunks.error(), now);
        return extractFromTextChunks(*chunks, now);
      },
      now);
}

ExtractionResult readImageMetadata(const std::filesystem::path& path) {
  return readImageMetadata(path, systemClock()->now());
}

ExtractionResult readImageMetadataFromBytes(std::string_view bytes, std::chrono::system_clock::time_point now) {
  return guarded([&] { return extractFromTextChunks(readPngTextChunks(bytes), now); }, now);
}

}  // namespace varnook::frontend
