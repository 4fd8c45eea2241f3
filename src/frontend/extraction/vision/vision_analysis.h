#pragma once

// One vision analysis: catalogue, node choice, upload, the small workflow,
// submission, the /history poll and the result, each step logged. It blocks
// on the core and sleeps between polls, so it runs as a task (the
// extraction controller) or on the command line's own thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/prompts/prompt_styles.h"
#include "frontend/services/clock.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

inline constexpr const char* kVisionClientId = "varnook-vision";
inline constexpr const char* kVisionHistoryTimeoutMessage = "ComfyUI Vision解析の/history取得がタイムアウトしました。";
inline constexpr const char* kVisionStoppedMessage = "Vision解析を中止しました。";
inline constexpr const char* kVisionImageReadFailedMessage = "画像ファイルを読み込めませんでした。";
inline constexpr const char* kVisionFailedFallbackMessage = "Vision解析に失敗しました。";

// How a step of the analysis went; in the step log's JSON "started",
// "success", "info" (a choice made) or "failed".
enum class VisionStepStatus { Started, Success, Info, Failed };

const char* visionStepStatusName(VisionStepStatus status);

// One entry of the step log.
struct VisionDebugEvent {
  std::string step;  // "object_info", "select", "upload", "workflow", "prompt", "history", "extract"
  VisionStepStatus status = VisionStepStatus::Started;
  std::string message;
  std::optional<Json> detail;
  std::string createdAt;

  bool operator==(const VisionDebugEvent&) const = default;
};

Json toJson(const VisionDebugEvent& event);

// What one analysis needs besides its inputs.
struct VisionServices {
  CoreClient& core;
  Clock& clock;
  // Ends the analysis early ("Vision解析を中止しました。"); a submitted job is
  // then taken out of ComfyUI's queue or interrupted. May be null.
  StopSignal* stop = nullptr;
  // Live progress of the analysis job; may be null (then it only polls).
  // With a feed the job carries the feed's client id, without one
  // "varnook-vision".
  ProgressFeed* progress = nullptr;
  // Each step-log entry as it is made, and the job's progress (from the
  // run's thread or the feed's, never two at once).
  std::function<void(const VisionDebugEvent&)> onStep;
  std::function<void(const JobProgress&)> onProgress;
  std::chrono::milliseconds pollInterval{1000};
  std::chrono::milliseconds pollLimit{120000};
};

// Fails outward only when the catalogue cannot be fetched (its message);
// every later failure is a result with status "failed".
Result<ExtractionResult> analyzeImageWithVision(VisionServices& services, const std::string& apiUrl,
                                                const std::filesystem::path& image, PromptStyle style);

// The name ComfyUI stored the uploaded image under.
Result<std::string> uploadVisionImage(CoreClient& core, const Clock& clock, const std::string& apiUrl,
                                      const std::filesystem::path& image);

struct VisionPollOptions {
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds limit{120000};
  StopSignal* stop = nullptr;      // a stop or a nudge ends the wait between polls
  std::function<void()> onPoll;    // before each request
};

// The /history entry of a job once it has outputs or a finished status.
// Throws JobError: the gateway's text, the parser's message, the time-out
// text (Timeout) or the stop text (Aborted).
Json pollVisionHistory(CoreClient& core, Clock& clock, const std::string& apiUrl, const std::string& promptId,
                       const VisionPollOptions& options = {});

}  // namespace varnook::frontend
