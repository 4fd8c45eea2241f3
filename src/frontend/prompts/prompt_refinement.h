#pragma once

// Refinement ("整形"): turns an extracted prompt into a cleaned, categorised
// and re-ordered prompt for the chosen model type and prompt style.

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/prompts/prompt_styles.h"

namespace varnook::frontend {

// In this order; it is also the order of a refined prompt.
enum class TagCategory {
  Quality,
  Subject,
  CharacterFeatures,
  Hair,
  FaceExpression,
  Outfit,
  PoseComposition,
  Background,
  Lighting,
  Style,
  Other,
};
inline constexpr std::size_t kTagCategoryCount = 11;

std::string_view tagCategoryId(TagCategory category);  // "quality", "character_features", …
std::span<const TagCategory> allTagCategories();

struct RefinementInput {
  std::string positivePrompt;
  std::string negativePrompt;
  std::vector<std::string> tags;
  std::string caption;
  ModelType modelType = ModelType::Auto;
  PromptStyle promptStyle = PromptStyle::Auto;
  std::vector<std::string> blocklist;  // the user's own entries
  std::string source = "manual";  // "vision", "metadata" or "manual"
};

struct RefinementResult {
  std::string source;
  ModelType modelType = ModelType::Auto;
  PromptStyle promptStyle = PromptStyle::Auto;
  OutputStyle outputStyle = OutputStyle::Tag;  // never Auto
  std::string positivePrompt;
  std::string negativePrompt;
  std::array<std::vector<std::string>, kTagCategoryCount> categories;  // indexed by TagCategory
  std::vector<std::string> removedTags;
  std::vector<std::string> rawTags;
  std::string rawCaption;
  std::vector<std::string> blocklist;
  std::string createdAt;

  const std::vector<std::string>& tagsOf(TagCategory category) const {
    return categories[static_cast<std::size_t>(category)];
  }
  bool operator==(const RefinementResult&) const = default;
};

// Removes brackets, collapses white space, trims, and strips leading and
// trailing runs of "-:;,.".
std::string cleanTag(std::string_view tag);
TagCategory classifyTag(std::string_view tag);
std::string naturalSentence(const std::vector<std::string>& tags, std::string_view caption, ModelType type);
RefinementResult refinePrompt(const RefinementInput& input, std::chrono::system_clock::time_point now);

// The blocklist at start and after the settings are reloaded: the defaults
// followed by the stored entries, blanks and case-insensitive repeats dropped.
std::vector<std::string> initialBlocklist(const std::optional<std::vector<std::string>>& stored);

Json toJson(const RefinementResult& result);

}  // namespace varnook::frontend
