#pragma once

// What the files beside a model and the model's own header say about it.
// Download tools leave a preview picture and an information file next to a
// model; a safetensors file starts with a JSON header whose __metadata__
// holds what the trainer wrote. Everything here reads bounded bytes and
// never fails: what cannot be used becomes a note for the entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/models/model_entry.h"

namespace varnook::frontend {

// An information file larger than this is not read: the real ones are a few
// kilobytes to a few hundred (a civitai answer with dozens of image records).
inline constexpr std::uintmax_t kMaxModelInfoFileBytes = 4 * 1024 * 1024;
// A description is kept to this many bytes of plain text (cut at a character).
inline constexpr std::size_t kMaxModelDescriptionBytes = 4000;
// Trigger words kept per model, and the length of one.
inline constexpr std::size_t kMaxTriggerWords = 64;
inline constexpr std::size_t kMaxTriggerWordBytes = 200;
// A safetensors header longer than this is refused: real headers (the tensor
// table and __metadata__) stay below a few hundred kilobytes.
inline constexpr std::uint64_t kMaxSafetensorsHeaderBytes = 1024 * 1024;
// The most frequent training tags kept.
inline constexpr std::size_t kMaxTopTags = 30;

// The preview file names looked for beside a model, in order: the first one
// present wins.
std::vector<std::string> previewCandidates(std::string_view stem);
// The information file names looked for, in order.
std::vector<std::string> infoCandidates(std::string_view stem);

// The file name without its extension (the last one: "a.vae.pt" → "a.vae").
std::string modelFileStem(std::string_view fileName);

// The first candidate for which `exists` says yes, "" when none.
std::string firstPresent(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& exists);

// What an information file says.
struct ModelInfoSidecar {
  std::string modelName;
  std::string versionName;
  std::string baseModel;
  std::vector<std::string> triggerWords;
  std::string description;
  std::string sourceUrl;
  std::vector<std::string> notes;
  bool operator==(const ModelInfoSidecar&) const = default;
};

// Reads the text of an information file (civitai's model-version answer, the
// web UI's user metadata, a model manager's metadata record). `fileName` only
// names it in notes.
ModelInfoSidecar parseModelInfo(std::string_view text, const std::string& fileName);
// Reads the file, refusing one larger than kMaxModelInfoFileBytes.
ModelInfoSidecar readModelInfoFile(const std::filesystem::path& file);

// What the safetensors header's __metadata__ says.
struct SafetensorsMetadata {
  std::string trainingBaseModel;
  std::string resolution;
  std::vector<ModelTag> topTags;
  std::vector<std::string> notes;
  std::uint64_t bytesRead = 0;  // of the file, for the benchmark's proof
  bool operator==(const SafetensorsMetadata&) const = default;
};

// The header's JSON text (after the length).
SafetensorsMetadata parseSafetensorsHeader(std::string_view json);
// Reads the length and the header from the start of the file, never more
// than kMaxSafetensorsHeaderBytes + 8 bytes.
SafetensorsMetadata readSafetensorsHeader(const std::filesystem::path& file);

// Trigger words as download tools write them: trimmed, comma-joined entries
// split, repeats (in any case) dropped, bounded.
std::vector<std::string> cleanTriggerWords(const std::vector<std::string>& raw);

// HTML (a civitai description) as plain text: tags dropped, line breaks for
// block ends, the common entities decoded, runs of spaces folded, bounded.
std::string plainTextFromHtml(std::string_view html, std::size_t maxBytes = kMaxModelDescriptionBytes);

// ss_tag_frequency's text ({dataset: {tag: count}}) as the most frequent tags
// over every dataset, ties by name.
std::vector<ModelTag> topTrainingTags(std::string_view tagFrequencyJson, std::size_t limit = kMaxTopTags);

}  // namespace varnook::frontend
