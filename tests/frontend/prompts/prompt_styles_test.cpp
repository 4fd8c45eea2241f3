/*
 * Pins the rules that lead from a model file name to a model type, from a type to a prompt style,
 * and from a type or style to prompt text. The id and label tests compare whole lists, so adding,
 * dropping or reordering an entry fails them. Most other tests are tables of input and expected
 * result, several of them with inputs that more than one rule could claim, so that the order of
 * the rules is checked too. The tests share no state, and each one passes literal inputs to the
 * functions it checks.
 */
#include "frontend/prompts/prompt_styles.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(ModelTypes, IdsAndLabelsInSelectorOrder) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (const ModelType type : allModelTypes()) {
    // Pairs are collected in the order allModelTypes() gives them, so the single comparison after
    // the loop checks order, length, ids and labels together.
    seen.emplace_back(modelTypeId(type), modelTypeLabel(type));
    // Each id must lead back to the type it came from, which also means no two listed types can
    // share an id.
    EXPECT_EQ(modelTypeFromId(modelTypeId(type)), type);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"auto", "auto"}, {"sdxl", "SDXL"}, {"pony", "Pony"}, {"illustrious", "Illustrious"},
                      {"anime", "Anime"}, {"general", "General"}, {"realistic", "Realistic"}, {"sd15", "SD 1.5"},
                      {"unknown", "unknown"}, {"custom", "custom"}}));
  // Lookup takes exact ids only. "SDXL" is the label of the type whose id is "sdxl", so it is
  // refused, and an empty id gives no type at all instead of falling back to Auto or Unknown.
  EXPECT_EQ(modelTypeFromId("SDXL"), std::nullopt);
  EXPECT_EQ(modelTypeFromId(""), std::nullopt);
}

TEST(PromptStyles, IdsAndLabelsInSelectorOrder) {
  std::vector<std::pair<std::string, std::string>> seen;
  for (const PromptStyle style : allPromptStyles()) {
    seen.emplace_back(promptStyleId(style), promptStyleLabel(style));
    // The same round trip as for model types: an id that two styles shared could lead back to only
    // one of them and would fail here.
    EXPECT_EQ(promptStyleFromId(promptStyleId(style)), style);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"auto", "auto"}, {"tag", "Tag"}, {"natural", "Natural"}, {"balanced", "Balanced"},
                      {"sdxl_natural", "SDXL natural"}, {"sdxl_tag", "SDXL tag"}, {"pony_tag", "Pony tag"},
                      {"illustrious_tag", "Illustrious tag"}, {"anime_tag", "Anime tag"},
                      {"general_caption", "General caption"}, {"custom", "custom"}}));
  // "Tag" is a label and "tag" is the id. Ids are matched with their case, so the label finds
  // nothing.
  EXPECT_EQ(promptStyleFromId("Tag"), std::nullopt);
}

// Names that fit several rules show the order: "ponyDiffusionV6XL" is Pony and
// "waiIllustriousSDXL_v160" is Illustrious despite the XL endings. In these rows a bare "xl"
// counts only with a separator before it: "foo_xl" and "model-xl" are Sdxl, while
// "juggernautXL_v8" and "animexl" stay Unknown. The folder part is examined as well, so
// "models/XL/anything.ckpt" is Sdxl. "animagine" is not taken for Anime, and an empty or blank
// name is Unknown.
TEST(DetectModelType, FirstMatchingRuleDecides) {
  const std::vector<std::pair<std::string, ModelType>> cases{
      {"ponyDiffusionV6XL.safetensors", ModelType::Pony},
      {"waiIllustriousSDXL_v160.safetensors", ModelType::Illustrious},
      {"model-xl.safetensors", ModelType::Sdxl},
      {"sd_xl_base_1.0.safetensors", ModelType::Sdxl},
      {"juggernautXL_v8.safetensors", ModelType::Unknown},
      {"animexl.safetensors", ModelType::Unknown},
      {"models/XL/anything.ckpt", ModelType::Sdxl},
      {"foo_xl", ModelType::Sdxl},
      {"sdxl_turbo.safetensors", ModelType::Sdxl},
      {"v1-5-pruned.ckpt", ModelType::Sd15},
      {"SD15_base.ckpt", ModelType::Sd15},
      {"dreamshaper_1.5.safetensors", ModelType::Sd15},
      {"realisticVision.safetensors", ModelType::Realistic},
      {"epicPhotoGasm.safetensors", ModelType::Realistic},
      {"RealVisXL_V4.safetensors", ModelType::Realistic},
      {"anything-v3.ckpt", ModelType::Unknown},
      {"animagine.safetensors", ModelType::Unknown},
      {"", ModelType::Unknown},
      {" \t ", ModelType::Unknown},
  };
  // Ids are compared instead of enum values so that a failed row prints readable text. This is
  // just as strict, because the id test above shows that the ids are distinct.
  for (const auto& [name, expected] : cases) EXPECT_EQ(modelTypeId(detectModelType(name)), modelTypeId(expected)) << name;
}

