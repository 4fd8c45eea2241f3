// The X/Y grid's run: each cell a Generate item with the cell's settings,
// model library and prompts, one after another through the session's result
// handling; a failed cell is noted and the grid goes on. Then the grid image
// and the manifest.

#include "frontend/generation/xy_grid_run.h"

#include <algorithm>
#include <array>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/connection_failure.h"
#include "frontend/common/enum_names.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/run/run_session.h"
#include "frontend/generation/xy_grid_image.h"

namespace varnook::frontend {

namespace {

// Runs a planned grid of generations, cell by cell, and gathers the results into one composed
// image, a JSON manifest and the run's outcome. prepareGridRun plans and validates before a run;
// runXyGrid then opens a RunSession and hands it to a GridRun, which parses the prompts of the
// cells, submits the cells in plan order and closes with finishGrid or failGrid. Results and
// statuses are kept in vectors indexed like the plan's cells, so the image and the manifest can be
// built after a partial run. Progress and outcome build up in members that the steps share, so
// start() has to come before the first cell.
constexpr EnumNames kGridRunStatusNames{std::array{
    std::pair{GridRunStatus::Idle, "idle"},
    std::pair{GridRunStatus::Running, "running"},
    std::pair{GridRunStatus::Stopping, "stopping"},
    std::pair{GridRunStatus::Completed, "completed"},
}};

// Stands in as a cell's failure text when its job yields no history entries or its exception
// carries an empty message.
constexpr const char* kGridCellFailed = "X/Yグリッドのセルが失敗しました。";
constexpr const char* kGridFailedText = "X/Yグリッドに失敗しました。";
constexpr const char* kGridImageText = "X/Yグリッドを作成しました。";
// Serves both as the name of the unsaved image, xy_grid.png, and as the prefix handed to
// saveOutputImage.
constexpr const char* kGridPrefix = "xy_grid";

// The slot is written only for a LoRA strength axis, so a reader of the manifest has to treat
// loraSlot as optional.
Json axisJson(const GridAxis& axis) {
  Json j{{"axis", gridAxisKindInfo(axis.kind).id}, {"label", axis.label()}, {"values", axis.values}};
  if (axis.kind == GridAxisKind::LoraStrength) j["loraSlot"] = axis.loraSlot;
  return j;
}

// One cell's input: the run's input with the cell's settings, library and prompts.
struct CellInput {
  // The session works on this copy while the cell runs, so it has to stay at the same address from
  // useItem until the cell is done.
  GenerationRunInput input;
  PromptTemplates prompts;
};

// One object serves one run: the counters, failures and outcome start empty here and are not reset
// by run(). It holds references to the session, the plan and the stop signal, which have to
// outlive it.
class GridRun {
 public:
  GridRun(run::RunSession& session, const GridPlan& plan, const StopSignal& stopAfterCurrent)
      : session_(session),
        input_(session.input()),
        sink_(session.sink()),
        plan_(plan),
        stopAfterCurrent_(stopAfterCurrent),
        n_(static_cast<int>(plan.cells.size())) {}

