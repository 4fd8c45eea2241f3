/*
 * Reads ComfyUI's queue through the core and stops one job in it. stopComfyJob locates the job
 * with fetchQueue and findInQueue, turns the result into a removal, an interrupt, both or neither,
 * and records which requests went through. Each call waits for the core's reply, and failures
 * surface as JobError.
 */
#include "frontend/comfy/job_control.h"

#include "frontend/comfy/job_protocol.h"

namespace varnook::frontend {

namespace {

void send(CoreClient& core, const std::string& name, Json args) {
  const CommandReply reply = core.invokeAndWait(name, std::move(args));
  if (reply.isError()) throw JobError(JobErrorKind::Generic, reply.errorMessage());
}

const char* whereName(QueuePlace::Where where) {
  switch (where) {
    case QueuePlace::Where::Running:
      return "running";
    case QueuePlace::Where::Pending:
      return "pending";
    case QueuePlace::Where::Absent:
      break;
  }
  return "absent";
}

}  // namespace

Json fetchQueue(CoreClient& core, const std::string& apiUrl) {
  const CommandReply reply = core.invokeAndWait("get_comfy_queue", Json{{"apiUrl", apiUrl}});
  if (reply.isError()) throw JobError(JobErrorKind::Generic, reply.errorMessage());
  const Json parsed = parseJsonOrDiscarded(reply.value());
  // An answer that is no JSON throws the same type as a failed request, so stopComfyJob's catch
  // covers both.
  if (parsed.is_discarded()) throw JobError(JobErrorKind::Generic, kSubmitAnswerNotJsonMessage);
  return parsed;
}

void to_json(Json& j, const StopOutcome& o) {
  j = Json{{"found", o.found ? Json(whereName(*o.found)) : Json(nullptr)},
           {"deleted", o.deleted},
           {"interrupted", o.interrupted}};
}

StopOutcome stopComfyJob(CoreClient& core, const std::string& apiUrl, const std::string& promptId,
                         std::optional<JobPhase> believed) {
  StopOutcome outcome;
  try {
    outcome.found = findInQueue(fetchQueue(core, apiUrl), promptId).where;
  } catch (const JobError&) {
    // Decided below from what the run believed.
  }
  bool remove = false;
  bool interrupt = false;
  // Absent sets neither flag, so a job that is already over gets no request.
  if (outcome.found) {
    remove = *outcome.found == QueuePlace::Where::Pending;
    interrupt = *outcome.found == QueuePlace::Where::Running;
  } else if (believed) {
    // A believed phase of Done likewise sends nothing.
    remove = *believed == JobPhase::Queued;
    interrupt = *believed == JobPhase::Running;
  } else {
    remove = interrupt = true;
  }
  // The removal goes before the interrupt: a job that starts just before the removal is running
  // when the interrupt arrives. In the other order it could start between the two and escape both.
  // If the removal fails, send throws and no interrupt follows.
  if (remove) {
    send(core, "delete_comfy_queue_items", Json{{"apiUrl", apiUrl}, {"promptIds", Json::array({promptId})}});
    outcome.deleted = true;
  }
  if (interrupt) {
    send(core, "interrupt_comfy_prompt", Json{{"apiUrl", apiUrl}, {"promptId", promptId}});
    outcome.interrupted = true;
  }
  return outcome;
}

}  // namespace varnook::frontend
