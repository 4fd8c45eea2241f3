/*
 * Checks how a raw prompt, tags and a caption become a refined prompt. Pieces are cleaned, checked
 * against a blocklist and sorted into categories, and the result is then written as tags, as a
 * sentence or as a mix of both, with quality words chosen by the model type. The small steps are
 * tested first and the whole function after them. The time is passed in, so the results do not
 * depend on the clock.
 */
#include "frontend/prompts/prompt_refinement.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using List = std::vector<std::string>;
// A fixed moment in milliseconds since 1970; the JSON test expects the same one as
// 2025-12-16T05:18:10.123Z.
const auto kNow = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1765862290123);

TEST(CleanTag, RemovesBracketsCollapsesBlanksAndStripsSeparators) {
  // Blanks are trimmed before the separators at the ends are stripped, and not again afterwards,
  // so "a -" leaves "a " with its blank. Parentheses stay because they carry weights.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"{masterpiece}", "masterpiece"},
      {"[[long  hair]]", "long hair"},
      {"  a \t\n b  ", "a b"},
      {"--:;,.tag.,;:--", "tag"},
      {"...", ""},
      {"(smile:1.2)", "(smile:1.2)"},
      {"a -", "a "},
      {". a", " a"},
      {"a\u3000b", "a b"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanTag(in), out) << in;
}

TEST(ClassifyTag, FirstMatchingPatternBySubstring) {
  // The order of the patterns decides when several fit: detailed background counts as quality, not
  // background. Patterns match inside words and in any case, which explains the surprising rows.
  const std::vector<std::pair<std::string, TagCategory>> cases{
      {"masterpiece", TagCategory::Quality},
      {"detailed background", TagCategory::Quality},
      {"1girl", TagCategory::Subject},
      {"human", TagCategory::Subject},
      {"blue eyes", TagCategory::CharacterFeatures},
      {"Long Hair", TagCategory::Hair},
      {"twintails", TagCategory::CharacterFeatures},  // "tail" comes first
      {"smile", TagCategory::FaceExpression},
      {"looking at viewer", TagCategory::FaceExpression},
      {"school uniform", TagCategory::Outfit},
      {"cowboy shot", TagCategory::Subject},  // "boy"
      {"upper body", TagCategory::CharacterFeatures},  // "body"
      {"standing", TagCategory::PoseComposition},
      {"from above", TagCategory::PoseComposition},
      {"night sky", TagCategory::Background},
      {"rim light", TagCategory::Lighting},
      {"anime coloring", TagCategory::Style},
      {"glasses", TagCategory::Other},
      {"", TagCategory::Other},
  };
  // Compares the ids so that a failure prints readable names.
  for (const auto& [tag, category] : cases) EXPECT_EQ(tagCategoryId(classifyTag(tag)), tagCategoryId(category)) << tag;
}

TEST(NaturalSentence, CaptionOrTagsWithTheModelTypesForm) {
  // A caption, once trimmed, takes the place of the tags; a blank one counts as missing. For Pony
  // the fixed prefix already has score_9, so that tag is not repeated. With neither caption nor
  // tags the result is empty, without a lone prefix.
  EXPECT_EQ(naturalSentence({"a", "b"}, "", ModelType::Sdxl), "High quality detailed image of a, b.");
  EXPECT_EQ(naturalSentence({"a", "b"}, "  a cat on a roof ", ModelType::Unknown),
            "High quality detailed image of a cat on a roof.");
  EXPECT_EQ(naturalSentence({"1girl", "score_9"}, "", ModelType::Pony),
            "score_9, score_8_up, score_7_up, source_anime, 1girl");
  EXPECT_EQ(naturalSentence({}, "a cat", ModelType::Anime), "masterpiece, best quality, anime style, a cat");
  EXPECT_EQ(naturalSentence({}, " ", ModelType::Anime), "");
  EXPECT_EQ(naturalSentence({}, "", ModelType::Realistic), "");
}

// Leaves the source, caption, tags and blocklist at their defaults, for a test to set where it
// needs them.
RefinementInput input(std::string positive, ModelType type = ModelType::Unknown, PromptStyle style = PromptStyle::Tag) {
  RefinementInput in;
  in.positivePrompt = std::move(positive);
  in.modelType = type;
  in.promptStyle = style;
  return in;
}

TEST(RefinePrompt, UnderscoreTagsAndPromptPiecesAreDifferentCandidates) {
  // The prompt's piece has its underscore turned into a blank, while the entry in tags keeps it.
  // The two then differ as text, so both survive the removal of repeats.
  RefinementInput in = input("long_hair");
  in.tags = {"long_hair"};
  const RefinementResult r = refinePrompt(in, kNow);
  EXPECT_EQ(r.rawTags, (List{"long_hair", "long hair"}));
  EXPECT_EQ(r.tagsOf(TagCategory::Hair), (List{"long_hair", "long hair"}));
}

