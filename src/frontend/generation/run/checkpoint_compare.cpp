// Checkpoint Compare: every checkpoint in order with the same seeds, one job
// after another, then the manifest. A checkpoint fails as a whole at its
// first failed job and the comparison goes on with the next; a stop ends it
// after the current checkpoint.

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/config/model_library.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/run/compare_manifest.h"
#include "frontend/generation/run/run_session.h"

namespace varnook::frontend::run {

namespace {

// Stands in for a missing error text, so that neither the log nor the manifest gets a failure with
// an empty message.
constexpr const char* kCompareItemFailed = "Checkpoint Compare item failed.";

// Keeps a message that has text and replaces only an empty one. The argument must not be null,
// because a std::string is built from it.
std::string orDefault(const char* message) { return std::string(message).empty() ? kCompareItemFailed : message; }

// How one job or one checkpoint ended: done, failed with a message, or stopped.
struct StepEnd {
  // Set only when the job or checkpoint failed. With this empty and stopped false the step is
  // done, which is why runJob returns {} after a saved job.
  std::optional<std::string> failure;
  bool stopped = false;
};

// State for one comparison. It keeps references to the session, the checkpoint list and the stop
// signal, so these must outlive run(). Seeds, counters and manifest rows build up in the members,
// so an object serves a single run.
class CheckpointCompare {
 public:
  CheckpointCompare(RunSession& session, const std::vector<std::string>& checkpoints,
                    const StopSignal& stopAfterCurrent)
      : session_(session),
        input_(session.input()),
        sink_(session.sink()),
        checkpoints_(checkpoints),
        stopAfterCurrent_(stopAfterCurrent),
        count_(kGenerateCountRange.clamp(input_.settings.generate_count)),
        n_(static_cast<int>(checkpoints.size())),
        jobs_(n_ * count_) {}

  // Failures are handled at two levels. A job's own error comes back as a StepEnd and the loop
  // goes on; an exception that gets as far as the handlers here ends the whole comparison. Each
  // handled way out still passes the outcome to session_.finish.
  GenerationRunOutcome run() {
    start();
    try {
      for (int i = 1; i <= n_; ++i) {
        // Kept as a member because the clip-missing handler below needs the name after the loop
        // variable is gone.
        currentCheckpoint_ = checkpoint(i);
        if (stopBefore(i)) break;
        if (compareCheckpoint(i).stopped) break;
      }
      // Both breaks lead here as well, so a stopped comparison still gets a manifest of what was
      // made so far. It comes before finishCompare because saving can throw, and the run must then
      // be reported as failed, not as completed.
      writeManifest();
      finishCompare();
    } catch (const JobError& e) {
      if (isStop(e)) {
        stopCompare(e);
      } else {
        failCompare(e.what());
      }
    } catch (const std::exception& e) {
      // An exception whose text points to a missing CLIP gets the session's own handling and a
      // fixed panel text; other errors show their own message.
      if (isClipMissingError(e)) {
        session_.handleClipMissing("Compare", currentCheckpoint_, errorToText(e));
        outcome_.status = PanelStatus::Error;
        outcome_.errorText = clipMissingPanelText();
      } else {
        failCompare(e.what());
      }
    }
    session_.finish(outcome_);
    return outcome_;
  }

 private:
  // Takes the 1-based position used in the progress texts, so i must be between 1 and n_.
  const std::string& checkpoint(int i) const { return checkpoints_[static_cast<std::size_t>(i - 1)]; }
  // Two signals count: the stop after the current checkpoint and the run's general stop, whose
  // pointer may be null.
  bool anyStopAsked() const {
    const StopSignal* stop = session_.context().stop;
    return stopAfterCurrent_.stopRequested() || (stop && stop->stopRequested());
  }

  void start() {
    Clock& clock = session_.context().clock;
    // Seeds are drawn once, before any checkpoint, so job g uses the same seed under each of them.
    // With a count of 3, an input seed of 42 gives 42, 42, 42, while -1 gives three random draws.
    for (int g = 0; g < count_; ++g) {
      seeds_.push_back(input_.settings.seed == -1 ? randomSeed(session_.context().random) : input_.settings.seed);
    }
    outcome_.usedSeeds = seeds_;
    // One id for the whole comparison, made from the start time in milliseconds. submissionFor
    // puts it into each job's snapshot, which ties the jobs together.
    groupId_ = "compare-" + std::to_string(
                                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
                                    .count());
    manifest_ = CompareManifest(isoUtcMillis(clock.now()));
    // Used for the estimate in the log line only; the settings themselves are not changed.
    const int batch = std::clamp(input_.settings.batch_size, 1, 4);
    sink_.log(LogTone::Info, "Compare", "checkpoint compare started",
              compareEstimateText(checkpoints_.size(), count_, batch));
    progress_.status = CompareStatus::Running;
    // An empty list has no element 0 to read, so the name stays empty.
    progress_.currentCheckpoint = n_ > 0 ? checkpoints_[0] : "";
    progress_.currentCheckpointIndex = 1;
    progress_.totalCheckpoints = n_;
    progress_.totalJobs = jobs_;
    progress_.summary = "Comparing 1 / " + std::to_string(n_) + ": " + progress_.currentCheckpoint;
    sink_.compareProgress(progress_);
  }

