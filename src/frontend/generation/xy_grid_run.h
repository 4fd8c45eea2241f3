#pragma once

// An X/Y grid run: every cell of the plan in order as a normal image (built,
// validated, submitted, waited for, saved and recorded like a Generate item),
// then the labelled grid image and the manifest beside it. Runs on the task
// runner or the command line's thread, like the other runs.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "frontend/generation/generation_preparation.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/xy_grid.h"

namespace varnook::frontend {

inline constexpr const char* kGridAnimaCheckpointRefusal =
    "Anima専用WorkflowではCheckpoint軸は使えません。Standard/Pony/Advancedの通常Workflowで使用してください。";

// The checks before a grid starts, for the window and the command line
// alike, in the order the user meets them: the axes and the cell count, the
// Anima template with a checkpoint axis, every cell's validation with its own
// values, then the connection blockers. The plan when it may start; `seed` is
// the cells' seed when the settings' seed is random.
Result<GridPlan> prepareGridRun(const GridRequest& request, const GridBase& base,
                                const GenerationPreparation& preparation, const WorkflowValidationInput& validation,
                                const SamplerSchedulerOptions& samplers, std::int64_t seed);

// The grid's input for a run's input: its settings, model library and prompts.
GridBase gridBaseOf(const GenerationRunInput& input);

// Runs the plan's cells one after another; `stopAfterCurrent` is looked at
// between cells (the task's own signal stops the job being waited for). A
// failed cell is kept in the manifest and the grid goes on. At the end the
// grid image is composed on this thread and, with an output folder, saved
// there with the manifest ("xy_grid_manifest_{time}.json"); the outcome
// holds the manifest either way.
GenerationRunOutcome runXyGrid(GenerationRunContext& context, const GenerationRunInput& input, const GridPlan& plan,
                               const StopSignal& stopAfterCurrent, GenerationRunSink& sink);

}  // namespace varnook::frontend
