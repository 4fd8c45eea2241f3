/*
 * Spreads the items of a Generate or a comparison over several servers. Either run first prepares
 * its whole queue, with seeds, graphs and snapshots, in a shared driver. The driver passes the
 * queue to runPoolItems and turns the events that come back into progress lines, history entries
 * and log lines. A comparison adds callbacks that count per checkpoint and fill the manifest.
 * Events name an item by its place in the queue, so the queue must be complete and keep its order
 * once the run starts.
 */
#include "frontend/generation/run/pool_generation.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/run/compare_manifest.h"
#include "frontend/servers/pool_run.h"
#include "frontend/servers/server_texts.h"

namespace varnook::frontend {

// Needs a pool with at least two enabled servers. Only the enabled flag is read, so a server that
// is down counts too: three entries with one disabled give true, a single enabled one gives false.
bool runsOnPool(const GenerationRunContext& context) {
  if (context.pool == nullptr) return false;
  std::size_t enabled = 0;
  for (std::size_t i = 0; i < context.pool->size(); ++i) {
    if (context.pool->entry(i).enabled) ++enabled;
  }
  return enabled >= 2;
}

namespace run {

namespace {

// One prepared item: what it sends and how its images are recorded.
struct PreparedItem {
  // Filled during preparation except for the prompt id, the submission time and the server, which
  // are known only when the result arrives.
  PromptSubmission submission;
  std::string checkpoint;  // comparisons: the checkpoint of this job
  int generateIndex = 1;   // comparisons: its place in the checkpoint's generate count
};

// Drives runPoolItems for a Generate or a comparison and keeps the servers'
// progress lines. The run's events come on the run's thread, the jobs'
// socket progress on the feed's: the lines are behind a lock.
class PoolDriver {
 public:
  PoolDriver(RunSession& session, ServerPool& pool, bool compare)
      : session_(session), sink_(session.sink()), pool_(pool), compare_(compare) {
    // Disabled servers get no progress line, so a line's index can differ from the server's index
    // in the pool.
    for (std::size_t i = 0; i < pool.size(); ++i) {
      const ServerEntry& entry = pool.entry(i);
      if (!entry.enabled) continue;
      PoolServerLine line;
      line.serverName = serverDisplayName(entry, i);
      line.serverUrl = entry.url;
      line.down = pool.isDown(i);
      // Read before the push_back, when the size is the index the new line will get. With servers
      // 0 and 2 enabled and 1 disabled, lineOf_ maps 0 to 0 and 2 to 1.
      lineOf_[i] = progress_.servers.size();
      progress_.servers.push_back(std::move(line));
    }
  }

  // The two lists grow together: an item and its prepared record share one index, and the events
  // use that index to find the record.
  void add(PoolItem item, PreparedItem prepared) {
    items_.push_back(std::move(item));
    prepared_.push_back(std::move(prepared));
  }
  const std::vector<PreparedItem>& prepared() const { return prepared_; }

  // What each result and failure does beyond the shared handling.
  std::function<void(const PreparedItem&, const std::vector<HistoryEntry>&)> onEntries;
  // Both callbacks may stay empty and are tested before use. They have to be set before run() to
  // see every event.
  std::function<void(const PreparedItem&, const std::string& message)> onFailed;
  // Asked after each event: true ends the run (a stop after the current image).
  std::function<bool()> stopWanted;

