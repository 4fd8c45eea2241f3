#pragma once

// The generation panel's state and actions, without widgets: the working
// settings and their reactions, the live validation and the blockers, the
// Generate and Checkpoint Compare actions, and the output preview, results,
// recent history and records they fill. Runs go through the task runner;
// everything they report arrives here on the UI thread and is announced
// with stateChanged and the signals below.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/history/generation_record.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/generation/history/history_restore.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/generation/generation_preparation.h"
#include "frontend/generation/prompt_template_check.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/generation/xy_grid.h"
#include "frontend/generation/xy_grid_progress.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// What the shell hands the panel (all of it derived from the shell's state).
struct GenerationEnvironment {
  std::string apiUrl;
  ConnectionState connectionStatus = ConnectionState::Unknown;
  Json modelLibrary = Json::object();
  ModelNameOptions modelNameOptions;
  SamplerSchedulerOptions samplerOptions;
  GenerationMode mode = GenerationMode::Standard;
  std::string positivePrompt;  // final texts, add-ons merged
  std::string negativePrompt;
  // As typed: a template problem's position is given in these.
  std::string typedPositivePrompt;
  std::string typedNegativePrompt;
  std::vector<PromptAddon> promptAddons;
  std::vector<std::string> availableNodes;
  std::vector<std::string> clipMissingKeys;
  std::string outputDirectory;
  bool autosave = false;
  std::vector<std::string> blocklist;
  // Where the run reads `__name__` files from (empty: none).
  std::string wildcardFolder;
};

struct GenerationPanelState {
  WorkflowSettings settings;
  PanelStatus status = PanelStatus::Idle;
  std::string workflowJson;
  std::string signature;  // the validation input when the JSON was made
  std::optional<SubmissionRecord> submitResult;
  std::string errorText;
  bool detailsOpen = false;
  std::vector<std::string> compareTicked;
  CompareProgress compareProgress;
  GridProgress gridProgress;
};

struct GenerationOutputState {
  OutputFetchState preview;
  // The job the run waits for, while a progress feed reports it (the output
  // panel's bar, queue position, step and preview); kept once it is done
  // until the next run starts.
  std::optional<JobProgress> jobProgress;
  std::vector<GeneratedImage> outputs;
  std::vector<GeneratedImage> compareResults;
  // The last X/Y grid's image, once composed (until the output is cleared).
  std::optional<GridResult> grid;
  std::vector<HistoryEntry> recent;
  std::vector<GenerationRecord> records;
  // A run on several servers: each server's line and the overall count,
  // kept once it is done until the next run starts.
  std::optional<PoolRunProgress> poolProgress;
};

// Whether Generate can be pressed now and, when not, why: every Generate
// button and shortcut shows the same answer.
struct GenerateReadiness {
  bool enabled = false;
  std::string reason;  // empty when enabled
};

struct GenerationServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Random> random;
  std::shared_ptr<TaskRunner> tasks;
  // The pause before the prompts' templates are checked; may be null (at once).
  std::shared_ptr<Timers> timers;
  std::shared_ptr<RecentHistoryStore> history;  // may be null: the list lives in memory only
  // Live progress of the jobs; may be null (then runs only poll). When set,
  // submissions carry its client id instead of `clientId`.
  std::shared_ptr<ProgressFeed> progress;
  std::string clientId = kDefaultClientId;
  std::chrono::milliseconds pollInterval{1500};
  std::chrono::milliseconds pollLimit{120000};
  // The servers a run may spread over, asked when it starts; none or null:
  // the one server of the environment's API URL.
  std::function<std::shared_ptr<ServerPool>()> pool;
};

class GenerationController : public QObject {
  Q_OBJECT

 public:
  explicit GenerationController(GenerationServices services, QObject* parent = nullptr);

  const GenerationPanelState& panel() const { return panel_; }
  const GenerationOutputState& output() const { return output_; }
  const GenerationEnvironment& environment() const { return environment_; }
  bool running() const { return run_.valid(); }

