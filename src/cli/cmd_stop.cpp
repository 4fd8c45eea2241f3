// varnook-cli stop: Stop for a job queued or running in ComfyUI, as the
// output panel's Stop does it.

#include "cli/cli.h"
#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_protocol.h"
#include "base/api_url.h"

namespace varnook::cli {

namespace {

using namespace varnook::frontend;

int runStopCommand(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError{"expected <apiUrl> <promptId>"};
  const std::string& apiUrl = args[0];
  const std::string& promptId = args[1];
  if (!isAcceptedApiUrl(normalizeApiUrl(apiUrl))) {
    printJson(env.out(), Json{{"error", kComfyApiUrlInvalidMessage}});
    return kExitFailed;
  }
  try {
    // Nothing is known of the job here: /queue says where it is.
    const StopOutcome outcome = stopComfyJob(env.core(), apiUrl, promptId, std::nullopt);
    Json out{{"promptId", promptId}};
    const Json fields = outcome;
    for (const auto& item : fields.items()) out[item.key()] = item.value();
    printJson(env.out(), out);
    return kExitOk;
  } catch (const JobError& e) {
    printJson(env.out(), Json{{"error", e.what()}});
    return kExitFailed;
  }
}

const CliRegistration stopRegistration{
    {"stop", "stop <apiUrl> <promptId>",
     "Stops a ComfyUI job: removed from the queue while it waits (delete_comfy_queue_items), interrupted while it "
     "runs (interrupt_comfy_prompt), left alone when it is in neither list. Prints {promptId, found (pending, "
     "running, absent, or null when /queue could not be read: then both requests go), deleted, interrupted}, or "
     "{error}. Exit 0 sent, 1 error.",
     runStopCommand}};

}  // namespace

}  // namespace varnook::cli