  PoolRunSummary run() {
    {
      // The lock has its own scope because waitingText, called next, takes the same mutex, and a
      // std::mutex must not be locked twice by one thread.
      std::lock_guard lock(mutex_);
      progress_.total = static_cast<int>(items_.size());
      sink_.poolProgress(progress_);
    }
    session_.showWaiting(waitingText());
    PoolRunEvents events;
    events.onSubmitted = [this](std::size_t item, std::size_t server, const std::string& promptId) {
      // Kept per item until its result comes. A second submission of the same item replaces the
      // time of the first.
      submittedAt_[item] = isoUtcMillis(session_.context().clock.now());
      sink_.log(LogTone::Info, "Submit", "prompt submitted",
                "prompt_id: " + promptId + " / server: " + serverLabel(pool_.entry(server)));
      updateLine(server, [&](PoolServerLine& line) {
        // Progress for this item may have arrived already. The line then shows it, and its step
        // must not be thrown away; only a line still showing something else is reset.
        if (line.item != static_cast<int>(item) + 1) {
          // Items are counted from 0 in the queue but shown from 1.
          line.item = static_cast<int>(item) + 1;
          line.step.reset();
          line.maxSteps.reset();
          line.fraction = 0;
        }
        line.down = false;
      });
      checkStop();
    };
    events.onProgress = [this](std::size_t item, std::size_t server, const JobProgress& p) {
      updateLine(server, [&](PoolServerLine& line) {
        // The socket may speak before the submission is reported.
        line.item = static_cast<int>(item) + 1;
        // The step is shown only when value and maximum are both there. Otherwise the earlier step
        // stays and only the fraction below changes.
        if (p.value && p.max) {
          line.step = static_cast<int>(*p.value);
          line.maxSteps = static_cast<int>(*p.max);
        }
        line.fraction = p.fraction;
      });
    };
    events.onResult = [this](const PoolItemResult& r) { result(r); };
    events.onFailure = [this](const PoolItemFailure& f) { failure(f); };

    PoolRunOptions options;
    options.pollInterval = session_.input().pollInterval;
    options.jobLimit = session_.input().pollLimit;
    options.clientId = session_.input().clientId;
    options.progress = session_.context().progress;
    GenerationRunContext& ctx = session_.context();
    // The signal passed here is the one checkStop raises, which is how a stop asked for after the
    // current image gets to the running pool.
    return runPoolItems(pool_, ctx.core, ctx.clock, session_.stopSignal(), items_, events, options);
  }

  // "2 / 8 枚完了 · サーバー 2 台で生成中"
  std::string waitingText() {
    std::lock_guard lock(mutex_);
    std::size_t up = 0;
    // A server that is down keeps its line but is left out of the count of those generating.
    for (const PoolServerLine& line : progress_.servers) up += line.down ? 0 : 1;
    return poolOverallText(progress_) + " · サーバー " + std::to_string(up) + " 台で生成中";
  }

  int completed() const { return progress_.completed; }
  int failed() const { return progress_.failed; }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  // Does nothing for a server without a line. The sink is called with the lock held, so it must
  // not lead back into a method here that takes the same lock.
  void updateLine(std::size_t server, const std::function<void(PoolServerLine&)>& change) {
    std::lock_guard lock(mutex_);
    const auto at = lineOf_.find(server);
    if (at == lineOf_.end()) return;
    PoolServerLine& line = progress_.servers[at->second];
    const PoolServerLine before = line;
    change(line);
    // Sent only if the change altered the line, so repeated progress events with the same values
    // do not reach the sink.
    if (line != before) sink_.poolProgress(progress_);
  }

  void finishLine(std::size_t item, const std::string& serverUrl, bool made) {
    std::lock_guard lock(mutex_);
    for (PoolServerLine& line : progress_.servers) {
      if (line.serverUrl != serverUrl) continue;
      // The line may already show another item, whose step must stay; it is cleared only if it
      // still shows the one that ended.
      if (line.item == static_cast<int>(item) + 1) {
        line.item.reset();
        line.step.reset();
        line.maxSteps.reset();
        line.fraction = 0;
      }
      if (made) ++line.finished;
    }
    // A server that failed over was marked down by the pool.
    for (const auto& [server, index] : lineOf_) progress_.servers[index].down = pool_.isDown(server);
    if (made) {
      ++progress_.completed;
    } else {
      ++progress_.failed;
    }
    sink_.poolProgress(progress_);
  }

