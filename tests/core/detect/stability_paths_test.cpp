/*
 * Builds parts of a Stability Matrix tree in a temporary directory and checks which paths the
 * detection command reports for it. Detection tests go through the bridge and compare the parsed
 * reply, or the raw one when a refusal is expected. The last test calls the path join directly,
 * since its separator rules differ between Windows and other systems.
 */
#include <gtest/gtest.h>

#include "core/bridge/command_bridge.h"
#include "core/detect/stability_paths.h"
#include "base/io/file_io.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class Detection : public ::testing::Test {
 protected:
  // Returns the raw reply for the refusal tests; detected() builds on it and expects success.
  CommandReply detect(const std::string& root) { return bridge.dispatch("detect_stability_paths", Json{{"root", root}}); }
  Json detected(const std::string& root) {
    const CommandReply reply = detect(root);
    EXPECT_TRUE(reply.isText()) << reply.value();
    return parseJsonOrDiscarded(reply.value());
  }
  std::string rootText() const { return io::pathToUtf8(root.path()); }
  TempDir root;
  CommandBridge bridge{CommandContext{}};
};

TEST_F(Detection, reportsTheFirstExistingCandidateOfEveryKeyInOrder) {
  // The parents created here satisfy data_dir and comfyui_root as well. The next line also creates
  // a ComfyUI folder directly under the root, so comfyui_root shows which candidate is tried
  // first.
  fs::create_directories(root / "Data/Packages/ComfyUI/models/checkpoints");
  fs::create_directories(root / "ComfyUI/output");
  fs::create_directories(root / "Data/Models/LoRA");
  root.write("StabilityMatrix.exe", "");
  root.write("input", "");  // a file counts as much as a folder
  const std::string r = rootText();
  // Keys with no existing candidate stay in the reply with an empty string, as vae and workflows
  // do.
  const Json expected{{"stability_matrix_exe", r + "/StabilityMatrix.exe"},
                      {"data_dir", r + "/Data"},
                      {"comfyui_root", r + "/Data/Packages/ComfyUI"},
                      {"comfyui_input", r + "/input"},
                      {"comfyui_output", r + "/ComfyUI/output"},
                      {"checkpoints", r + "/Data/Packages/ComfyUI/models/checkpoints"},
                      {"loras", r + "/Data/Models/LoRA"},
                      {"vae", ""},
                      {"workflows", ""}};
  // The trailing character is an ideographic space, which must be trimmed like the ASCII one
  // before it.
  const Json found = detected(" " + r + "\u3000");
  EXPECT_EQ(found, expected);
  // Sorted keys would put "checkpoints" first, so this shows that the reply keeps its own order.
  EXPECT_EQ(found.begin().key(), "stability_matrix_exe");
}

TEST_F(Detection, aRootWithATrailingSeparatorGetsNoSecondOne) {
  fs::create_directories(root / "Data");
  EXPECT_EQ(detected(rootText() + "/")["data_dir"], rootText() + "/Data");
}

TEST_F(Detection, refusesABlankOrMissingRoot) {
  // Blank after trimming is told apart from a path that does not exist.
  EXPECT_EQ(detect(" \t\u3000"), CommandReply::error("Stability Matrixルートが未入力です。"));
  EXPECT_EQ(detect(io::pathToUtf8(root / "nope")),
            CommandReply::error("指定されたStability Matrixルートが存在しません。"));
}

TEST(StabilityPathJoin, keepsTheCandidateAndAddsOneSeparator) {
  // Only the end of the root decides whether a separator is added; slashes inside the candidate
  // stay as written, even after a backslash root on Windows.
  const std::tuple<const char*, const char*, const char*> cases[] = {
#ifdef _WIN32
      {"C:\\SM", "Data/Models", "C:\\SM\\Data/Models"},
      {"C:\\SM\\", "Data", "C:\\SM\\Data"},
      {"C:/SM/", "Data", "C:/SM/Data"},
#else
      {"/sm", "Data/Models", "/sm/Data/Models"},
      {"/sm/", "Data", "/sm/Data"},
      {"/sm\\", "Data", "/sm\\/Data"},  // a backslash is part of the name here
#endif
  };
  for (const auto& [root, candidate, joined] : cases) EXPECT_EQ(joinStabilityPath(root, candidate), joined);
}

}  // namespace
}  // namespace varnook::core