  GenerationRunOutcome run() {
    // Every cell's prompts are parsed (wildcard files read) before anything is sent.
    cells_.reserve(plan_.cells.size());
    // This loop completes before the first useItem call, so cells_ does not grow, and its elements
    // do not move, while the session refers to one of them.
    for (const GridCell& cell : plan_.cells) {
      CellInput in;
      in.input = input_;
      in.input.settings = cell.settings;
      in.input.modelLibrary = cell.modelLibrary;
      in.input.positivePrompt = cell.positivePrompt;
      in.input.negativePrompt = cell.negativePrompt;
      // The cell's name goes in front of a prompt problem, so the user can tell which axis values
      // led to it. A refusal returns before start(), with the error already in outcome_ and no
      // grid progress reported.
      std::optional<PromptTemplates> prompts = session_.parsePromptsOf(in.input, "Grid", outcome_, cellName(cell) + ": ");
      if (!prompts) {
        session_.finish(outcome_);
        return outcome_;
      }
      in.prompts = std::move(*prompts);
      cells_.push_back(std::move(in));
    }
    start();
    try {
      for (int k = 1; k <= n_; ++k) {
        // The first cell is not held back by this check, so a stop after the current cell that was
        // asked for early still lets cell 1 run. A stop asked for during the last cell finds no
        // next pass, so stoppedEarly_ stays false and the grid ends as completed.
        if (k > 1 && anyStopAsked()) {
          stoppedEarly_ = true;
          sink_.log(LogTone::Warning, "Grid", "xy grid stopped after current", counts());
          break;
        }
        // True means the cell itself was stopped; runCell has then set stoppedByUser_ and the stop
        // text that finishGrid reads. A failed cell returns false and the loop goes on.
        if (runCell(k)) break;
        if (session_.unreachable()) {
          // Every further cell would wait for the same dead server.
          sink_.log(LogTone::Error, "Grid", "xy grid ended: ComfyUI unreachable", *session_.unreachable());
          break;
        }
      }
      // Runs after an early end too, so the finished cells still get their image and manifest. It
      // sits inside the try because a manifest that cannot be written throws, which turns the run
      // into a failed one.
      finishGrid();
    } catch (const std::exception& e) {
      failGrid(e.what());
    }
    // Reached after success and failure alike, so entries and records gathered before an error
    // still get into the outcome.
    session_.finish(outcome_);
    return outcome_;
  }

 private:
  // Combines the request to stop after the current cell with the task's own signal, which is
  // optional and may be null.
  bool anyStopAsked() const {
    const StopSignal* stop = session_.context().stop;
    return stopAfterCurrent_.stopRequested() || (stop && stop->stopRequested());
  }

  // Columns and rows count from 0 in the plan and from 1 in the text: column 2, row 0 reads "セル
  // 3,1 (...)". The part after the slash appears only when the plan has a second axis.
  std::string cellName(const GridCell& cell) const {
    std::string out = "セル " + std::to_string(cell.column + 1) + "," + std::to_string(cell.row + 1) + " (" +
                      plan_.x.label() + " " + cell.xValue;
    if (plan_.y) out += " / " + plan_.y->label() + " " + cell.yValue;
    return out + ")";
  }

  // The total is the planned number of cells, not the number tried. With 12 cells, 5 completed, 1
  // failed and a stop in the seventh, it reads "成功 5 / 失敗 1 / 12セル".
  std::string counts() const {
    return "成功 " + std::to_string(progress_.completedCells) + " / 失敗 " + std::to_string(progress_.failedCells) +
           " / " + std::to_string(n_) + "セル";
  }

  void start() {
    Clock& clock = session_.context().clock;
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    // This id ties the run together: it goes into each submitted cell's snapshot, stands in for
    // the prompt id of the composed image and is written to the manifest.
    groupId_ = "grid-" + std::to_string(millis);
    createdAt_ = isoUtcMillis(clock.now());
    outcome_.usedSeeds.push_back(plan_.seed);
    std::string detail = plan_.x.label() + " × " + (plan_.y ? plan_.y->label() : std::string("-")) + " = " +
                         std::to_string(n_) + " cells / seed: " + std::to_string(plan_.seed);
    sink_.log(LogTone::Info, "Grid", "xy grid started", detail);
    progress_.status = GridRunStatus::Running;
    progress_.totalCells = n_;
    progress_.currentCell = 1;  // never "セル 0/12"
    progress_.summary = gridCellText(progress_);
    sink_.gridProgress(progress_);
  }

