/*
 * Runs the command-line tool's compose-prompts and validate commands and checks their JSON output
 * and exit codes. Input comes from a file or, with "-", from the text passed to run. In these
 * tests 0 means success, 1 that validation found errors, and 2 that the input or arguments were
 * refused.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook {
namespace {

using testing::runCli;
using testing::TempDir;

class AddonsCli : public ::testing::Test {
 protected:
  // Points the configuration folder at the fixture's temporary one, so the user's own settings
  // cannot change a result.
  testing::CliRun run(const std::vector<std::string>& args, const std::string& input = {}) {
    return runCli(args, input, {"XDG_CONFIG_HOME=" + dir_.path().string()});
  }
  TempDir dir_;
};

// The override for "alice.safetensors" applies to "chars/Alice.safetensors", so folder and case do
// not matter. The detail LoRA stays in the list of three but is unticked, so only two add-ons are
// active.
TEST_F(AddonsCli, ComposePromptsMergesModeAndLoraAddOns) {
  const std::string input = R"({
    "positivePrompt": "1girl, score_9", "negativePrompt": "", "activeGenerationMode": "pony",
    "modelLibrary": {"character_lora": {"enabled": true, "selected": "chars/Alice.safetensors"},
                     "detail_lora": {"enabled": true, "selected": "Soft_Anime_Detailer.safetensors"}},
    "loraAddonOverrides": {"x": {"loraFileName": "alice.safetensors", "triggerWords": ["alice", "blue dress"]}},
    "tickStates": {"lora:detail:soft_anime_detailer": false}})";
  const auto r = run({"compose-prompts", "-"}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json out = Json::parse(r.out);
  ASSERT_EQ(out["addons"].size(), 3u);
  EXPECT_EQ(out["addons"][2]["hasManualOverride"], true);
  EXPECT_EQ(out["activeAddonIds"], (Json{"mode:pony", "lora:character:alice"}));
  EXPECT_EQ(out["positivePrompt"], "1girl, score_9, score_8_up, score_7_up, source_anime, alice, blue dress");
  EXPECT_EQ(out["negativePrompt"], "score_4, score_5, score_6, low quality, bad anatomy, bad hands, blurry");
  // Mode names are case-sensitive: "Pony" is refused, not read as "pony".
  EXPECT_EQ(run({"compose-prompts", "-"}, R"({"activeGenerationMode": "Pony"})").exitCode, 2);
}

// A width of 0 is readable but out of range, so it is reported as a finding with exit code 1, and
// the warnings are still printed.
TEST_F(AddonsCli, ValidatePrintsFindingsAndFailsOnErrors) {
  const auto file = dir_.write("in.json", R"({
    "settings": {"width": 0, "seed": 3}, "template": "txt2img_latent_upscale",
    "modelLibrary": {"selected_checkpoint": "sdxl/a_xl.safetensors"},
    "modelNameOptions": {"checkpointNames": ["sdxl/a_xl.safetensors"]},
    "positivePrompt": "1girl", "negativePrompt": "lowres"})");
  const auto r = run({"validate", file.string()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(Json::parse(r.out),
            (Json{{"errors", {"widthは64〜2048の整数で指定してください。"}},
                  {"warnings",
                   {"Checkpointにサブフォルダ付きのComfyUI候補名を使用します: sdxl/a_xl.safetensors",
                    "Latent Upscaleテンプレートでは、VAE Decode前にlatentを1.5倍へ拡大します。"}},
                  {"infos", Json::array()}}));
  // The J delimiter is needed because the node names contain a parenthesis followed by a quote,
  // which would end a plain raw string.
  const auto clean = run({"validate", "-"}, R"J({"settings": {"seed": 1, "template_id": "anima_qwen_txt2img"},
    "activeGenerationMode": "anima", "positivePrompt": "a", "negativePrompt": "b",
    "modelLibrary": {"anima": {"model": "m", "text_encoder": "t", "vae": "v"}},
    "availableNodes": ["Power Prompt (rgthree)", "Power Lora Loader (rgthree)"]})J");
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  // A fractional step count is refused as input, unlike the zero width above, which becomes a
  // finding.
  EXPECT_EQ(run({"validate", "-"}, R"({"settings": {"steps": 2.5}})").exitCode, 2);
  EXPECT_EQ(run({"validate"}).exitCode, 2);
}

}  // namespace
}  // namespace varnook