  void result(const PoolItemResult& r) {
    const PreparedItem& prepared = prepared_.at(r.item);
    // A copy, because the server details belong to this result, while the prepared item stays as
    // it was and is handed to onEntries below.
    PromptSubmission submission = prepared.submission;
    submission.promptId = r.promptId;
    if (const auto at = submittedAt_.find(r.item); at != submittedAt_.end()) submission.submittedAt = at->second;
    submission.serverUrl = r.serverUrl;
    submission.serverName = serverLabel(pool_.entry(r.server));
    // Comes before the waiting text is built, so that text already counts this item.
    finishLine(r.item, r.serverUrl, true);
    try {
      const std::vector<HistoryEntry> entries = session_.handleFetched(r.images, submission, compare_);
      sink_.log(LogTone::Info, compare_ ? "Compare" : "Generate", "item completed",
                std::to_string(r.item + 1) + " / " + std::to_string(items_.size()) + " / server: " +
                    *submission.serverName + (r.resubmissions > 0 ? "（別のサーバーで再実行）" : ""));
      if (onEntries) onEntries(prepared, entries);
      // After the last item there is nothing left to wait for. With a total of 8, the text is
      // renewed while completed and failed add up to at most 7.
      if (progress_.completed + progress_.failed < progress_.total) session_.showWaiting(waitingText());
    } catch (const std::exception& e) {
      // A result that cannot be recorded must not end the others' run.
      failures_.push_back(e.what());
      sink_.log(LogTone::Error, "Output", "item result could not be recorded", e.what());
    }
    checkStop();
  }

  // Unlike a result, a failure brings no images: the item counts as failed, its message is kept
  // for the final text, and the run goes on unless a stop is wanted.
  void failure(const PoolItemFailure& f) {
    const PreparedItem& prepared = prepared_.at(f.item);
    finishLine(f.item, f.serverUrl, false);
    session_.noteFailure(f.message);
    failures_.push_back(f.message);
    sink_.log(LogTone::Error, compare_ ? "Compare" : "Submit", "item failed",
              "item " + std::to_string(f.item + 1) + "\n" + f.message);
    if (onFailed) onFailed(prepared, f.message);
    checkStop();
  }

  void checkStop() {
    // Turns the wish to stop into the session's own stop signal. It is asked after each
    // submission, result and failure, but not on progress events.
    if (stopWanted && stopWanted()) session_.stopSignal().requestStop();
  }

  RunSession& session_;
  GenerationRunSink& sink_;
  ServerPool& pool_;
  const bool compare_;
  std::vector<PoolItem> items_;
  std::vector<PreparedItem> prepared_;
  std::map<std::size_t, std::string> submittedAt_;
  std::map<std::size_t, std::size_t> lineOf_;  // pool server -> its line
  // Taken by updateLine, finishLine and waitingText around progress_. None of them may be called
  // while it is held.
  std::mutex mutex_;
  PoolRunProgress progress_;
  std::vector<std::string> failures_;
};

// Counts the enabled servers, including those that are down, by the same test as runsOnPool.
std::string serverCountText(const ServerPool& pool) {
  std::size_t enabled = 0;
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (pool.entry(i).enabled) ++enabled;
  }
  return std::to_string(enabled) + " servers";
}

// The failures' messages, each once, for the panel.
std::string failureText(const std::vector<std::string>& failures) {
  // A list and not a set, so the messages keep the order in which they first came up. The failures
  // A, B, A give two lines, A and B.
  std::vector<std::string> seen;
  std::string text;
  for (const std::string& f : failures) {
    if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
    seen.push_back(f);
    text += (text.empty() ? "" : "\n") + f;
    // Caps the panel text at five different messages; repeats do not use up the limit.
    if (seen.size() >= 5) break;
  }
  return text;
}

// Runs one Generate on the pool. The driver is a member, so its queue and counters last from
// prepare() through finish().
class PoolGenerate {
 public:
  PoolGenerate(RunSession& session, ServerPool& pool)
      : session_(session),
        sink_(session.sink()),
        pool_(pool),
        count_(kGenerateCountRange.clamp(session.input().settings.generate_count)),
        driver_(session, pool, false) {}