  // Cell k (1-based). True when the run is to end here (a stop).
  bool runCell(int k) {
    // k counts from 1 for display and for batchIndex, while the vectors count from 0, hence the k
    // - 1 here and below.
    const GridCell& cell = plan_.cells[static_cast<std::size_t>(k - 1)];
    CellInput& in = cells_[static_cast<std::size_t>(k - 1)];
    // Only the request to stop after the current cell shows as Stopping; a stop through the task's
    // signal arrives as a JobError from the calls below.
    progress_.status = stopAfterCurrent_.stopRequested() ? GridRunStatus::Stopping : GridRunStatus::Running;
    progress_.stopRequested = stopAfterCurrent_.stopRequested();
    progress_.currentCell = k;
    progress_.xValue = cell.xValue;
    progress_.yValue = cell.yValue;
    progress_.summary = gridCellText(progress_) + ": " + cellName(cell);
    sink_.gridProgress(progress_);
    sink_.log(LogTone::Info, "Grid", "grid cell " + std::to_string(k) + " / " + std::to_string(n_), cellName(cell));

    // Has to come before itemSettings and the submission, which work on the session's current
    // item; otherwise they would use the previous cell's input and prompts.
    session_.useItem(in.input, in.prompts);
    const WorkflowSettings settings = session_.itemSettings(cell.settings.seed);
    std::optional<std::string> failure;
    try {
      std::string json;
      const SubmissionRecord record = submit(settings, in.input.modelLibrary, json);
      const std::vector<HistoryEntry> entries = session_.handleResult(submissionFor(record, k, settings, in, cell, json), false);
      // A job can end without an error and still give no history entries; that counts as a failed
      // cell, so completedCells only counts cells with at least one entry.
      if (entries.empty()) {
        failure = kGridCellFailed;
      } else {
        cellEntries_[static_cast<std::size_t>(k - 1)] = entries;
        cellStatus_[static_cast<std::size_t>(k - 1)] = "completed";
      }
    } catch (const ClipMissingJobError& e) {
      reportClipMissing(in.input.modelLibrary, e.rawError());
      failure = e.rawError();
    } catch (const JobError& e) {
      // A stop is neither a success nor a failure: returning here skips both counters. The cell is
      // marked "stopped", and the cells after it keep "not_run".
      if (run::isStop(e)) {
        sink_.log(LogTone::Warning, "Grid", run::stopLogMessage(e), cellName(cell));
        stoppedByUser_ = true;
        stopText_ = run::stopText(e);
        cellStatus_[static_cast<std::size_t>(k - 1)] = "stopped";
        return true;
      }
      failure = std::string(e.what()).empty() ? std::string(kGridCellFailed) : std::string(e.what());
    } catch (const std::runtime_error& e) {
      failure = std::string(e.what()).empty() ? std::string(kGridCellFailed) : std::string(e.what());
    }
    if (failure) {
      cellStatus_[static_cast<std::size_t>(k - 1)] = "failed";
      // Has to happen before returning, because run() checks session_.unreachable() right after
      // this cell to decide whether to try the next one.
      session_.noteFailure(*failure);
      ++progress_.failedCells;
      failures_.push_back(Json{{"x", cell.column + 1},
                               {"y", cell.row + 1},
                               {"xValue", cell.xValue},
                               {"yValue", cell.yValue},
                               {"message", *failure}});
      sink_.log(LogTone::Error, "Grid", "grid cell failed", cellName(cell) + "\n" + *failure);
    } else {
      ++progress_.completedCells;
    }
    // Sent a second time for this cell so that listeners see the updated counters before the next
    // cell starts.
    sink_.gridProgress(progress_);
    return false;
  }

  // Submits one cell; node errors (a clip-missing answer among them) fail it.
  SubmissionRecord submit(const WorkflowSettings& settings, const Json& modelLibrary, std::string& json) {
    SubmissionRecord record = session_.submitGraph(settings, modelLibrary, json);
    if (record.nodeErrors) {
      const std::string errorsText = run::nodeErrorsText(*record.nodeErrors);
      if (isClipMissingError(Json(errorsText))) {
        // Reported here because the runtime_error thrown next reaches a handler in runCell that
        // notes the failure but does not report a missing CLIP.
        reportClipMissing(modelLibrary, errorsText);
        throw std::runtime_error(clipMissingMessage() + "\n" + clipMissingSuggestion());
      }
      throw std::runtime_error(kNodeErrorsComparePrefix + errorsText);
    }
    return record;
  }

