#pragma once

// The single result of every prompt extraction: metadata reading, vision
// analysis and the generation-record match all produce an ExtractionResult.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "frontend/prompts/prompt_refinement.h"

namespace varnook::frontend {

// Numbers read from metadata are kept as JSON numbers so that large seeds
// (ComfyUI allows 64-bit ones) survive exactly.
using SettingNumber = std::optional<Json>;

struct ExtractedLora {
  std::string name;
  SettingNumber strengthModel;
  SettingNumber strengthClip;  // ComfyUI only

  bool operator==(const ExtractedLora&) const = default;
};

// Every field is optional: a field that was never read stays absent.
struct ExtractedSettings {
  std::optional<std::string> checkpoint;
  std::optional<std::string> vae;
  std::optional<std::vector<ExtractedLora>> loras;
  SettingNumber width;
  SettingNumber height;
  SettingNumber batchSize;  // JSON "batch_size"
  std::optional<std::string> filenamePrefix;  // JSON "filename_prefix"
  SettingNumber seed;
  SettingNumber steps;
  SettingNumber cfg;
  std::optional<std::string> samplerName;  // JSON "sampler_name"
  std::optional<std::string> scheduler;
  SettingNumber denoise;

  bool operator==(const ExtractedSettings&) const = default;
};

// Keyword → value of a PNG's text chunks, in order of first appearance; a
// later chunk with the same keyword replaces the value in place.
class TextChunkMap {
 public:
  void set(std::string keyword, std::string value);
  const std::string* find(std::string_view keyword) const;
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  bool operator==(const TextChunkMap& other) const { return entries_ == other.entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // keyword → position in entries_
};

// How far an image's analysis got. In the result's JSON (copied and printed)
// "idle", "analyzing", "success", "partial", "none" (nothing found),
// "failed", "unsupported_node" (ComfyUI lacks a node the analysis needs).
enum class ExtractionStatus { Idle, Analyzing, Success, Partial, None, Failed, UnsupportedNode };

const char* extractionStatusName(ExtractionStatus status);
// Nothing for a text that is none of the names.
std::optional<ExtractionStatus> parseExtractionStatus(std::string_view text);

struct ExtractionResult {
  std::string source = "none";          // "none", "metadata", "comfyui_ai"
  std::string metadataSource = "none";  // "none", "comfyui_metadata", "a1111_parameters", "generic_metadata", "comfyui_vision"
  ExtractionStatus status = ExtractionStatus::Idle;
  std::string positivePrompt;
  std::string negativePrompt;
  std::vector<std::string> tags;
  std::string caption;
  std::string composition;
  std::string style;
  std::string lighting;
  std::string colorTone;
  ExtractedSettings extractedSettings;
  TextChunkMap rawMetadata;
  std::optional<Json> rawVisionResult;  // a JSON object when present
  std::string visionNode;
  std::vector<std::string> visionNodeCandidates;
  std::vector<std::string> warnings;
  std::string createdAt;
  std::optional<std::string> refinedPositivePrompt;
  std::optional<std::string> refinedNegativePrompt;
  std::optional<RefinementResult> refinement;

  bool operator==(const ExtractionResult&) const = default;
};

// The three starting records every result is built from.
// The metadata reader's default: status "idle", createdAt = now, no rawVisionResult.
ExtractionResult readerDefaultResult(std::chrono::system_clock::time_point now);
// A metadata result carrying the two prompt texts: "success" when either is
// non-empty, else "partial" with `warningWhenEmpty`; tags from the positive.
ExtractionResult metadataPromptResult(std::string_view metadataSource, std::string_view positive,
                                      std::string_view negative, std::string_view warningWhenEmpty,
                                      std::chrono::system_clock::time_point now);
// The vision default: source "comfyui_ai", metadataSource "comfyui_vision", status "none", empty rawVisionResult.
ExtractionResult visionDefaultResult(std::chrono::system_clock::time_point now);
// What the main screen holds before any analysis and after "クリア".
ExtractionResult idleExtractionResult();

Json toJson(const ExtractedLora& lora);
Json toJson(const ExtractedSettings& settings);
Json toJson(const TextChunkMap& map);
// Field names and order as the record is copied and printed.
Json toJson(const ExtractionResult& result);

}  // namespace varnook::frontend
