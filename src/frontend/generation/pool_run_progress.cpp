/*
 * Formats the overall count of a run over several servers and the state of each server.
 */
#include "frontend/generation/pool_run_progress.h"

namespace varnook::frontend {

std::string poolOverallText(const PoolRunProgress& progress) {
  std::string text = std::to_string(progress.completed) + " / " + std::to_string(progress.total) + " 枚完了";
  if (progress.failed > 0) text += "（失敗 " + std::to_string(progress.failed) + "）";
  return text;
}

// Down hides any running item. An idle server that has made 3 items reads "待機中（3 枚完了）"; step
// counts need a positive maximum, else "実行中" is shown.
std::string poolServerStateText(const PoolServerLine& line) {
  if (line.down) return "停止中";
  if (!line.item) return line.finished > 0 ? "待機中（" + std::to_string(line.finished) + " 枚完了）" : "待機中";
  std::string text = "#" + std::to_string(*line.item);
  if (line.step && line.maxSteps && *line.maxSteps > 0) {
    text += "  " + std::to_string(*line.step) + "/" + std::to_string(*line.maxSteps) + " steps";
  } else {
    text += "  実行中";
  }
  return text;
}

}  // namespace varnook::frontend