  // Stop after current: looked at before every checkpoint but the first.
  bool stopBefore(int i) {
    if (i == 1 || !anyStopAsked()) return false;
    sink_.log(LogTone::Warning, "Compare", "checkpoint compare stopped after current",
              std::to_string(progress_.successCount) + " succeeded / " + std::to_string(progress_.failureCount) +
                  " failed / " + std::to_string(progress_.generatedImages) + " images");
    // Tells finishCompare about the stop even when it came from the general signal, which
    // finishCompare does not look at itself.
    stoppedEarly_ = true;
    return true;
  }

  std::string position(int i) const { return std::to_string(i) + " / " + std::to_string(n_); }

  StepEnd compareCheckpoint(int i) {
    const std::string& cp = checkpoint(i);
    // Counts checkpoints that were started, whatever their end. finishCompare compares it with n_
    // to see whether a stop left any out.
    ++tried_;
    sink_.log(LogTone::Info, "Compare", "compare item " + position(i), cp);
    progress_.status = stopAfterCurrent_.stopRequested() ? CompareStatus::Stopping : CompareStatus::Running;
    progress_.stopRequested = stopAfterCurrent_.stopRequested();
    progress_.currentCheckpoint = cp;
    progress_.currentCheckpointIndex = i;
    progress_.summary = "Comparing " + position(i) + ": " + cp;
    sink_.compareProgress(progress_);

    // Built anew from the input for each checkpoint, with only the selection changed, so nothing
    // carries over from the one before.
    ModelLibrary models = ModelLibrary::fromJson(input_.modelLibrary);
    models.selectedCheckpoint = cp;
    const Json modelLibrary = models.toJson();
    StepEnd end;
    // The first failed or stopped job ends the loop. With a count of 3 and a failure in job 2, job
    // 3 is not submitted.
    for (int g = 1; g <= count_ && !end.failure && !end.stopped; ++g) end = runJob(i, g, modelLibrary);

    // Returns before the counters below, since a stopped checkpoint is neither a success nor a
    // failure.
    if (end.stopped) {
      progress_.summary = "Stopped " + position(i) + ": " + cp;
      sink_.compareProgress(progress_);
      return end;
    }
    if (end.failure) {
      session_.noteFailure(*end.failure);
      ++progress_.failureCount;
      sink_.log(LogTone::Error, "Compare", "checkpoint compare item failed", cp + "\n" + *end.failure);
      // Adds one row for the checkpoint. Rows for images that its earlier jobs saved stay in the
      // manifest beside it.
      manifest_.addFailure(cp, *end.failure);
    } else {
      ++progress_.successCount;
    }
    progress_.summary = (end.failure ? "Failed " : "Completed ") + position(i) + ": " + cp;
    sink_.compareProgress(progress_);
    return end;
  }

