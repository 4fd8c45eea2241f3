#include "frontend/servers/pool_run.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <set>

#include "frontend/comfy/connection_failure.h"
#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_follower.h"
#include "frontend/servers/failover.h"
#include "frontend/servers/graph_requirements.h"
#include "frontend/servers/server_health.h"

namespace varnook::frontend {

namespace {

using Instant = std::chrono::steady_clock::time_point;

struct Waiting {
  std::size_t item = 0;
  int resubmissions = 0;
  std::set<std::size_t> excluded;  // servers that already failed this item
  std::optional<Instant> allDownSince;
};

struct Running {
  std::size_t item = 0;
  std::size_t server = 0;
  std::string promptId;
  Instant submittedAt{};
  std::optional<Instant> silentSince;
  int resubmissions = 0;
  std::set<std::size_t> excluded;
  // Follows the job on its server's socket (does nothing without a feed).
  std::unique_ptr<JobFollower> follower;

  void endFollow(bool succeeded) {
    if (follower) follower->end(succeeded);
  }
};

// A job left on a server that stopped answering when its item went
// elsewhere. Should the server come back with its images, the first of the
// two jobs to finish gives the item's result and the other is dropped.
struct Abandoned {
  std::size_t item = 0;
  std::size_t server = 0;
  std::string promptId;
};

class PoolRun {
 public:
  PoolRun(ServerPool& pool, CoreClient& core, Clock& clock, StopSignal& stop, const std::vector<PoolItem>& items,
          const PoolRunEvents& events, const PoolRunOptions& options)
      : pool_(pool), core_(core), clock_(clock), stop_(stop), items_(items), events_(events), options_(options) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      needs_.push_back(graphRequirements(items[i].graph));
      waiting_.push_back(Waiting{i, 0, {}, {}});
    }
  }

  PoolRunSummary run() {
    if (!stop_.stopRequested()) checkServersWithoutCatalogue(pool_, core_, clock_);
    while (!waiting_.empty() || !running_.empty()) {
      if (stop_.stopRequested()) break;
      const std::uint64_t mark = stop_.mark();
      dispatch();
      bool ended = pollRunning();
      ended = pollAbandoned() || ended;
      if (stop_.stopRequested()) break;
      // Poll again at once when a job ended (its slot may take the next item).
      if (!ended && !stop_.nudgedSince(mark)) clock_.sleepFor(options_.pollInterval, stop_);
    }
    if (stop_.stopRequested()) {
      summary_.stopped = true;
      stopAll();
    }
    // Jobs left behind on a server that answers again are not wanted any more.
    for (const Abandoned& a : abandoned_) {
      if (!pool_.isDown(a.server)) stopQuietly(a.server, a.promptId, std::nullopt);
    }
    abandoned_.clear();
    return summary_;
  }

 private:
  void fail(std::size_t item, const std::string& serverUrl, const std::string& message) {
    ++summary_.failed;
    if (events_.onFailure) events_.onFailure(PoolItemFailure{item, serverUrl, message});
  }

  void dispatch() {
    for (auto it = waiting_.begin(); it != waiting_.end() && !stop_.stopRequested();) {
      const DispatchChoice choice = pool_.choose(needs_[it->item], it->excluded);
      if (choice.kind == DispatchChoice::Kind::Impossible) {
        fail(it->item, "", choice.message);
        it = waiting_.erase(it);
        continue;
      }
      if (choice.kind == DispatchChoice::Kind::AllDown) {
        const Instant now = clock_.monotonicNow();
        if (!it->allDownSince) it->allDownSince = now;
        if (now - *it->allDownSince >= options_.serverWaitLimit) {
          fail(it->item, "", choice.message);
          it = waiting_.erase(it);
          continue;
        }
        ++it;
        continue;
      }
      it->allDownSince.reset();
      if (choice.kind == DispatchChoice::Kind::Wait) {
        ++it;
        continue;
      }
      if (submit(*it, choice.server)) {
        it = waiting_.erase(it);
      } else {
        // Refused: the item has failed. Unreachable: it waits for another server.
        it = refused_ ? waiting_.erase(it) : std::next(it);
      }
    }
  }

