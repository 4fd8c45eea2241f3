/*
 * Sends a table of invoke calls to one temporary folder and accepts either a result or an error
 * from each, as long as the exit code agrees. Later checks look at what some calls left on disk
 * and at the exact wording of errors. The image must be written before the table runs, since the
 * read and scan calls use it.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook::testing {
namespace {

// `varnook-cli invoke` reaches each local-service command: every one answers
// its own result or its own error, never "not available".
TEST(CliInvoke, reachesTheLocalServiceCommands) {
  TempDir dir;
  const std::string d = dir.path().string();
  dir.write("a.png", "foo");
  // Some rows name things that do not exist, such as the path missing and the node nope, because
  // an error of the command's own also proves that it was reached.
  const std::pair<const char*, Json> calls[] = {
      {"read_image_file_as_data_url", {{"path", d + "/a.png"}}},
      {"read_dropped_image", {{"path", d + "/a.png"}}},
      {"save_image_to_output_directory",
       {{"directory", d + "/out"}, {"dataUrl", "Zm9v"}, {"filenamePrefix", "p"}, {"promptId", "x"}, {"usedSeed", 1}}},
      {"save_text_to_directory", {{"directory", d + "/out"}, {"filename", "m"}, {"contents", "{}"}}},
      {"open_path", {{"path", d + "/missing"}}},
      {"detect_stability_paths", {{"root", d}}},
      {"scan_model_library",
       {{"checkpoints", {d}}, {"loras", Json::array()}, {"vae", Json::array()}, {"checkpointExtensions", {".png"}},
        {"loraExtensions", Json::array()}, {"vaeExtensions", Json::array()}}},
      {"diagnose_vision_node_installation", {{"comfyuiRoot", d}, {"customNodesDirectory", ""}}},
      {"install_vision_node", {{"comfyuiRoot", d}, {"customNodesDirectory", ""}, {"nodeId", "nope"}}},
      {"install_vision_node_requirements", {{"comfyuiRoot", d}, {"customNodesDirectory", ""}, {"nodeId", "wd14"}}},
  };
  for (const auto& [command, args] : calls) {
    const CliRun run = runCli({"invoke", command, dumpJson(args)});
    const Json out = parseJsonOrDiscarded(run.out);
    ASSERT_TRUE(out.is_object()) << command << ": " << run.out << run.err;
    // Takes the text from whichever member is present, so that one search covers both outcomes.
    const std::string text = out.contains("result") ? dumpJson(out["result"]) : out["error"].get<std::string>();
    EXPECT_EQ(text.find("not available"), std::string::npos) << command << ": " << text;
    // The exit code must follow the output: 0 with a result, 1 with an error.
    EXPECT_EQ(run.exitCode, out.contains("result") ? 0 : 1) << command;
  }
  // The table passed the name m without an extension, and the command added .json.
  EXPECT_EQ(dir.read("out/m.json"), "{}");
  // The folder dialog is the window's: the command answers its own error.
  const CliRun chooser = runCli({"invoke", "select_output_directory_native", R"({"currentDirectory":""})"});
  // Only the start is compared; what follows the colon is left open.
  EXPECT_TRUE(parseJsonOrDiscarded(chooser.out)["error"].get<std::string>().starts_with(
      "フォルダ選択ダイアログを開けませんでした: "))
      << chooser.out;
  // A path of one space counts as empty.
  EXPECT_EQ(parseJsonOrDiscarded(runCli({"invoke", "open_path", R"({"path":" "})"}).out),
            (Json{{"error", "開くパスが空です。"}}));
  // Index 6 is the scan_model_library row, so rows added or moved above it change what is sent
  // here. The result is a string that itself holds JSON, which is why the output is parsed twice.
  const Json scan = parseJsonOrDiscarded(parseJsonOrDiscarded(
      runCli({"invoke", "scan_model_library", dumpJson(calls[6].second)}).out)["result"].get<std::string>());
  // The extensions in the request decide what counts as a checkpoint, so .png makes the image one.
  EXPECT_EQ(scan["checkpoints"][0]["name"], "a.png");
}

}  // namespace
}  // namespace varnook::testing
