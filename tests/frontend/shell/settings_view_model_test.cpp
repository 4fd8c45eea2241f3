#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "frontend/comfy/connection_check.h"

#include "frontend/config/app_config.h"
#include "frontend/shell/settings_view_model.h"

namespace varnook::frontend {
namespace {

TEST(SettingsTexts, connectionCardLines) {
  Json connection = defaultConnectionStatus();
  EXPECT_EQ(connectionTimingLine(connection), "応答時間: -- ms / 最終確認: 未実行");
  NodeValidationTexts t = nodeValidationTexts(connection);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"利用可能: 0 / 不足: 0", "KSampler候補: Sampler -- / Scheduler --",
                                               "モデル候補: Checkpoint -- / VAE -- / LoRA --",
                                               "Anima候補: UNET -- / CLIP -- / Qwen VAE --"}));
  EXPECT_TRUE(t.errorType.empty());
  EXPECT_TRUE(t.missingNodes.empty());

  connection["last_response_ms"] = 41.5;
  connection["last_checked_at"] = "not a time";
  connection["missing_nodes"] = Json::array({"SaveImage", "LoraLoader"});
  connection["error_type"] = "node validation failed";
  connection["vae_options"] = Json::array({"a.safetensors"});
  EXPECT_EQ(connectionTimingLine(connection), "応答時間: 42 ms / 最終確認: --");
  t = nodeValidationTexts(connection);
  EXPECT_EQ(t.lines[0], "利用可能: 0 / 不足: 2");
  EXPECT_EQ(t.lines[2], "モデル候補: Checkpoint -- / VAE 1 / LoRA --");
  EXPECT_EQ(t.lines[3], "Anima候補: UNET -- / CLIP -- / Qwen VAE 1");
  EXPECT_EQ(t.errorType, "エラー種別: node validation failed");
  EXPECT_EQ(t.missingNodes, "SaveImage, LoraLoader");
}

// The connection message and the node card count the same way: a plain
// ComfyUI (its recorded /object_info, with the two optional loaders and the
// pseudo-VAE "pixel_space" as the only VAE choice) gives 7 in both, the
// optional nodes apart, and no VAE.
TEST(SettingsTexts, theNodeCardCountsAsTheConnectionMessageDoes) {
  const std::filesystem::path file = std::filesystem::path(VARNOOK_SHARED_DIR) / "comfy_real_answers" / "object_info.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared answers";
  std::ifstream in(file);
  const ConnectionStatus status = evaluateObjectInfo(Json::parse(in));
  ASSERT_EQ(status.last_status, ConnectionState::Success);
  EXPECT_EQ(status.message, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
  EXPECT_TRUE(status.vae_options.empty());
  const NodeValidationTexts t = nodeValidationTexts(Json(status));
  EXPECT_EQ(t.lines[0], "利用可能: 7 / 不足: 0 (任意ノード: 11)");
  EXPECT_EQ(t.lines[2], "モデル候補: Checkpoint -- / VAE -- / LoRA --");

  // A section stored before: pixel_space among its VAEs is not counted either.
  Json stored = Json(status);
  stored["vae_options"] = Json::array({"pixel_space", "sdxl_vae.safetensors"});
  EXPECT_EQ(nodeValidationTexts(stored).lines[2], "モデル候補: Checkpoint -- / VAE 1 / LoRA --");
  EXPECT_EQ(modelNameOptionsFromConnection(stored).vaeNames, std::vector<std::string>{"sdxl_vae.safetensors"});
}

// The Origin card recommends the user's own host and port.
TEST(SettingsTexts, theRecommendedUrlKeepsTheUsersHostAndPort) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8188", "http://127.0.0.1:8188/"},
      {"http://localhost:8190", "http://127.0.0.1:8190/"},
      {" http://LOCALHOST:8190/ ", "http://127.0.0.1:8190/"},
      {"http://192.168.1.20:8000/comfy", "http://192.168.1.20:8000/"},
      {"https://gpu-box.lan:443", "https://gpu-box.lan:443/"},
      {"http://[::1]:8188", "http://[::1]:8188/"},
      {"http://127.0.0.1", "http://127.0.0.1/"},
      {"", "http://127.0.0.1:8188/"},
      {"ftp://127.0.0.1:8188", "http://127.0.0.1:8188/"},
      {"not a url", "http://127.0.0.1:8188/"},
  };
  for (const auto& [typed, recommended] : cases) {
    EXPECT_EQ(recommendedApiUrl(typed), recommended) << typed;
    EXPECT_TRUE(isRecommendedApiUrl(recommended)) << recommended;
  }
  EXPECT_FALSE(isRecommendedApiUrl("http://localhost:8190/"));
}

TEST(SettingsTexts, timesNumbersAndTheRecommendedUrl) {
  // Shown in local time; the date part is the same anywhere for a midday UTC time.
  EXPECT_EQ(localDateTimeText("2025-01-02T12:04:05.000Z").substr(0, 9), "2025/1/2 ");
  EXPECT_EQ(charsText(12345), "12,345 chars");
  EXPECT_EQ(charsText(0), "0 chars");
  EXPECT_TRUE(isRecommendedApiUrl("  http://127.0.0.1:8188/ "));
  EXPECT_FALSE(isRecommendedApiUrl("http://127.0.0.1:8188"));
  EXPECT_EQ(scanCountLines(Json::object()),
            (std::vector<std::string>{"Checkpoint: 0 件", "LoRA: 0 件", "VAE: 0 件"}));
}

}  // namespace
}  // namespace varnook::frontend
