#pragma once

// The X/Y grid: two axes (the second optional), each a setting and the values
// it takes, and the plan they make: one cell per pair of values, each cell the
// current settings with its two values applied, generated as a normal image.
//
// The values of an axis are written as a list or, for numbers, as ranges:
//
//   a, b, c           a list; "quoted, values" may hold commas ("" is a quote)
//   20-40 [5]         five values evenly spaced from 20 to 40, both ends included
//   20-40 (+5)        from 20 in steps of 5 while not past 40; 40-20 (-5) goes down
//   20-24             a range in steps of 1
//   10, 20-40 [3]     items mix freely
//
// For prompt search-and-replace the first value is the text searched for in
// both prompts and each value replaces it (the first one leaves the prompts
// as they are). Problems name the position in the text (1-based characters).
// Nothing is generated past kMaxGridCells: a range's count is worked out
// before its values are made, so a huge range costs nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/generation/workflow_validation.h"

namespace varnook::frontend {

// A grid runs one image per cell, one after another; more would be a queue
// for hours and a grid image too small to read.
inline constexpr int kMaxGridCells = 100;
// An axis's value text: far more than any sensible list of a hundred values.
inline constexpr std::size_t kMaxGridValueTextBytes = 8192;

enum class GridAxisKind { Checkpoint, Sampler, Scheduler, Steps, Cfg, Seed, Denoise, LoraStrength, PromptReplace };

struct GridAxisKindInfo {
  GridAxisKind kind;
  const char* id;     // in the command line's input and the manifest
  const char* label;  // on the grid image and in the window
  bool numeric;
};

// Every kind once, in the order the window lists them.
const std::vector<GridAxisKindInfo>& gridAxisKinds();
const GridAxisKindInfo& gridAxisKindInfo(GridAxisKind kind);
std::optional<GridAxisKind> parseGridAxisKind(std::string_view id);

// What the user gave for one axis. `loraSlot` ("detail" or "character")
// names the LoRA whose strength a LoRA strength axis sets.
struct GridAxisInput {
  GridAxisKind kind = GridAxisKind::Steps;
  std::string values;
  std::string loraSlot = "detail";
};

// One parsed axis: its values as they are applied and drawn.
struct GridAxis {
  GridAxisKind kind = GridAxisKind::Steps;
  std::string loraSlot;
  std::vector<std::string> values;

  // "Steps", "CFG", "Detail LoRA strength", "Prompt S/R", ...
  std::string label() const;
};

// The values of one axis; the error gives the position ("位置 7: ...").
Result<GridAxis> parseGridAxis(const GridAxisInput& input);

struct GridRequest {
  GridAxisInput x;
  std::optional<GridAxisInput> y;
};

// What every cell starts from: the settings and texts a Generate would use.
struct GridBase {
  WorkflowSettings settings;
  Json modelLibrary = Json::object();
  std::string positivePrompt;
  std::string negativePrompt;
};

// One cell: column and row from 0; the settings with the used seed fixed.
struct GridCell {
  int column = 0;
  int row = 0;
  std::string xValue;
  std::string yValue;  // empty without a Y axis
  WorkflowSettings settings;
  Json modelLibrary = Json::object();
  std::string positivePrompt;
  std::string negativePrompt;
};

struct GridPlan {
  GridAxis x;
  std::optional<GridAxis> y;
  int columns = 0;
  int rows = 0;
  std::int64_t seed = 0;        // every cell's, unless an axis is the seed
  std::vector<GridCell> cells;  // row by row, left to right
};

// The number of cells the request makes, or why it makes none (a parse
// error, more than kMaxGridCells). Cheap: the live count of the window.
Result<int> gridCellCount(const GridRequest& request);

// The cells. `seed` is the seed of every cell when the settings' seed is
// random (-1); a fixed seed in the settings is kept. Refuses a request of
// more than kMaxGridCells before making any cell, an S/R text that neither
// prompt holds, a LoRA strength axis whose slot is off.
Result<GridPlan> planGrid(const GridRequest& request, const GridBase& base, std::int64_t seed);

// What every cell is checked against before anything is sent: the validation
// a Generate makes, with the cell's settings, model library and prompts, and
// sampler and scheduler values against what ComfyUI offers. The first
// problem, naming the cell; nothing when every cell may run.
std::optional<std::string> gridPlanProblem(const GridPlan& plan, const WorkflowValidationInput& base,
                                           const SamplerSchedulerOptions& samplers);

// How long the grid will take: the cells times the seconds of the last image
// when one was measured, else a rough figure from the steps and sizes.
struct GridEstimate {
  double seconds = 0;
  bool measured = false;
};
GridEstimate estimateGrid(const GridPlan& plan, std::optional<double> secondsPerImage);
// The same from the request alone, for the window's live line; nothing when
// the request makes no cells.
std::optional<GridEstimate> estimateGrid(const GridRequest& request, const GridBase& base,
                                         std::optional<double> secondsPerImage);
// The seconds from submission to fetch of the newest recent image, when the
// list has one with both times.
std::optional<double> lastSecondsPerImage(const std::vector<HistoryEntry>& recent);
// "12セル · 約3分20秒 (直近1枚 16.5秒)" / "12セル · 約1分 (Stepsからの目安)"
std::string gridEstimateText(int cells, const GridEstimate& estimate);

}  // namespace varnook::frontend