  // Job `g` of checkpoint `i`.
  StepEnd runJob(int i, int g, const Json& modelLibrary) {
    const std::string& cp = checkpoint(i);
    const std::int64_t seed = seeds_[static_cast<std::size_t>(g - 1)];
    // Numbers the jobs across all checkpoints. With a count of 2, the first job of checkpoint 3 is
    // (3 - 1) * 2 + 1 = 5.
    const int job = (i - 1) * count_ + g;
    const WorkflowSettings settings = session_.itemSettings(seed);
    try {
      sink_.log(LogTone::Info, "Compare", "compare job " + std::to_string(job) + " / " + std::to_string(jobs_),
                cp + "\nseed: " + std::to_string(seed) + "\ngenerate: " + std::to_string(g) + " / " +
                    std::to_string(count_));
      std::string json;
      // The call also fills json with the workflow text, so it has to come before submissionFor,
      // which copies that text into the record.
      const SubmissionRecord record = submitJob(settings, modelLibrary, cp, json);
      const std::vector<HistoryEntry> entries = session_.handleResult(submissionFor(record, job, seed, settings,
                                                                                    modelLibrary, cp, json),
                                                                      true);
      // Reached only when handleResult returned normally; a job that throws adds neither to the
      // counters nor to the manifest's outputs.
      ++progress_.completedJobs;
      progress_.generatedImages += static_cast<int>(entries.size());
      manifest_.addOutputs(cp, entries, seed, g);
      sink_.compareProgress(progress_);
      sink_.log(LogTone::Info, "Compare", "compare image saved", cp);
      return {};
    } catch (const ClipMissingJobError& e) {
      return {e.rawError(), false};
    } catch (const JobError& e) {
      // An ordinary job error becomes this checkpoint's failure; only a stop goes on to the lines
      // below.
      if (!isStop(e)) return {orDefault(e.what()), false};
      // Stop: like stop-after-current, with this checkpoint's job stopped in
      // ComfyUI; the checkpoint neither failed nor succeeded.
      if (!stoppedByUser_) sink_.log(LogTone::Warning, "Compare", stopLogMessage(e), cp);
      // Lets finishCompare report a stop even if stopAfterCurrent_ was not raised.
      stoppedByUser_ = true;
      return {std::nullopt, true};
    } catch (const std::runtime_error& e) {
      // Also takes the errors submitJob throws for rejected graphs. Exceptions of other kinds,
      // such as std::bad_alloc, pass through to run() and end the comparison.
      return {orDefault(e.what()), false};
    }
  }

  // Submits one job; a clip-missing answer or node errors fail it.
  SubmissionRecord submitJob(const WorkflowSettings& settings, const Json& modelLibrary, const std::string& cp,
                             std::string& json) {
    SubmissionRecord record;
    try {
      record = session_.submitGraph(settings, modelLibrary, json);
    } catch (const ClipMissingJobError& e) {
      // Reported here because runJob's handlers only pass the text on as the failure message.
      reportClipMissing(cp, e.rawError());
      throw std::runtime_error(e.rawError());
    }
    // A graph with node errors must not reach handleResult, so it is turned into an exception
    // before the record is returned.
    if (record.nodeErrors) {
      const std::string errorsText = nodeErrorsText(*record.nodeErrors);
      if (isClipMissingError(Json(errorsText))) {
        reportClipMissing(cp, errorsText);
        // The checkpoint's failure text becomes the readable message and suggestion; the raw
        // errors have already gone out through reportClipMissing.
        throw std::runtime_error(clipMissingMessage() + "\n" + clipMissingSuggestion());
      }
      throw std::runtime_error(kNodeErrorsComparePrefix + errorsText);
    }
    return record;
  }

  void reportClipMissing(const std::string& cp, const std::string& rawError) {
    sink_.clipMissing(cp, rawError);
    sink_.log(LogTone::Error, "Compare", "error type: clip_missing",
              clipMissingDiagnostic(cp, rawError, session_.templateText()));
  }

  PromptSubmission submissionFor(const SubmissionRecord& record, int job, std::int64_t seed,
                                 const WorkflowSettings& settings, const Json& modelLibrary, const std::string& cp,
                                 const std::string& json) const {
    PromptSubmission submission;
    submission.promptId = record.promptId;
    submission.submittedAt = record.submittedAt;
    submission.usedSeed = seed;
    // The seed as entered, which may be -1, while usedSeed holds the number the job really ran
    // with.
    submission.inputSeed = input_.settings.seed;
    submission.workflowJson = json;
    submission.filenamePrefix = session_.prefix();
    submission.source = "compare";
    submission.batchIndex = job;
    submission.batchTotal = jobs_;
    submission.checkpoint = cp;
    submission.snapshot = session_.snapshotFor(settings, modelLibrary, "compare", cp, groupId_);
    return submission;
  }

  // The manifest always goes into the outcome; into the output folder when one is set.
  void writeManifest() {
    writeComparisonManifest(session_, manifest_, seeds_, checkpoints_, outcome_);
  }

  void finishCompare() {
    // A stop asked for during the last checkpoint cuts nothing off. With 3 checkpoints and tried_
    // at 3, the last test is false and the comparison counts as completed.
    const bool stopped = stoppedEarly_ || stoppedByUser_ || (stopAfterCurrent_.stopRequested() && tried_ < n_);
    finishComparison(sink_, outcome_, progress_, stopped, stopAfterCurrent_.stopRequested());
  }

  // The progress status becomes Completed because no more jobs follow; that it was a stop shows in
  // the panel status and the summary text.
  void stopCompare(const JobError& e) {
    outcome_.status = PanelStatus::Stopped;
    outcome_.errorText = stopText(e);
    sink_.panelStatus(PanelStatus::Stopped, outcome_.errorText);
    progress_.status = CompareStatus::Completed;
    progress_.summary = outcome_.errorText;
    sink_.compareProgress(progress_);
    sink_.log(LogTone::Warning, "Compare", "checkpoint compare stopped", outcome_.errorText);
    sink_.toast(outcome_.errorText, ToastTone::Warning);
  }