  // The shell's inputs changed: validation, sampler fall-back and the Anima
  // switch follow.
  void setEnvironment(GenerationEnvironment environment);
  // Reset: the working settings become the sanitised initial ones.
  void resetSettings(const Json& initial);
  // A field edit (already normalised by the panel's field rules).
  void updateSettings(const WorkflowSettings& settings);
  // The panel's selectors and buttons that log as they change a field.
  void chooseTemplate(const std::string& templateId);
  void chooseModelType(const std::string& value);
  void choosePromptStyle(const std::string& value);
  // "-1 random".
  void randomizeSeed();
  // The history panel's "use this seed".
  void applySeedRequest(double seed);
  void setDetailsOpen(bool open);
  void setRecentHistory(std::vector<HistoryEntry> recent);
  void setRecords(std::vector<GenerationRecord> records);

  // The checks before a run, as the command line makes them too, and the
  // problem of the prompts as templates (checked on the runner, see
  // prompt_template_check.h) as the last validation error.
  GenerationPreparation preparation() const;
  WorkflowValidation validation() const;
  // Validation errors, then the URL and connection blockers, in that order.
  std::vector<std::string> blockers() const;
  // The URL and connection blockers alone: why Generate is off when the
  // settings themselves are fine (shown beside the button).
  std::vector<std::string> connectionBlockers() const;

  GenerateReadiness generateReadiness() const;
  void generate();
  // A prompt list file as one queue of items, through the Generate action's
  // loop and result handling. The screen's validation of the typed prompt
  // does not apply (it is not sent): the run validates every line, each with
  // its own prompt and settings, before anything is sent; only the URL and
  // connection blockers stop it here.
  void runPromptList(const std::string& listPath);
  // Whether the prompt list in the window can start now, and why not.
  GenerateReadiness promptListReadiness() const;
  // What a run and the validation read from the screen now (a prompt list
  // is planned against them).
  GenerationRunInput runInput() const;
  WorkflowValidationInput validationInput() const;
  void setCompareTicked(std::vector<std::string> checkpoints);
  void compareGenerate();
  void stopAfterCurrent();
  // The X/Y grid: what its cells start from (the settings and texts a
  // Generate would use), the live line of the grid section (the cell count
  // and estimate, or why the axes make no grid), and the run itself, refused
  // with a toast before anything is sent when a cell cannot run.
  GridBase gridBase() const;
  std::string gridSummary(const GridRequest& request) const;
  void gridGenerate(const GridRequest& request);
  // Stop after the current cell (the panel's Stop, pressed again, stops now).
  void stopGridAfterCurrent();
  // Stop: the job waited for is taken out of ComfyUI's queue, or interrupted
  // when it runs, and the run ends "生成を中止しました。". A comparison stops
  // after the current checkpoint, whose job is stopped the same way.
  void stop();
  void clearOutput();
  // A history entry shown in the output preview.
  void showPreview(OutputFetchState preview);

 signals:
  void stateChanged();
  void settingsChanged(const varnook::frontend::WorkflowSettings& settings);
  void workflowLog(int tone, const std::string& source, const std::string& message,
                   const std::optional<std::string>& detail);
  void diagnostic(const std::string& line);
  void toast(const std::string& message, int tone);
  void workflowJsonChanged(const std::string& json);
  void clipMissing(const std::string& checkpoint, const std::string& rawError);
  void recordsAdded(const std::vector<varnook::frontend::GenerationRecord>& records);
  // A run failed in a way that shows ComfyUI cannot be reached (refused,
  // dropped, timed out, unknown host): the last connection test no longer holds.
  void serverUnreachable(const std::string& error);
  // output().jobProgress changed. Separate from stateChanged: it comes with
  // every sampler step and preview, and only the output panel shows it.
  void jobProgressChanged();

 private:
  friend class ControllerSink;
  std::string signatureOf() const;
  void settingsEdited(WorkflowSettings next);
  void applySamplerFallback();
  void applyAnimaSwitch();
  void logValidation();
  void startRun(bool compare, std::optional<std::string> listPath = std::nullopt,
                std::optional<GridPlan> grid = std::nullopt);
  void log(LogTone tone, const std::string& source, const std::string& message,
           std::optional<std::string> detail = std::nullopt);
  void say(const std::string& message, ToastTone tone);

  GenerationServices services_;
  GenerationEnvironment environment_;
  GenerationPanelState panel_;
  GenerationOutputState output_;
  std::string lastValidationText_;
  // The prompts as templates: a problem is one more validation error.
  PromptTemplateCheck* templateCheck_ = nullptr;
  TaskHandle run_;
  std::shared_ptr<StopSignal> stopAfterCurrent_;
};

}  // namespace varnook::frontend
