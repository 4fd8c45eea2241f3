/*
 * Turns a window width and the app config into column counts, flags and ready-made strings,
 * keeping no state of its own. sidebarTexts() reads the connection state once and derives both
 * status lines, the guidance flag and the reconnect flag from it, so they cannot disagree within
 * one result.
 */
#include "frontend/shell/shell_view_model.h"

#include <cmath>

#include "base/rounding.h"
#include "frontend/generation/model_library_view_model.h"

namespace varnook::frontend {

int workspaceColumnsForWidth(int windowWidth) {
  // The bounds are exclusive: 979 gives one column, 980 gives two and 1200 gives three.
  if (windowWidth < 980) return 1;
  if (windowWidth < 1200) return 2;
  return 3;
}

// Shares its bound with the one-column case above; change both together, or the sidebar moves at
// another width than the columns.
bool sidebarAboveForWidth(int windowWidth) { return windowWidth < 980; }

std::string responseTimeText(const Json& ms) {
  const std::optional<double> number = jsonFiniteNumber(ms);
  if (!number) return "未計測";
  return std::to_string(static_cast<long long>(roundHalfUp(*number))) + " ms";
}

std::optional<GenerationMode> selectedCheckpointMode(const AppConfig& config) {
  const std::optional<ModelInfo> info = classifySelectedCheckpoint(jsonMember(config, "model_library"));
  if (!info) return std::nullopt;
  return info->generationMode;
}

SidebarTexts sidebarTexts(const AppConfig& config, GenerationMode activeMode) {
  const Json& connection = jsonMember(config, "connection");
  const ConnectionState status = connectionStateOf(connection);
  SidebarTexts t;
  const std::string word = connectionStateWord(status);
  t.statusLine = "ComfyUI " + word;
  t.statusKey = connectionStateName(status);
  t.message = jsonText(connection, "message");
  t.apiUrl = jsonText(config, "comfyui_api_url");
  t.responseTime = responseTimeText(jsonMember(connection, "last_response_ms"));
  const GenerationModeInfo& mode = generationModeInfo(activeMode);
  t.modeLine = "Mode: " + mode.label;
  t.modeSummary = mode.summary;
  // Stays unset when no checkpoint could be classified, so a missing selection is not reported as
  // a mismatch.
  if (const auto classified = selectedCheckpointMode(config); classified && *classified != activeMode) {
    t.mismatchLine = "選択中Checkpointは " + generationModeInfo(*classified).label + " 判定です。";
  }
  t.showGuidance = status != ConnectionState::Success;
  t.reconnectEnabled = status != ConnectionState::Testing;
  t.headerStatus = "ComfyUI: " + word;
  return t;
}

}  // namespace varnook::frontend
