#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/generation/generation_mode.h"

namespace varnook::frontend {

// What a model file is, judged from nothing but its name and folders.
struct ModelInfo {
  std::string id;        // normalizeModelKey(fileName, fullPath)
  std::string name;      // the file name (last path segment)
  std::string fileName;  // same as name
  std::optional<std::string> fullPath;
  std::string family;            // sd15, sdxl, anime_sdxl, pony, anima, qwen, flux, unknown, or an override's text
  std::string checkpointFamily;  // standard, pony, anima, advanced, unknown
  GenerationMode generationMode = GenerationMode::Advanced;
  std::string loaderType;  // checkpoint, diffusion_model, text_encoder, vae, lora, unknown
  std::string confidence;  // high, medium, low
  bool requiresClip = false;
  bool requiresTextEncoder = false;
  bool requiresVae = false;
  bool requiresDedicatedWorkflow = false;
  std::vector<std::string> warnings;
  std::optional<std::string> userOverrideFamily;
  std::optional<std::string> userOverrideGenerationMode;

  bool operator==(const ModelInfo&) const = default;
};

void to_json(Json& j, const ModelInfo& info);

struct ModelClassificationOverride {
  std::optional<std::string> family;
  std::optional<GenerationMode> generationMode;
};

// Keyed by normalizeModelKey.
using ModelClassificationOverrides = std::map<std::string, ModelClassificationOverride>;

// Family, loader and workflow needs of a model file for generation. Prompt
// styling has its own, coarser guess from the name alone (detectModelType);
// the two answer different questions and keep different rules on purpose.
ModelInfo classifyModel(std::string_view name, std::string_view path = {},
                        const ModelClassificationOverrides& overrides = {});

// sd15/sdxl/anime_sdxl → standard, pony → pony, anima/qwen → anima,
// flux → advanced, anything else → unknown.
std::string checkpointFamilyOf(std::string_view family);

// True when a checkpoint family belongs under the mode; unknown counts as advanced.
bool checkpointFamilyMatchesMode(std::string_view checkpointFamily, GenerationMode mode);

// A scanned model file (model library scan).
struct ModelFileEntry {
  std::string name;
  std::string path;
  bool operator==(const ModelFileEntry&) const = default;
};

std::vector<ModelFileEntry> filterCheckpointsForMode(const std::vector<ModelFileEntry>& files, GenerationMode mode,
                                                     const ModelClassificationOverrides& overrides = {});
// ComfyUI name lists: each entry is both name and path.
std::vector<std::string> filterCheckpointsForMode(const std::vector<std::string>& names, GenerationMode mode,
                                                  const ModelClassificationOverrides& overrides = {});

// The path when it is not blank, else the name; trimmed, lower-cased,
// backslashes turned into slashes.
std::string normalizeModelKey(std::string_view name, std::string_view path = {});

// The first candidate equal to the value, or with the same last path segment,
// compared without case; empty when none (an empty value never matches).
std::string findModelName(std::string_view value, const std::vector<std::string>& candidates);

// The first default present among the candidates (in the candidate's own
// spelling), else the first candidate, else empty.
std::string pickDefaultModelName(const std::vector<std::string>& candidates, const std::vector<std::string>& defaults);

// Default Anima model files, in order of preference.
const std::vector<std::string>& animaDiffusionModelDefaults();
const std::vector<std::string>& animaTextEncoderDefaults();
const std::vector<std::string>& animaVaeDefaults();

struct AnimaDefaultsFill {
  Json modelLibrary;     // the input unchanged, or a copy with a new `anima` record
  bool changed = false;  // whether any field was filled
};

// Fills blank fields of model_library.anima from ComfyUI's name lists.
AnimaDefaultsFill fillAnimaModelDefaults(const Json& modelLibrary, const ModelNameOptions& names);

}  // namespace varnook::frontend
