/*
 * Turns the text found in an image's metadata into one extraction result. The file and memory
 * entry points both wrap their bytes in a byte source, collect its text and pass it on to a chain
 * of parsers in which the first match wins. ComfyUI is tried first, then the other generators, and
 * text that none of them takes becomes a partial result. The entry points that read an image run
 * inside a wrapper that turns exceptions into failed results.
 */
#include "frontend/extraction/metadata_reader.h"

#include <exception>
#include <new>

#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/a1111_parameters.h"
#include "frontend/extraction/comfy_prompt_graph.h"
#include "frontend/extraction/fooocus_parameters.h"
#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/invokeai_metadata.h"
#include "frontend/extraction/metadata_warnings.h"
#include "frontend/extraction/novelai_comment.h"
#include "frontend/extraction/swarmui_parameters.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

namespace {

ExtractionResult failedResult(std::string message, std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.status = ExtractionStatus::Failed;
  // An empty message, as passed for an exception of unknown type, becomes the stock parse warning,
  // so a failed result carries a warning either way.
  result.warnings.push_back(message.empty() ? std::string(warnings::kParseFailed) : std::move(message));
  return result;
}

ExtractionResult noMetadataResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.status = ExtractionStatus::None;
  result.warnings.emplace_back(warnings::kNoMetadata);
  return result;
}

ExtractionResult genericResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.source = "metadata";
  result.metadataSource = "generic_metadata";
  result.status = ExtractionStatus::Partial;
  result.warnings.emplace_back(warnings::kUnsupportedMetadata);
  return result;
}

// A missing keyword and a value that does not parse to a JSON object both give nothing, so callers
// can simply try the next kind.
std::optional<Json> jsonObjectUnder(const TextChunkMap& keywords, std::string_view keyword) {
  const std::string* value = keywords.find(keyword);
  if (!value) return std::nullopt;
  Json document = parseJsonObjectText(*value);
  if (!document.is_object()) return std::nullopt;
  return document;
}

// Every kind after ComfyUI's; nothing when none is recognised.
std::optional<ExtractionResult> generatorResult(const TextChunkMap& keywords,
                                                std::chrono::system_clock::time_point now) {
  if (const std::string* parameters = keywords.find("parameters"); parameters && !parameters->empty()) {
    // Several tools store a JSON document under "parameters"; read as A1111
    // text it would turn the whole document into the positive prompt.
    const Json document = parseJsonObjectText(*parameters);
    if (!document.is_object()) return parseA1111Parameters(*parameters, now);
    if (jsonMember(document, "sui_image_params").is_object()) return parseSwarmUiParameters(document, now);
    // A JSON object that is neither SwarmUI's nor Fooocus's falls through to the keywords below
    // instead of ending the search.
    if (isFooocusParameters(document, keywords)) return parseFooocusParameters(document, now);
  }
  if (auto document = jsonObjectUnder(keywords, "invokeai_metadata")) return parseInvokeAiMetadata(*document, now);
  if (auto document = jsonObjectUnder(keywords, "sd-metadata")) return parseInvokeAiLegacyMetadata(*document, now);
  // Software alone does not decide: without a JSON object under "Comment" the function returns
  // nothing and the caller builds the generic result.
  if (isNovelAiSoftware(keywords)) {
    if (auto comment = jsonObjectUnder(keywords, "Comment")) return parseNovelAiMetadata(*comment, keywords, now);
  }
  return std::nullopt;
}

// Runs `read` and converts whatever it throws. std::bad_alloc derives from std::exception, so its
// handler must stay first to keep its own message.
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

ExtractionResult readFromSource(ByteSource& source, std::chrono::system_clock::time_point now) {
  Result<MetadataText> text = readMetadataText(source);
  if (!text) return failedResult(std::string(warnings::kUnreadableFile) + text.error(), now);
  return extractFromMetadataText(std::move(text).value(), now);
}

}  // namespace

ExtractionResult extractFromMetadataText(MetadataText text, std::chrono::system_clock::time_point now) {
  // Refers into `text`, to either `mapped` or `raw`, so `text` must stay intact until parsing is
  // over.
  const TextChunkMap& keywords = text.keywords();
  // A `mapped` that is present but empty also ends here, even when `raw` holds text.
  if (keywords.empty()) return noMetadataResult(now);
  ExtractionResult result;
  // Three outcomes: no value means the keywords are not ComfyUI's and the search goes on, an error
  // ends it as failed, and a value is the result.
  if (auto comfy = parseComfyMetadata(keywords, now)) {
    if (!*comfy) return failedResult(comfy->error(), now);
    result = std::move(comfy->value());
  } else if (auto generator = generatorResult(keywords, now)) {
    result = std::move(*generator);
  } else {
    result = genericResult(now);
  }
  // Moved last because `keywords` may be this very map. The result shows the text as found, even
  // when the parsers worked from the mapped keywords.
  result.rawMetadata = std::move(text.raw);
  return result;
}

ExtractionResult extractFromTextChunks(const TextChunkMap& chunks, std::chrono::system_clock::time_point now) {
  // With no mapped keywords, the raw chunks themselves are what the parsers search.
  return extractFromMetadataText(MetadataText{chunks, std::nullopt}, now);
}

ExtractionResult readImageMetadata(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                                   MetadataReadStats* stats) {
  return guarded(
      [&] {
        auto file = io::RandomAccessFile::open(path);
        if (!file) return failedResult(std::string(warnings::kUnreadableFile) + file.error(), now);
        FileByteSource source(*file);
        ExtractionResult result = readFromSource(source, now);
        // Filled even when the result is a failed one, but left untouched when the file does not
        // open or an exception cuts the reading short.
        if (stats) *stats = source.stats();
        return result;
      },
      now);
}

ExtractionResult readImageMetadata(const std::filesystem::path& path) {
  return readImageMetadata(path, systemClock()->now());
}

ExtractionResult readImageMetadataFromBytes(std::string_view bytes, std::chrono::system_clock::time_point now) {
  return guarded(
      [&] {
        MemoryByteSource source(bytes);
        return readFromSource(source, now);
      },
      now);
}

}  // namespace varnook::frontend
