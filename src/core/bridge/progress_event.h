#pragma once

// What ComfyUI's websocket says about a job, as the core hands it to the
// front end (see ProgressFeed). The core decodes the frames
// (comfy_gateway/progress_message.h); these are the values that cross over.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnook::core {

enum class ProgressEventType {
  Status,                // the queue's length changed (queue_remaining)
  ExecutionStart,        // the prompt left the queue and runs
  ExecutionCached,       // nodes taken from the cache (they count as done)
  Executing,             // a node starts; no node: the prompt is finished and recorded
  Progress,              // a step of a node (value of max)
  Executed,              // a node finished with output
  ExecutionSuccess,      // the prompt ran to its end
  ExecutionError,        // a node failed
  ExecutionInterrupted,  // the prompt was interrupted
  Preview,               // a latent preview image
};

// "status", "execution_start", ... as ComfyUI names them; "preview" for images.
const char* progressEventTypeName(ProgressEventType type);

// One preview as ComfyUI encoded it. Shared, never copied: every subscriber
// of a job sees the same bytes.
struct PreviewImage {
  std::string mimeType;  // "image/jpeg" or "image/png"
  std::string bytes;
};

struct ProgressEvent {
  ProgressEventType type = ProgressEventType::Status;
  // The job the message is about; empty for queue news and for previews that
  // do not say (those belong to the prompt running at the time).
  std::string promptId;
  std::optional<std::int64_t> queueRemaining;  // Status
  // Executing (none: finished), Progress, Executed, ExecutionError, Preview (when told).
  std::optional<std::string> node;
  std::vector<std::string> nodes;  // ExecutionCached
  double value = 0;                // Progress
  double max = 0;                  // Progress, always above zero
  std::string nodeType;            // ExecutionError
  std::string message;             // ExecutionError: the exception's message
  std::shared_ptr<const PreviewImage> preview;  // Preview
};

// Whether the message closes its prompt's run: success, error, interruption,
// or the "executing" without a node that ComfyUI sends once /history has the
// entry. A follower polls /history at once on each.
bool isJobEndMessage(const ProgressEvent& event);

}  // namespace varnook::core
