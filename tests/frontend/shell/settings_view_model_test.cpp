#include <gtest/gtest.h>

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
