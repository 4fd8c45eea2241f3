#pragma once

// How a run spread over several ComfyUI servers goes: one line per server
// (the item it runs now and that job's progress) and the overall count. The
// output panel shows it while the run is on.

#include <optional>
#include <string>
#include <vector>

namespace varnook::frontend {

struct PoolServerLine {
  std::string serverName;  // the name the user gave it, else its URL
  std::string serverUrl;
  bool down = false;
  std::optional<int> item;  // 1-based item it runs now
  std::optional<int> step;  // that job's sampler steps, when its socket reports them
  std::optional<int> maxSteps;
  double fraction = 0;  // 0 to 1 over the job's work
  int finished = 0;     // items it has made in this run

  bool operator==(const PoolServerLine&) const = default;
};

struct PoolRunProgress {
  std::vector<PoolServerLine> servers;
  int total = 0;
  int completed = 0;
  int failed = 0;

  bool operator==(const PoolRunProgress&) const = default;
};

// "3 / 8 枚完了（失敗 1）"
std::string poolOverallText(const PoolRunProgress& progress);
// "#4  12/20 steps", "待機中", "停止中"
std::string poolServerStateText(const PoolServerLine& line);

}  // namespace varnook::frontend
