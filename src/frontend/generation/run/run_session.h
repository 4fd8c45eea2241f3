#pragma once

// What the Generate loop and the checkpoint comparison share while they run:
// the services, the output preview as last reported, the job follower, and
// everything the run has produced so far. Each loop drives one RunSession on
// the run's own thread; nothing in it is shared with another thread but the
// sink's job progress reports.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/job_follower.h"
#include "frontend/comfy/job_protocol.h"
#include "frontend/generation/generation_preparation.h"
#include "frontend/generation/generation_run.h"
#include "frontend/generation/run/compare_manifest.h"
#include "frontend/generation/prompt_list_plan.h"
#include "frontend/generation/workflow_builder.h"

namespace varnook::frontend::run {

// A stop the user asked for: the panel's Stop (the task's signal) or an
// interruption of the job in ComfyUI (another client's Stop, ComfyUI's own
// cancel). Either ends the run as stopped, never as failed.
bool isStop(const JobError& e);
// The text a stop ends the run with.
std::string stopText(const JobError& e);
// The message of a stop for the workflow log.
std::string stopLogMessage(const JobError& e);

// The panel's text for a checkpoint without CLIP: the message, a blank line,
// the suggestion.
std::string clipMissingPanelText();

// The node-errors text of a submission: indented JSON cut to 2000 characters.
std::string nodeErrorsText(const Json& nodeErrors);

std::string selectedCheckpoint(const Json& modelLibrary);

// Thrown through the item loop once clip-missing handling has been done, so
// the run ends without handling it twice.
struct ClipMissingHandled {
  std::string rawError;
};

class RunSession {
 public:
  RunSession(GenerationRunContext& context, const GenerationRunInput& input, GenerationRunSink& sink);
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  GenerationRunContext& context() { return ctx_; }
  const GenerationRunInput& input() const { return *input_; }
  GenerationRunSink& sink() { return sink_; }

  // Parses the prompt templates, reading the wildcard files. A template with
  // a problem ends the run here, before anything is sent, the way a
  // validation error does; `outcome` then holds the error.
  bool parsePrompts(const std::string& logSource, GenerationRunOutcome& outcome);
  // The same for another input's texts (a prompt list item), through the
  // same wildcard files; nothing when refused, `outcome` then holds the
  // error, `problemPrefix` (the list's line) in front of it.
  std::optional<PromptTemplates> parsePromptsOf(const GenerationRunInput& input, const std::string& logSource,
                                                GenerationRunOutcome& outcome, const std::string& problemPrefix = {});
  // For an image template: reads and checks the picture, then uploads it;
  // the items that follow use it. A picture that cannot be used, or a failed
  // upload, ends the run here like a validation error. True when the run may
  // go on (also when no item needs a picture).
  bool prepareInitImage(bool needed, const std::string& logSource, GenerationRunOutcome& outcome);
  // Ends the run before anything is sent with `problem` (validation failed).
  void refuse(const std::string& logSource, const std::string& problem, GenerationRunOutcome& outcome);
  // The items that follow take this input and these templates (a prompt list
  // item); `input` has to outlive the items.
  void useItem(const GenerationRunInput& input, const PromptTemplates& prompts);
  // The texts one item sends: the templates expanded with its seed.
  std::string positivePromptFor(std::int64_t seed) const;
  std::string negativePromptFor(std::int64_t seed) const;

  // The settings of one item: the used seed, fixed.
  WorkflowSettings itemSettings(std::int64_t usedSeed) const;
  GenerationSnapshot snapshotFor(const WorkflowSettings& settings, const Json& modelLibrary, const std::string& source,
                                 const std::optional<std::string>& checkpoint,
                                 const std::optional<std::string>& groupId) const;
  // The prefix as the panel shows and records it (the graph cleans its own copy).
  std::string prefix() const;
  // "{template label} ({id})" for the clip-missing diagnostic.
  std::string templateText() const;

  // Builds, shows and submits one graph; `jsonOut` gets the shown JSON.
  // Throws JobError (Aborted when the run was stopped before it).
  SubmissionRecord submitGraph(const WorkflowSettings& settings, const Json& modelLibrary, std::string& jsonOut);

  // The clip-missing failure of a submission (its node errors or its error).
  void handleClipMissing(const std::string& source, const std::string& checkpoint, const std::string& rawError);
  // The panel's part of clip-missing handling after the result handler has
  // already recorded the checkpoint and set the preview.
  void handleClipMissingAfterPoll(const std::string& checkpoint, const std::string& rawError);

