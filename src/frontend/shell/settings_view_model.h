#pragma once

// What the settings panel's tabs show, computed from the configuration
// without any widget, so that tests check the texts directly.

#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/generation/output_texts.h"  // localDateTimeText

namespace varnook::frontend {

// The tabs of the settings panel, in order: id and caption.
struct SettingsTab {
  const char* id;
  const char* caption;
};
inline constexpr SettingsTab kSettingsPanelTabs[] = {
    {"connection", "接続"}, {"paths", "パス"}, {"models", "モデル"}, {"workflow", "Workflow"}, {"logs", "ログ"}};


// "応答時間: {ms|--} ms / 最終確認: {local time|未実行}".
std::string connectionTimingLine(const Json& connection);

// The "ノード検証" card: the four count lines, then "エラー種別: …" and the
// missing node names when there are any.
struct NodeValidationTexts {
  std::vector<std::string> lines;
  std::string errorType;     // empty when there is none
  std::string missingNodes;  // names joined with ", "; empty when none
};
NodeValidationTexts nodeValidationTexts(const Json& connection);

// The address the "推奨URLを入力" button writes when the API URL names no
// host: the local ComfyUI on its default port.
inline constexpr const char* kRecommendedApiUrl = "http://127.0.0.1:8188/";
// The recommended form of the user's own address: their scheme, host and port
// (127.0.0.1 for localhost, so that ComfyUI's Origin check sees the same host
// name as the request), no path, a trailing slash; kRecommendedApiUrl when
// the URL is not an http(s) address with a host.
std::string recommendedApiUrl(const std::string& apiUrl);
bool isRecommendedApiUrl(const std::string& apiUrl);

// "{n} chars" with Japanese digit grouping.
std::string charsText(std::size_t count);

// "Checkpoint: {n} 件", "LoRA: {n} 件", "VAE: {n} 件" of a scan record.
std::vector<std::string> scanCountLines(const Json& lastScan);

}  // namespace varnook::frontend
