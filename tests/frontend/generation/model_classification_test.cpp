/*
 * Checks how a model's name and path decide its family, generation mode, loader and warnings, and
 * how those results are used to filter checkpoints and to fill in missing Anima parts.
 * Classification is by text alone: no test creates a model file. Names and paths are first brought
 * to one form, trimmed, in lower case and with forward slashes, and overrides and name lookups
 * depend on that form. The coarser checkpoint family derived from the family then decides in which
 * mode a checkpoint is offered.
 */
#include "frontend/generation/model_classification.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

// Expected warnings are compared word for word and in order, so these texts must match the ones
// the classifier returns. Anima and Qwen files can carry two at once.
const std::string kMaybeAnima = "Anima系モデルの可能性があります。通常SDXL Basic txt2imgでは動作しない可能性があります。";
const std::string kNeedsQwenParts = "Qwen系text encoder、専用VAE、専用workflowが必要な場合があります。";
const std::string kMaybeFlux = "Flux系モデルの可能性があります。通常SDXL workflowでは動作しません。";
const std::string kMaybeQwen = "Qwen系ファイルの可能性があります。通常SDXL workflowでは失敗する可能性があります。";
const std::string kMaybeNotACheckpoint = "Checkpointではなくtext encoderまたはVAEの可能性があるため、専用workflowでの確認を推奨します。";
const std::string kUnclassified = "モデル種別を自動判定できませんでした。必要に応じて手動分類してください。";

// family is the fine result and checkpointFamily the group used for filtering: "sdxl",
// "anime_sdxl" and "sd15" all fall under "standard". An empty path means that only the name is
// known.
struct ClassifyCase {
  std::string name;
  std::string path;
  std::string family;
  std::string checkpointFamily;
  GenerationMode mode;
  std::string loaderType;
  std::string confidence;
  std::vector<std::string> warnings;
};

class ClassifyModelTable : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyModelTable, FamilyModeLoaderConfidenceAndWarnings) {
  const ClassifyCase& c = GetParam();
  // Called without overrides, so the table shows the plain rules.
  const ModelInfo info = classifyModel(c.name, c.path);
  EXPECT_EQ(info.family, c.family);
  EXPECT_EQ(info.checkpointFamily, c.checkpointFamily);
  EXPECT_EQ(info.generationMode, c.mode);
  EXPECT_EQ(info.loaderType, c.loaderType);
  EXPECT_EQ(info.confidence, c.confidence);
  EXPECT_EQ(info.warnings, c.warnings);
}