TEST(RefinePrompt, BlocksAndDropsTags) {
  // The line break separates pieces like a comma. The weighted tag, the Japanese word and the LoRA
  // tag are dropped without being listed as removed; only blocked tags are listed. WaterMark
  // repeats watermark, so it appears once, and rawTags still has it because it is filled before
  // blocking.
  const RefinementResult r = refinePrompt(input("1girl, watermark, (smile:1.2)\nWaterMark, 日本語, <lora:x>"), kNow);
  EXPECT_EQ(r.removedTags, (List{"watermark"}));
  EXPECT_EQ(r.rawTags, (List{"1girl", "watermark"}));
  EXPECT_EQ(r.tagsOf(TagCategory::Subject), (List{"1girl"}));
  EXPECT_EQ(r.positivePrompt, "best quality, detailed, 1girl");
}

TEST(RefinePrompt, UserBlocklistIsCleanedAndAddedAfterTheDefaults) {
  RefinementInput in = input("1girl, red scarf, blue sky");
  // Entries are cleaned like tags, so the first becomes Red Scarf. WATERMARK repeats a default,
  // and the last two are empty once cleaned. Matching ignores case, so red scarf is removed.
  in.blocklist = {" [Red  Scarf] ", "WATERMARK", "", "..."};
  const RefinementResult r = refinePrompt(in, kNow);
  List expected = {"watermark", "signature", "username", "text", "logo", "artist name", "patreon",
                   "twitter username", "web address", "jpeg artifacts", "lowres", "Red Scarf"};
  EXPECT_EQ(r.blocklist, expected);
  EXPECT_EQ(r.removedTags, (List{"red scarf"}));
  EXPECT_EQ(r.tagsOf(TagCategory::Background), (List{"blue sky"}));
}

TEST(RefinePrompt, OrdersByCategoryAfterTheModelTypesQualityTags) {
  RefinementInput in = input("outdoors, smile, Masterpiece, long hair, 1girl, glasses, blue eyes",
                             ModelType::Illustrious, PromptStyle::IllustriousTag);
  const RefinementResult r = refinePrompt(in, kNow);
  EXPECT_EQ(r.outputStyle, OutputStyle::Tag);
  // The input order gives way to the category order: subject, features, hair, expression,
  // background, other. Masterpiece is already among the quality tags and is not written twice, yet
  // it stays in its category.
  EXPECT_EQ(r.positivePrompt,
            "masterpiece, best quality, anime style, 1girl, blue eyes, long hair, smile, outdoors, glasses");
  EXPECT_EQ(r.tagsOf(TagCategory::Quality), (List{"Masterpiece"}));
  EXPECT_EQ(r.tagsOf(TagCategory::Other), (List{"glasses"}));
}

// One row of the table below; name appears only in failure messages.
struct OutputCase {
  const char* name;
  PromptStyle style;
  std::string source;
  std::string caption;
  OutputStyle expected;
};

TEST(RefinePrompt, ResolvesTheOutputStyle) {
  // With Auto the source decides: metadata gives the mixed form, while vision gives it only with a
  // caption that is not blank. The other styles shown do not depend on the source.
  const std::vector<OutputCase> cases{
      {"auto metadata", PromptStyle::Auto, "metadata", "", OutputStyle::Balanced},
      {"auto vision no caption", PromptStyle::Auto, "vision", "", OutputStyle::Tag},
      {"auto vision blank caption", PromptStyle::Auto, "vision", "  ", OutputStyle::Tag},
      {"auto vision with caption", PromptStyle::Auto, "vision", "a cat", OutputStyle::Balanced},
      {"custom manual", PromptStyle::Custom, "manual", "", OutputStyle::Tag},
      {"natural", PromptStyle::GeneralCaption, "metadata", "", OutputStyle::Natural},
      {"balanced", PromptStyle::Balanced, "vision", "", OutputStyle::Balanced},
  };
  for (const auto& c : cases) {
    RefinementInput in = input("1girl", ModelType::Unknown, c.style);
    in.source = c.source;
    in.caption = c.caption;
    const RefinementResult r = refinePrompt(in, kNow);
    EXPECT_EQ(r.outputStyle, c.expected) << c.name;
  }
}

