#pragma once

// Reading ComfyUI's queue and stopping a job in it. Blocks on the core: for
// worker tasks and the command line, never the UI thread.

#include <optional>
#include <string>

#include "base/json.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// The parsed GET /queue answer. Throws JobError with the gateway's text (or
// the parser's message).
Json fetchQueue(CoreClient& core, const std::string& apiUrl);

// What Stop did in ComfyUI.
struct StopOutcome {
  // Where /queue put the job; nothing when /queue could not be read.
  std::optional<QueuePlace::Where> found;
  bool deleted = false;      // delete_comfy_queue_items was sent
  bool interrupted = false;  // interrupt_comfy_prompt was sent
};

void to_json(Json& j, const StopOutcome& o);

// Stops a job: one that waits is taken out of the queue, one that runs is
// interrupted, one that is in neither list is left alone (it is over). Where
// it stands is read from /queue at that moment; when that cannot be read the
// phase believed so far decides (both requests when nothing is believed:
// ComfyUI ignores a request that does not fit the job). Throws JobError with
// the gateway's text when a stop request fails.
StopOutcome stopComfyJob(CoreClient& core, const std::string& apiUrl, const std::string& promptId,
                         std::optional<JobPhase> believed);

}  // namespace varnook::frontend