using Mode = GenerationMode;
// Order matters where a name fits several rules. "autismmixSDXL_pdxl" is pony although it contains
// "sdxl", and "flux1-dev-xl" is flux although "xl" stands there as a token of its own. Flux and
// Anima files get the diffusion_model loader even without a folder, and Anima keeps it inside a
// checkpoints folder. For Qwen the folder decides: "qwen_image_vae" has an unknown loader by name
// alone and "vae" when it lies in a vae folder.
INSTANTIATE_TEST_SUITE_P(
    RulesAndEdgeNames, ClassifyModelTable,
    ::testing::Values(
        // Rule 1 wins before the xl rule.
        ClassifyCase{"ponyDiffusionV6XL.safetensors", "", "pony", "pony", Mode::Pony, "checkpoint", "high", {}},
        ClassifyCase{"autismmixSDXL_pdxl.safetensors", "", "pony", "pony", Mode::Pony, "checkpoint", "high", {}},
        // Animagine is never Anima although it contains "anima".
        ClassifyCase{"animagineXL_v31.safetensors", "", "anime_sdxl", "standard", Mode::Standard, "checkpoint", "high",
                     {}},
        ClassifyCase{"anima_baseV10.safetensors", "", "anima", "anima", Mode::Anima, "diffusion_model", "high",
                     {kMaybeAnima, kNeedsQwenParts}},
        ClassifyCase{"anima_baseV10.safetensors", "C:\\SM\\Models\\checkpoints\\anima_baseV10.safetensors", "anima",
                     "anima", Mode::Anima, "diffusion_model", "high", {kMaybeAnima, kNeedsQwenParts}},
        ClassifyCase{"AnimaBase-v2.safetensors", "", "anima", "anima", Mode::Anima, "diffusion_model", "high",
                     {kMaybeAnima, kNeedsQwenParts}},
        ClassifyCase{"illustriousXL_v01.safetensors", "", "anime_sdxl", "standard", Mode::Standard, "checkpoint",
                     "medium", {}},
        ClassifyCase{"NoobAI-XL-v1.1.safetensors", "", "anime_sdxl", "standard", Mode::Standard, "checkpoint", "medium",
                     {}},
        ClassifyCase{"sd_xl_base_1.0.safetensors", "", "sdxl", "standard", Mode::Standard, "checkpoint", "medium", {}},
        ClassifyCase{"juggernaut-xl.safetensors", "", "sdxl", "standard", Mode::Standard, "checkpoint", "medium", {}},
        ClassifyCase{"realvisSDXL40.safetensors", "", "sdxl", "standard", Mode::Standard, "checkpoint", "medium", {}},
        // "xl" only as a whole token.
        ClassifyCase{"xlarge_model.safetensors", "", "unknown", "unknown", Mode::Advanced, "unknown", "low",
                     {kUnclassified}},
        ClassifyCase{"model1.5xl.safetensors", "", "sd15", "standard", Mode::Standard, "checkpoint", "medium", {}},
        ClassifyCase{"flux1-dev-xl.safetensors", "", "flux", "advanced", Mode::Advanced, "diffusion_model", "high",
                     {kMaybeFlux}},
        ClassifyCase{"qwen_image_vae.safetensors", "", "qwen", "anima", Mode::Anima, "unknown", "medium",
                     {kMaybeQwen, kMaybeNotACheckpoint}},
        ClassifyCase{"qwen_image_vae.safetensors", "/opt/comfy/models/vae/qwen_image_vae.safetensors", "qwen", "anima",
                     Mode::Anima, "vae", "medium", {kMaybeQwen, kMaybeNotACheckpoint}},
        ClassifyCase{"qwen_3_06b_base.safetensors", "models/text_encoders/qwen_3_06b_base.safetensors", "qwen", "anima",
                     Mode::Anima, "text_encoder", "medium", {kMaybeQwen, kMaybeNotACheckpoint}},
        ClassifyCase{"v1-5-pruned-emaonly.safetensors", "", "sd15", "standard", Mode::Standard, "checkpoint", "medium",
                     {}},
        ClassifyCase{"dreamshaper_8.safetensors", "", "unknown", "unknown", Mode::Advanced, "unknown", "low",
                     {kUnclassified}},
        // Folders take part in the haystack.
        ClassifyCase{"model_a.safetensors", "D:/models/Illustrious/model_a.safetensors", "anime_sdxl", "standard",
                     Mode::Standard, "checkpoint", "medium", {}},
        ClassifyCase{"mix.safetensors", "D:\\models\\Pony\\mix.safetensors", "pony", "pony", Mode::Pony, "checkpoint",
                     "high", {}},
        // Loader hints come from whole folder segments only.
        ClassifyCase{"detail.safetensors", "models/loras/detail.safetensors", "unknown", "unknown", Mode::Advanced,
                     "lora", "low", {kUnclassified}},
        ClassifyCase{"a.safetensors", "models/clip_vision/a.safetensors", "unknown", "unknown", Mode::Advanced,
                     "unknown", "low", {kUnclassified}},
        ClassifyCase{"flux1-schnell.safetensors", "models/diffusion_models/flux1-schnell.safetensors", "flux",
                     "advanced", Mode::Advanced, "diffusion_model", "high", {kMaybeFlux}}));