  // Takes the cell's own model library, since on a checkpoint axis the checkpoint differs from
  // cell to cell.
  void reportClipMissing(const Json& modelLibrary, const std::string& rawError) {
    const std::string checkpoint = run::selectedCheckpoint(modelLibrary);
    sink_.clipMissing(checkpoint, rawError);
    sink_.log(LogTone::Error, "Grid", "error type: clip_missing",
              clipMissingDiagnostic(checkpoint, rawError, session_.templateText()));
  }

  PromptSubmission submissionFor(const SubmissionRecord& record, int k, const WorkflowSettings& settings,
                                 const CellInput& in, const GridCell& cell, const std::string& json) const {
    PromptSubmission submission;
    submission.promptId = record.promptId;
    submission.submittedAt = record.submittedAt;
    submission.usedSeed = settings.seed;
    // usedSeed is the seed this cell was sent with, while inputSeed keeps the one in the run's
    // original input; the two can differ.
    submission.inputSeed = input_.settings.seed;
    submission.workflowJson = json;
    submission.filenamePrefix = session_.prefix();
    submission.source = "grid";
    submission.batchIndex = k;
    submission.batchTotal = n_;
    submission.snapshot = session_.snapshotFor(settings, in.input.modelLibrary, "grid", std::nullopt, groupId_);
    submission.snapshot.grid = GridCellPlace{cell.column + 1, cell.row + 1, cell.xValue, cell.yValue};
    return submission;
  }

  // The grid image from the cells that have one, saved with an output folder.
  std::optional<GridResult> composeAndSave() {
    // Without a completed cell there is nothing to draw. Past this check the plan has at least one
    // cell, which the front() call below relies on.
    if (progress_.completedCells == 0) return std::nullopt;
    GridImageInput in;
    in.xTitle = plan_.x.label();
    in.yTitle = plan_.y ? plan_.y->label() : std::string();
    in.columnLabels = plan_.x.values;
    // A grid with one axis still has one row, so it gets a single empty label.
    in.rowLabels = plan_.y ? plan_.y->values : std::vector<std::string>{std::string()};
    in.cells.resize(plan_.cells.size());
    for (std::size_t i = 0; i < cellEntries_.size(); ++i) {
      // Only the first image of a cell is drawn, at the cell's plan index. Cells that failed or
      // were not reached keep their default value.
      if (!cellEntries_[i].empty()) in.cells[i] = cellEntries_[i].front().image.picture;
    }
    const WorkflowSettings& first = plan_.cells.front().settings;
    // The first cell's size sets the shape for the whole grid. The cast avoids integer division:
    // 832 by 1216 gives about 0.68 instead of 0. A height of zero or less falls back to a square.
    in.aspect = first.height > 0 ? static_cast<double>(first.width) / first.height : 1.0;
    in.nativeSide = std::max(first.width, first.height);
    // A failure to compose is logged and gives no grid, but the run goes on, and the manifest then
    // has null for gridImage.
    Result<GridImage> composed = composeGridImage(in);
    if (!composed) {
      sink_.log(LogTone::Warning, "Grid", "grid image failed", composed.error());
      return std::nullopt;
    }
    GridImage grid = std::move(composed).value();
    std::string png = encodeGridPng(grid.image);
    GridResult result;
    result.columns = plan_.columns;
    result.rows = plan_.rows;
    // The size has to be read before the canvas is released below.
    result.width = grid.image.width();
    result.height = grid.image.height();
    grid.image = QImage();  // the canvas goes before the file is written
    GeneratedImage& image = result.image;
    image.filename = std::string(kGridPrefix) + ".png";
    image.promptId = groupId_;
    image.source = "grid";
    image.fetchedAt = isoUtcMillis(session_.context().clock.now());
    image.picture = ImageBytes::fromFile("image/png", shareBytes(std::move(png)));
    // These values stand when no output folder is set; with a folder, either branch below replaces
    // the status and message.
    image.save.status = ImageSaveStatus::NotSaved;
    image.save.message = kNoOutputFolderText;
    sink_.diagnostic("grid image composed: " + std::to_string(result.width) + "x" + std::to_string(result.height) +
                     ", " + std::to_string(grid.decodedCells) + " cells");
    if (!text::trim(input_.outputDirectory).empty()) {
      const auto saved = saveOutputImage(session_.context().core, input_.outputDirectory, image.picture, kGridPrefix,
                                         groupId_, std::nullopt);
      if (saved) {
        image.filename = saved->fileName;
        image.save.status = ImageSaveStatus::Saved;
        image.save.directory = saved->directory;
        image.save.fileName = saved->fileName;
        image.save.fullPath = saved->fullPath;
        image.save.message = kSavedText;
        image.save.savedAt = image.fetchedAt;
        sink_.log(LogTone::Info, "Grid", "grid image saved", saved->fullPath);
      } else {
        // A failed save does not end the run: the image stays in memory for the panel, with the
        // error in its save message. The manifest is stricter, and its failed write throws in
        // finishGrid.
        image.save.status = ImageSaveStatus::Failed;
        image.save.message = saved.error();
        sink_.log(LogTone::Warning, "Grid", "grid image save failed", saved.error());
      }
    }
    return result;
  }

