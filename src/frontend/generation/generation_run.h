#pragma once

// A generation run as one straight-line job: for each requested image, build
// the graph, submit it, wait for the result, fetch and save the images and
// record them. It blocks on the core and sleeps between polls, so it runs as
// a task (the generation controller) or on the command line's own thread
// (varnook-cli generate); everything it has to tell goes through a
// GenerationRunSink, in order.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/common/notices.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/pool_run_progress.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/servers/server_pool.h"
#include "frontend/generation/xy_grid_progress.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

// Stopped: the user stopped the run (the panel's Stop, or an interruption
// asked for in ComfyUI); its own outcome, never counted as a failure.
enum class PanelStatus { Idle, Submitting, Submitted, Error, Stopped };

// "idle", "submitting", "submitted", "error", "stopped"
const char* panelStatusName(PanelStatus status);

// What the panel hands to the result handler for each accepted prompt.
struct PromptSubmission {
  std::string promptId;
  std::string submittedAt;
  std::int64_t usedSeed = 0;
  std::int64_t inputSeed = -1;
  std::string workflowJson;
  std::string filenamePrefix = kDefaultFilenamePrefix;
  std::string source = "normal";  // "normal", "batch" or "compare"
  int batchIndex = 1;
  int batchTotal = 1;
  std::optional<std::string> checkpoint;
  GenerationSnapshot snapshot;
  // The server that ran it, when the run used several (none otherwise).
  std::optional<std::string> serverUrl;
  std::optional<std::string> serverName;
};

// Everything a run needs, taken from the screen when it starts.
struct GenerationRunInput {
  std::string apiUrl;
  WorkflowSettings settings;
  Json modelLibrary = Json::object();  // the configuration's model_library
  ModelNameOptions modelNameOptions;
  GenerationMode mode = GenerationMode::Standard;
  // The final texts, add-ons merged. They are templates: each item sends
  // their expansion with its seed ({a|b}, __name__; see dynamic_prompt.h).
  std::string positivePrompt;
  std::string negativePrompt;
  // Where `__name__` files are read from, on the run's thread; empty: no
  // folder (a wildcard is then refused before anything is sent).
  std::string wildcardFolder;
  PromptAddonSnapshot promptAddons;
  std::vector<std::string> blocklist;
  std::string outputDirectory;
  bool autosave = false;
  std::string clientId = kDefaultClientId;
  std::chrono::milliseconds pollInterval{1500};
  std::chrono::milliseconds pollLimit{120000};
};

// Where a checkpoint comparison is: not started, running, asked to stop
// after the current checkpoint, over. In its JSON "idle", "running",
// "stopping", "completed".
enum class CompareStatus { Idle, Running, Stopping, Completed };

const char* compareStatusName(CompareStatus status);
// Nothing for a text that is none of the names.
std::optional<CompareStatus> parseCompareStatus(std::string_view text);

// The checkpoint comparison's progress record.
struct CompareProgress {
  CompareStatus status = CompareStatus::Idle;
  std::string currentCheckpoint;
  int currentCheckpointIndex = 0;
  int totalCheckpoints = 0;
  int completedJobs = 0;
  int totalJobs = 0;
  int generatedImages = 0;
  int successCount = 0;
  int failureCount = 0;
  bool stopRequested = false;
  std::string summary;

  bool operator==(const CompareProgress&) const = default;
};

void to_json(Json& j, const CompareProgress& p);

// What a run reports, in the order it happens. Called on the run's thread.
// Every report is optional: a sink listens to what it needs.
class GenerationRunSink {
 public:
  virtual ~GenerationRunSink() = default;
  // The workflow log (tone, source, message, detail).
  virtual void log(LogTone /*tone*/, const std::string& /*source*/, const std::string& /*message*/,
                   std::optional<std::string> /*detail*/ = std::nullopt) {}
  // The diagnostic log's plain lines.
  virtual void diagnostic(const std::string& /*line*/) {}
  virtual void toast(const std::string& /*message*/, ToastTone /*tone*/) {}
  // The panel: status with its error text, the shown JSON, the submit result.
  virtual void panelStatus(PanelStatus /*status*/, const std::string& /*errorText*/) {}
  virtual void workflowGenerated(const std::string& /*json*/) {}
  virtual void submitted(const std::optional<SubmissionRecord>& /*record*/) {}
  // The output preview and the images shown under it; `compare` also
  // replaces the comparison results.
  virtual void preview(const OutputFetchState& /*state*/) {}
  virtual void outputs(const std::vector<GeneratedImage>& /*shown*/, bool /*compare*/) {}
  // New entries (with their record ids), the records built from them and the
  // recent list after the add (already written to the recent-history store).
  virtual void historyAdded(const std::vector<HistoryEntry>& /*entries*/,
                            const std::vector<GenerationRecord>& /*records*/,
                            const std::vector<HistoryEntry>& /*recent*/) {}
  // A checkpoint that brings no CLIP: the shell records it.
  virtual void clipMissing(const std::string& /*checkpoint*/, const std::string& /*rawError*/) {}
  virtual void compareProgress(const CompareProgress& /*progress*/) {}
  // An X/Y grid's progress, and its image once composed and saved.
  virtual void gridProgress(const GridProgress& /*progress*/) {}
  virtual void gridFinished(const GridResult& /*result*/) {}
  // How far the job being waited for has come (queued, running with its
  // node and steps, done). Only with a progress feed. Unlike everything
  // above, it may come from the feed's thread, but never two at once and
  // never after the run has returned.
  virtual void jobProgress(const JobProgress&) {}
  // A run on several servers: each server's line and the overall count.
  // Like jobProgress it may come from the feed's thread, never two at once.
  virtual void poolProgress(const PoolRunProgress&) {}
};

