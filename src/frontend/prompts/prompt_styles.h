#pragma once

// The model types and prompt styles the user picks in the generation
// settings, and the fixed vocabulary that goes with them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnook::frontend {

enum class ModelType { Auto, Sdxl, Pony, Illustrious, Anime, General, Realistic, Sd15, Unknown, Custom };

enum class PromptStyle {
  Auto,
  Tag,
  Natural,
  Balanced,
  SdxlNatural,
  SdxlTag,
  PonyTag,
  IllustriousTag,
  AnimeTag,
  GeneralCaption,
  Custom,
};

// The form of a refined positive prompt; Auto lets refinement decide.
enum class OutputStyle { Auto, Tag, Natural, Balanced };

// In selector order.
std::span<const ModelType> allModelTypes();
std::span<const PromptStyle> allPromptStyles();

std::string_view modelTypeId(ModelType type);  // "auto", "sdxl", …
std::string_view modelTypeLabel(ModelType type);  // "auto", "SDXL", …
std::optional<ModelType> modelTypeFromId(std::string_view id);

std::string_view promptStyleId(PromptStyle style);  // "auto", "tag", …
std::string_view promptStyleLabel(PromptStyle style);  // "auto", "Tag", …
std::optional<PromptStyle> promptStyleFromId(std::string_view id);

std::string_view outputStyleId(OutputStyle style);  // "auto", "tag", "natural", "balanced"

// Quality tag lists.
const std::vector<std::string>& ponyStylePrefix();
const std::vector<std::string>& animeStylePrefix();
const std::vector<std::string>& sdxlQualityTags();
const std::vector<std::string>& generalQualityTags();

// "low quality, worst quality, blurry, bad anatomy"
std::string_view shortPonyFallbackNegative();

// What the two prompt fields hold at start (and the prompt defaults of presets).
std::string_view defaultPositivePromptText();
std::string_view defaultNegativePromptText();

// Tags refinement always removes, in order.
const std::vector<std::string>& defaultBlocklist();

// Guesses a model type from a checkpoint file name or path, for prompt
// styling only. Generation judges models with classifyModel instead, on
// purpose by other rules: there folder names and the Anima, Flux and Qwen
// families count, and "xl" is a token between non-alphanumerics, where here
// "_" counts as part of a word and "_xl" is its own rule.
ModelType detectModelType(std::string_view name);
PromptStyle promptStyleForModelType(ModelType type);
// Auto is replaced by detectModelType(checkpointName); other values stay.
ModelType resolveModelType(ModelType setting, std::string_view checkpointName);

// The positive prompt with the quality prefix the style expects.
std::string applyStylePrefix(std::string_view prompt, PromptStyle style);
std::string styledNegativePrompt(std::string_view negative, PromptStyle style);
std::string defaultNegativePrompt(ModelType type, PromptStyle style);
const std::vector<std::string>& qualityTagsForModelType(ModelType type);
OutputStyle outputStyleOf(PromptStyle style);

}  // namespace varnook::frontend