  // Lists every planned cell, including those that failed or were not reached; these have an empty
  // outputs array, and their status tells them apart. The prompts and commonSettings come from the
  // run's original input, so the values a cell changed show in its xValue, yValue and seed.
  Json manifest(const std::optional<GridResult>& grid) const {
    Json cells = Json::array();
    for (std::size_t i = 0; i < plan_.cells.size(); ++i) {
      const GridCell& cell = plan_.cells[i];
      Json c{{"x", cell.column + 1}, {"y", cell.row + 1}, {"xValue", cell.xValue}, {"yValue", cell.yValue},
             {"seed", cell.settings.seed}};
      const std::vector<HistoryEntry>& entries = cellEntries_[i];
      c["status"] = cellStatus_[i];
      Json outputs = Json::array();
      for (const HistoryEntry& entry : entries) {
        outputs.push_back(Json{{"promptId", entry.promptId},
                               {"filename", entry.image.filename},
                               {"savedPath", entry.image.save.fullPath},
                               {"status", imageSaveStatusName(entry.image.save.status)}});
      }
      c["outputs"] = outputs;
      cells.push_back(std::move(c));
    }
    Json image = nullptr;
    if (grid) {
      image = Json{{"filename", grid->image.filename},
                   {"savedPath", grid->image.save.fullPath},
                   {"status", imageSaveStatusName(grid->image.save.status)},
                   {"width", grid->width},
                   {"height", grid->height}};
    }
    return Json{{"createdAt", createdAt_},
                {"compareType", "xy_grid"},
                {"groupId", groupId_},
                {"prompt", input_.positivePrompt},
                {"negativePrompt", input_.negativePrompt},
                {"seed", plan_.seed},
                {"commonSettings", input_.settings},
                {"axes", Json{{"x", axisJson(plan_.x)}, {"y", plan_.y ? axisJson(*plan_.y) : Json(nullptr)}}},
                {"columns", plan_.columns},
                {"rows", plan_.rows},
                {"gridImage", image},
                {"cells", cells},
                {"failures", failures_}};
  }

  // Colons are not allowed in Windows file names, so a time such as 12:34:56.789 becomes
  // 12_34_56_789. Replacing the dot as well leaves the one before json as the only dot.
  std::string manifestFileName() const {
    std::string stamp = createdAt_;
    std::replace(stamp.begin(), stamp.end(), ':', '_');
    std::replace(stamp.begin(), stamp.end(), '.', '_');
    return "xy_grid_manifest_" + stamp + ".json";
  }