// id is for matching and is normalised, while name and fileName are for display and keep their
// case. All of them drop the folder part except the id, which keeps the path when there is one.
TEST(ClassifyModel, NameFieldsIdAndFullPath) {
  // Both arguments carry something to remove: a folder in the name and spaces around the path. The
  // id loses the spaces, the capitals and the backslashes.
  const ModelInfo withPath = classifyModel("sub\\Pony Mix.safetensors", "  C:\\Models\\Pony Mix.safetensors ");
  EXPECT_EQ(withPath.name, "Pony Mix.safetensors");
  EXPECT_EQ(withPath.fileName, "Pony Mix.safetensors");
  EXPECT_EQ(withPath.id, "c:/models/pony mix.safetensors");
  ASSERT_TRUE(withPath.fullPath.has_value());
  // The full path stays exactly as it was given, spaces included, so it must not be used as a key
  // without normalising it first.
  EXPECT_EQ(*withPath.fullPath, "  C:\\Models\\Pony Mix.safetensors ");

  // With no name, the last segment of the path is used in its place.
  const ModelInfo nameOnly = classifyModel("", "models/checkpoints/Foo.ckpt");
  EXPECT_EQ(nameOnly.name, "Foo.ckpt");
  const ModelInfo plain = classifyModel("Foo.ckpt");
  EXPECT_EQ(plain.id, "foo.ckpt");
  EXPECT_FALSE(plain.fullPath.has_value());
  EXPECT_FALSE(plain.userOverrideFamily.has_value());
}

TEST(ClassifyModel, OverridesReplaceFamilyAndModeAndAreKeyedByPathFirst) {
  ModelClassificationOverrides overrides;
  // Keys have to be in the normalised form, because the lookup normalises the model's path and not
  // the keys. The value holds a family and a mode, and either may be left out.
  overrides["d:/m/mystery.safetensors"] = {std::string("pony"), std::nullopt};
  overrides["mystery.safetensors"] = {std::nullopt, GenerationMode::Anima};

  // Both keys fit this model. The path entry wins and is used alone: the Anima mode of the name
  // entry is not merged in.
  const ModelInfo byPath = classifyModel("mystery.safetensors", "D:\\m\\mystery.safetensors", overrides);
  EXPECT_EQ(byPath.family, "pony");
  // The checkpoint family is worked out again from the overridden family, so the model moves to
  // the Pony filter as well.
  EXPECT_EQ(byPath.checkpointFamily, "pony");
  EXPECT_EQ(byPath.generationMode, GenerationMode::Advanced);  // the path entry has no mode
  EXPECT_EQ(byPath.userOverrideFamily, std::optional<std::string>("pony"));
  EXPECT_FALSE(byPath.userOverrideGenerationMode.has_value());
  EXPECT_EQ(byPath.warnings, std::vector<std::string>{kUnclassified});  // the rule's other fields stay

  // No entry exists for this path, so the lookup falls back to the bare name. That entry has only
  // a mode, which leaves the family at the rule's "unknown".
  const ModelInfo byName = classifyModel("mystery.safetensors", "E:/other/mystery.safetensors", overrides);
  EXPECT_EQ(byName.family, "unknown");
  EXPECT_EQ(byName.generationMode, GenerationMode::Anima);
  EXPECT_EQ(byName.userOverrideGenerationMode, std::optional<std::string>("anima"));

  // The upper-case name finds the lower-case key. A family of the user's own is accepted as it is,
  // but belongs to no known group, so the checkpoint family is "unknown".
  ModelClassificationOverrides custom{{"x.safetensors", {std::string("my_family"), std::nullopt}}};
  EXPECT_EQ(classifyModel("X.safetensors", "", custom).checkpointFamily, "unknown");
}

TEST(ClassifyModel, JsonFormHasOptionalFieldsOnlyWhenSet) {
  // The assignment converts the ModelInfo to Json, which is the form under test.
  Json j = classifyModel("anima_baseV10.safetensors", "models/diffusion_models/anima_baseV10.safetensors");
  EXPECT_EQ(j["generationMode"], "anima");
  EXPECT_EQ(j["fullPath"], "models/diffusion_models/anima_baseV10.safetensors");
  EXPECT_FALSE(j.contains("userOverrideFamily"));
  EXPECT_EQ(j["requiresTextEncoder"], true);
  EXPECT_EQ(j["warnings"].size(), 2u);
  // Collects the keys to check their order. In an object sorted by name, "fullPath" would come
  // before "id", so finding "id" first shows that the fields keep the order in which they were
  // written.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "warnings");
}