// What the run ended with (the sink has heard all of it already).
struct GenerationRunOutcome {
  PanelStatus status = PanelStatus::Idle;
  std::string errorText;
  std::vector<HistoryEntry> entries;
  std::vector<GenerationRecord> records;
  std::vector<std::int64_t> usedSeeds;
  std::optional<Json> manifest;      // comparisons: the manifest document
  std::optional<std::string> manifestPath;
  // The first failure that showed ComfyUI cannot be reached (refused,
  // dropped, timed out, unknown host), as the core reported it.
  std::optional<std::string> unreachableError;
};

// Services of one run. The recent-history store is written from the run's
// thread (it is safe to share); `recent` is the list as the screen has it.
// `stop` ends the wait for a job: the job is then taken out of ComfyUI's
// queue, or interrupted when it runs, and the run ends Stopped with
// "生成を中止しました。" (a comparison stops after the current checkpoint,
// whose job is stopped). A job ComfyUI reports interrupted ends the run the
// same way: someone stopped it there.
// With a progress feed the run reports each job's progress, submits with the
// feed's client id and polls /history at once when the feed says a job ended.
struct GenerationRunContext {
  CoreClient& core;
  Clock& clock;
  Random& random;
  RecentHistoryStore* history = nullptr;
  std::vector<HistoryEntry> recent;
  StopSignal* stop = nullptr;
  ProgressFeed* progress = nullptr;
  // The servers a Generate or a comparison may use. With two or more enabled
  // the items go to the pool (`runPoolItems`); otherwise, or when null, the
  // run talks to `input.apiUrl` alone, one item after another.
  ServerPool* pool = nullptr;
};

// Whether the run goes to the pool: two or more of its servers are enabled.
bool runsOnPool(const GenerationRunContext& context);


// The Generate action's checks before anything is sent: validation errors
// stop it (the JSON is cleared), then the URL / connection blockers; a missing
// output folder with auto-save on only warns. On the way through it logs the
// start. Returns whether the run may start.
bool beginGenerate(const WorkflowValidation& validation, const std::vector<std::string>& blockers,
                   const GenerationRunInput& input, GenerationRunSink& sink);

// The Generate action from its item loop on (the checks before it belong to
// the caller): `settings.generate_count` items, one after another.
GenerationRunOutcome runGenerate(GenerationRunContext& context, const GenerationRunInput& input,
                                 GenerationRunSink& sink);

// A prompt list file run as one queue through the Generate action's loop:
// each line's prompt with the input's add-ons (templates, expanded with each
// item's seed), its negative or else the input's, its seed or else the
// input's seed rule, its setting overrides and checkpoint over the input's
// for its items only, and `count` items in a row (prompt_list_plan.h). The
// file is read and every line's prompt parsed on the run's thread first; a
// problem (naming the line) ends the run before anything is sent, the way a
// validation error does. Without `checks` (below) the lines are validated
// against the input alone: the nodes ComfyUI has are not known.
GenerationRunOutcome runPromptList(GenerationRunContext& context, const GenerationRunInput& input,
                                   const std::string& listPath, GenerationRunSink& sink);
// The same, each line validated as the Generate action validates the screen:
// `checks` brings what the input lacks (the nodes ComfyUI reported, the
// refused checkpoints, the add-on list the line's prompt is composed with);
// each line puts its own settings, model library and prompts in it. The
// first problem refuses the run, naming its line; all are logged.
GenerationRunOutcome runPromptList(GenerationRunContext& context, const GenerationRunInput& input,
                                   const std::string& listPath, const WorkflowValidationInput& checks,
                                   GenerationRunSink& sink);

// Checkpoint Compare from its seed list on: every checkpoint in order, the
// same seeds for each, one job after another; `stopAfterCurrent` is looked at
// between checkpoints. Writes the manifest into the output folder when one is set.
GenerationRunOutcome runCompare(GenerationRunContext& context, const GenerationRunInput& input,
                                const std::vector<std::string>& checkpoints, const StopSignal& stopAfterCurrent,
                                GenerationRunSink& sink);

// "Estimated jobs: {n} checkpoints × {count} generate count × {batch} batch = {images} images"
std::string compareEstimateText(std::size_t checkpoints, int generateCount, int batchSize);
// The load warnings of a comparison, in order.
std::vector<std::string> compareLoadWarnings(std::size_t checkpoints, int generateCount, int batchSize);

// The number with Japanese digit grouping ("12,345").
std::string groupedNumber(std::int64_t value);

}  // namespace varnook::frontend
