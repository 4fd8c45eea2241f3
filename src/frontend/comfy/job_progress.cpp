/*
 * Works out how far a ComfyUI job has come from its graph, the queue and the feed's messages.
 * graphNodeWork reads the sampler steps out of the graph, and JobProgressTracker uses them as
 * weights: apply takes in messages, applyQueue queue readings, finish the end of the wait. Each of
 * the three returns whether the visible progress changed, so the caller knows when to report. The
 * tracker has no lock of its own; callers on several threads have to serialise their calls.
 */
#include "frontend/comfy/job_progress.h"

#include <algorithm>
#include <cmath>

namespace varnook::frontend {

namespace {

Json optionalNumber(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// A queue item is [number, prompt id, prompt, extra data, outputs].
const Json* itemPromptId(const Json& item) {
  // An item of another shape gives null and is passed over in the search, so one odd entry does
  // not spoil the reading.
  if (!item.is_array() || item.size() < 2 || !item[1].is_string()) return nullptr;
  return &item[1];
}

std::optional<double> itemNumber(const Json& item) {
  if (!item.is_array() || item.empty() || !item[0].is_number()) return std::nullopt;
  return item[0].get<double>();
}

}  // namespace

const char* jobPhaseName(JobPhase phase) {
  switch (phase) {
    case JobPhase::Queued:
      return "queued";
    case JobPhase::Running:
      return "running";
    case JobPhase::Done:
      return "done";
  }
  return "queued";
}

void to_json(Json& j, const JobProgress& p) {
  j = Json{{"promptId", p.promptId},
           {"phase", jobPhaseName(p.phase)},
           {"queuePosition", p.queuePosition ? Json(*p.queuePosition) : Json(nullptr)},
           {"node", p.node.empty() ? Json(nullptr) : Json(p.node)},
           {"value", optionalNumber(p.value)},
           {"max", optionalNumber(p.max)},
           {"fraction", p.fraction}};
}

// With one job running and waiting numbers 7, 5 and 9, the job numbered 7 has two ahead: the
// running one and number 5.
QueuePlace findInQueue(const Json& queue, const std::string& promptId) {
  QueuePlace place;
  const Json& running = jsonMember(queue, "queue_running");
  const Json& pending = jsonMember(queue, "queue_pending");
  const auto isOurs = [&](const Json& item) {
    const Json* id = itemPromptId(item);
    return id != nullptr && id->get_ref<const std::string&>() == promptId;
  };
  // The running list is asked first, so a job that appears in both lists counts as running.
  if (running.is_array() && std::any_of(running.begin(), running.end(), isOurs)) {
    place.where = QueuePlace::Where::Running;
    return place;
  }
  if (!pending.is_array()) return place;
  const auto ours = std::find_if(pending.begin(), pending.end(), isOurs);
  if (ours == pending.end()) return place;
  place.where = QueuePlace::Where::Pending;
  place.ahead = running.is_array() ? static_cast<int>(running.size()) : 0;
  // ComfyUI keeps the waiting list as a heap: its order says nothing, the
  // numbers say who goes first.
  const std::optional<double> number = itemNumber(*ours);
  // Without a number of its own, the job is placed behind the running ones alone.
  if (!number) return place;
  for (const Json& item : pending) {
    const std::optional<double> other = itemNumber(item);
    // Strictly less, so the job does not count itself, nor others with an equal number.
    if (other && *other < *number) ++place.ahead;
  }
  return place;
}

namespace {

std::optional<double> numberInput(const Json& inputs, const char* name) {
  const Json& v = jsonMember(inputs, name);
  // An input wired to another node is an array, not a number, and ends here as nullopt.
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The steps of the node a link ([node id, output]) points at, when it has them
// (the schedulers that feed SamplerCustom's sigmas).
std::optional<double> linkedSteps(const Json& graph, const Json& link) {
  if (!link.is_array() || link.empty()) return std::nullopt;
  std::string id;
  if (link[0].is_string()) id = link[0].get<std::string>();
  else if (link[0].is_number_integer()) id = std::to_string(link[0].get<long long>());
  else return std::nullopt;
  // Looks just one link back. A missing node or one without a numeric "steps" gives nullopt, which
  // marks the sampler's steps as unknown.
  return numberInput(jsonMember(jsonMember(graph, id.c_str()), "inputs"), "steps");
}

// A sampler's steps: 0 for a node that is not a sampler, nullopt for a
// sampler whose steps the graph does not tell.
std::optional<double> samplerStepsOf(const Json& graph, const Json& node) {
  const std::string type = jsonText(node, "class_type");
  const Json& inputs = jsonMember(node, "inputs");
  // Has to come before the general test: these names contain "Sampler" too, but their steps sit
  // behind the sigmas link, so the code below would find none and weigh them 0.
  if (type == "SamplerCustom" || type == "SamplerCustomAdvanced") {
    return linkedSteps(graph, jsonMember(inputs, "sigmas"));
  }
  if (type.find("Sampler") == std::string::npos) return 0.0;
  const std::optional<double> steps = numberInput(inputs, "steps");
  if (!steps) return 0.0;  // e.g. KSamplerSelect: it only names a sampler
  if (type == "KSamplerAdvanced") {
    // Counts the part of the schedule that is run: steps 20, start 5 and end 10000 give 20 - 5 =
    // 15. A start beyond the end gives 0.
    const double start = std::max(0.0, numberInput(inputs, "start_at_step").value_or(0));
    const double end = std::min(*steps, numberInput(inputs, "end_at_step").value_or(*steps));
    return std::max(0.0, end - start);
  }
  return std::max(0.0, *steps);
}

}  // namespace

std::vector<GraphNodeWork> graphNodeWork(const Json& graph) {
  std::vector<GraphNodeWork> work;
  if (!graph.is_object()) return work;
  for (const auto& item : graph.items()) {
    GraphNodeWork node;
    node.id = item.key();
    const std::optional<double> steps = samplerStepsOf(graph, item.value());
    if (!steps) {
      // A placeholder weight until the node's first progress message; stepsKnown false lets the
      // tracker replace it then.
      node.samplerSteps = kUnknownSamplerSteps;
      node.stepsKnown = false;
    } else {
      // Bounded: a graph may say anything; a sampler weighs at least a step.
      node.samplerSteps = *steps > 0 ? static_cast<int>(std::clamp(std::round(*steps), 1.0, 100000.0)) : 0;
    }
    work.push_back(std::move(node));
  }
  return work;
}

std::vector<GraphNodeWork> plainNodeWork(const std::vector<std::string>& nodeIds) {
  std::vector<GraphNodeWork> work;
  for (const std::string& id : nodeIds) work.push_back(GraphNodeWork{id, 0, true});
  return work;
}

std::vector<std::string> graphNodeIds(const Json& graph) {
  std::vector<std::string> ids;
  if (!graph.is_object()) return ids;
  for (const auto& item : graph.items()) ids.push_back(item.key());
  return ids;
}

JobProgressTracker::JobProgressTracker(std::string promptId, const std::vector<GraphNodeWork>& work) {
  progress_.promptId = std::move(promptId);
  for (const GraphNodeWork& node : work) {
    graphNodes_.insert(node.id);
    // Nodes without steps get no entry here; weightOf takes them as the non-sampling rest. Keys of
    // this map are also in graphNodes_, which the subtraction in weightOf relies on.
    if (node.samplerSteps > 0) samplerSteps_[node.id] = node.samplerSteps;
    if (!node.stepsKnown) stepsUnknown_.insert(node.id);
  }
}

JobProgressTracker::JobProgressTracker(std::string promptId, const std::vector<std::string>& graphNodeIds)
    : JobProgressTracker(std::move(promptId), plainNodeWork(graphNodeIds)) {}

void JobProgressTracker::markDone(const std::string& node) {
  if (!node.empty()) doneNodes_.insert(node);
}

// A sampler weighs its steps; the other nodes split a weight that makes up kNonSamplingShare of
// the total. If that share were 0.2, 20 sampling steps would leave 20 * 0.2 / 0.8 = 5 for the
// rest, 25 in all, and five other nodes would weigh 1 each.
double JobProgressTracker::weightOf(const std::string& node) const {
  double samplingSteps = 0;
  for (const auto& [id, steps] : samplerSteps_) samplingSteps += steps;
  if (samplingSteps <= 0) return 1;  // no sampler: every node counts the same
  if (const auto it = samplerSteps_.find(node); it != samplerSteps_.end()) return it->second;
  const std::size_t others = graphNodes_.size() - samplerSteps_.size();
  // When all nodes are samplers there is nobody to share the rest, and the test avoids dividing by
  // zero.
  return others == 0 ? 0 : samplingSteps * kNonSamplingShare / (1 - kNonSamplingShare) / static_cast<double>(others);
}

void JobProgressTracker::recompute() {
  // Without a graph there is nothing to weigh, and the fraction moves only when the job succeeds.
  if (graphNodes_.empty()) return;
  double total = 0;
  double done = 0;
  for (const std::string& node : graphNodes_) {
    const double weight = weightOf(node);
    total += weight;
    if (doneNodes_.count(node) != 0) done += weight;
  }
  if (total <= 0) return;
  double partial = 0;
  // The current node adds its part while it is in the graph and not yet done; a done node already
  // has its full weight. With a sampler of 20 steps at 10 of 20 and finished others weighing 5,
  // this gives (5 + 10) / 25 = 0.6.
  if (!progress_.node.empty() && graphNodes_.count(progress_.node) > 0 && doneNodes_.count(progress_.node) == 0 &&
      progress_.value && progress_.max && *progress_.max > 0) {
    partial = weightOf(progress_.node) * std::clamp(*progress_.value / *progress_.max, 0.0, 1.0);
  }
  const double fraction = (done + partial) / total;
  // Never backwards: a bar that shrinks reads as a fault.
  progress_.fraction = std::clamp(std::max(progress_.fraction, fraction), 0.0, 1.0);
}

bool JobProgressTracker::apply(const ProgressEvent& event) {
  // Status is let through whatever prompt id it has, since it tells of the queue as a whole.
  // Messages of other jobs stop here and do not count as having heard the socket.
  if (event.type != ProgressEventType::Status && event.promptId != progress_.promptId) return false;
  heardSocket_ = true;
  // Once the job has ended, late messages cannot set it running again.
  if (ended_) return false;
  const JobProgress before = progress_;
  const auto startRunning = [&] {
    progress_.phase = JobPhase::Running;
    progress_.queuePosition.reset();
  };
  switch (event.type) {
    case ProgressEventType::Status:
      // Nothing visible changes; it only makes wantsQueueReading ask for a new position while the
      // job waits.
      queueNews_ = true;
      break;
    case ProgressEventType::ExecutionStart:
      startRunning();
      break;
    case ProgressEventType::ExecutionCached:
      startRunning();
      // Cached nodes are not run, so they are credited at once.
      for (const std::string& node : event.nodes) markDone(node);
      break;
    case ProgressEventType::Executing:
      if (!event.node) {
        // Sent after /history has the entry; the outcome came (or comes) apart.
        markDone(progress_.node);
        progress_.phase = JobPhase::Done;
        progress_.node.clear();
        progress_.value.reset();
        progress_.max.reset();
        // The fraction is not set to 1, as this message does not tell whether the job succeeded. A
        // success message that comes later is ignored, and finish(true) fills the bar.
        ended_ = true;
        break;
      }
      startRunning();
      // The start of another node means the previous one is done; it has to be marked before its
      // name is overwritten.
      if (progress_.node != *event.node) markDone(progress_.node);
      progress_.node = *event.node;
      // Cleared so that the old node's value and max are not credited to the new one.
      progress_.value.reset();
      progress_.max.reset();
      break;
    case ProgressEventType::Progress:
      startRunning();
      if (event.node) progress_.node = *event.node;
      progress_.value = event.value;
      progress_.max = event.max;
      // A sampler whose steps the graph did not tell: ComfyUI tells them now.
      if (stepsUnknown_.erase(progress_.node) != 0 && std::isfinite(event.max) && event.max >= 1) {
        // The erase in the condition makes this happen once per node. A larger weight raises the
        // total and could lower the computed fraction; recompute keeps the old one then.
        samplerSteps_[progress_.node] = std::min(event.max, 100000.0);
      }
      break;
    case ProgressEventType::Executed:
      startRunning();
      if (event.node) markDone(*event.node);
      break;
    case ProgressEventType::ExecutionSuccess:
      progress_.phase = JobPhase::Done;
      progress_.node.clear();
      progress_.value.reset();
      progress_.max.reset();
      progress_.fraction = 1;
      ended_ = true;
      break;
    case ProgressEventType::ExecutionError:
    case ProgressEventType::ExecutionInterrupted:
      // Unlike success, the node's name and the fraction stay, showing where the job stopped until
      // finish clears the name.
      progress_.phase = JobPhase::Done;
      progress_.value.reset();
      progress_.max.reset();
      ended_ = true;
      break;
    case ProgressEventType::Preview:
      startRunning();
      progress_.preview = event.preview;
      break;
  }
  recompute();
  return !(progress_ == before);
}

bool JobProgressTracker::applyQueue(const Json& queueAnswer) {
  // Cleared even when the reading is then ignored, so one Status message leads to one reading, not
  // one at each poll.
  queueNews_ = false;
  // The socket's word is newer than any queue reading once the job started.
  if (progress_.phase != JobPhase::Queued) return false;
  const JobProgress before = progress_;
  const QueuePlace place = findInQueue(queueAnswer, progress_.promptId);
  if (place.where == QueuePlace::Where::Running) {
    progress_.phase = JobPhase::Running;
    progress_.queuePosition.reset();
  } else if (place.where == QueuePlace::Where::Pending) {
    // Absent matches neither branch: the job stays queued with its last position, and whether it
    // is over is learned elsewhere.
    progress_.queuePosition = place.ahead;
  }
  return !(progress_ == before);
}

// Does not look at ended_, so it can still complete the fraction after the feed has announced the
// end. Repeating the same call changes nothing and returns false.
bool JobProgressTracker::finish(bool succeeded) {
  const JobProgress before = progress_;
  ended_ = true;
  progress_.phase = JobPhase::Done;
  progress_.queuePosition.reset();
  progress_.node.clear();
  progress_.value.reset();
  progress_.max.reset();
  if (succeeded) progress_.fraction = 1;
  return !(progress_ == before);
}

bool JobProgressTracker::wantsQueueReading() const {
  // Until the socket has been heard, every call asks for a reading while the job is queued; after
  // that, only fresh Status news does.
  return progress_.phase == JobPhase::Queued && !ended_ && (queueNews_ || !heardSocket_);
}

}  // namespace varnook::frontend
