/*
 * Settles which model type, prompt style and prompt texts the extraction actions work with. An
 * explicit setting wins, and Auto falls back to a guess from a checkpoint name. Which name is used
 * depends on the action: vision and refinement look at the selected checkpoint, while filling the
 * prompt fields looks at the one recorded in the result.
 */
#include "frontend/extraction/prompt_style_rules.h"

namespace varnook::frontend {

PromptStyle visionPromptStyle(PromptStyle promptStyleSetting, std::string_view selectedCheckpoint) {
  // The model type setting plays no part here, unlike in refinementInputFor.
  if (promptStyleSetting != PromptStyle::Auto) return promptStyleSetting;
  return promptStyleForModelType(detectModelType(selectedCheckpoint));
}

std::string visionFallbackNegativePrompt(ModelType modelTypeSetting, std::string_view selectedCheckpoint,
                                         PromptStyle style) {
  return defaultNegativePrompt(resolveModelType(modelTypeSetting, selectedCheckpoint), style);
}

StyledPrompts promptsForPromptFields(const ExtractionResult& result, PromptStyle promptStyleSetting) {
  StyledPrompts prompts;
  prompts.style = promptStyleSetting != PromptStyle::Auto
                      ? promptStyleSetting
                      : promptStyleForModelType(detectModelType(result.extractedSettings.checkpoint.value_or("")));
  // Positive and negative are decided separately, and an empty refined text counts as absent. A
  // refined positive can thus sit beside a styled original negative; refined text is taken as it
  // is, without a style prefix.
  if (result.refinedPositivePrompt && !result.refinedPositivePrompt->empty()) {
    prompts.positive = *result.refinedPositivePrompt;
  } else {
    prompts.positive = applyStylePrefix(result.positivePrompt, prompts.style);
  }
  if (result.refinedNegativePrompt && !result.refinedNegativePrompt->empty()) {
    prompts.negative = *result.refinedNegativePrompt;
  } else {
    prompts.negative = styledNegativePrompt(result.negativePrompt, prompts.style);
  }
  return prompts;
}

std::string refinementSourceFor(const ExtractionResult& result) {
  if (result.source == "comfyui_ai") return "vision";
  if (result.source == "metadata") return "metadata";
  // Every other source value, an empty one included, counts as manual.
  return "manual";
}

RefinementInput refinementInputFor(const ExtractionResult& result, ModelType modelTypeSetting,
                                   PromptStyle promptStyleSetting, std::string_view selectedCheckpoint,
                                   std::vector<std::string> blocklist) {
  RefinementInput input;
  // The prompts go in unstyled, and earlier refined texts are not used, so refining again starts
  // from the extracted prompts.
  input.positivePrompt = result.positivePrompt;
  input.negativePrompt = result.negativePrompt;
  input.tags = result.tags;
  input.caption = result.caption;
  input.modelType = resolveModelType(modelTypeSetting, selectedCheckpoint);
  // Auto follows the model type resolved just above, so that assignment must come first.
  input.promptStyle =
      promptStyleSetting != PromptStyle::Auto ? promptStyleSetting : promptStyleForModelType(input.modelType);
  input.blocklist = std::move(blocklist);
  input.source = refinementSourceFor(result);
  return input;
}

StyleSettings styleSettingsForCheckpoint(std::string_view checkpoint) {
  StyleSettings settings;
  settings.modelType = detectModelType(checkpoint);
  settings.promptStyle = promptStyleForModelType(settings.modelType);
  return settings;
}

}  // namespace varnook::frontend
