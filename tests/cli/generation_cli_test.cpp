/*
 * Covers the commands that need no running ComfyUI: classify, build-workflow and the address check
 * of test-connection. Each test parses the printed JSON and looks at the members that matter,
 * along with the exit code.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook {
namespace {

using testing::runCli;
using testing::TempDir;

class GenerationCli : public ::testing::Test {
 protected:
  testing::CliRun run(const std::vector<std::string>& args, const std::string& input = {}) {
    return runCli(args, input, {"XDG_CONFIG_HOME=" + dir_.path().string()});
  }
  TempDir dir_;
};

TEST_F(GenerationCli, ClassifyPrintsTheModelInfo) {
  const auto r = run({"classify", "qwen_image_vae.safetensors", "models/vae/qwen_image_vae.safetensors"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json info = Json::parse(r.out);
  EXPECT_EQ(info["family"], "qwen");
  // The family and the generation mode are separate answers: a qwen file is used in the anima
  // mode.
  EXPECT_EQ(info["generationMode"], "anima");
  EXPECT_EQ(info["loaderType"], "vae");
  EXPECT_EQ(info["fullPath"], "models/vae/qwen_image_vae.safetensors");
  EXPECT_EQ(run({"classify"}).exitCode, 2);
}

TEST_F(GenerationCli, BuildWorkflowIsDeterministicWithAFixedSeed) {
  // In the raw string the doubled backslashes reach the JSON parser, which turns them into single
  // ones, giving a Windows path for the checkpoint.
  const std::string input = R"({
    "settings": {"template_id": "txt2img_latent_upscale", "seed": 42, "fixed_seed": true, "width": 832},
    "modelLibrary": {"selected_checkpoint": "D:\\m\\ponyV6.safetensors"},
    "modelNameOptions": {"checkpointNames": ["pony/ponyV6.safetensors"]},
    "positivePrompt": "score_9, 1girl", "negativePrompt": "lowres"})";
  const auto first = run({"build-workflow", "-"}, input);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The same input must give the same bytes, so both the seed and the member order have to be
  // stable.
  EXPECT_EQ(run({"build-workflow", "-"}, input).out, first.out);
  const Json graph = Json::parse(first.out);
  // The local Windows path is replaced by the offered name that ends in the same file name,
  // including its pony/ folder.
  EXPECT_EQ(graph["1"]["inputs"]["ckpt_name"], "pony/ponyV6.safetensors");
  EXPECT_EQ(graph["5"]["inputs"]["seed"], 42);
  // The upscaled width: 832 * 1.5 = 1248. The input sets no factor, so 1.5 is the default.
  EXPECT_EQ(graph["6"]["inputs"]["width"], 1248);
  // Pins the layout of the text, with node 1 first, class_type leading and two-space indentation.
  EXPECT_EQ(first.out.rfind("{\n  \"1\": {\n    \"class_type\": \"CheckpointLoaderSimple\"", 0), 0u) << first.out;

  // The same command also takes its input from a file.
  const auto file = dir_.write("in.json", R"({"settings": {"template_id": "anima_qwen_txt2img"}})");
  const auto anima = run({"build-workflow", file.string()});
  ASSERT_EQ(anima.exitCode, 0) << anima.err;
  EXPECT_EQ(Json::parse(anima.out).size(), 10u);
  EXPECT_EQ(run({"build-workflow", "-"}, "[1]").exitCode, 2);
  EXPECT_EQ(run({"build-workflow", "-"}, "not json").exitCode, 2);
}

TEST_F(GenerationCli, TestConnectionRejectsABadUrlWithoutANetwork) {
  const auto r = run({"test-connection", "ftp://example.invalid"});
  // A refused address is a failed check, not a usage error, so a status object is still printed.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const Json status = Json::parse(r.out);
  EXPECT_EQ(status["last_status"], "failure");
  EXPECT_EQ(status["error_type"], "URL Error");
  EXPECT_EQ(status["message"], "API URLが正しくありません。http:// から始まるURLを入力してください。");
}

}  // namespace
}  // namespace varnook