TEST(CheckpointFamily, TableAndModeMatching) {
  // "qwen" is grouped with Anima. The last row stands for a family that is not in the list, which
  // gives "unknown" instead of failing.
  const std::vector<std::pair<std::string, std::string>> table{
      {"sd15", "standard"}, {"sdxl", "standard"}, {"anime_sdxl", "standard"}, {"pony", "pony"},  {"anima", "anima"},
      {"qwen", "anima"},    {"flux", "advanced"}, {"unknown", "unknown"},     {"other", "unknown"}};
  for (const auto& [family, expected] : table) EXPECT_EQ(checkpointFamilyOf(family), expected) << family;
  // Unknown models count as a match for the Advanced mode but not for Standard, so an unclassified
  // checkpoint can still be chosen somewhere.
  EXPECT_TRUE(checkpointFamilyMatchesMode("unknown", GenerationMode::Advanced));
  EXPECT_FALSE(checkpointFamilyMatchesMode("unknown", GenerationMode::Standard));
  EXPECT_TRUE(checkpointFamilyMatchesMode("pony", GenerationMode::Pony));
}

TEST(FilterCheckpointsForMode, NameListsKeepOrderAndCountUnknownAsAdvanced) {
  // The seven names spread over the four modes without overlap: two each for Advanced, Anima and
  // Pony and one for Standard. A name that appeared twice or got lost would break one of the lists
  // below.
  const std::vector<std::string> names{"flux1-dev.safetensors", "anima_baseV10.safetensors", "dreamshaper_8.safetensors",
                                       "qwen_image.safetensors", "ponyV6.safetensors", "sd_xl_base_1.0.safetensors",
                                       "pony/mix.safetensors"};
  EXPECT_EQ(filterCheckpointsForMode(names, GenerationMode::Advanced),
            (std::vector<std::string>{"flux1-dev.safetensors", "dreamshaper_8.safetensors"}));
  EXPECT_EQ(filterCheckpointsForMode(names, GenerationMode::Anima),
            (std::vector<std::string>{"anima_baseV10.safetensors", "qwen_image.safetensors"}));
  // Each entry is its own path, so the folder counts.
  EXPECT_EQ(filterCheckpointsForMode(names, GenerationMode::Pony),
            (std::vector<std::string>{"ponyV6.safetensors", "pony/mix.safetensors"}));
  EXPECT_EQ(filterCheckpointsForMode(names, GenerationMode::Standard),
            (std::vector<std::string>{"sd_xl_base_1.0.safetensors"}));
}

TEST(FilterCheckpointsForMode, ScannedFilesUsePathAndFallBackToPathForName) {
  // The first file is pony only through its folder. The second has no name, so its family has to
  // come from the file name in the path. The third fits no rule and lands in Advanced.
  const std::vector<ModelFileEntry> files{{"a.safetensors", "/m/Pony/a.safetensors"},
                                          {"", "/m/x/noobaiXL.safetensors"},
                                          {"b.safetensors", "/m/b.safetensors"}};
  EXPECT_EQ(filterCheckpointsForMode(files, GenerationMode::Pony), (std::vector<ModelFileEntry>{files[0]}));
  EXPECT_EQ(filterCheckpointsForMode(files, GenerationMode::Standard), (std::vector<ModelFileEntry>{files[1]}));
  EXPECT_EQ(filterCheckpointsForMode(files, GenerationMode::Advanced), (std::vector<ModelFileEntry>{files[2]}));

  // The override moves the unclassified file into the Standard list. It comes after files[1]
  // because the filter keeps the input order.
  ModelClassificationOverrides overrides{{"/m/b.safetensors", {std::string("sdxl"), std::nullopt}}};
  EXPECT_EQ(filterCheckpointsForMode(files, GenerationMode::Standard, overrides),
            (std::vector<ModelFileEntry>{files[1], files[2]}));
}

TEST(ModelNames, NormalizeModelKey) {
  EXPECT_EQ(normalizeModelKey("  Foo.SAFETENSORS ", ""), "foo.safetensors");
  // When there is a path it replaces the name entirely, so two files with the same name in
  // different folders get different keys.
  EXPECT_EQ(normalizeModelKey("Foo", "  C:\\Models\\Foo.safetensors  "), "c:/models/foo.safetensors");
  // A path made only of spaces counts as no path.
  EXPECT_EQ(normalizeModelKey("Foo", "   "), "foo");
}

