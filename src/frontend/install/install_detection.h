#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/config/app_config.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// One line of the detection list.
struct DetectionRow {
  std::string key;
  std::string label;
  std::string path;
  std::string status;  // "manual", "success" or "missing"
  std::string note;    // "手動設定済み", "検出成功" or "未検出"
  bool operator==(const DetectionRow&) const = default;
};

struct DetectionOutcome {
  Json detectedPaths;  // the nine keys
  std::vector<DetectionRow> results;
  std::vector<std::string> logs;
};

// The nine keys, each with empty text.
Json emptyDetectedPaths();

// Per key in table order: a non-empty stored path is "manual", else a found
// path is "success", else "missing".
std::vector<DetectionRow> buildDetectionRows(const Json& found, const Json& stored);

// Looks for the install's folders below `root` through the core and lays the
// stored, hand-entered paths over what was found.
DetectionOutcome detectInstallPaths(CoreClient& core, const std::string& root, const Json& stored);

// The detection list's text field for `key` was edited: the configuration's
// stored path takes the text (not saved yet) and that row shows it.
struct ManualPathEdit {
  AppConfig config;
  std::vector<DetectionRow> rows;
};
ManualPathEdit applyManualPathEdit(const AppConfig& config, const std::vector<DetectionRow>& rows,
                                   const std::string& key, const std::string& text);

Json detectionRowsToJson(const std::vector<DetectionRow>& rows);

}  // namespace varnook::frontend
