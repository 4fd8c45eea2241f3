#pragma once

// Following one submitted ComfyUI job on the progress feed while a run polls
// /history for it: the progress as it changes, the queue position read again
// only when it may have moved, and a nudge to the poll when the socket says
// the job ended. Shared by the generation run and the vision analysis.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/comfy/job_progress.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/services/core_client.h"
#include "frontend/services/stop_signal.h"

namespace varnook::frontend {

class JobFollower {
 public:
  // Called on the run's thread or the feed's, never two at once and never
  // after end() has returned.
  using Report = std::function<void(const JobProgress&)>;

  // `feed` may be null: then nothing is followed and every call is a no-op.
  JobFollower(ProgressFeed* feed, CoreClient& core, std::string apiUrl, Report report);
  ~JobFollower();
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;

  bool active() const { return feed_ != nullptr; }
  // The client id a submission must carry for its messages to reach the feed.
  std::string clientId(const std::string& withoutFeed) const;
  // Before a submission: the socket has to be open before ComfyUI starts the
  // job, or its first messages go nowhere. Keep the handle until follow().
  ProgressFeed::Handle prepare();
  // Once the prompt id is known; `signal` is nudged when the job ends.
  // `work`: the submitted graph's nodes as the overall fraction weighs them.
  void follow(const std::string& promptId, const std::vector<GraphNodeWork>& work, StopSignal& signal);
  // Nodes known by their ids only: each counts the same.
  void follow(const std::string& promptId, const std::vector<std::string>& graphNodes, StopSignal& signal) {
    follow(promptId, plainNodeWork(graphNodes), signal);
  }
  // At each poll: the queue position, read again only when it may have moved.
  void refreshQueuePosition();
  // The wait is over: the feed calls back no more, and the job shows done.
  void end(bool succeeded);
  // The phase as last reported, while a job is followed.
  std::optional<JobPhase> believedPhase() const;

 private:
  struct Live;
  ProgressFeed* feed_;
  CoreClient& core_;
  std::string apiUrl_;
  Report report_;
  std::shared_ptr<Live> live_;
  ProgressFeed::Handle following_;
};

}  // namespace varnook::frontend
