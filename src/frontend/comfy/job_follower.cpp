/*
 * Ties one submitted job to the progress feed. follow creates a Live record that the feed's
 * callback and the polling methods share, reports the first state and subscribes;
 * refreshQueuePosition fills in the queue position; end unsubscribes and reports the last state.
 * The mutex guards what is inside Live, not the live_ pointer, which the feed's callback does not
 * touch.
 */
#include "frontend/comfy/job_follower.h"

#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_protocol.h"

namespace varnook::frontend {

// Shared with the feed's callback, which runs on the feed's thread; the
// mutex keeps the tracker and the progress reports in one order.
struct JobFollower::Live {
  Live(std::string promptId, const std::vector<GraphNodeWork>& nodes, Report& report, StopSignal& signal)
      : tracker(std::move(promptId), nodes), report(report), signal(signal) {}
  std::mutex mutex;
  JobProgressTracker tracker;
  // Both references point outside Live: the report belongs to the follower, the signal to the
  // caller of follow. They have to stay valid until end has dropped the subscription.
  Report& report;
  StopSignal& signal;
  bool queueReadable = true;
};

JobFollower::JobFollower(ProgressFeed* feed, CoreClient& core, std::string apiUrl, Report report)
    : feed_(feed), core_(core), apiUrl_(std::move(apiUrl)), report_(std::move(report)) {}

JobFollower::~JobFollower() { end(false); }

std::string JobFollower::clientId(const std::string& withoutFeed) const {
  return feed_ ? feed_->clientId() : withoutFeed;
}

ProgressFeed::Handle JobFollower::prepare() { return feed_ ? feed_->prepare(apiUrl_) : ProgressFeed::Handle(); }

void JobFollower::follow(const std::string& promptId, const std::vector<GraphNodeWork>& work, StopSignal& signal) {
  if (!feed_) return;
  // A job still being followed is closed first, as not succeeded, so its callback cannot mix with
  // the new one.
  end(false);
  auto live = std::make_shared<Live>(promptId, work, report_, signal);
  {
    std::lock_guard lock(live->mutex);
    // Reported before subscribing, so the starting state comes ahead of anything the feed brings.
    // Reports run with the mutex held: a report that calls believedPhase, refreshQueuePosition or
    // end on this follower would deadlock.
    if (live->report) live->report(live->tracker.progress());
  }
  live_ = live;
  following_ = feed_->subscribe(apiUrl_, promptId, [live](const ProgressEvent& event) {
    std::lock_guard lock(live->mutex);
    if (live->tracker.apply(event) && live->report) live->report(live->tracker.progress());
    // ComfyUI says the job is over: read /history now, not after the interval.
    if (event.promptId == live->tracker.progress().promptId && isJobEndMessage(event)) live->signal.nudge();
  });
}

void JobFollower::refreshQueuePosition() {
  const std::shared_ptr<Live> live = live_;
  if (!live) return;
  {
    std::lock_guard lock(live->mutex);
    if (!live->queueReadable || !live->tracker.wantsQueueReading()) return;
  }
  std::optional<Json> queue;
  try {
    // Fetched without the mutex, since the request blocks and the feed's callback would have to
    // wait for it. The job may start meanwhile; applyQueue then ignores the reading.
    queue = fetchQueue(core_, apiUrl_);
  } catch (const JobError&) {
    // Only informs; a server that cannot tell is not asked again for this job.
  }
  std::lock_guard lock(live->mutex);
  if (!queue) {
    live->queueReadable = false;
    return;
  }
  if (live->tracker.applyQueue(*queue) && live->report) live->report(live->tracker.progress());
}

void JobFollower::end(bool succeeded) {
  // Unsubscribes before taking the mutex, so that a callback still at work can get it and finish.
  following_.reset();
  const std::shared_ptr<Live> live = std::move(live_);
  live_.reset();
  // A second end, such as the destructor's after a normal finish, stops here and reports nothing.
  if (!live) return;
  std::lock_guard lock(live->mutex);
  if (live->tracker.finish(succeeded) && live->report) live->report(live->tracker.progress());
}

std::optional<JobPhase> JobFollower::believedPhase() const {
  // Without a followed job there is no belief; stopComfyJob given nullopt and an unreadable queue
  // sends both requests.
  if (!live_) return std::nullopt;
  std::lock_guard lock(live_->mutex);
  return live_->tracker.progress().phase;
}

}  // namespace varnook::frontend
