#pragma once

// The analysis run of the extraction panel as one straight-line job: the
// image's own metadata first, ComfyUI's vision nodes when the mode asks for
// them or the image carries nothing, then the log lines and the notice. It
// blocks on the core, so it runs as a task (the extraction controller) or on
// the command line's own thread (varnook-cli analyze).

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/job_progress.h"
#include "frontend/common/notices.h"
#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/vision/vision_analysis.h"
#include "frontend/prompts/prompt_styles.h"

namespace varnook::frontend {

// "auto", "metadata" or "comfyui_vision".
enum class AnalysisMode { Auto, Metadata, ComfyuiVision };
const char* analysisModeId(AnalysisMode mode);
std::optional<AnalysisMode> analysisModeFromId(std::string_view id);

struct AnalysisInput {
  std::filesystem::path image;
  AnalysisMode mode = AnalysisMode::Auto;
  std::string apiUrl;
  // Fixed when the run starts: the vision style, and the model type of the
  // negative fall-back (already resolved).
  PromptStyle style = PromptStyle::Auto;
  ModelType fallbackModelType = ModelType::Unknown;
};

// What a run reports, in order, on the run's thread (progress also from the
// feed's thread). Every report is optional.
class AnalysisSink {
 public:
  virtual ~AnalysisSink() = default;
  // The diagnostic log's plain lines.
  virtual void log(const std::string& /*line*/) {}
  virtual void toast(const std::string& /*message*/, ToastTone /*tone*/) {}
  // The vision step log as it grows, and the analysis job's progress.
  virtual void visionStep(const VisionDebugEvent& /*event*/) {}
  virtual void jobProgress(const JobProgress& /*progress*/) {}
};

struct AnalysisRunOptions {
  StopSignal* stop = nullptr;
  ProgressFeed* progress = nullptr;
  std::chrono::milliseconds pollInterval{1000};
  std::chrono::milliseconds pollLimit{120000};
  // How much of the image the metadata reader read; may be null.
  MetadataReadStats* metadataStats = nullptr;
};

// Steps 3 to 6 of the run (the caller checks for an image and holds the
// busy flag): the result to make current; the notice has been given.
ExtractionResult runAnalysisTask(CoreClient& core, Clock& clock, const AnalysisInput& input, AnalysisSink& sink,
                                 const AnalysisRunOptions& options = {});

// The check list of a result: each label with its value, extracted or missing.
struct ExtractionCheck {
  std::string label;  // "Positive", "Negative", "Seed", "Steps", "CFG", "Size", "Sampler", "Scheduler", "Checkpoint"
  std::string value;
  bool extracted = false;
};
std::vector<ExtractionCheck> summarizeExtraction(const ExtractionResult& result);

// The log lines after a vision analysis that returned a result.
std::vector<std::string> visionLogLines(const ExtractionResult& result);

}  // namespace varnook::frontend