// The table lists all ten model types, so a new type needs a row here as well. Auto, Sd15, Unknown
// and Custom have no style of their own and give Auto, and Realistic shares GeneralCaption with
// General.
TEST(PromptStyleForModelType, MapsEveryType) {
  const std::vector<std::pair<ModelType, PromptStyle>> cases{
      {ModelType::Pony, PromptStyle::PonyTag},         {ModelType::Illustrious, PromptStyle::IllustriousTag},
      {ModelType::Anime, PromptStyle::AnimeTag},       {ModelType::General, PromptStyle::GeneralCaption},
      {ModelType::Realistic, PromptStyle::GeneralCaption}, {ModelType::Sdxl, PromptStyle::SdxlTag},
      {ModelType::Auto, PromptStyle::Auto},            {ModelType::Sd15, PromptStyle::Auto},
      {ModelType::Unknown, PromptStyle::Auto},         {ModelType::Custom, PromptStyle::Auto},
  };
  for (const auto& [type, style] : cases) EXPECT_EQ(promptStyleForModelType(type), style) << modelTypeId(type);
}

// An explicit choice beats the file name: Anime stays Anime even for "ponyV6.safetensors". Auto
// with an empty name resolves to Unknown, so a caller does not get Auto back in that case.
TEST(ResolveModelType, OnlyAutoIsDetected) {
  EXPECT_EQ(resolveModelType(ModelType::Auto, "ponyV6.safetensors"), ModelType::Pony);
  EXPECT_EQ(resolveModelType(ModelType::Auto, ""), ModelType::Unknown);
  EXPECT_EQ(resolveModelType(ModelType::Anime, "ponyV6.safetensors"), ModelType::Anime);
}

struct PrefixCase {
  std::string prompt;
  PromptStyle style;
  // The complete prompt after prefixing, so it also pins the ", " separator and which spelling of
  // a repeated tag survives.
  std::string expected;
};