  GenerationRunOutcome run() {
    outcome_.status = PanelStatus::Submitting;
    try {
      // The whole queue is built before the driver starts, so an error in any graph ends the run
      // before a server has been given work.
      prepare();
      sink_.log(LogTone::Info, "Generate", "pool run started",
                std::to_string(count_) + " items / " + serverCountText(pool_));
      const PoolRunSummary summary = driver_.run();
      finish(summary);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    session_.finish(outcome_);
    return outcome_;
  }

 private:
  // Seeds first, in item order, so an item's image does not depend on the server that runs it.
  void prepare() {
    session_.clearOutputs(false);
    const GenerationRunInput& input = session_.input();
    for (int k = 1; k <= count_; ++k) {
      // With -1 each item draws its own seed; a fixed seed is used again for all items. Either way
      // it is recorded in usedSeeds in item order.
      const std::int64_t usedSeed = input.settings.seed == -1 ? randomSeed(session_.context().random) : input.settings.seed;
      outcome_.usedSeeds.push_back(usedSeed);
      const WorkflowSettings settings = session_.itemSettings(usedSeed);
      std::string json;
      Json graph = session_.buildGraph(settings, input.modelLibrary, json);
      PreparedItem item;
      PromptSubmission& s = item.submission;
      s.usedSeed = usedSeed;
      s.inputSeed = input.settings.seed;
      s.workflowJson = json;
      s.filenamePrefix = session_.prefix();
      s.source = count_ > 1 ? "batch" : "normal";
      s.batchIndex = k;
      s.batchTotal = count_;
      // Reads s.source, so the source must be set above it.
      s.snapshot = session_.snapshotFor(settings, input.modelLibrary, s.source, std::nullopt, std::nullopt);
      // s refers into item, so it must not be used after this move.
      driver_.add(PoolItem{std::move(graph), usedSeed}, std::move(item));
    }
  }

  void finish(const PoolRunSummary& summary) {
    // Checked first, so a stopped run is reported as stopped even if some of its items failed.
    if (summary.stopped) {
      outcome_.status = PanelStatus::Stopped;
      outcome_.errorText = kGenerationStoppedText;
      sink_.panelStatus(PanelStatus::Stopped, outcome_.errorText);
      sink_.log(LogTone::Warning, "Generate", "generation stopped by user");
      sink_.toast(outcome_.errorText, ToastTone::Warning);
      return;
    }
    const std::string failures = failureText(driver_.failures());
    // Only a run without a single completed item fails as a whole. With 3 of 4 completed it ends
    // as Submitted, shows the failure text in the panel and gives a warning toast with 3 / 4.
    if (driver_.completed() == 0 && !failures.empty()) {
      fail(failures);
      return;
    }
    outcome_.status = PanelStatus::Submitted;
    outcome_.errorText = failures;
    sink_.panelStatus(PanelStatus::Submitted, outcome_.errorText);
    sink_.log(failures.empty() ? LogTone::Info : LogTone::Warning, "Generate",
              count_ > 1 ? "multi generate completed" : "generate completed",
              std::to_string(driver_.completed()) + " / " + std::to_string(count_) + " completed");
    if (failures.empty()) {
      sink_.toast(count_ > 1 ? std::to_string(count_) + kItemsCompletedSuffix : std::string(kSubmittedText),
                  ToastTone::Success);
    } else {
      sink_.toast(std::to_string(driver_.completed()) + " / " + std::to_string(count_) + kItemsCompletedSuffix,
                  ToastTone::Warning);
    }
  }

  // The session notes the message as it came; the fallback text replaces an empty one only for the
  // panel, log and toast.
  void fail(std::string message) {
    session_.noteFailure(message);
    if (message.empty()) message = kSubmitFailedMessage;
    outcome_.status = PanelStatus::Error;
    outcome_.errorText = message;
    sink_.panelStatus(PanelStatus::Error, message);
    sink_.log(LogTone::Error, "Submit", "item failed", message);
    sink_.toast(message, ToastTone::Danger);
  }

  RunSession& session_;
  GenerationRunSink& sink_;
  ServerPool& pool_;
  const int count_;
  PoolDriver driver_;
  GenerationRunOutcome outcome_;
};

// Compares checkpoints with all their jobs in one queue. Results of different checkpoints can
// arrive mixed, so success and failure are tracked by checkpoint name and not by a current
// position.
class PoolCompare {
 public:
  PoolCompare(RunSession& session, ServerPool& pool, const std::vector<std::string>& checkpoints,
              const StopSignal& stopAfterCurrent)
      : session_(session),
        input_(session.input()),
        sink_(session.sink()),
        pool_(pool),
        checkpoints_(checkpoints),
        stopAfterCurrent_(stopAfterCurrent),
        count_(kGenerateCountRange.clamp(input_.settings.generate_count)),
        n_(static_cast<int>(checkpoints.size())),
        jobs_(n_ * count_),
        driver_(session, pool, true) {}

