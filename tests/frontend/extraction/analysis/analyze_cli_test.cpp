// varnook-cli analyze and vision-status against the test ComfyUI server.

#include <gtest/gtest.h>

#include "base/json.h"
#include "frontend/extraction/png_builder.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

namespace png = testing::png;

// gtest builds a new fixture for every test, so the request and prompt counts of the server start
// at zero and no files carry over between tests.
class AnalyzeCli : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at an empty directory of the fixture, so the settings of whoever runs
  // the tests cannot supply a server address or a ComfyUI root and change the exit codes below.
  testing::CliRun cli(std::vector<std::string> args) {
    return testing::runCli(args, {}, {"XDG_CONFIG_HOME=" + (config_ / "").string()});
  }
  testing::TempDir dir_;
  testing::TempDir config_;
  testing::TestComfyServer server_;
};

TEST_F(AnalyzeCli, printsTheResultOfEachMode) {
  const auto a1111 = dir_.write("a.png", png::file({png::tEXt("parameters", "a cat\nSteps: 20, Seed: 7")}));
  const auto plain = dir_.write("plain.png", png::file({}));
  // The server has to list a tagger node before the vision run further down can use one.
  server_.setObjectInfo(dumpJson(Json{
      {"WD14Tagger|pysssss", {{"input", {{"required", {{"image", {"IMAGE"}}}}}}, {"output", {"STRING"}}, {"output_node", true}}}}));
  server_.setNodeOutput("WD14Tagger|pysssss", Json{{"tags", {"1girl, solo"}}});

  testing::CliRun run = cli({"analyze", a1111.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Json result = parseJsonOrDiscarded(run.out);
  EXPECT_EQ(result["metadataSource"], "a1111_parameters");
  EXPECT_EQ(result["positivePrompt"], "a cat");
  // Must be checked before the vision run below: the embedded parameters alone answered, without a
  // request to the server.
  EXPECT_EQ(server_.requestCount(), 0u);

  run = cli({"analyze", "--mode", "metadata", plain.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(parseJsonOrDiscarded(run.out)["status"], "none");

  // Without --mode an image that has no metadata goes on to the server, unlike the metadata run
  // above, which stops at "none".
  run = cli({"analyze", "--api-url", server_.baseUrl(), "--style", "pony_tag", plain.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  result = parseJsonOrDiscarded(run.out);
  EXPECT_EQ(result["status"], "success") << run.out;
  EXPECT_EQ(result["tags"], (Json{"1girl", "solo"}));
  // The style puts four lead-in tags before the two from the tagger, while "tags" above holds just
  // those two.
  EXPECT_EQ(result["positivePrompt"], "score_9, score_8_up, score_7_up, source_anime, 1girl, solo");
  EXPECT_EQ(result["rawVisionResult"]["negativeFallbackPromptStyle"], "pony_tag");
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);

  // A failed analysis is still a result.
  run = cli({"analyze", "--mode", "comfyui_vision", "--api-url", "http://127.0.0.1:1", plain.string()});
  // Nothing normally listens on loopback port 1, so the connection fails without any outside
  // network.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(parseJsonOrDiscarded(run.out)["status"], "failed");

  // No image, unknown mode, unknown style, two images, an option without its value. The first
  // entry spells out its type because the loop deduces the list type from it.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"analyze"}, {"analyze", "--mode", "fast", plain.string()},
        {"analyze", "--style", "nope", plain.string()}, {"analyze", plain.string(), a1111.string()},
        {"analyze", "--api-url"}}) {
    EXPECT_EQ(cli(bad).exitCode, 2) << bad.back();
  }
}

TEST_F(AnalyzeCli, visionStatusDiagnosesThePacks) {
  // Two packs have folders, but the server lists just the tagger node. So wd14 is ready, blip is
  // present yet unusable, and the two packs without a folder count as not installed.
  testing::TempDir comfy;
  comfy.write("custom_nodes/ComfyUI-WD14-Tagger/wd14tagger.py", "# node\n");
  comfy.write("custom_nodes/ComfyUI-WD14-Tagger/requirements.txt", "onnxruntime\n");
  comfy.write("custom_nodes/ComfyUI-Blip/requirements.txt", "transformers\n");
  server_.setObjectInfo(dumpJson(Json{
      {"WD14Tagger|pysssss", {{"input", {{"required", {{"image", {"IMAGE"}}}}}}, {"output", {"STRING"}}}}}));

  const testing::CliRun run =
      cli({"vision-status", "--api-url", server_.baseUrl(), "--comfy-root", comfy.path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json out = parseJsonOrDiscarded(run.out);
  // A map makes the comparison independent of the order in which the nodes are reported.
  std::map<std::string, std::string> statuses;
  for (const Json& node : out["diagnosis"]["nodes"]) statuses[node["nodeId"]] = node["status"];
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"wd14", "ready"},
                                                          {"joycaption", "not_installed"},
                                                          {"florence2", "not_installed"},
                                                          {"blip", "dependency_missing"}}));
  EXPECT_EQ(out["diagnosis"]["supportedVisionNodes"], (Json{"WD14Tagger|pysssss"}));

  // A missing root exits with 1, which callers can tell from the 2 of a malformed command line.
  const testing::CliRun noRoot = cli({"vision-status", "--api-url", server_.baseUrl()});
  EXPECT_EQ(noRoot.exitCode, 1);
  EXPECT_EQ(cli({"vision-status", "extra"}).exitCode, 2);
}

}  // namespace
}  // namespace varnook
