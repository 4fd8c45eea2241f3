/*
 * Finds the folders of a Stability Matrix install and combines them with paths the user typed.
 * detectInstallPaths asks the core for the paths below a root, lays the stored ones over the
 * answer and builds one row per known key. Failures come back as log lines with an otherwise
 * complete outcome, so the list can still be shown. applyManualPathEdit later changes a single key
 * in copies of the configuration and rows, without asking the core again.
 */
#include "frontend/install/install_detection.h"

#include "base/stability_matrix_layout.h"
#include "base/text/path_text.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// Every member present in `over` replaces the one below, even when empty.
Json laidOver(Json below, const Json& over) {
  // Stored or answered values of another type count as having no members.
  if (!over.is_object()) return below;
  for (auto it = over.begin(); it != over.end(); ++it) below[it.key()] = it.value();
  return below;
}

DetectionRow manualRow(const StabilityPathKey& key, std::string path) {
  return {key.key, key.label, std::move(path), "manual", "手動設定済み"};
}
DetectionRow foundRow(const StabilityPathKey& key, std::string path) {
  return {key.key, key.label, std::move(path), "success", "検出成功"};
}
DetectionRow missingRow(const StabilityPathKey& key) { return {key.key, key.label, "", "missing", "未検出"}; }

}  // namespace

Json emptyDetectedPaths() {
  Json paths = Json::object();
  for (const StabilityPathKey& key : stabilityPathKeys()) paths[key.key] = "";
  return paths;
}

std::vector<DetectionRow> buildDetectionRows(const Json& found, const Json& stored) {
  std::vector<DetectionRow> rows;
  for (const StabilityPathKey& key : stabilityPathKeys()) {
    // Empty text means not set here, so a stored empty entry lets a found path through.
    if (std::string manual = jsonText(stored, key.key); !manual.empty()) {
      rows.push_back(manualRow(key, std::move(manual)));
    } else if (std::string path = jsonText(found, key.key); !path.empty()) {
      rows.push_back(foundRow(key, std::move(path)));
    } else {
      rows.push_back(missingRow(key));
    }
  }
  return rows;
}

DetectionOutcome detectInstallPaths(CoreClient& core, const std::string& rawRoot, const Json& stored) {
  const std::string root = text::trim(rawRoot);
  Json found = emptyDetectedPaths();
  std::vector<std::string> logs;
  if (root.empty()) {
    logs = {"Stability Matrixルートが未入力です。"};
  } else {
    const CommandReply reply = core.invokeAndWait("detect_stability_paths", Json{{"root", root}});
    // A reply without usable JSON ends up as a value that is no object, which the check below
    // turns into a log line.
    const Json answer = reply.isText() ? parseJsonOrDiscarded(reply.value()) : Json();
    if (reply.isError()) {
      logs = {reply.errorMessage()};
    } else if (!answer.is_object()) {
      logs = {"デスクトップコアでのパス検出に失敗しました。"};
    } else {
      // Laying the answer over the empty set keeps keys the core left out present with empty text.
      found = laidOver(std::move(found), answer);
      logs = {"Stability Matrixルート配下を確認しました。"};
    }
  }
  DetectionOutcome outcome;
  outcome.detectedPaths = laidOver(found, stored);
  // Built from the separate inputs, because the merged paths no longer tell a typed path from a
  // found one.
  outcome.results = buildDetectionRows(found, stored);
  outcome.logs = std::move(logs);
  return outcome;
}

ManualPathEdit applyManualPathEdit(const AppConfig& config, const std::vector<DetectionRow>& rows,
                                   const std::string& key, const std::string& typed) {
  ManualPathEdit edit{config, rows};
  // A missing or malformed entry is replaced first, since assigning by key into a text or number
  // would throw.
  if (!edit.config.contains("detected_paths") || !edit.config["detected_paths"].is_object()) {
    edit.config["detected_paths"] = emptyDetectedPaths();
  }
  edit.config["detected_paths"][key] = typed;
  for (DetectionRow& row : edit.rows) {
    if (row.key != key) continue;
    row.path = typed;
    // Clearing the field makes the row "missing", even if an earlier detection had found a path
    // for it.
    row.status = typed.empty() ? "missing" : "manual";
    row.note = typed.empty() ? "未検出" : "手動設定済み";
  }
  return edit;
}

Json detectionRowsToJson(const std::vector<DetectionRow>& rows) {
  Json list = Json::array();
  for (const DetectionRow& r : rows) {
    list.push_back(
        Json{{"key", r.key}, {"label", r.label}, {"path", r.path}, {"status", r.status}, {"note", r.note}});
  }
  return list;
}

}  // namespace varnook::frontend