  GenerationRunOutcome run() {
    try {
      start();
      prepare();
      // The callbacks are set before driver_.run() and hold this. That works because the driver is
      // a member and does not outlive the object.
      driver_.onEntries = [this](const PreparedItem& item, const std::vector<HistoryEntry>& entries) {
        ++progress_.completedJobs;
        progress_.generatedImages += static_cast<int>(entries.size());
        manifest_.addOutputs(item.checkpoint, entries, item.submission.usedSeed, item.generateIndex);
        // A checkpoint succeeds when its last job is recorded. With a count of 3, the third result
        // raises successCount; if one job failed, doneOf_ gets no further than 2. The increment
        // comes first in the condition so that it happens for each result.
        if (++doneOf_[item.checkpoint] == count_ && failed_.count(item.checkpoint) == 0) ++progress_.successCount;
        progress_.summary = "Completed " + std::to_string(progress_.completedJobs) + " / " + std::to_string(jobs_) +
                            ": " + item.checkpoint;
        sink_.compareProgress(progress_);
      };
      driver_.onFailed = [this](const PreparedItem& item, const std::string& message) {
        // Only a checkpoint's first failure goes on. Three failed jobs of one checkpoint give one
        // failure in the count and one manifest row.
        if (!failed_.insert(item.checkpoint).second) return;
        ++progress_.failureCount;
        sink_.log(LogTone::Error, "Compare", "checkpoint compare item failed", item.checkpoint + "\n" + message);
        manifest_.addFailure(item.checkpoint, message);
        sink_.compareProgress(progress_);
      };
      driver_.stopWanted = [this] { return stopAfterCurrent_.stopRequested(); };
      // A stop ends the driver's run without an exception, so the manifest below is written for a
      // stopped comparison too.
      stopped_ = driver_.run().stopped;
      writeManifest();
      finishCompare();
    } catch (const std::exception& e) {
      failCompare(e.what());
    }
    session_.finish(outcome_);
    return outcome_;
  }

 private:
  void start() {
    Clock& clock = session_.context().clock;
    // One list of seeds for all checkpoints, so that images with the same generate index can be
    // compared.
    for (int g = 0; g < count_; ++g) {
      seeds_.push_back(input_.settings.seed == -1 ? randomSeed(session_.context().random) : input_.settings.seed);
    }
    outcome_.usedSeeds = seeds_;
    groupId_ = "compare-" + std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                                    .count());
    manifest_ = CompareManifest(isoUtcMillis(clock.now()));
    const int batch = std::clamp(input_.settings.batch_size, 1, 4);
    sink_.log(LogTone::Info, "Compare", "checkpoint compare started",
              compareEstimateText(checkpoints_.size(), count_, batch) + " / " + serverCountText(pool_));
    progress_.status = CompareStatus::Running;
    // With no checkpoints there is no first element to read, so the name is left empty.
    progress_.currentCheckpoint = n_ > 0 ? checkpoints_[0] : "";
    progress_.currentCheckpointIndex = 1;
    progress_.totalCheckpoints = n_;
    progress_.totalJobs = jobs_;
    progress_.summary = "Comparing " + std::to_string(n_) + " checkpoints on " + serverCountText(pool_);
    sink_.compareProgress(progress_);
  }