  void finishGrid() {
    const std::optional<GridResult> grid = composeAndSave();
    const Json document = manifest(grid);
    // Set before the write, so the outcome holds the manifest even when there is no output folder
    // or saving it throws.
    outcome_.manifest = document;
    if (!text::trim(input_.outputDirectory).empty()) {
      const auto saved =
          saveTextFile(session_.context().core, input_.outputDirectory, manifestFileName(), dumpJson(document, 2));
      if (!saved) throw std::runtime_error(saved.error());
      outcome_.manifestPath = *saved;
      sink_.log(LogTone::Info, "Grid", "grid manifest saved", *saved);
    }
    if (grid) {
      // A copy, because the manifest's path is known only after the manifest, which itself
      // describes the grid, has been written.
      GridResult shown = *grid;
      shown.manifestPath = outcome_.manifestPath;
      sink_.gridFinished(shown);
      // The output preview shows the grid, so that its full-size view opens it.
      OutputFetchState state;
      state.status = OutputStatus::Completed;
      state.message = kGridImageText;
      state.promptId = groupId_;
      state.completedAt = shown.image.fetchedAt;
      state.image = shown.image;
      // The grid is the main image, and the cells' images follow in plan order, including those
      // beyond the first of each cell that the grid leaves out.
      for (const auto& entries : cellEntries_) {
        for (const HistoryEntry& entry : entries) state.images.push_back(entry.image);
      }
      sink_.preview(state);
    }
    const bool stopped = stoppedEarly_ || stoppedByUser_;
    const int success = progress_.completedCells;
    const int failed = progress_.failedCells;
    const std::string summary =
        std::string(stopped ? "X/Yグリッドを停止しました: " : "X/Yグリッド完了: ") + counts();
    // A stop takes precedence over the counts, so a grid stopped with no completed cell is
    // Stopped, not Error. With 10 completed and 2 failed of 12 the status is Submitted, yet
    // errorText carries the summary and the toast is a warning.
    outcome_.status = stopped ? PanelStatus::Stopped : success == 0 ? PanelStatus::Error : PanelStatus::Submitted;
    outcome_.errorText = stopped ? (stopText_.empty() ? summary : stopText_ + " " + summary) : failed > 0 ? summary : "";
    sink_.panelStatus(outcome_.status, outcome_.errorText);
    // Completed here means that the grid is no longer running; a stopped or failed grid ends with
    // it too, and the summary tells which it was.
    progress_.status = GridRunStatus::Completed;
    progress_.stopRequested = stopAfterCurrent_.stopRequested();
    progress_.summary = summary;
    sink_.gridProgress(progress_);
    const bool warn = failed > 0 || stopped;
    sink_.log(warn ? LogTone::Warning : LogTone::Info, "Grid", stopped ? "xy grid stopped" : "xy grid completed",
              summary);
    sink_.toast(summary, success == 0 && !stopped ? ToastTone::Danger : warn ? ToastTone::Warning : ToastTone::Success);
  }

  void failGrid(std::string message) {
    // Gets the message as thrown, before the fallback text replaces an empty one, so that the
    // session can judge whether it shows an unreachable server.
    session_.noteFailure(message);
    if (message.empty()) message = kGridFailedText;
    outcome_.status = PanelStatus::Error;
    outcome_.errorText = message;
    sink_.panelStatus(PanelStatus::Error, message);
    progress_.status = GridRunStatus::Completed;
    progress_.summary = message;
    sink_.gridProgress(progress_);
    sink_.log(LogTone::Error, "Grid", "xy grid failed", message);
    sink_.toast(message, ToastTone::Danger);
  }

