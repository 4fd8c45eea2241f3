/*
 * Checks how a stored configuration is completed with defaults and how it travels between
 * config.json and the local copy under kConfigLocalStoreKey. The first tests call normalizeConfig
 * on plain documents, the ConfigRoundTrip fixture runs load, save and reset against the real core
 * in a temporary folder, and the last test scripts a fake core so that single steps fail. Loading
 * tries the file, then the local copy, then the defaults. Saving touches the local copy only once
 * the file write has succeeded.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/bridge/command_executor.h"
#include "frontend/config/app_config.h"
#include "support/fake_core_client.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns the keys in iteration order. The expected lists are not alphabetical, so these checks
// also require Json to keep insertion order.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(NormalizeConfig, defaultsAreInDocumentOrder) {
  const AppConfig d = defaultConfig();
  EXPECT_EQ(keysOf(d), (std::vector<std::string>{"app_version", "comfyui_api_url", "stability_matrix_root_path",
                                                 "detected_paths", "connection", "model_library", "ui"}));
  EXPECT_EQ(d["comfyui_api_url"], "http://127.0.0.1:8188");
  EXPECT_EQ(keysOf(d["model_library"]),
            (std::vector<std::string>{"selected_checkpoint", "detail_lora", "character_lora", "selected_vae", "anima",
                                      "custom_model_folders", "last_scan"}));
  EXPECT_EQ(d["model_library"]["character_lora"]["strength"], 0.8);
  EXPECT_EQ(d["connection"]["message"], "未接続");
  EXPECT_TRUE(d["connection"]["last_response_ms"].is_null());
  EXPECT_EQ(d["ui"], Json::parse(R"({"theme":"dark_purple","sidebar_collapsed":true})"));
}

TEST(NormalizeConfig, laysStoredSectionsOverTheDefaults) {
  // Each stored member exercises one rule: an unknown member, an outdated version, a null section,
  // a text where a number is usual, and sections holding only part of their members.
  const Json stored = Json::parse(R"({
    "unknown_top": {"kept": true},
    "app_version": "0.0.9",
    "comfyui_api_url": "http://10.0.0.2:8188",
    "connection": {"message": "前回のメッセージ"},
    "detected_paths": null,
    "model_library": {
      "detail_lora": {"strength": "0.5"},
      "last_scan": {"status": "done", "scanned_paths": {"vae": ["D:/vae"]}},
      "extra_library_member": 7
    },
    "ui": {"sidebar_collapsed": false}
  })");
  const AppConfig c = normalizeConfig(stored);

  // The version is the exception to "stored wins": 0.0.9 gives way to the application's own 0.1.0.
  EXPECT_EQ(c["app_version"], "0.1.0");
  EXPECT_EQ(c["comfyui_api_url"], "http://10.0.0.2:8188");
  // Unknown members survive, after the defined ones.
  EXPECT_EQ(keysOf(c).back(), "unknown_top");
  // The seven defined members take positions 0 to 6, although unknown_top came first in the stored
  // text.
  EXPECT_EQ(keysOf(c)[6], "ui");
  EXPECT_EQ(c["unknown_top"]["kept"], true);
  // A section holding one member keeps it and gets every other default.
  Json expectedConnection = defaultConnectionStatus();
  expectedConnection["message"] = "前回のメッセージ";
  EXPECT_EQ(c["connection"], expectedConnection);
  // A null section counts as absent and gets its defaults in full.
  EXPECT_EQ(c["detected_paths"], defaultConfig()["detected_paths"]);
  // Types are not looked at.
  EXPECT_EQ(c["model_library"]["detail_lora"]["strength"], "0.5");
  EXPECT_EQ(c["model_library"]["detail_lora"]["enabled"], true);
  EXPECT_EQ(c["model_library"]["last_scan"]["status"], "done");
  // The merge goes down into nested objects: the stored vae list stays, and the two kinds not
  // stored get empty lists.
  EXPECT_EQ(c["model_library"]["last_scan"]["scanned_paths"],
            Json::parse(R"({"checkpoints":[],"loras":[],"vae":["D:/vae"]})"));
  EXPECT_EQ(c["model_library"]["extra_library_member"], 7);
  EXPECT_EQ(c["ui"]["theme"], "dark_purple");
  EXPECT_EQ(c["ui"]["sidebar_collapsed"], false);
}

TEST(NormalizeConfig, lastScanWithoutScannedPathsGetsTheDefault) {
  const AppConfig c = normalizeConfig(Json::parse(R"({"model_library":{"last_scan":{"logs":["x"]}}})"));
  EXPECT_EQ(c["model_library"]["last_scan"]["scanned_paths"],
            Json::parse(R"({"checkpoints":[],"loras":[],"vae":[]})"));
  EXPECT_EQ(c["model_library"]["last_scan"]["logs"], Json::parse(R"(["x"])"));
}

// load / save / reset against the real core over a temp folder.
class ConfigRoundTrip : public ::testing::Test {
 protected:
  // Fixing the app-data folder to the temporary one makes the core's commands work on real files
  // without touching the user's own configuration.
  ConfigRoundTrip() {
    core::CommandContext ctx;
    ctx.appData = core::platform::fixedAppDataLocator(dir_.path());
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(ctx)));
    client_ = std::make_unique<BridgeCoreClient>(executor_);
  }
  fs::path configFile() const { return dir_.path() / "com.varnook.comfyui-link" / "config.json"; }

  // Declared first so that it is destroyed last, after the client and the executor that work
  // inside it.
  TempDir dir_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> client_;
  MemoryLocalStore store_;
};

TEST_F(ConfigRoundTrip, freshInstallLoadsDefaultsAndWritesNothing) {
  const auto loaded = loadConfig(*client_, store_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, defaultConfig());
  // Loading has no side effects: the defaults are returned but neither the file nor the local copy
  // is created.
  EXPECT_FALSE(fs::exists(configFile()));
  EXPECT_FALSE(store_.value(kConfigLocalStoreKey).has_value());
}

TEST_F(ConfigRoundTrip, saveWritesFileAndLocalCopyThenLoadReadsTheFile) {
  Json doc = defaultConfig();
  doc["comfyui_api_url"] = "http://192.168.1.5:8188";
  doc["zzz_extra"] = "kept";
  const auto saved = saveConfig(*client_, store_, doc);
  ASSERT_TRUE(saved.ok()) << saved.error();
  const std::string text = dir_.read("com.varnook.comfyui-link/config.json");
  // saveConfig returns the document as written. The file holds its text with two-space
  // indentation, and the local copy must match that byte for byte.
  EXPECT_EQ(text, saved->dump(2));
  EXPECT_EQ(store_.value(kConfigLocalStoreKey), text);

  // The file wins over a diverging local copy.
  ASSERT_TRUE(store_.set(kConfigLocalStoreKey, R"({"comfyui_api_url":"http://other:1"})").ok());
  const auto loaded = loadConfig(*client_, store_);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)["comfyui_api_url"], "http://192.168.1.5:8188");
  EXPECT_EQ((*loaded)["zzz_extra"], "kept");
}

TEST_F(ConfigRoundTrip, unusableFileFallsBackSilentlyToTheLocalCopy) {
  // This address differs from the default one, so the result shows that the local copy was used
  // and not the defaults.
  ASSERT_TRUE(store_.set(kConfigLocalStoreKey, R"({"comfyui_api_url":"http://from-store:8188"})").ok());
  // Not JSON, then not UTF-8, then a folder where the file should be.
  fs::create_directories(configFile().parent_path());
  for (int variant = 0; variant < 3; ++variant) {
    // remove_all deletes a file as well as a folder, so each variant starts with nothing at that
    // path.
    fs::remove_all(configFile());
    if (variant == 0) dir_.write("com.varnook.comfyui-link/config.json", "{ truncated");
    // The byte 0xFF cannot occur in UTF-8, so this text is unusable although its brackets and
    // quotes are well formed.
    if (variant == 1) dir_.write("com.varnook.comfyui-link/config.json", "{\"a\":\"\xff\"}");
    if (variant == 2) fs::create_directories(configFile());
    const auto loaded = loadConfig(*client_, store_);
    ASSERT_TRUE(loaded.ok()) << variant;
    EXPECT_EQ((*loaded)["comfyui_api_url"], "http://from-store:8188") << variant;
  }
  // Nothing was overwritten by loading.
  EXPECT_TRUE(fs::is_directory(configFile()));
}

// A broken local copy is treated more strictly than a broken file: the load does not go on to the
// defaults but fails with a message asking for a reset. There is no config.json here, so the load
// does reach the local copy.
TEST_F(ConfigRoundTrip, localCopyThatIsNotJsonFailsTheLoad) {
  ASSERT_TRUE(store_.set(kConfigLocalStoreKey, "garbage{").ok());
  const auto loaded = loadConfig(*client_, store_);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "設定ファイルの読み込みに失敗しました。設定を初期化してください。");
}

TEST_F(ConfigRoundTrip, resetWritesTheDefaultsTwiceAndReplacesTheLocalCopy) {
  Json doc = defaultConfig();
  doc["comfyui_api_url"] = "http://changed:1";
  ASSERT_TRUE(saveConfig(*client_, store_, doc).ok());

  testing::FakeCoreClient recording;
  // Shared by both handlers, so it reaches 2 when reset_config and write_config are each sent
  // once.
  int writes = 0;
  recording.on("reset_config", [&](const Json& a) {
    EXPECT_EQ(a["json"], defaultConfig().dump(2));
    ++writes;
    return CommandReply::null();
  });
  recording.on("write_config", [&](const Json& a) {
    EXPECT_EQ(a["json"], defaultConfig().dump(2));
    ++writes;
    return CommandReply::null();
  });
  const auto reset = resetConfig(recording, store_);
  ASSERT_TRUE(reset.ok());
  EXPECT_EQ(*reset, defaultConfig());
  EXPECT_EQ(writes, 2);
  // The local copy held the changed address before, so equality here proves that the reset
  // replaced it.
  EXPECT_EQ(store_.value(kConfigLocalStoreKey), defaultConfig().dump(2));

  // And against the real core the file ends with the defaults.
  ASSERT_TRUE(resetConfig(*client_, store_).ok());
  EXPECT_EQ(dir_.read("com.varnook.comfyui-link/config.json"), defaultConfig().dump(2));
}

TEST(ConfigFailures, eachStepReportsItsOwnMessage) {
  testing::FakeCoreClient core;
  MemoryLocalStore store;
  // A later reply for the same command replaces this one, which lets the test move the failure
  // from step to step. The core's own error text does not reach the caller; each step has its own
  // message.
  core.reply("write_config", CommandReply::error("config.jsonを保存できませんでした: Permission denied"));
  auto saved = saveConfig(core, store, defaultConfig());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "config.jsonへの保存に失敗しました。アプリの書き込み権限を確認してください。");
  EXPECT_FALSE(store.value(kConfigLocalStoreKey).has_value());

  core.reply("write_config", CommandReply::null());
  // The file write succeeds now and the local store refuses, which gives a different message from
  // the failed file write.
  store.setFailWrites(true);
  saved = saveConfig(core, store, defaultConfig());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "設定の保存に失敗しました。アプリのデータフォルダの空き容量と書き込み権限を確認してください。");

  core.reply("reset_config", CommandReply::error("設定フォルダを作成できませんでした: x"));
  const auto reset = resetConfig(core, store);
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error(), "config.jsonの初期化に失敗しました。");

  // A failing read is ignored: the local copy, then the defaults.
  core.reply("read_config", CommandReply::error("設定フォルダを取得できませんでした: x"));
  // Both saves above failed, so the store is still empty and the load ends at the defaults.
  store.setFailWrites(false);
  const auto loaded = loadConfig(core, store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, defaultConfig());
}

}  // namespace
}  // namespace varnook::frontend
