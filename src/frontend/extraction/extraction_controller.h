#pragma once

// The extraction panel's analysis, without widgets: the analysis run
// (metadata, then ComfyUI's vision nodes), taking the result over into the
// prompt fields and the generation settings, refinement, copying and the
// blocklist. The vision node set-up is VisionSetupController's; it leaves its
// records in this controller's current result. Long work goes through the
// task runner; what it reports arrives here on the UI thread and is announced
// with stateChanged and the signals below.

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/comfy_options.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/common/notices.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/extraction_run.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/install/install_detection.h"
#include "frontend/services/clipboard.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/dialogs.h"
#include "frontend/services/task_runner.h"

namespace varnook::frontend {

// What the other areas hand the panel (the shell gathers it on every change).
struct ExtractionEnvironment {
  Json config = Json::object();  // the configuration document
  std::vector<DetectionRow> detection;
  std::string positivePrompt;  // the prompt fields as typed
  std::string negativePrompt;
  WorkflowSettings settings;
  SamplerSchedulerOptions samplerOptions;
  ModelNameOptions modelNameOptions;
  std::vector<std::string> blocklist;
};

struct ExtractionState {
  ExtractionResult result = idleExtractionResult();
  AnalysisMode mode = AnalysisMode::Auto;
  std::string imagePath;  // the current image; empty when none
  bool busy = false;
  // The step log of the running vision analysis, and its job's progress.
  std::vector<VisionDebugEvent> liveSteps;
  std::optional<JobProgress> jobProgress;
};

struct ExtractionServices {
  std::shared_ptr<CoreClient> core;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TaskRunner> tasks;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Clipboard> clipboard;  // may be null: copying fails
  std::shared_ptr<ProgressFeed> progress;  // may be null: the analysis only polls
  std::chrono::milliseconds pollInterval{1000};
  std::chrono::milliseconds pollLimit{120000};
};

class ExtractionController : public QObject {
  Q_OBJECT

 public:
  explicit ExtractionController(ExtractionServices services, QObject* parent = nullptr);
  ~ExtractionController() override;

  const ExtractionState& state() const { return state_; }
  const ExtractionEnvironment& environment() const { return environment_; }
  void setEnvironment(ExtractionEnvironment environment);

  // A new current image (empty: none): a running analysis of the old one
  // ends, and the result goes back to idle.
  void setImage(const std::string& path);
  void setMode(AnalysisMode mode);
  // The current image matched one of our own generation records: the
  // result says so instead of an analysis (which is not started).
  void showGenerationRecordMatch(const std::string& candidateSource, const std::string& recordId,
                                 const std::string& promptId, const std::string& outputFilename);

  // The analysis of the current image in `mode`.
  void runAnalysis(AnalysisMode mode);
  void runAnalysis() { runAnalysis(state_.mode); }
  // Ends a running analysis; its job is taken out of ComfyUI's queue.
  void stopAnalysis();

  void applyExtractedPrompts();
  void applyExtractedSettings();
  void refineCurrentResult();
  // "both", "positive", "negative" or "cancel".
  void applyRefinedPrompt(const std::string& scope);
  void copyRefinedPrompt();
  void copyExtractionResult();
  void setBlocklistFromText(const std::string& text);
  void addBlocklistTag(const std::string& tag);
  void clearExtraction();

  // Replaces one record of the current result's rawVisionResult (the vision
  // node set-up's diagnosis and installs).
  void recordVision(const char* key, Json record);

 signals:
  void stateChanged();
  // setEnvironment was called.
  void environmentChanged();
  void diagnostic(const std::string& line);
  void toast(const std::string& message, int tone);
  // The prompt fields take these texts.
  void promptsApplied(const std::string& positive, const std::string& negative);
  // The generation settings and the model library take these.
  void settingsApplied(const varnook::frontend::WorkflowSettings& settings, const Json& modelLibrary);
  void blocklistChanged(const std::vector<std::string>& blocklist);
  // state().jobProgress changed (with every step of the analysis job).
  void jobProgressChanged();

 private:
  friend class ExtractionTaskSink;
  void log(const std::string& line);
  void say(const std::string& message, ToastTone tone);

  ExtractionServices services_;
  ExtractionEnvironment environment_;
  ExtractionState state_;
  TaskHandle analysis_;
  int analysisToken_ = 0;
};

}  // namespace varnook::frontend