  run::RunSession& session_;
  // Bound to the run's original input when the object is built. useItem later moves the session on
  // to a cell's input, but this reference stays, so the output folder, the input seed and the
  // manifest's common settings do not change from cell to cell.
  const GenerationRunInput& input_;
  GenerationRunSink& sink_;
  // Declared before cellEntries_ and cellStatus_, whose initializers read its size; members are
  // initialized in declaration order.
  const GridPlan& plan_;
  const StopSignal& stopAfterCurrent_;
  const int n_;
  std::vector<CellInput> cells_;
  // Sized up front to one slot per planned cell, so a slot that is still empty marks a cell
  // without results.
  std::vector<std::vector<HistoryEntry>> cellEntries_ = std::vector<std::vector<HistoryEntry>>(plan_.cells.size());
  // "completed", "failed", "stopped" or "not_run", for the manifest.
  std::vector<std::string> cellStatus_ = std::vector<std::string>(plan_.cells.size(), "not_run");
  Json failures_ = Json::array();
  GridProgress progress_;
  GenerationRunOutcome outcome_;
  std::string groupId_;
  std::string createdAt_;
  std::string stopText_;
  bool stoppedEarly_ = false;
  bool stoppedByUser_ = false;
};

}  // namespace

const char* gridRunStatusName(GridRunStatus status) { return kGridRunStatusNames.name(status); }

void to_json(Json& j, const GridProgress& p) {
  j = Json{{"status", gridRunStatusName(p.status)},
           {"currentCell", p.currentCell},
           {"totalCells", p.totalCells},
           {"completedCells", p.completedCells},
           {"failedCells", p.failedCells},
           {"stopRequested", p.stopRequested},
           {"xValue", p.xValue},
           {"yValue", p.yValue},
           {"summary", p.summary}};
}

// Also the start of the summary that runCell sends, for example "セル 3/12" followed by the cell's
// name.
std::string gridCellText(const GridProgress& p) {
  return "セル " + std::to_string(p.currentCell) + "/" + std::to_string(p.totalCells);
}

GridBase gridBaseOf(const GenerationRunInput& input) {
  GridBase base;
  base.settings = input.settings;
  base.modelLibrary = input.modelLibrary;
  base.positivePrompt = input.positivePrompt;
  base.negativePrompt = input.negativePrompt;
  return base;
}

Result<GridPlan> prepareGridRun(const GridRequest& request, const GridBase& base,
                                const GenerationPreparation& preparation, const WorkflowValidationInput& validation,
                                const SamplerSchedulerOptions& samplers, std::int64_t seed) {
  Result<GridPlan> plan = planGrid(request, base, seed);
  if (!plan) return plan;
  const bool checkpointAxis = plan->x.kind == GridAxisKind::Checkpoint ||
                              (plan->y && plan->y->kind == GridAxisKind::Checkpoint);
  // Checked on the plan, so the refusal applies whether the checkpoints are on the first or the
  // second axis.
  if (checkpointAxis && base.settings.template_id == kAnimaTemplateId) {
    return Result<GridPlan>::failure(kGridAnimaCheckpointRefusal);
  }
  // Every cell is validated with its own values; the settings as they are
  // need not pass (a checkpoint axis may replace a missing checkpoint).
  if (const std::optional<std::string> problem = gridPlanProblem(*plan, validation, samplers)) {
    return Result<GridPlan>::failure(kCannotSubmitPrefix + *problem);
  }
  // Comes last, so a problem with the plan's values is reported ahead of a connection problem.
  // Only the first connection blocker is shown.
  if (!preparation.connectionBlockers.empty()) return Result<GridPlan>::failure(preparation.connectionBlockers.front());
  return plan;
}

GenerationRunOutcome runXyGrid(GenerationRunContext& context, const GenerationRunInput& input, const GridPlan& plan,
                               const StopSignal& stopAfterCurrent, GenerationRunSink& sink) {
  run::RunSession session(context, input, sink);
  // The call returns once the grid has ended, so the session and the references held by the
  // temporary GridRun last for the whole run.
  return GridRun(session, plan, stopAfterCurrent).run();
}

}  // namespace varnook::frontend
