/*
 * Builds a result from NovelAI's "Comment" JSON and the PNG keywords beside it.
 * parseNovelAiMetadata prefers the structured captions, falls back to the plain prompt members,
 * and then copies the settings.
 */
#include "frontend/extraction/novelai_comment.h"

#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {

namespace {

void appendPiece(std::string& out, const std::string& piece) {
  // Only the blank test trims; the piece itself is added unchanged.
  if (text::trim(piece).empty()) return;
  if (!out.empty()) out += ", ";
  out += piece;
}

}  // namespace

bool isNovelAiSoftware(const TextChunkMap& keywords) {
  const std::string* software = keywords.find("Software");
  return software && text::trim(*software).starts_with("NovelAI");
}

// Base caption first, then the characters in their order: "forest" with "girl", " " and "boy"
// gives "forest, girl, boy". An empty return tells the caller to fall back.
std::string novelAiCaptionText(const Json& promptObject) {
  const Json& caption = jsonMember(promptObject, "caption");
  std::string out;
  appendPiece(out, jsonText(caption, "base_caption"));
  for (const Json& character : jsonMember(caption, "char_captions")) appendPiece(out, jsonText(character, "char_caption"));
  return out;
}

ExtractionResult parseNovelAiMetadata(const Json& comment, const TextChunkMap& keywords,
                                      std::chrono::system_clock::time_point now) {
  std::string positive = novelAiCaptionText(jsonMember(comment, "v4_prompt"));
  if (positive.empty()) positive = jsonText(comment, "prompt");
  // Last resort for the positive prompt is the "Description" keyword, outside the JSON; the
  // negative prompt has no such third source.
  if (positive.empty()) {
    if (const std::string* description = keywords.find("Description")) positive = *description;
  }
  std::string negative = novelAiCaptionText(jsonMember(comment, "v4_negative_prompt"));
  if (negative.empty()) negative = jsonText(comment, "uc");

  ExtractionResult result = metadataPromptResult("novelai", positive, negative, warnings::kNovelAiWithoutPrompt, now);
  ExtractedSettings& settings = result.extractedSettings;
  // The checkpoint comes from the "Source" keyword, not from the JSON, and stays unset when that
  // is blank.
  if (const std::string* source = keywords.find("Source"); source && !text::trim(*source).empty()) {
    settings.checkpoint = *source;
  }
  settings.width = numberSetting(comment, "width");
  settings.height = numberSetting(comment, "height");
  settings.seed = numberSetting(comment, "seed");
  settings.steps = numberSetting(comment, "steps");
  settings.cfg = numberSetting(comment, "scale");
  settings.samplerName = textSetting(comment, "sampler");
  settings.scheduler = textSetting(comment, "noise_schedule");
  return result;
}

}  // namespace varnook::frontend