// Finds the candidate that means the same model and returns it in the candidate's own spelling,
// since that is the name on offer.
TEST(ModelNames, FindModelName) {
  const std::vector<std::string> candidates{"sub/a.safetensors", "B.safetensors"};
  // The folders differ and so does the case of the letter; the file name alone makes the match.
  EXPECT_EQ(findModelName("C:\\Models\\A.safetensors", candidates), "sub/a.safetensors");
  EXPECT_EQ(findModelName(" b.safetensors ", candidates), "B.safetensors");
  EXPECT_EQ(findModelName("SUB\\A.SAFETENSORS", candidates), "sub/a.safetensors");
  EXPECT_EQ(findModelName("c.safetensors", candidates), "");
  // Blank input gives an empty result even when the candidates are blank too. Otherwise an unset
  // field would count as found.
  EXPECT_EQ(findModelName("   ", {"", " "}), "");
  // Both texts end in a slash, so their file names are empty. Two empty names are not taken as a
  // match.
  EXPECT_EQ(findModelName("dir/", {"other/"}), "");
}

TEST(ModelNames, PickDefaultModelName) {
  const auto& defaults = animaDiffusionModelDefaults();
  // The folder is ignored when comparing with the defaults but kept in the result.
  EXPECT_EQ(pickDefaultModelName({"models/anima-preview.safetensors", "x.safetensors"}, defaults),
            "models/anima-preview.safetensors");
  // Both defaults are on offer, and the order of the defaults decides, not that of the candidates:
  // the preview model is listed earlier but loses.
  EXPECT_EQ(pickDefaultModelName({"x.safetensors", "Anima-Preview.safetensors", "anima_baseV10.safetensors"}, defaults),
            "anima_baseV10.safetensors");
  // Without a known default the first candidate is taken; with no candidates at all the result is
  // empty.
  EXPECT_EQ(pickDefaultModelName({"x.safetensors"}, defaults), "x.safetensors");
  EXPECT_EQ(pickDefaultModelName({}, defaults), "");
}

// A field of only spaces counts as blank and is filled. For the model the default name wins over
// the first in the list, while the text encoder already set stays although the list offers
// another. Keys the function does not deal with, such as "extra", come through unchanged.
TEST(FillAnimaModelDefaults, FillsBlankFieldsFromTheMatchingLists) {
  const Json library{{"selected_checkpoint", "c.safetensors"},
                     {"anima", {{"model", "  "}, {"text_encoder", "mine.safetensors"}, {"vae", ""}, {"extra", 1}}}};
  ModelNameOptions names;
  names.diffusionModelNames = {"other.safetensors", "diffusion/anima-preview.safetensors"};
  names.textEncoderNames = {"qwen_3_06b_base.safetensors"};
  names.vaeNames = {"vae1.safetensors"};
  const AnimaDefaultsFill fill = fillAnimaModelDefaults(library, names);
  EXPECT_TRUE(fill.changed);
  EXPECT_EQ(fill.modelLibrary["anima"],
            (Json{{"model", "diffusion/anima-preview.safetensors"},
                  {"text_encoder", "mine.safetensors"},
                  {"vae", "vae1.safetensors"},
                  {"extra", 1}}));
  EXPECT_EQ(fill.modelLibrary["selected_checkpoint"], "c.safetensors");
  EXPECT_EQ(library["anima"]["model"], "  ");  // the input is not edited
}

TEST(FillAnimaModelDefaults, ReturnsTheSameValueWhenNothingChanged) {
  // The set model "a" is not among the candidates and still stays: the fill replaces blank fields
  // only and does not check the others against the lists.
  const Json full{{"anima", {{"model", "a"}, {"text_encoder", "b"}, {"vae", "c"}}}};
  ModelNameOptions names;
  names.diffusionModelNames = {"anima_baseV10.safetensors"};
  const AnimaDefaultsFill same = fillAnimaModelDefaults(full, names);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.modelLibrary, full);

  // Blank fields with empty candidate lists stay blank and count as unchanged.
  const Json blank{{"anima", {{"model", ""}, {"text_encoder", ""}, {"vae", ""}}}};
  const AnimaDefaultsFill untouched = fillAnimaModelDefaults(blank, ModelNameOptions{});
  EXPECT_FALSE(untouched.changed);
  EXPECT_EQ(untouched.modelLibrary, blank);
}

}  // namespace
}  // namespace varnook::frontend