  // True when the item is on its way; refused_ says whether a false is final.
  bool submit(const Waiting& w, std::size_t server) {
    refused_ = false;
    const ServerEntry entry = pool_.entry(server);
    const std::size_t item = w.item;
    auto follower = std::make_unique<JobFollower>(options_.progress, core_, entry.url, [this, item, server](const JobProgress& p) {
      if (events_.onProgress) events_.onProgress(item, server, p);
    });
    try {
      // The socket is open before ComfyUI starts the job, or its first messages go nowhere.
      ProgressFeed::Handle prepared = follower->prepare();
      const Json& graph = items_[item].graph;
      const SubmissionRecord record =
          submitWorkflow(core_, clock_, entry.url, graph, follower->clientId(options_.clientId));
      pool_.jobStarted(server, record.promptId);
      // A job's end on the socket nudges the run's wait, so /history is read at once.
      follower->follow(record.promptId, graphNodeWork(graph), stop_);
      running_.push_back(Running{item, server, record.promptId, clock_.monotonicNow(), {}, w.resubmissions,
                                 w.excluded, std::move(follower)});
      if (events_.onSubmitted) events_.onSubmitted(item, server, record.promptId);
      return true;
    } catch (const JobError& e) {
      if (troubleOfSubmitError(e.what()) == JobTrouble::ServerUnreachable) {
        // The server never took the item: another one may, without using up its one resubmission.
        pool_.reportUnreachable(server, e.what(), clock_.monotonicNow());
        return false;
      }
      refused_ = true;
      fail(w.item, entry.url, serverLabel(entry) + ": " + e.what());
      return false;
    }
  }

  // Polls every running job once; true when one of them ended.
  bool pollRunning() {
    bool ended = false;
    for (auto it = running_.begin(); it != running_.end() && !stop_.stopRequested();) {
      if (pollOne(*it)) {
        it = running_.erase(it);
        ended = true;
      } else {
        ++it;
      }
    }
    return ended;
  }

  // True when the job is over for this run (result, failure or sent elsewhere).
  bool pollOne(Running& r) {
    const ServerEntry entry = pool_.entry(r.server);
    // Taken before /history is read, so a job that ended between the two
    // readings shows in /history rather than looking lost.
    const ServerHealth health = pool_.snapshot(r.server).health;
    const Instant now = clock_.monotonicNow();
    if (health.state == ServerHealth::State::Down) {
      // Not asked again until the health checks find it: a server that does
      // not answer would hold every other job's poll up for its time-out.
      if (!r.silentSince) r.silentSince = now;
      if (jobLooksLost(health, r.promptId, r.submittedAt, r.silentSince, now, options_.failoverGrace)) {
        return failOver(r, JobTrouble::ServerUnreachable);
      }
      return false;
    }
    try {
      if (r.follower) r.follower->refreshQueuePosition();
      const Json history = fetchHistory(core_, entry.url, r.promptId);
      r.silentSince.reset();
      const HistoryState state = interpretHistoryEntry(history, r.promptId);
      switch (state.status) {
        case HistoryStatus::Pending:
          if (jobLooksLost(health, r.promptId, r.submittedAt, std::nullopt, now, options_.failoverGrace)) {
            return failOver(r, JobTrouble::LostOnServer);
          }
          if (now - r.submittedAt >= options_.jobLimit) {
            stopQuietly(r.server, r.promptId, r.follower ? r.follower->believedPhase() : std::nullopt);
            finishWithFailure(r, "生成が時間内に終わりませんでした。");
            return true;
          }
          return false;
        case HistoryStatus::Image:
          collect(r, state);
          r.endFollow(true);
          return true;
        case HistoryStatus::CompletedWithoutImage:
          finishWithFailure(r, kCompletedWithoutImageMessage);
          return true;
        case HistoryStatus::Unexpected:
        case HistoryStatus::Failed:
          finishWithFailure(r, state.message);
          return true;
      }
      return false;
    } catch (const JobError& e) {
      if (!showsServerUnreachable(e.what())) {
        finishWithFailure(r, e.what());
        return true;
      }
      if (!r.silentSince) {
        r.silentSince = now;
        pool_.reportUnreachable(r.server, e.what(), now);
      }
      if (jobLooksLost(health, r.promptId, r.submittedAt, r.silentSince, now, options_.failoverGrace)) {
        return failOver(r, JobTrouble::ServerUnreachable);
      }
      return false;
    }
  }

  // Polls the abandoned jobs whose server answers again; true when one ended.
  bool pollAbandoned() {
    bool ended = false;
    for (auto it = abandoned_.begin(); it != abandoned_.end() && !stop_.stopRequested();) {
      if (pool_.isDown(it->server)) {
        ++it;
        continue;
      }
      const ServerEntry entry = pool_.entry(it->server);
      HistoryState state;
      try {
        state = interpretHistoryEntry(fetchHistory(core_, entry.url, it->promptId), it->promptId);
      } catch (const JobError& e) {
        if (showsServerUnreachable(e.what())) pool_.reportUnreachable(it->server, e.what(), clock_.monotonicNow());
        ++it;
        continue;
      }
      if (state.status == HistoryStatus::Pending) {
        ++it;
        continue;
      }
      if (state.status == HistoryStatus::Image && ledger_.winner(it->item) == nullptr) takeLateResult(*it, state);
      it = abandoned_.erase(it);
      ended = true;
    }
    return ended;
  }