  // Waits for one prompt's images, saves and records them; returns the new
  // history entries. Throws what the wait threw, after the preview and the
  // follower have been told.
  std::vector<HistoryEntry> handleResult(const PromptSubmission& submission, bool compare);
  // The part of handleResult after the wait: images already fetched (a pool
  // run collects them on the server that ran the job) are saved, shown,
  // recorded and added to the history.
  std::vector<HistoryEntry> handleFetched(const std::vector<FetchedOutputImage>& fetched,
                                          const PromptSubmission& submission, bool compare);
  // The output grid starts empty (a run's first item does it by itself).
  void clearOutputs(bool compare);

  // Builds and shows one graph without sending it; `jsonOut` gets the shown JSON.
  WorkflowGraph buildGraph(const WorkflowSettings& settings, const Json& modelLibrary, std::string& jsonOut);
  // The preview says the run waits for its jobs (a pool run, between its
  // results; the last image shown stays).
  void showWaiting(const std::string& message);
  // What the run's waits end on: the task's signal (Stop), else the run's own.
  StopSignal& stopSignal() { return pollSignal(); }

  // A failure that shows the server cannot be reached is kept for the outcome.
  void noteFailure(const std::string& message);
  const std::optional<std::string>& unreachable() const { return unreachable_; }

  // The entries, records and unreachable error gathered so far, into `outcome`.
  void finish(GenerationRunOutcome& outcome) const;

 private:
  SubmissionRecord submitAndShow(const WorkflowGraph& graph);
  // ComfyUI sends a job's messages only to the socket of its client id.
  std::string clientId() const;
  // What the poll waits on: the task's signal (Stop), else the run's own; the
  // feed nudges it when a job ends.
  StopSignal& pollSignal();
  // Stop: a job still waiting leaves ComfyUI's queue, a running one is interrupted.
  void stopJobInComfy(const std::string& promptId);
  void setPreview(const OutputFetchState& state);

  // The steps of handleResult, defined in result_handling.cpp.
  void showSubmitted(const PromptSubmission& submission, const std::string& pollingMessage);
  std::vector<FetchedOutputImage> waitForImages(const PromptSubmission& submission,
                                                const std::string& pollingMessage);
  void showClipMissingAfterPoll(const PromptSubmission& submission, const ClipMissingJobError& e);
  void showPollFailure(const JobError& e);
  std::vector<GeneratedImage> collectImages(const std::vector<FetchedOutputImage>& fetched,
                                            const PromptSubmission& submission);
  void saveImage(GeneratedImage& image, const PromptSubmission& submission);
  std::vector<GeneratedImage> showImages(const std::vector<GeneratedImage>& images,
                                         const PromptSubmission& submission, bool compare);
  void showCompleted(const std::vector<GeneratedImage>& images, const std::vector<GeneratedImage>& shown);
  void recordHistory(const std::vector<HistoryEntry>& entries);

  GenerationRunContext& ctx_;
  const GenerationRunInput* input_;
  GenerationRunSink& sink_;
  OutputFetchState preview_;
  // Declared before what may hold a reference to it, so that it goes last.
  StopSignal ownSignal_;
  JobFollower follower_;
  std::vector<GeneratedImage> accumulated_;
  std::vector<HistoryEntry> recent_;
  std::vector<HistoryEntry> allEntries_;
  std::vector<GenerationRecord> allRecords_;
  std::optional<std::string> unreachable_;
  std::optional<PromptTemplates> prompts_;
  std::optional<InitImageUse> initImageUse_;
  std::optional<InitImageRef> initImageRef_;
  std::unique_ptr<WildcardLibrary> wildcards_;
};

// The Generate action's item loop (item_loop.cpp).
GenerationRunOutcome generateItems(RunSession& session);
// The same loop over a prompt list's lines, one queue of all their items.
GenerationRunOutcome generateListItems(RunSession& session, const std::vector<PromptListQueueItem>& items);

// The checkpoint comparison (checkpoint_compare.cpp).
GenerationRunOutcome compareCheckpoints(RunSession& session, const std::vector<std::string>& checkpoints,
                                        const StopSignal& stopAfterCurrent);

// The comparison's manifest: always into the outcome; into the output folder
// when one is set (a failed write throws, as any other save of the run).
void writeComparisonManifest(RunSession& session, const CompareManifest& manifest,
                             const std::vector<std::int64_t>& seeds, const std::vector<std::string>& checkpoints,
                             GenerationRunOutcome& outcome);
// The end of a comparison that ran: its summary on the outcome, the panel,
// the progress, the log and a toast.
void finishComparison(GenerationRunSink& sink, GenerationRunOutcome& outcome, CompareProgress& progress, bool stopped,
                      bool stopRequested);

// A comparison that cannot go on: the run's outcome, the panel, the
// comparison's progress, the log and a toast all say `message` (or the
// comparison's own failure text when it is empty). Shared by the one-server
// and the pool comparison.
void failComparison(RunSession& session, GenerationRunSink& sink, GenerationRunOutcome& outcome,
                    CompareProgress& progress, std::string message);

}  // namespace varnook::frontend::run