// The prefix is left out when the prompt already has a quality tag, wherever it stands and in any
// letter case: "SCORE_7, x" stays as it is, but "score_up" does not count as a score tag. "1girl,
// Anime Style" still gets the anime prefix, since that tag alone is not enough, and the user's
// copy then goes as a repeat of the prefix's "anime style". Repeats are dropped even for styles
// that add no prefix here: "a, A, b" becomes "a, b". A prompt without tags stays empty and gets no
// prefix.
TEST(ApplyStylePrefix, AddsTheStylesQualityTagsWhenMissing) {
  const std::vector<PrefixCase> cases{
      {"1girl, score_9", PromptStyle::PonyTag, "1girl, score_9"},
      {"1girl", PromptStyle::PonyTag, "score_9, score_8_up, score_7_up, source_anime, 1girl"},
      {"SCORE_7, x", PromptStyle::PonyTag, "SCORE_7, x"},
      {"score_up, x", PromptStyle::PonyTag, "score_9, score_8_up, score_7_up, source_anime, score_up, x"},
      {"1girl, score_8_up", PromptStyle::PonyTag, "1girl, score_8_up"},
      {"Best Quality, 1girl", PromptStyle::AnimeTag, "Best Quality, 1girl"},
      {"1girl", PromptStyle::IllustriousTag, "masterpiece, best quality, anime style, 1girl"},
      {"1girl, Anime Style", PromptStyle::AnimeTag, "masterpiece, best quality, anime style, 1girl"},
      {"a, A, b", PromptStyle::SdxlTag, "a, b"},
      {"a, A, b", PromptStyle::Auto, "a, b"},
      {" , ", PromptStyle::PonyTag, ""},
      {"", PromptStyle::AnimeTag, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(applyStylePrefix(c.prompt, c.style), c.expected) << c.prompt;
}

// The prompt is cleaned before it is judged empty, so " , " counts as empty and gets the Pony
// fallback. A Pony prompt with tags of its own is only cleaned: "a, A,  b" becomes "a, b" with
// nothing added. The other styles tested leave an empty prompt empty.
TEST(StyledNegativePrompt, FallsBackOnlyForPony) {
  EXPECT_EQ(styledNegativePrompt("", PromptStyle::PonyTag), "low quality, worst quality, blurry, bad anatomy");
  EXPECT_EQ(styledNegativePrompt(" , ", PromptStyle::PonyTag), "low quality, worst quality, blurry, bad anatomy");
  EXPECT_EQ(styledNegativePrompt("", PromptStyle::AnimeTag), "");
  EXPECT_EQ(styledNegativePrompt("", PromptStyle::Auto), "");
  EXPECT_EQ(styledNegativePrompt("a, A,  b", PromptStyle::PonyTag), "a, b");
}

TEST(DefaultNegativePrompt, FirstMatchingRowDecides) {
  // These five texts use style Auto, so the model type alone picks the row. The mixed pairs
  // further down are compared with them.
  const std::string pony = defaultNegativePrompt(ModelType::Pony, PromptStyle::Auto);
  const std::string anime = defaultNegativePrompt(ModelType::Anime, PromptStyle::Auto);
  const std::string sdxl = defaultNegativePrompt(ModelType::Sdxl, PromptStyle::Auto);
  const std::string realistic = defaultNegativePrompt(ModelType::Realistic, PromptStyle::Auto);
  const std::string other = defaultNegativePrompt(ModelType::Unknown, PromptStyle::Auto);
  EXPECT_TRUE(pony.starts_with("score_4, score_3, score_2, score_1, ugly"));
  EXPECT_TRUE(pony.ends_with("blurry, jpeg artifacts"));
  EXPECT_TRUE(anime.starts_with("low quality, worst quality, bad anatomy, bad hands"));
  EXPECT_TRUE(anime.ends_with("jpeg artifacts, cropped"));
  EXPECT_TRUE(sdxl.starts_with("worst quality, low quality, blurry"));
  EXPECT_TRUE(sdxl.ends_with("jpeg artifacts, out of focus"));
  EXPECT_TRUE(realistic.ends_with("overexposed, underexposed, jpeg artifacts"));
  // Only the fallback text is written out in full. The other four are checked at their start,
  // their end or both, so a change in the middle of one of them passes unnoticed.
  EXPECT_EQ(other, "low quality, worst quality, blurry, bad anatomy, bad hands, extra fingers, missing fingers, text, "
                   "watermark, logo, signature, cropped, jpeg artifacts");

  // A row can match by style or by type, and the first match wins. Sdxl with PonyTag gives the
  // Pony text because that row comes before the SDXL one, and Illustrious with SdxlTag gives the
  // anime text for the same reason. Realistic with SdxlNatural gives the SDXL text, so the SDXL
  // row comes before the realistic one.
  EXPECT_EQ(defaultNegativePrompt(ModelType::Sdxl, PromptStyle::PonyTag), pony) << "style pony_tag is row one";
  EXPECT_EQ(defaultNegativePrompt(ModelType::Realistic, PromptStyle::AnimeTag), anime);
  EXPECT_EQ(defaultNegativePrompt(ModelType::Illustrious, PromptStyle::SdxlTag), anime);
  EXPECT_EQ(defaultNegativePrompt(ModelType::Realistic, PromptStyle::SdxlNatural), sdxl);
  EXPECT_EQ(defaultNegativePrompt(ModelType::Realistic, PromptStyle::GeneralCaption), realistic);
  // GeneralCaption does not select the realistic text by itself: with type Realistic it gives that
  // text, with type General it gives the fallback.
  EXPECT_EQ(defaultNegativePrompt(ModelType::General, PromptStyle::GeneralCaption), other);
  EXPECT_EQ(defaultNegativePrompt(ModelType::Sd15, PromptStyle::Tag), other);
}

TEST(QualityTags, PerModelType) {
  using Tags = std::vector<std::string>;
  // Tag order is part of the result. Joined with ", ", the Pony, Illustrious and Anime lists are
  // the prefixes that applyStylePrefix is expected to add, so a change to one of them belongs in
  // both tests.
  EXPECT_EQ(qualityTagsForModelType(ModelType::Pony), (Tags{"score_9", "score_8_up", "score_7_up", "source_anime"}));
  EXPECT_EQ(qualityTagsForModelType(ModelType::Illustrious), (Tags{"masterpiece", "best quality", "anime style"}));
  EXPECT_EQ(qualityTagsForModelType(ModelType::Anime), (Tags{"masterpiece", "best quality", "anime style"}));
  EXPECT_EQ(qualityTagsForModelType(ModelType::Sdxl), (Tags{"masterpiece", "best quality", "highly detailed"}));
  EXPECT_EQ(qualityTagsForModelType(ModelType::Realistic), (Tags{"best quality", "detailed"}));
  // Auto is not detected here, as no file name is passed. It gets the same two tags as Realistic.
  EXPECT_EQ(qualityTagsForModelType(ModelType::Auto), (Tags{"best quality", "detailed"}));
}

TEST(OutputStyleOf, TagNaturalBalancedOrAuto) {
  // All eleven prompt styles are listed and fall into four output styles. GeneralCaption counts as
  // Natural although its name lacks the word, and Custom gives Auto.
  const std::vector<std::pair<PromptStyle, OutputStyle>> cases{
      {PromptStyle::Tag, OutputStyle::Tag},          {PromptStyle::SdxlTag, OutputStyle::Tag},
      {PromptStyle::PonyTag, OutputStyle::Tag},      {PromptStyle::IllustriousTag, OutputStyle::Tag},
      {PromptStyle::AnimeTag, OutputStyle::Tag},     {PromptStyle::Natural, OutputStyle::Natural},
      {PromptStyle::SdxlNatural, OutputStyle::Natural}, {PromptStyle::GeneralCaption, OutputStyle::Natural},
      {PromptStyle::Balanced, OutputStyle::Balanced}, {PromptStyle::Auto, OutputStyle::Auto},
      {PromptStyle::Custom, OutputStyle::Auto},
  };
  for (const auto& [style, expected] : cases) EXPECT_EQ(outputStyleOf(style), expected) << promptStyleId(style);
}

TEST(DefaultTexts, PromptFieldsAndBlocklist) {
  EXPECT_EQ(defaultPositivePromptText(),
            "masterpiece, best quality, ultra detailed, cinematic lighting, sharp focus, refined composition");
  // This text is separate from what defaultNegativePrompt returns for an unknown type: it is
  // shorter and adds gore, blood and mutilation. Changing one does not change the other.
  EXPECT_EQ(defaultNegativePromptText(),
            "low quality, worst quality, blurry, bad anatomy, extra fingers, watermark, text, gore, blood, mutilation");
  EXPECT_EQ(defaultBlocklist(), (std::vector<std::string>{"watermark", "signature", "username", "text", "logo",
                                                          "artist name", "patreon", "twitter username", "web address",
                                                          "jpeg artifacts", "lowres"}));
}

}  // namespace
}  // namespace varnook::frontend
