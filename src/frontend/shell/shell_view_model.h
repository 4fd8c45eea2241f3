#pragma once

// What the sidebar, header and workspace show, computed from the shell's
// state without any widget, so that tests check texts and layout rules
// directly.

#include <optional>
#include <string>
#include <vector>

#include "frontend/generation/generation_mode.h"
#include "frontend/config/app_config.h"

namespace varnook::frontend {

// Columns of the workspace for a window of this width: three on wide
// windows, two below 1200 px, one below 980 px.
int workspaceColumnsForWidth(int windowWidth);
// On narrow windows the sidebar sits above the main area.
bool sidebarAboveForWidth(int windowWidth);

inline constexpr int kSidebarCollapsedWidth = 64;
inline constexpr int kSidebarExpandedWidth = 220;

// "{n} ms" or "未計測".
std::string responseTimeText(const Json& lastResponseMs);

struct SidebarTexts {
  std::string statusLine;      // "ComfyUI " + word
  std::string statusKey;       // testing / success / failure / unknown, for the dot's colour
  std::string message;         // connection message
  std::string apiUrl;
  std::string responseTime;
  std::string modeLine;        // "Mode: {label}"
  std::string modeSummary;
  std::optional<std::string> mismatchLine;
  bool showGuidance = true;    // the two guidance cards while not connected
  bool reconnectEnabled = true;
  std::string headerStatus;    // "ComfyUI: {word}"
};

// The mode that the selected checkpoint is classified as, if one is selected:
// found in the last scan by path, name or path ending, else classified from
// the selection text alone.
std::optional<GenerationMode> selectedCheckpointMode(const AppConfig& config);

SidebarTexts sidebarTexts(const AppConfig& config, GenerationMode activeMode);

}  // namespace varnook::frontend
