/*
 * Holds what one run shares between its steps: the current input and parsed prompts, the preview,
 * the recent history, and the entries and records gathered so far. Prompts are parsed, or set per
 * item, before a graph is built, since the graph and the snapshot both expand them with the item's
 * seed. Building shows the workflow text; submitting opens the progress feed, sends the graph and
 * follows the job. Failures end up in the preview, the panel, the log and a toast, and finish()
 * copies the gathered results into the outcome.
 */
#include "frontend/generation/run/run_session.h"

#include <memory>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/connection_failure.h"
#include "frontend/comfy/job_control.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/filename_prefix.h"
#include "frontend/generation/generation_run_texts.h"

namespace varnook::frontend::run {

namespace {

constexpr std::size_t kNodeErrorsShownLimit = 2000;

}  // namespace

// Aborted is a stop requested on this side, Interrupted one that happened in ComfyUI; both are
// shown as stopped, not as failed.
bool isStop(const JobError& e) { return e.kind() == JobErrorKind::Aborted || e.kind() == JobErrorKind::Interrupted; }

std::string stopText(const JobError& e) {
  return e.kind() == JobErrorKind::Interrupted ? std::string(kJobInterruptedMessage)
                                               : std::string(kGenerationStoppedText);
}

std::string stopLogMessage(const JobError& e) {
  return e.kind() == JobErrorKind::Interrupted ? "generation interrupted in ComfyUI" : "generation stopped by user";
}

std::string clipMissingPanelText() { return clipMissingMessage() + "\n\n" + clipMissingSuggestion(); }

// The limit counts code points, not bytes, so the cut cannot split a character.
std::string nodeErrorsText(const Json& nodeErrors) {
  return text::firstCodePoints(dumpJson(nodeErrors, 2), kNodeErrorsShownLimit);
}

std::string selectedCheckpoint(const Json& modelLibrary) { return ModelLibrary::fromJson(modelLibrary).selectedCheckpoint; }

// The input is kept by address and the context and sink by reference, so all three must outlive
// the session. The follower keeps the apiUrl given here even after useItem, so the items of one
// session should share it.
RunSession::RunSession(GenerationRunContext& context, const GenerationRunInput& input, GenerationRunSink& sink)
    : ctx_(context),
      input_(&input),
      sink_(sink),
      follower_(context.progress, context.core, input.apiUrl,
                [&sink](const JobProgress& progress) { sink.jobProgress(progress); }),
      recent_(context.recent) {}

// On false the refusal has already been shown and written to the outcome; the caller only has to
// end the run.
bool RunSession::parsePrompts(const std::string& logSource, GenerationRunOutcome& outcome) {
  prompts_ = parsePromptsOf(*input_, logSource, outcome);
  return prompts_.has_value();
}

std::optional<PromptTemplates> RunSession::parsePromptsOf(const GenerationRunInput& input, const std::string& logSource,
                                                          GenerationRunOutcome& outcome,
                                                          const std::string& problemPrefix) {
  // The library is created at the first input that names a folder and then reused, so later inputs
  // are expected to name the same one. Until then the parser gets a null library.
  if (!wildcards_ && !text::trim(input.wildcardFolder).empty()) {
    wildcards_ = std::make_unique<WildcardLibrary>(std::make_shared<FolderWildcardSource>(input.wildcardFolder));
  }
  Result<PromptTemplates> parsed = parsePromptTemplates(input.positivePrompt, input.negativePrompt, wildcards_.get());
  if (parsed) return std::move(parsed).value();
  refuse(logSource, problemPrefix + parsed.error(), outcome);
  return std::nullopt;
}

// Clears the shown workflow and submission first, so nothing from an earlier prompt stands beside
// the error. The panel and toast carry the prefixed text, the log only the bare problem.
void RunSession::refuse(const std::string& logSource, const std::string& problem, GenerationRunOutcome& outcome) {
  outcome.status = PanelStatus::Error;
  outcome.errorText = kCannotSubmitPrefix + problem;
  sink_.workflowGenerated("");
  sink_.submitted(std::nullopt);
  sink_.panelStatus(PanelStatus::Error, outcome.errorText);
  sink_.log(LogTone::Error, logSource, "workflow validation failed", problem);
  sink_.toast(outcome.errorText, ToastTone::Danger);
}

// Only the address of the input is stored, so it must stay alive until the next useItem or the end
// of the session.
void RunSession::useItem(const GenerationRunInput& input, const PromptTemplates& prompts) {
  input_ = &input;
  prompts_ = prompts;
}

// Called once for the graph and again for the snapshot. The history matches what was sent only as
// long as the same seed expands to the same text.
std::string RunSession::positivePromptFor(std::int64_t seed) const {
  return prompts_ ? prompts_->positive.expand(seed) : input_->positivePrompt;
}

std::string RunSession::negativePromptFor(std::int64_t seed) const {
  return prompts_ ? prompts_->negative.expand(seed) : input_->negativePrompt;
}

// The seed is already decided here, so the copy is pinned to it and to one item: settings with a
// generate_count of 4 come back with 1.
WorkflowSettings RunSession::itemSettings(std::int64_t usedSeed) const {
  WorkflowSettings s = input_->settings;
  s.seed = usedSeed;
  s.fixed_seed = true;
  s.generate_count = 1;
  return s;
}

GenerationSnapshot RunSession::snapshotFor(const WorkflowSettings& settings, const Json& modelLibrary,
                                           const std::string& source, const std::optional<std::string>& checkpoint,
                                           const std::optional<std::string>& groupId) const {
  GenerationSnapshot snap;
  // The texts sent, and the templates when they differ, for restore.
  snap.positivePrompt = positivePromptFor(settings.seed);
  snap.negativePrompt = negativePromptFor(settings.seed);
  // The template fields stay unset for a prompt that expansion left unchanged.
  if (snap.positivePrompt != input_->positivePrompt) snap.positivePromptTemplate = input_->positivePrompt;
  if (snap.negativePrompt != input_->negativePrompt) snap.negativePromptTemplate = input_->negativePrompt;
  snap.modelLibrary = modelLibrary;
  snap.workflow = settings;
  snap.generationMode = input_->mode;
  snap.filenamePrefix = prefix();
  // The seed as entered, kept apart from the one in settings that was actually used.
  snap.inputSeed = input_->settings.seed;
  snap.source = source;
  snap.promptAddons = input_->promptAddons;
  snap.blocklist = input_->blocklist;
  snap.checkpoint = checkpoint;
  snap.compareGroupId = groupId;
  return snap;
}

std::string RunSession::prefix() const { return normalizeFilenamePrefix(input_->settings.filename_prefix); }

std::string RunSession::templateText() const {
  const WorkflowTemplate& tpl = templateById(input_->settings.template_id);
  return tpl.label + " (" + tpl.id + ")";
}

// jsonOut is filled before anything is sent, so the caller has the workflow text even when
// submitting throws.
SubmissionRecord RunSession::submitGraph(const WorkflowSettings& settings, const Json& modelLibrary,
                                         std::string& jsonOut) {
  return submitAndShow(buildGraph(settings, modelLibrary, jsonOut));
}

WorkflowGraph RunSession::buildGraph(const WorkflowSettings& settings, const Json& modelLibrary, std::string& jsonOut) {
  WorkflowBuildInput build;
  build.settings = settings;
  build.modelLibrary = modelLibrary;
  build.modelNameOptions = input_->modelNameOptions;
  build.positivePrompt = positivePromptFor(settings.seed);
  build.negativePrompt = negativePromptFor(settings.seed);
  const WorkflowGraph graph = buildWorkflowGraph(build, ctx_.random);
  jsonOut = workflowGraphToText(graph, 2);
  sink_.workflowGenerated(jsonOut);
  return graph;
}

SubmissionRecord RunSession::submitAndShow(const WorkflowGraph& graph) {
  // Last check before the network is touched: a stop requested by now means no job is created, and
  // the caller sees the same error kind as for a stop while polling.
  if (ctx_.stop && ctx_.stop->stopRequested()) throw JobError(JobErrorKind::Aborted, kGenerationStoppedText);
  // The socket has to be open before ComfyUI starts the job, or the job's
  // first messages go nowhere.
  ProgressFeed::Handle prepared = follower_.prepare();
  // The prepared handle stays in scope until the return, so it spans both the submission and the
  // start of following.
  SubmissionRecord record = submitWorkflow(ctx_.core, ctx_.clock, input_->apiUrl, graph, clientId());
  sink_.submitted(record);
  // A job with node errors is not waited for, so not followed either.
  if (!record.nodeErrors) follower_.follow(record.promptId, graphNodeWork(graph), pollSignal());
  return record;
}

// ComfyUI addresses a job's progress messages to the client id sent with it, so the follower has
// the final say on which id is used.
std::string RunSession::clientId() const { return follower_.clientId(input_->clientId); }

// Falls back to the session's own signal, so pollers can count on having one when the context
// brings none.
StopSignal& RunSession::pollSignal() { return ctx_.stop ? *ctx_.stop : ownSignal_; }

// Runs while another error is being handled, so a failed stop request is only logged and the
// original error still reaches the caller.
void RunSession::stopJobInComfy(const std::string& promptId) {
  const std::optional<JobPhase> believed = follower_.believedPhase();
  try {
    const StopOutcome outcome = stopComfyJob(ctx_.core, input_->apiUrl, promptId, believed);
    if (outcome.deleted) sink_.diagnostic("prompt removed from ComfyUI queue: " + promptId);
    if (outcome.interrupted) sink_.diagnostic("prompt interrupted in ComfyUI: " + promptId);
  } catch (const JobError& e) {
    sink_.diagnostic("prompt stop request failed: " + std::string(e.what()));
  }
}

void RunSession::handleClipMissing(const std::string& source, const std::string& checkpoint,
                                   const std::string& rawError) {
  sink_.clipMissing(checkpoint, rawError);
  // A preview that is polling belongs to a job being waited for and is kept. So is one that
  // already shows this error for the same checkpoint: after a failure for A, another for A changes
  // nothing, while one for B replaces it.
  if (!(preview_.status == OutputStatus::Polling) &&
      !(preview_.errorType && *preview_.errorType == kClipMissingErrorType && preview_.errorCheckpoint == checkpoint)) {
    OutputFetchState failed;
    failed.status = OutputStatus::Failed;
    failed.message = clipMissingStatusText();
    failed.errorType = kClipMissingErrorType;
    failed.errorCheckpoint = checkpoint;
    failed.rawError = rawError;
    setPreview(failed);
  }
  sink_.submitted(std::nullopt);
  sink_.panelStatus(PanelStatus::Error, clipMissingPanelText());
  sink_.log(LogTone::Error, source, "error type: clip_missing",
            clipMissingDiagnostic(checkpoint, rawError, templateText()));
  sink_.toast(kClipMissingSubmitToast, ToastTone::Danger);
}

// The sink's clip-missing call and the preview were already handled when the poll failed, so only
// the submission, panel, log and toast remain.
void RunSession::handleClipMissingAfterPoll(const std::string& checkpoint, const std::string& rawError) {
  sink_.submitted(std::nullopt);
  sink_.panelStatus(PanelStatus::Error, clipMissingPanelText());
  sink_.log(LogTone::Error, "Submit", "error type: clip_missing",
            clipMissingDiagnostic(checkpoint, rawError, templateText()));
  sink_.toast(kClipMissingSubmitToast, ToastTone::Danger);
}

// Changes status and message only; the prompt id and the images shown stay as they were.
void RunSession::showWaiting(const std::string& message) {
  OutputFetchState waiting = preview_;
  waiting.status = OutputStatus::Polling;
  waiting.message = message;
  setPreview(waiting);
}

// Stores the state before sending it, so later steps that copy preview_ start from what is on
// screen.
void RunSession::setPreview(const OutputFetchState& state) {
  preview_ = state;
  sink_.preview(preview_);
}

void RunSession::noteFailure(const std::string& message) {
  // The first matching message is kept, and later ones do not overwrite it.
  if (!unreachable_ && showsServerUnreachable(message)) unreachable_ = message;
}

// Leaves the outcome's status and error text alone; those are set elsewhere, for example by
// refuse().
void RunSession::finish(GenerationRunOutcome& outcome) const {
  outcome.entries = allEntries_;
  outcome.records = allRecords_;
  outcome.unreachableError = unreachable_;
}

}  // namespace varnook::frontend::run
