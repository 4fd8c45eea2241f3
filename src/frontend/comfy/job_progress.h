#pragma once

// How far one ComfyUI job has come, as the screen and `varnook-cli generate
// --progress` show it: folded from the progress socket's messages and from
// readings of /queue. Only informs; how the job ended is /history's to say.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/services/progress_feed.h"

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
  // 0 to 1 over the graph's nodes, cached ones counted done; 1 once it succeeded.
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

// One job's progress. Not thread-safe: its owner serialises the calls.
class JobProgressTracker {
 public:
  // `graphNodeIds`: the submitted graph's node ids, for the overall fraction.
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

  std::set<std::string> graphNodes_;
  std::set<std::string> doneNodes_;
  JobProgress progress_;
  bool ended_ = false;
  bool heardSocket_ = false;
  bool queueNews_ = true;
};

// The node ids of a graph (its members' names); none when it is not an object.
std::vector<std::string> graphNodeIds(const Json& graph);

}  // namespace varnook::frontend
