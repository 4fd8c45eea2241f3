#pragma once

// What an X/Y grid's run reports while it goes and when it is over: the
// cell it is at, and the grid image with its manifest.

#include <optional>
#include <string>

#include "base/json.h"
#include "frontend/generation/history/history_entry.h"

namespace varnook::frontend {

// Not started, running, asked to stop after the current cell, over. In its
// JSON "idle", "running", "stopping", "completed".
enum class GridRunStatus { Idle, Running, Stopping, Completed };

const char* gridRunStatusName(GridRunStatus status);

struct GridProgress {
  GridRunStatus status = GridRunStatus::Idle;
  int currentCell = 0;  // 1-based
  int totalCells = 0;
  int completedCells = 0;
  int failedCells = 0;
  bool stopRequested = false;
  std::string xValue;
  std::string yValue;
  std::string summary;

  bool operator==(const GridProgress&) const = default;
};

void to_json(Json& j, const GridProgress& p);

// "セル 3/12"
std::string gridCellText(const GridProgress& p);

// The finished grid: its image (saved beside the manifest when there is an
// output folder) and where both went.
struct GridResult {
  GeneratedImage image;
  int columns = 0;
  int rows = 0;
  int width = 0;
  int height = 0;
  std::optional<std::string> manifestPath;
};

}  // namespace varnook::frontend