  // The abandoned job finished first: its images are the item's, and the
  // item's second job is stopped (or its wait ended).
  void takeLateResult(const Abandoned& a, const HistoryState& state) {
    Running first{a.item, a.server, a.promptId, {}, {}, 0, {}, nullptr};
    try {
      collect(first, state);
    } catch (const JobError&) {
      return;  // the images could not be fetched: the second job goes on
    }
    std::erase_if(waiting_, [&](const Waiting& w) { return w.item == a.item; });
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->item != a.item) {
        ++it;
        continue;
      }
      it->endFollow(false);
      stopQuietly(it->server, it->promptId, std::nullopt);
      pool_.jobEnded(it->server, it->promptId, "");
      it = running_.erase(it);
    }
  }

  void collect(Running& r, const HistoryState& state) {
    const ServerEntry entry = pool_.entry(r.server);
    const std::size_t limit = std::min(state.images.size(), outputImageLimit(items_[r.item].graph));
    PoolItemResult result;
    result.item = r.item;
    result.server = r.server;
    result.serverUrl = entry.url;
    result.serverName = entry.name;
    result.promptId = r.promptId;
    result.seed = items_[r.item].seed;
    result.resubmissions = r.resubmissions;
    const std::string fetchedAt = isoUtcMillis(clock_.now());
    for (std::size_t i = 0; i < limit; ++i) {
      FetchedOutputImage image;
      static_cast<OutputImageRef&>(image) = state.images[i];
      image.picture = fetchOutputImage(core_, entry.url, state.images[i]);
      image.fetchedAt = fetchedAt;
      result.images.push_back(std::move(image));
    }
    pool_.jobEnded(r.server, r.promptId, needs_[r.item].checkpoint);
    // An item already collected elsewhere is not reported (and so not saved) again.
    if (!ledger_.claim(r.item, entry.url, r.promptId)) return;
    ++summary_.completed;
    if (events_.onResult) events_.onResult(result);
  }

  void finishWithFailure(Running& r, const std::string& message) {
    r.endFollow(false);
    const ServerEntry entry = pool_.entry(r.server);
    pool_.jobEnded(r.server, r.promptId, "");
    fail(r.item, entry.url, serverLabel(entry) + ": " + message);
  }

  bool failOver(Running& r, JobTrouble trouble) {
    r.endFollow(false);
    const ServerEntry entry = pool_.entry(r.server);
    pool_.jobEnded(r.server, r.promptId, "");
    if (!retryElsewhere(trouble, r.resubmissions)) {
      fail(r.item, entry.url, serverLabel(entry) + ": サーバーが応答しないため、この画像を生成できませんでした。");
      return true;
    }
    if (trouble == JobTrouble::ServerUnreachable) abandoned_.push_back(Abandoned{r.item, r.server, r.promptId});
    Waiting again{r.item, r.resubmissions + 1, r.excluded, {}};
    again.excluded.insert(r.server);
    waiting_.push_front(std::move(again));
    return true;
  }

  // Takes a job of ours out of a server's queue, or interrupts it there.
  void stopQuietly(std::size_t server, const std::string& promptId, std::optional<JobPhase> believed) {
    try {
      stopComfyJob(core_, pool_.entry(server).url, promptId, believed);
    } catch (const JobError&) {
      // A server that cannot be reached has nothing of ours to stop; a job
      // that cannot be stopped there is no longer waited for.
    }
  }

  void stopAll() {
    for (Running& r : running_) {
      const std::optional<JobPhase> believed = r.follower ? r.follower->believedPhase() : std::nullopt;
      r.endFollow(false);
      stopQuietly(r.server, r.promptId, believed);
      pool_.jobEnded(r.server, r.promptId, "");
    }
    running_.clear();
    waiting_.clear();
  }

  ServerPool& pool_;
  CoreClient& core_;
  Clock& clock_;
  StopSignal& stop_;
  const std::vector<PoolItem>& items_;
  const PoolRunEvents& events_;
  const PoolRunOptions& options_;
  std::vector<GraphRequirements> needs_;
  std::deque<Waiting> waiting_;
  std::vector<Running> running_;
  std::vector<Abandoned> abandoned_;
  ResultLedger ledger_;
  PoolRunSummary summary_;
  bool refused_ = false;
};

}  // namespace

PoolRunSummary runPoolItems(ServerPool& pool, CoreClient& core, Clock& clock, StopSignal& stop,
                            const std::vector<PoolItem>& items, const PoolRunEvents& events,
                            const PoolRunOptions& options) {
  return PoolRun(pool, core, clock, stop, items, events, options).run();
}

}  // namespace varnook::frontend
