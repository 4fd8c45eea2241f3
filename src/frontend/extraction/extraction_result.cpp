/*
 * Builds the starting records that metadata reading and vision analysis fill in, and turns a
 * finished result into JSON. The builders differ mainly in status, source, timestamp and whether a
 * raw vision object exists; the metadata one starts from the reader default and adds prompts. The
 * JSON functions nest: the result's calls those for settings and text chunks, and the settings'
 * calls the one for each LoRA. The text-chunk map keeps a list for order beside a hash index for
 * lookup, and both must change together.
 */
#include "frontend/extraction/extraction_result.h"

#include "frontend/common/enum_names.h"
#include "frontend/prompts/prompt_list.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

namespace {

// One table serves both directions, naming and parsing, so a new status needs a row here. The
// texts also end up in the copied JSON, so changing one changes that output.
constexpr EnumNames kExtractionStatusNames{std::array{
    std::pair{ExtractionStatus::Idle, "idle"},
    std::pair{ExtractionStatus::Analyzing, "analyzing"},
    std::pair{ExtractionStatus::Success, "success"},
    std::pair{ExtractionStatus::Partial, "partial"},
    std::pair{ExtractionStatus::None, "none"},
    std::pair{ExtractionStatus::Failed, "failed"},
    std::pair{ExtractionStatus::UnsupportedNode, "unsupported_node"},
}};

}  // namespace

const char* extractionStatusName(ExtractionStatus status) { return kExtractionStatusNames.name(status); }

std::optional<ExtractionStatus> parseExtractionStatus(std::string_view text) {
  return kExtractionStatusNames.parse(text);
}

// Setting a=1, b=2, then a=3 leaves the list as a=3, b=2: the index leads to the old slot, and
// only its value is overwritten.
void TextChunkMap::set(std::string keyword, std::string value) {
  if (const auto it = index_.find(keyword); it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  // The index entry comes first because entries_.size() is then the position about to be filled,
  // and because the keyword is moved away by the next line.
  index_.emplace(keyword, entries_.size());
  entries_.emplace_back(std::move(keyword), std::move(value));
}

// The pointer refers into entries_, so a later set() that adds a keyword can invalidate it. Null
// means the keyword is absent, while an empty value still gives a pointer.
const std::string* TextChunkMap::find(std::string_view keyword) const {
  const auto it = index_.find(std::string(keyword));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

ExtractionResult readerDefaultResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result;
  result.createdAt = isoUtcMillis(now);
  return result;
}

// The status is decided on the texts as given, before normalizing, and one non-empty text is
// enough: an empty positive with the negative "blurry" is Success and adds no warning.
ExtractionResult metadataPromptResult(std::string_view metadataSource, std::string_view positive,
                                      std::string_view negative, std::string_view warningWhenEmpty,
                                      std::chrono::system_clock::time_point now) {
  ExtractionResult result = readerDefaultResult(now);
  result.source = "metadata";
  result.metadataSource = std::string(metadataSource);
  if (positive.empty() && negative.empty()) {
    result.status = ExtractionStatus::Partial;
    result.warnings.emplace_back(warningWhenEmpty);
  } else {
    result.status = ExtractionStatus::Success;
  }
  result.positivePrompt = normalizePromptList(positive);
  result.negativePrompt = normalizePromptList(negative);
  result.tags = splitPromptList(positive);
  return result;
}

ExtractionResult visionDefaultResult(std::chrono::system_clock::time_point now) {
  ExtractionResult result;
  result.source = "comfyui_ai";
  result.metadataSource = "comfyui_vision";
  result.status = ExtractionStatus::None;
  result.rawVisionResult = Json::object();
  result.createdAt = isoUtcMillis(now);
  return result;
}

// Takes no clock, so createdAt stays empty; a caller that turns this into a real result has to set
// it.
ExtractionResult idleExtractionResult() {
  ExtractionResult result;
  result.rawVisionResult = Json::object();
  return result;
}

namespace {

// An absent number leaves its key out instead of writing null. A present one is copied as the
// stored JSON value, with no conversion that could round a large seed.
void putNumber(Json& object, const char* name, const SettingNumber& number) {
  if (number) object[name] = *number;
}

void putText(Json& object, const char* name, const std::optional<std::string>& text) {
  if (text) object[name] = *text;
}

}  // namespace

Json toJson(const ExtractedLora& lora) {
  Json object = Json::object();
  object["name"] = lora.name;
  putNumber(object, "strengthModel", lora.strengthModel);
  putNumber(object, "strengthClip", lora.strengthClip);
  return object;
}

Json toJson(const ExtractedSettings& settings) {
  Json object = Json::object();
  putText(object, "checkpoint", settings.checkpoint);
  putText(object, "vae", settings.vae);
  // A list that was read but is empty is written as [], which keeps it distinct from loras never
  // read, where the key is missing.
  if (settings.loras) {
    Json loras = Json::array();
    for (const auto& lora : *settings.loras) loras.push_back(toJson(lora));
    object["loras"] = std::move(loras);
  }
  putNumber(object, "width", settings.width);
  putNumber(object, "height", settings.height);
  putNumber(object, "batch_size", settings.batchSize);
  putText(object, "filename_prefix", settings.filenamePrefix);
  putNumber(object, "seed", settings.seed);
  putNumber(object, "steps", settings.steps);
  putNumber(object, "cfg", settings.cfg);
  putText(object, "sampler_name", settings.samplerName);
  putText(object, "scheduler", settings.scheduler);
  putNumber(object, "denoise", settings.denoise);
  return object;
}

Json toJson(const TextChunkMap& map) {
  Json object = Json::object();
  for (const auto& [keyword, value] : map) object[keyword] = value;
  return object;
}

// Plain text fields and lists are written even when empty. Only rawVisionResult, the two refined
// prompts and refinement disappear when absent, so an idle result still shows an empty
// rawVisionResult object.
Json toJson(const ExtractionResult& result) {
  Json object = Json::object();
  object["source"] = result.source;
  object["metadataSource"] = result.metadataSource;
  object["status"] = extractionStatusName(result.status);
  object["positivePrompt"] = result.positivePrompt;
  object["negativePrompt"] = result.negativePrompt;
  object["tags"] = Json(result.tags);
  object["caption"] = result.caption;
  object["composition"] = result.composition;
  object["style"] = result.style;
  object["lighting"] = result.lighting;
  object["colorTone"] = result.colorTone;
  object["extractedSettings"] = toJson(result.extractedSettings);
  object["rawMetadata"] = toJson(result.rawMetadata);
  if (result.rawVisionResult) object["rawVisionResult"] = *result.rawVisionResult;
  object["visionNode"] = result.visionNode;
  object["visionNodeCandidates"] = Json(result.visionNodeCandidates);
  object["warnings"] = Json(result.warnings);
  object["createdAt"] = result.createdAt;
  putText(object, "refinedPositivePrompt", result.refinedPositivePrompt);
  putText(object, "refinedNegativePrompt", result.refinedNegativePrompt);
  if (result.refinement) object["refinement"] = toJson(*result.refinement);
  return object;
}

}  // namespace varnook::frontend
