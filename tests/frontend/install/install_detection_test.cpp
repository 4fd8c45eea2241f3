/*
 * Checks how the install screen merges what the core finds on disk with the paths the user has
 * stored. Most checks go through rows in a fixed order, so they address a row by its index: 1 is
 * the data folder, 2 ComfyUI, 7 the VAE folder. Detection reports what it found in the rows and a
 * log line, while the stored paths come back unchanged. A scripted client stands in for the core
 * where the answer or the absence of a call matters; the real bridge runs where folders on disk
 * matter.
 */
#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "core/bridge/command_executor.h"
#include "frontend/install/install_detection.h"
#include "support/fake_core_client.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::FakeCoreClient;
using testing::TempDir;

// Starts from the empty path set, so keys that are not named stay present with an empty value,
// which the row builder shows as missing.
Json storedWith(std::initializer_list<std::pair<const char*, const char*>> members) {
  Json stored = emptyDetectedPaths();
  for (const auto& [key, value] : members) stored[key] = value;
  return stored;
}

std::vector<std::string> statuses(const std::vector<DetectionRow>& rows) {
  std::vector<std::string> out;
  for (const DetectionRow& r : rows) out.push_back(r.status);
  return out;
}

// The ComfyUI key is in both inputs and the stored value wins; the data folder is only found, the
// VAE folder only stored, and the remaining six rows are in neither. A stored path counts as
// manual even when detection found nothing for it.
TEST(BuildDetectionRows, manualBeatsFoundBeatsMissing) {
  const Json found = storedWith({{"data_dir", "/sm/Data"}, {"comfyui_root", "/sm/Data/Packages/ComfyUI"}});
  const Json stored = storedWith({{"comfyui_root", "/mine/ComfyUI"}, {"vae", "/mine/vae"}});
  const auto rows = buildDetectionRows(found, stored);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[1], (DetectionRow{"data_dir", "Dataフォルダ", "/sm/Data", "success", "検出成功"}));
  EXPECT_EQ(rows[2], (DetectionRow{"comfyui_root", "ComfyUIフォルダ", "/mine/ComfyUI", "manual", "手動設定済み"}));
  EXPECT_EQ(rows[0], (DetectionRow{"stability_matrix_exe", "Stability Matrix 本体", "", "missing", "未検出"}));
  EXPECT_EQ(statuses(rows), (std::vector<std::string>{"missing", "success", "manual", "missing", "missing", "missing",
                                                      "missing", "manual", "missing"}));
}

// The root is an ASCII space plus an ideographic space (U+3000), so both must count as blank. The
// stored LoRA path still gives a manual row.
TEST(DetectInstallPaths, anEmptyRootKeepsTheStoredPathsWithoutAskingTheCore) {
  FakeCoreClient core;
  const Json stored = storedWith({{"loras", "/l"}});
  const DetectionOutcome outcome = detectInstallPaths(core, " \u3000", stored);
  EXPECT_EQ(outcome.detectedPaths, stored);
  EXPECT_EQ(statuses(outcome.results), (std::vector<std::string>{"missing", "missing", "missing", "missing", "missing",
                                                                 "missing", "manual", "missing", "missing"}));
  EXPECT_EQ(outcome.logs, std::vector<std::string>{"Stability Matrixルートが未入力です。"});
  EXPECT_TRUE(core.calls().empty());
}

TEST(DetectInstallPaths, findsPathsThroughTheCoreButNeverChangesTheStoredOnes) {
  TempDir root;
  // Both the data folder and a ComfyUI folder exist under the root, so row 2 proves that the
  // stored path wins over a real find.
  fs::create_directories(root / "Data/Packages/ComfyUI");
  fs::create_directories(root / "ComfyUI");
  auto client = std::make_unique<BridgeCoreClient>(
      std::make_shared<core::CommandExecutor>(core::CommandBridge(core::CommandContext{})));
  const std::string rootText = io::pathToUtf8(root.path());
  const Json stored = storedWith({{"comfyui_root", "/manual/ComfyUI"}});
  // The leading space must be trimmed before the root is used; the expected path in row 1 starts
  // with the bare root.
  const DetectionOutcome outcome = detectInstallPaths(*client, " " + rootText, stored);
  EXPECT_EQ(outcome.detectedPaths, stored);
  EXPECT_EQ(outcome.results[1], (DetectionRow{"data_dir", "Dataフォルダ", rootText + "/Data", "success", "検出成功"}));
  EXPECT_EQ(outcome.results[2].path, "/manual/ComfyUI");
  EXPECT_EQ(outcome.results[2].status, "manual");
  EXPECT_EQ(outcome.logs, std::vector<std::string>{"Stability Matrixルート配下を確認しました。"});

  // With a root that does not exist, the found row falls back to missing, while the manual one
  // does not depend on the disk.
  const DetectionOutcome missing = detectInstallPaths(*client, rootText + "/nope", stored);
  EXPECT_EQ(missing.logs, std::vector<std::string>{"指定されたStability Matrixルートが存在しません。"});
  EXPECT_EQ(missing.results[1].status, "missing");
  EXPECT_EQ(missing.results[2].status, "manual");
  EXPECT_EQ(missing.detectedPaths, stored);
}

// The reply is valid JSON but an array, and that already counts as a failed detection. The stored
// value here is an object without keys, so the result also shows that the full set of empty paths
// is filled in.
TEST(DetectInstallPaths, anUnreadableAnswerCountsAsAFailure) {
  FakeCoreClient core;
  core.reply("detect_stability_paths", CommandReply::text("[]"));
  const DetectionOutcome outcome = detectInstallPaths(core, "/sm", Json::object());
  EXPECT_EQ(outcome.logs, std::vector<std::string>{"デスクトップコアでのパス検出に失敗しました。"});
  EXPECT_EQ(outcome.detectedPaths, emptyDetectedPaths());
}

TEST(ManualPathEdit, setsAndClearsOneRowAndTheStoredPath) {
  AppConfig config = defaultConfig();
  const std::vector<DetectionRow> rows =
      buildDetectionRows(storedWith({{"comfyui_root", "/found/ComfyUI"}, {"vae", "/found/vae"}}), config["detected_paths"]);
  // An edit takes the config and rows and returns new copies of both, so edits chain by passing on
  // the previous result. Row 7 must come through untouched.
  const ManualPathEdit typed = applyManualPathEdit(config, rows, "comfyui_root", "/mine");
  EXPECT_EQ(typed.config["detected_paths"]["comfyui_root"], "/mine");
  EXPECT_EQ(typed.rows[2], (DetectionRow{"comfyui_root", "ComfyUIフォルダ", "/mine", "manual", "手動設定済み"}));
  EXPECT_EQ(typed.rows[7], rows[7]);
  EXPECT_EQ(config["detected_paths"]["comfyui_root"], "");  // the input is not edited

  // Clearing does not bring back the path detection had found: row 7 held /found/vae as a success
  // and ends up missing and empty.
  const ManualPathEdit cleared = applyManualPathEdit(typed.config, typed.rows, "vae", "");
  EXPECT_EQ(cleared.rows[7], (DetectionRow{"vae", "VAEフォルダ", "", "missing", "未検出"}));  // even though found
  EXPECT_EQ(cleared.rows[2], typed.rows[2]);
  EXPECT_EQ(cleared.config["detected_paths"]["vae"], "");
}

}  // namespace
}  // namespace varnook::frontend
