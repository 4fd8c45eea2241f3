#pragma once

// How far one ComfyUI job has come, as the screen and `varnook-cli generate
// --progress` show it: folded from the progress socket's messages and from
// readings of /queue. Only informs; how the job ended is /history's to say.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/progress_feed.h"

namespace varnook::frontend {

enum class JobPhase { Queued, Running, Done };

// "queued", "running", "done"
const char* jobPhaseName(JobPhase phase);

struct JobProgress {
  std::string promptId;
  JobPhase phase = JobPhase::Queued;
  // While queued: how many prompts run before this one (0: it is next).
  std::optional<int> queuePosition;
  std::string node;  // the node running now; empty when none
  // Its steps, for nodes that report them (samplers).
  std::optional<double> value;
  std::optional<double> max;
  // 0 to 1 over the job's work (see GraphNodeWork), cached nodes counted
  // done; never goes back; 1 once it succeeded.
  double fraction = 0;
  // The latest latent preview, when ComfyUI sends them.
  std::shared_ptr<const PreviewImage> preview;

  bool operator==(const JobProgress&) const = default;
};

// {"promptId", "phase", "queuePosition", "node", "value", "max", "fraction"};
// null for what is not known. The preview is left out.
void to_json(Json& j, const JobProgress& p);

// Where a prompt stands in a /queue answer ({"queue_running": [...],
// "queue_pending": [...]}, each item [number, prompt id, ...]).
struct QueuePlace {
  enum class Where { Running, Pending, Absent };
  Where where = Where::Absent;
  int ahead = 0;  // Pending: the running prompts and the waiting ones with a lower number
};

QueuePlace findInQueue(const Json& queue, const std::string& promptId);

// One node of a submitted graph as the overall fraction weighs it. The time
// of a generation goes into sampling: each sampler weighs its steps (the steps
// of several samplers, e.g. a second pass or a refiner, add up), and all other
// nodes together make a small share. A graph without a sampler counts nodes.
struct GraphNodeWork {
  std::string id;
  // A sampler's steps (0 for any other node). A sampler whose steps the graph
  // does not tell gets kUnknownSamplerSteps until ComfyUI reports them.
  int samplerSteps = 0;
  bool stepsKnown = true;

  bool operator==(const GraphNodeWork&) const = default;
};

inline constexpr int kUnknownSamplerSteps = 20;
// The share of the overall figure that the nodes other than the samplers make.
inline constexpr double kNonSamplingShare = 0.1;

// The work of a graph in ComfyUI's API format: every node, samplers with
// their steps (KSampler, KSamplerAdvanced from its start and end step,
// SamplerCustom and SamplerCustomAdvanced from their scheduler's steps, and
// any "…Sampler…" class with a number of steps).
std::vector<GraphNodeWork> graphNodeWork(const Json& graph);
// Nodes known only by their ids: each counts the same.
std::vector<GraphNodeWork> plainNodeWork(const std::vector<std::string>& nodeIds);

// One job's progress. Not thread-safe: its owner serialises the calls.
class JobProgressTracker {
 public:
  // `work`: the submitted graph's nodes, for the overall fraction.
  JobProgressTracker(std::string promptId, const std::vector<GraphNodeWork>& work);
  JobProgressTracker(std::string promptId, const std::vector<std::string>& graphNodeIds);

  // Each returns whether the progress as shown changed.
  bool apply(const ProgressEvent& event);
  bool applyQueue(const Json& queueAnswer);
  // The run has the job's outcome: done, and complete when it succeeded.
  bool finish(bool succeeded);

  const JobProgress& progress() const { return progress_; }
  // The socket said the job is over (success, error, interruption, or the
  // closing "executing" without a node, sent once /history has the entry).
  bool ended() const { return ended_; }
  // Whether /queue is worth reading again: the job still waits and either the
  // socket told of a queue change since the last reading, or the socket has
  // told nothing at all (then only /queue can tell).
  bool wantsQueueReading() const;

 private:
  void markDone(const std::string& node);
  void recompute();
  double weightOf(const std::string& node) const;

  std::set<std::string> graphNodes_;
  // Sampler steps by node id; learnt from ComfyUI for samplers of unknown steps.
  std::map<std::string, double> samplerSteps_;
  std::set<std::string> stepsUnknown_;
  std::set<std::string> doneNodes_;
  JobProgress progress_;
  bool ended_ = false;
  bool heardSocket_ = false;
  bool queueNews_ = true;
};

// The node ids of a graph (its members' names); none when it is not an object.
std::vector<std::string> graphNodeIds(const Json& graph);

}  // namespace varnook::frontend
