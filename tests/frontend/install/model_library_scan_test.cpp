/*
 * Checks how the model folders are chosen from the settings and how a scan of them is reported.
 * One part looks only at the folder lists, with no disk involved. Another scans real files in a
 * temporary directory through a real command executor. The last uses a fake client to see which
 * arguments are sent and how failed replies come back. The expected folders there are taken from
 * the folder function itself, so those checks cover the hand-over and not the list.
 */
#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "core/bridge/command_executor.h"
#include "frontend/install/model_library_scan.h"
#include "support/fake_core_client.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::FakeCoreClient;
using testing::TempDir;

// Starts from the default config, so a test sets just the root and the two checkpoint sources;
// LoRA and VAE folders then come from the root alone.
AppConfig configWith(const std::string& root, const std::string& storedCheckpoints = "",
                     const std::string& customCheckpoints = "") {
  AppConfig config = defaultConfig();
  config["stability_matrix_root_path"] = root;
  config["detected_paths"]["checkpoints"] = storedCheckpoints;
  config["model_library"]["custom_model_folders"]["checkpoints"] = customCheckpoints;
  return config;
}

TEST(ModelScanFolders, storedThenCustomThenStandardFoldersWithoutRepeats) {
  // The custom text is split at semicolons, trimmed and rid of blanks. D:\ckpt is already there as
  // the stored folder and E:\a comes twice, so each is kept once. The custom
  // C:\SM\Data\Models\checkpoints keeps its early place and is not repeated among the standard
  // folders, while Checkpoints stays because the comparison respects case. The root's trailing
  // separator is not doubled.
  const ModelScanFolders folders =
      modelScanFolders(configWith("C:\\SM\\", "D:\\ckpt", " E:\\a ;; D:\\ckpt;E:\\a; C:\\SM\\Data\\Models\\checkpoints"));
  EXPECT_EQ(folders.checkpoints,
            (std::vector<std::string>{"D:\\ckpt", "E:\\a", "C:\\SM\\Data\\Models\\checkpoints",
                                      "C:\\SM\\Data\\Models\\StableDiffusion", "C:\\SM\\Data\\Models\\Checkpoints",
                                      "C:\\SM\\Data\\Packages\\ComfyUI\\models\\checkpoints"}));
  EXPECT_EQ(folders.vae, (std::vector<std::string>{"C:\\SM\\Data\\Models\\VAE", "C:\\SM\\Data\\Models\\vae",
                                                   "C:\\SM\\Data\\Packages\\ComfyUI\\models\\vae"}));
  // The separator follows the root: one written with forward slashes gives forward slashes
  // throughout.
  EXPECT_EQ(modelScanFolders(configWith("/sm/")).loras,
            (std::vector<std::string>{"/sm/Data/Models/Lora", "/sm/Data/Models/LoRA", "/sm/Data/Models/loras",
                                      "/sm/Data/Packages/ComfyUI/models/loras"}));
}

TEST(ModelScanFolders, withoutARootOnlyTheUsersFolders) {
  EXPECT_EQ(modelScanFolders(configWith("", "", "/a;/b")).checkpoints, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(modelScanFolders(configWith("")).vae.empty());
}

TEST(ScanModelLibrary, scansThroughTheCoreAndJudgesTheResult) {
  TempDir root;
  root.write("Data/Models/StableDiffusion/model.safetensors", "");
  root.write("Data/Models/Lora/detail.PT", "");
  root.write("Data/Models/VAE/x.vae.pt", "");
  root.write("Data/Models/VAE/y.pth", "");
  // An empty context is enough here, since the scan gets its folders and extensions as arguments.
  auto client = std::make_unique<BridgeCoreClient>(
      std::make_shared<core::CommandExecutor>(core::CommandBridge(core::CommandContext{})));
  const std::string r = io::pathToUtf8(root.path());
  const Json scan = scanModelLibrary(*client, configWith(r));
  EXPECT_EQ(scan["status"], "detected");
  EXPECT_EQ(scan["checkpoints"], (Json{{{"name", "model.safetensors"},
                                        {"path", r + "/Data/Models/StableDiffusion/model.safetensors"}}}));
  // The extension matches in any case, and the name keeps its own spelling.
  EXPECT_EQ(scan["loras"][0]["name"], "detail.PT");
  // x.vae.pt fits both .pt and .vae.pt but counts once; y.pth fits neither.
  EXPECT_EQ(scan["vaes"].size(), 1u);
  EXPECT_EQ(scan["logs"], (Json{"Checkpoint: 1件", "LoRA: 1件", "VAE: 1件"}));
  EXPECT_EQ(scan["scanned_paths"]["vae"][0], r + "/Data/Models/VAE");

  TempDir empty;
  // The root exists but has none of the standard folders, which is a normal result with zero
  // counts and not an error.
  const Json nothing = scanModelLibrary(*client, configWith(io::pathToUtf8(empty.path())));
  EXPECT_EQ(nothing["status"], "missing");
  EXPECT_EQ(nothing["logs"], (Json{"Checkpoint: 0件", "LoRA: 0件", "VAE: 0件"}));
}

TEST(ScanModelLibrary, sendsTheFoldersAndExtensionsAndTurnsFailuresIntoStatus) {
  FakeCoreClient core;
  core.reply("scan_model_library", CommandReply::error("boom"));
  const AppConfig config = configWith("/sm");
  const Json failed = scanModelLibrary(core, config);
  // A failed command still gives the full shape: empty lists, the error text as the single log
  // line, and the folders that were asked for.
  EXPECT_EQ(failed, (Json{{"checkpoints", Json::array()},
                          {"loras", Json::array()},
                          {"vaes", Json::array()},
                          {"status", "error"},
                          {"logs", {"boom"}},
                          {"scanned_paths",
                           {{"checkpoints", modelScanFolders(config).checkpoints},
                            {"loras", modelScanFolders(config).loras},
                            {"vae", modelScanFolders(config).vae}}}}));
  const Json sent = core.calls()[0].args;
  EXPECT_EQ(sent["checkpointExtensions"], (Json{".safetensors", ".ckpt", ".pt"}));
  EXPECT_EQ(sent["loraExtensions"], (Json{".safetensors", ".pt"}));
  EXPECT_EQ(sent["vaeExtensions"], (Json{".safetensors", ".pt", ".vae.pt"}));
  EXPECT_EQ(sent["vae"], Json(modelScanFolders(config).vae));

  // A successful reply that is not the expected JSON has no error text to pass on, so a fixed
  // message takes its place.
  core.reply("scan_model_library", CommandReply::text("garbage"));
  EXPECT_EQ(scanModelLibrary(core, config)["logs"], (Json{"モデルライブラリのスキャンに失敗しました。"}));
}

}  // namespace
}  // namespace varnook::frontend
