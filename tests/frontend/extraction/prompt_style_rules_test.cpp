/*
 * Checks how settings, a checkpoint's file name and an extraction result combine into a prompt
 * style, a model type, prompt fields and refinement input. An explicit setting is expected to win,
 * while Auto leaves the choice to the checkpoint name. Some tests change one result object between
 * calls, so their later expectations build on the earlier assignments.
 */
#include "frontend/extraction/prompt_style_rules.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(VisionPromptStyle, SettingUnlessAutoElseFromTheCheckpoint) {
  EXPECT_EQ(visionPromptStyle(PromptStyle::Natural, "ponyV6.safetensors"), PromptStyle::Natural);
  EXPECT_EQ(visionPromptStyle(PromptStyle::Auto, "ponyV6.safetensors"), PromptStyle::PonyTag);
  // Without a name there is nothing to detect, so Auto stays Auto.
  EXPECT_EQ(visionPromptStyle(PromptStyle::Auto, ""), PromptStyle::Auto);
}

TEST(VisionFallbackNegativePrompt, UsesTheResolvedModelType) {
  // The expected text comes from defaultNegativePrompt, so this checks which model type is picked
  // and not the wording.
  EXPECT_EQ(visionFallbackNegativePrompt(ModelType::Auto, "ponyV6.safetensors", PromptStyle::Tag),
            defaultNegativePrompt(ModelType::Pony, PromptStyle::Tag));
  EXPECT_EQ(visionFallbackNegativePrompt(ModelType::Realistic, "ponyV6.safetensors", PromptStyle::Tag),
            defaultNegativePrompt(ModelType::Realistic, PromptStyle::Tag));
}

TEST(PromptsForPromptFields, RefinedPromptsFirstElseStyledOnes) {
  ExtractionResult result = idleExtractionResult();
  result.positivePrompt = "1girl";
  result.negativePrompt = "";
  result.extractedSettings.checkpoint = "ponyDiffusionV6XL.safetensors";

  StyledPrompts p = promptsForPromptFields(result, PromptStyle::Auto);
  EXPECT_EQ(p.style, PromptStyle::PonyTag);
  EXPECT_EQ(p.positive, "score_9, score_8_up, score_7_up, source_anime, 1girl");
  EXPECT_EQ(p.negative, "low quality, worst quality, blurry, bad anatomy");

  // The explicit Tag overrides the Pony checkpoint: no score tags are put in front, and the empty
  // negative stays empty.
  p = promptsForPromptFields(result, PromptStyle::Tag);
  EXPECT_EQ(p.positive, "1girl");
  EXPECT_EQ(p.negative, "");

  // A refined positive is used as it stands, without the score tags that the styled prompt got
  // above.
  result.refinedPositivePrompt = "refined";
  result.refinedNegativePrompt = "";
  p = promptsForPromptFields(result, PromptStyle::Auto);
  EXPECT_EQ(p.positive, "refined");
  EXPECT_EQ(p.negative, "low quality, worst quality, blurry, bad anatomy") << "an empty refined negative is skipped";

  result.extractedSettings.checkpoint.reset();
  EXPECT_EQ(promptsForPromptFields(result, PromptStyle::Auto).style, PromptStyle::Auto);
}

TEST(RefinementInputFor, ResolvesTypeStyleAndSource) {
  ExtractionResult result = visionDefaultResult({});
  result.positivePrompt = "p";
  result.tags = {"t"};
  result.caption = "c";
  RefinementInput in = refinementInputFor(result, ModelType::Auto, PromptStyle::Auto, "illustriousXL.safetensors",
                                          {"gore"});
  EXPECT_EQ(in.modelType, ModelType::Illustrious);
  EXPECT_EQ(in.promptStyle, PromptStyle::IllustriousTag);
  EXPECT_EQ(in.source, "vision");
  EXPECT_EQ(in.positivePrompt, "p");
  EXPECT_EQ(in.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(in.caption, "c");
  EXPECT_EQ(in.blocklist, std::vector<std::string>{"gore"});

  // Both settings are now explicit, so the Illustrious checkpoint name no longer has a say.
  result.source = "metadata";
  in = refinementInputFor(result, ModelType::Anime, PromptStyle::Natural, "illustriousXL.safetensors", {});
  EXPECT_EQ(in.modelType, ModelType::Anime);
  EXPECT_EQ(in.promptStyle, PromptStyle::Natural);
  EXPECT_EQ(in.source, "metadata");

  // "vision" and "metadata" pass through unchanged, while "none" becomes "manual".
  result.source = "none";
  EXPECT_EQ(refinementSourceFor(result), "manual");
}

TEST(StyleSettingsForCheckpoint, FollowsTheDetectedType) {
  const StyleSettings s = styleSettingsForCheckpoint("sd_xl_base_1.0.safetensors");
  EXPECT_EQ(s.modelType, ModelType::Sdxl);
  EXPECT_EQ(s.promptStyle, PromptStyle::SdxlTag);
  // The name gives no hint of a model type, so the style is left at Auto.
  EXPECT_EQ(styleSettingsForCheckpoint("x.ckpt").promptStyle, PromptStyle::Auto);
}

}  // namespace
}  // namespace varnook::frontend