  void prepare() {
    session_.clearOutputs(true);
    for (int i = 1; i <= n_; ++i) {
      const std::string& cp = checkpoints_[static_cast<std::size_t>(i - 1)];
      // Each checkpoint starts from the input's library and changes only the selection; its jobs
      // then share the resulting JSON.
      ModelLibrary models = ModelLibrary::fromJson(input_.modelLibrary);
      models.selectedCheckpoint = cp;
      const Json modelLibrary = models.toJson();
      for (int g = 1; g <= count_; ++g) {
        const std::int64_t seed = seeds_[static_cast<std::size_t>(g - 1)];
        const WorkflowSettings settings = session_.itemSettings(seed);
        std::string json;
        Json graph = session_.buildGraph(settings, modelLibrary, json);
        PreparedItem item;
        item.checkpoint = cp;
        item.generateIndex = g;
        PromptSubmission& s = item.submission;
        s.usedSeed = seed;
        s.inputSeed = input_.settings.seed;
        s.workflowJson = json;
        s.filenamePrefix = session_.prefix();
        s.source = "compare";
        // Matches the item's place in the queue, counted from 1, because items are added in this
        // same order. With a count of 3, the first job of checkpoint 2 is (2 - 1) * 3 + 1 = 4.
        s.batchIndex = (i - 1) * count_ + g;
        s.batchTotal = jobs_;
        s.checkpoint = cp;
        s.snapshot = session_.snapshotFor(settings, modelLibrary, "compare", cp, groupId_);
        driver_.add(PoolItem{std::move(graph), seed}, std::move(item));
      }
    }
  }

  void writeManifest() {
    writeComparisonManifest(session_, manifest_, seeds_, checkpoints_, outcome_);
  }

  void finishCompare() {
    // stopped_ is what the driver reported; the signal is asked as well, because a stop after the
    // current image is raised there first.
    const bool stopped = stopped_ || stopAfterCurrent_.stopRequested();
    finishComparison(sink_, outcome_, progress_, stopped, stopAfterCurrent_.stopRequested());
  }

  void failCompare(std::string message) { failComparison(session_, sink_, outcome_, progress_, std::move(message)); }

  RunSession& session_;
  const GenerationRunInput& input_;
  GenerationRunSink& sink_;
  ServerPool& pool_;
  const std::vector<std::string>& checkpoints_;
  const StopSignal& stopAfterCurrent_;
  const int count_;
  const int n_;
  // Derived from n_ and count_, which must stay declared above it, since members are initialised
  // in that order.
  const int jobs_;
  PoolDriver driver_;
  std::vector<std::int64_t> seeds_;
  std::string groupId_;
  CompareManifest manifest_;
  CompareProgress progress_;
  GenerationRunOutcome outcome_;
  // Recorded jobs per checkpoint; a name not seen yet starts at 0 through operator[].
  std::map<std::string, int> doneOf_;
  // Checkpoints with at least one failed job. Being in this set keeps a checkpoint out of
  // successCount.
  std::set<std::string> failed_;
  bool stopped_ = false;
};

}  // namespace

GenerationRunOutcome generateOnPool(RunSession& session, ServerPool& pool) { return PoolGenerate(session, pool).run(); }

// The object lives only for this call and refers to the arguments without copying them, so they
// must stay unchanged until it returns.
GenerationRunOutcome compareOnPool(RunSession& session, ServerPool& pool, const std::vector<std::string>& checkpoints,
                                   const StopSignal& stopAfterCurrent) {
  return PoolCompare(session, pool, checkpoints, stopAfterCurrent).run();
}

}  // namespace run
}  // namespace varnook::frontend