  void failCompare(std::string message) { failComparison(session_, sink_, outcome_, progress_, std::move(message)); }

  RunSession& session_;
  const GenerationRunInput& input_;
  GenerationRunSink& sink_;
  const std::vector<std::string>& checkpoints_;
  const StopSignal& stopAfterCurrent_;
  const int count_;
  const int n_;
  // Computed from n_ and count_, and count_ from input_. Members are initialised in the order they
  // are declared, so these must stay above it.
  const int jobs_;
  std::vector<std::int64_t> seeds_;
  std::string groupId_;
  CompareManifest manifest_;
  CompareProgress progress_;
  GenerationRunOutcome outcome_;
  std::string currentCheckpoint_;
  int tried_ = 0;
  bool stoppedEarly_ = false;
  bool stoppedByUser_ = false;
};

}  // namespace

GenerationRunOutcome compareCheckpoints(RunSession& session, const std::vector<std::string>& checkpoints,
                                        const StopSignal& stopAfterCurrent) {
  return CheckpointCompare(session, checkpoints, stopAfterCurrent).run();
}

// Used by the one-server and the pool comparison alike. The document is put into the outcome
// before the folder is looked at, so the caller has it even when no file is written.
void writeComparisonManifest(RunSession& session, const CompareManifest& manifest,
                             const std::vector<std::int64_t>& seeds, const std::vector<std::string>& checkpoints,
                             GenerationRunOutcome& outcome) {
  const GenerationRunInput& input = session.input();
  const Json document = manifest.document(input.positivePrompt, input.negativePrompt, seeds, input.settings, checkpoints);
  outcome.manifest = document;
  if (text::trim(input.outputDirectory).empty()) return;
  const auto saved =
      saveTextFile(session.context().core, input.outputDirectory, manifest.fileName(), dumpJson(document, 2));
  // Both callers run this inside their try block, where the exception becomes a failed comparison.
  // manifestPath is set only after a successful save.
  if (!saved) throw std::runtime_error(saved.error());
  outcome.manifestPath = *saved;
  session.sink().log(LogTone::Info, "Compare", "compare manifest saved", *saved);
}

void finishComparison(GenerationRunSink& sink, GenerationRunOutcome& outcome, CompareProgress& progress, bool stopped,
                      bool stopRequested) {
  const int success = progress.successCount;
  const int failed = progress.failureCount;
  const std::string summary = std::string(stopped ? "Checkpoint Compare stopped" : "Checkpoint Compare completed") +
                              ": success " + std::to_string(success) + " / failed " + std::to_string(failed) +
                              " / images " + std::to_string(progress.generatedImages);
  // A stop wins over the counts. Otherwise 0 successes with 2 failures give Error, while 1 success
  // with 2 failures gives Submitted, with the summary as error text and warning tones.
  outcome.status = stopped                      ? PanelStatus::Stopped
                   : failed > 0 && success == 0 ? PanelStatus::Error
                                                : PanelStatus::Submitted;
  outcome.errorText = failed > 0 || stopped ? summary : "";
  sink.panelStatus(outcome.status, outcome.errorText);
  progress.status = CompareStatus::Completed;
  progress.stopRequested = stopRequested;
  progress.summary = summary;
  sink.compareProgress(progress);
  sink.log(failed > 0 || stopped ? LogTone::Warning : LogTone::Info, "Compare",
           stopped ? "checkpoint compare stopped" : "checkpoint compare completed", summary);
  sink.toast(summary, failed > 0 || stopped ? ToastTone::Warning : ToastTone::Success);
}

// Ends a comparison that cannot go on. The session is given the message as it came; the fallback
// for an empty one is put in afterwards, for the panel, log and toast.
void failComparison(RunSession& session, GenerationRunSink& sink, GenerationRunOutcome& outcome,
                    CompareProgress& progress, std::string message) {
  session.noteFailure(message);
  if (message.empty()) message = kCompareFailedText;
  outcome.status = PanelStatus::Error;
  outcome.errorText = message;
  sink.panelStatus(PanelStatus::Error, message);
  progress.status = CompareStatus::Completed;
  progress.summary = message;
  sink.compareProgress(progress);
  sink.log(LogTone::Error, "Compare", "checkpoint compare failed", message);
  sink.toast(message, ToastTone::Danger);
}

}  // namespace varnook::frontend::run
