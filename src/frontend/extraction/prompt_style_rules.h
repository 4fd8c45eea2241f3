#pragma once

// Where the style rules meet the generation settings: which model type,
// prompt style and texts the extraction actions use.

#include <string>
#include <string_view>

#include "frontend/extraction/extraction_result.h"
#include "frontend/prompts/prompt_styles.h"

namespace varnook::frontend {

// The style given to vision analysis: the prompt_style setting unless it is
// auto, else the style of the model type guessed from the selected checkpoint.
PromptStyle visionPromptStyle(PromptStyle promptStyleSetting, std::string_view selectedCheckpoint);

// The negative prompt vision analysis falls back to.
std::string visionFallbackNegativePrompt(ModelType modelTypeSetting, std::string_view selectedCheckpoint,
                                         PromptStyle style);

struct StyledPrompts {
  PromptStyle style = PromptStyle::Auto;
  std::string positive;
  std::string negative;
};

// What "Prompt欄へ反映" writes into the prompt fields: the refined prompts
// when there are any, else the result's prompts styled.
StyledPrompts promptsForPromptFields(const ExtractionResult& result, PromptStyle promptStyleSetting);

// Refinement's source for a result: "vision", "metadata" or "manual".
std::string refinementSourceFor(const ExtractionResult& result);

// The inputs of "整形" for a result under the current settings.
RefinementInput refinementInputFor(const ExtractionResult& result, ModelType modelTypeSetting,
                                   PromptStyle promptStyleSetting, std::string_view selectedCheckpoint,
                                   std::vector<std::string> blocklist);

struct StyleSettings {
  ModelType modelType = ModelType::Auto;
  PromptStyle promptStyle = PromptStyle::Auto;
};

// "設定も反映": the model type and prompt style that follow a taken-over checkpoint.
StyleSettings styleSettingsForCheckpoint(std::string_view checkpoint);

}  // namespace varnook::frontend
