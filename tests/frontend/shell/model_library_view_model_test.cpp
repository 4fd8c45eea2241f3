#include <gtest/gtest.h>

#include "frontend/config/app_config.h"
#include "frontend/generation/model_library_view_model.h"

namespace varnook::frontend {
namespace {

const std::vector<ModelFileEntry> kScanned{
    {"ponyDiffusionV6XL.safetensors", "/m/ponyDiffusionV6XL.safetensors"},
    {"sd_xl_base_1.0.safetensors", "/m/sd_xl_base_1.0.safetensors"},
    {"animagineXL.safetensors", "/m/xl/animagineXL.safetensors"},
    {"mystery.ckpt", "/m/mystery.ckpt"},
};

TEST(ModelLibraryListing, modeFilterThenCaseInsensitiveSearchOverNameAndPath) {
  struct Case {
    GenerationMode mode;
    std::string search;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {GenerationMode::Pony, "", {"ponyDiffusionV6XL.safetensors"}},
      {GenerationMode::Standard, "", {"sd_xl_base_1.0.safetensors", "animagineXL.safetensors"}},
      {GenerationMode::Standard, " XL ", {"sd_xl_base_1.0.safetensors", "animagineXL.safetensors"}},
      {GenerationMode::Standard, "ANIMAGINE", {"animagineXL.safetensors"}},
      {GenerationMode::Standard, "/m/xl/", {"animagineXL.safetensors"}},
      {GenerationMode::Advanced, "", {"mystery.ckpt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    std::vector<std::string> names;
    for (const ModelFileEntry& e : listedCheckpoints(kScanned, c.mode, c.search)) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(checkpointFamilyCounts(kScanned), "Standard 2 / Pony 1 / Anima 0 / Adv+Unknown 1");
}

TEST(ModelLibraryFields, aStoredValueOutsideTheListStaysSelectable) {
  const std::vector<ModelFileEntry> pony = listedCheckpoints(kScanned, GenerationMode::Pony, "");
  const std::vector<FileOption> options = fileFieldOptions(pony, "/m/sd_xl_base_1.0.safetensors", "未選択");
  EXPECT_EQ(options, (std::vector<FileOption>{{"", "未選択"},
                                              {"/m/sd_xl_base_1.0.safetensors", "/m/sd_xl_base_1.0.safetensors"},
                                              {"/m/ponyDiffusionV6XL.safetensors", "ponyDiffusionV6XL.safetensors"}}));
  EXPECT_EQ(fileFieldSelectionText(pony, "/m/ponyDiffusionV6XL.safetensors"), "選択中: ponyDiffusionV6XL.safetensors");
  EXPECT_EQ(fileFieldSelectionText(pony, "other.safetensors"), "選択中: other.safetensors");

  // The SDXL selection in Pony mode is classified and flagged as another mode's.
  Json library = defaultConfig()["model_library"];
  library["selected_checkpoint"] = "sd_xl_base_1.0.safetensors";
  library["last_scan"]["checkpoints"] = Json::array({{{"name", "sd_xl_base_1.0.safetensors"},
                                                      {"path", "/m/sd_xl_base_1.0.safetensors"}}});
  const auto info = classifySelectedCheckpoint(library);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->checkpointFamily, "standard");
  EXPECT_TRUE(checkpointModeMismatch(*info, GenerationMode::Pony));
  EXPECT_FALSE(checkpointModeMismatch(classifyModel("mystery.ckpt"), GenerationMode::Advanced));
}

TEST(ModelLibraryFields, comfyUiNamesAreOfferedBesideTheScannedFiles) {
  // Nothing scanned (ComfyUI on another machine): ComfyUI's names alone, marked.
  const ModelChoices remote = withComfyModels({}, {"sd15/v1-5-pruned.safetensors", "pixel_space", "tiny.ckpt"});
  EXPECT_EQ(remote.comfyOnly, (std::vector<std::string>{"sd15/v1-5-pruned.safetensors", "tiny.ckpt"}));
  EXPECT_EQ(fileFieldOptions(remote.files, "", "未選択", remote.comfyOnly),
            (std::vector<FileOption>{{"", "未選択"},
                                     {"sd15/v1-5-pruned.safetensors", "sd15/v1-5-pruned.safetensors · ComfyUI"},
                                     {"tiny.ckpt", "tiny.ckpt · ComfyUI"}}));
  // A ComfyUI name that a scanned file stands for (same file name, any case or
  // sub-folder) is listed once, as the scanned file; the rest follow it.
  const ModelChoices both =
      withComfyModels(kScanned, {"PonyDiffusionV6XL.safetensors", "xl\\animagineXL.safetensors", "new.safetensors"});
  EXPECT_EQ(both.comfyOnly, (std::vector<std::string>{"new.safetensors"}));
  ASSERT_EQ(both.files.size(), kScanned.size() + 1);
  EXPECT_EQ(both.files.back(), (ModelFileEntry{"new.safetensors", "new.safetensors"}));
  // Picking one stores ComfyUI's own spelling, which the builder sends as is.
  const std::vector<FileOption> options = fileFieldOptions(both.files, "new.safetensors", "未選択", both.comfyOnly);
  EXPECT_EQ(options.size(), kScanned.size() + 2);  // the placeholder, no extra row for the stored value
  EXPECT_EQ(options.back().caption, "new.safetensors · ComfyUI");
}

TEST(ModelLibraryFields, candidateFieldsForTheAnimaNames) {
  const std::vector<std::string> list{"anima-preview.safetensors", "other.safetensors"};
  CandidateField field = candidateField(list, "Anima-Preview.safetensors", false);
  EXPECT_FALSE(field.typed);
  EXPECT_EQ(field.options, list);  // found in the list, in another case: no extra option
  EXPECT_TRUE(field.note.empty());
  field = candidateField(list, "mine.safetensors", false);
  EXPECT_EQ(field.options.front(), "mine.safetensors");
  EXPECT_EQ(field.note, "候補外の保存値を使用中: mine.safetensors");
  field = candidateField({}, "x", false);
  EXPECT_TRUE(field.typed);
  EXPECT_EQ(field.note, "No candidates found from /object_info. Use manual input.");
  EXPECT_TRUE(candidateField(list, "", true).typed);
}

TEST(ModelLibraryEdit, nestedRecordsMergeFieldByField) {
  const Json library = defaultConfig()["model_library"];
  const Json next = withModelLibraryEdit(library, {{"detail_lora", {{"strength", 1.1}}},
                                                   {"custom_model_folders", {{"vae", "D:/vae"}}},
                                                   {"selected_vae", "v.safetensors"}});
  EXPECT_EQ(next["detail_lora"]["strength"], 1.1);
  EXPECT_EQ(next["detail_lora"]["enabled"], library["detail_lora"]["enabled"]);
  EXPECT_EQ(next["custom_model_folders"]["vae"], "D:/vae");
  EXPECT_EQ(next["custom_model_folders"]["loras"], "");
  EXPECT_EQ(next["selected_vae"], "v.safetensors");
  EXPECT_EQ(next["anima"], library["anima"]);
}

TEST(CurrentModelTexts, namesAnimaModelsComfyUiDoesNotList) {
  AppConfig config = defaultConfig();
  config["model_library"]["anima"] = {{"model", "anima_baseV10.safetensors"}, {"text_encoder", "gone.safetensors"},
                                      {"vae", ""}};
  config["connection"]["diffusion_model_options"] = Json::array({"anima_baseV10.safetensors"});
  config["connection"]["text_encoder_options"] = Json::array({"qwen_3_06b_base.safetensors"});
  config["connection"]["available_nodes"] = Json::array({"Power Prompt (rgthree)"});
  config["connection"]["last_status"] = "success";
  config["model_library"]["selected_checkpoint"] = "models/anima-preview.safetensors";
  const CurrentModelTexts t = currentModelTexts(config, /*clipMissing=*/true, {});
  EXPECT_EQ(t.connectionBadge, "接続成功");
  EXPECT_EQ(t.checkpoint, "anima-preview.safetensors");
  EXPECT_EQ(t.familyBadge, "anima");
  EXPECT_EQ(t.checkpointNotes,
            (std::vector<std::string>{"Basic非対応の可能性", "CLIPなし / Basic txt2img非対応の可能性"}));
  EXPECT_EQ(t.missing, (std::vector<std::string>{"Missing: gone.safetensors (Text Encoder)",
                                                 "Missing node: Power Lora Loader (rgthree)"}));
  EXPECT_EQ(t.vae, "未選択");
  EXPECT_EQ(t.animaLines[0], "Model: anima_baseV10.safetensors");
}

}  // namespace
}  // namespace varnook::frontend