TEST(RefinePrompt, BalancedSentenceThenTheRest) {
  // Three quality tags and ten of the user's make thirteen. The first eight, up to dress, form the
  // sentence, and the other five follow as tags.
  RefinementInput in = input("1girl, solo, smile, blush, dress, hat, sky, city, forest, sunset", ModelType::Sdxl,
                             PromptStyle::Balanced);
  const RefinementResult r = refinePrompt(in, kNow);
  EXPECT_EQ(r.positivePrompt,
            "High quality detailed image of masterpiece, best quality, highly detailed, 1girl, solo, smile, blush, "
            "dress. hat, sky, city, forest, sunset");

  // Three quality tags and this one make four, so nothing is left to follow the sentence.
  in.positivePrompt = "1girl";
  EXPECT_EQ(refinePrompt(in, kNow).positivePrompt,
            "High quality detailed image of masterpiece, best quality, highly detailed, 1girl.")
      << "fewer than 9 tags: the sentence alone";

  // Ten tags in all, and the list is still cut after the eighth, so only hat and sky follow the
  // caption.
  in.positivePrompt = "1girl, solo, smile, blush, dress, hat, sky";
  in.caption = "a girl in a hat";
  EXPECT_EQ(refinePrompt(in, kNow).positivePrompt,
            "High quality detailed image of a girl in a hat. hat, sky")
      << "with a caption the first eight tags do not appear";
}

TEST(RefinePrompt, NaturalUsesTheCaption) {
  RefinementInput in = input("1girl", ModelType::Pony, PromptStyle::Natural);
  // The caption replaces the tags completely, so 1girl is missing from the result.
  in.caption = "a fox";
  EXPECT_EQ(refinePrompt(in, kNow).positivePrompt, "score_9, score_8_up, score_7_up, source_anime, a fox");
}

TEST(RefinePrompt, NegativeIsKeptOrDefaulted) {
  RefinementInput in = input("1girl", ModelType::Pony, PromptStyle::Tag);
  // A given negative prompt is returned as it is, double blank and repeat included. Only an empty
  // one gets the default for the model type and style.
  in.negativePrompt = "lowres,  lowres";
  EXPECT_EQ(refinePrompt(in, kNow).negativePrompt, "lowres,  lowres");
  in.negativePrompt.clear();
  EXPECT_EQ(refinePrompt(in, kNow).negativePrompt, defaultNegativePrompt(ModelType::Pony, PromptStyle::Tag));
}

TEST(RefinePrompt, EmptyInputGivesOnlyTheQualityTags) {
  const RefinementResult r = refinePrompt(input("", ModelType::Unknown, PromptStyle::Tag), kNow);
  // Unlike the bare sentence function, the tag form keeps its quality words when there is nothing
  // else.
  EXPECT_EQ(r.positivePrompt, "best quality, detailed");
  EXPECT_TRUE(r.rawTags.empty());
}

TEST(RefinePrompt, JsonFormHasEveryCategoryInOrder) {
  RefinementInput in = input("1girl", ModelType::Sd15, PromptStyle::Tag);
  in.source = "metadata";
  in.caption = "cap";
  const Json json = toJson(refinePrompt(in, kNow));
  std::vector<std::string> names;
  // Collects the keys in the order they are written, so a reordered or renamed field fails here.
  for (const auto& [name, value] : json.items()) names.push_back(name);
  EXPECT_EQ(names, (List{"source", "modelType", "promptStyle", "outputStyle", "positivePrompt", "negativePrompt",
                         "categories", "removedTags", "rawTags", "rawCaption", "blocklist", "createdAt"}));
  std::vector<std::string> categories;
  // Categories without tags are written too: only subject has one here, and all eleven keys are
  // present.
  for (const auto& [name, value] : json["categories"].items()) categories.push_back(name);
  EXPECT_EQ(categories, (List{"quality", "subject", "character_features", "hair", "face_expression", "outfit",
                              "pose_composition", "background", "lighting", "style", "other"}));
  EXPECT_EQ(json["modelType"], "sd15");
  EXPECT_EQ(json["promptStyle"], "tag");
  EXPECT_EQ(json["outputStyle"], "tag");
  EXPECT_EQ(json["rawCaption"], "cap");
  // The time is written in UTC and keeps its milliseconds.
  EXPECT_EQ(json["createdAt"], "2025-12-16T05:18:10.123Z");
}

TEST(InitialBlocklist, DefaultsThenStoredWithoutBlanksOrRepeats) {
  EXPECT_EQ(initialBlocklist(std::nullopt), defaultBlocklist());
  // Entries are compared trimmed and without case, so Watermark and lowres repeat defaults and
  // GORE repeats gore. The one entry that is added keeps its text as stored, trailing blank
  // included.
  const List result = initialBlocklist(List{"  Watermark ", " ", "gore ", "GORE", "lowres"});
  List expected = defaultBlocklist();
  expected.push_back("gore ");
  EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace varnook::frontend
