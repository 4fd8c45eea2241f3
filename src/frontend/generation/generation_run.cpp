#include "frontend/generation/generation_run.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/comfy/connection_failure.h"
#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_follower.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/filename_prefix.h"
#include "frontend/generation/workflow_builder.h"

namespace varnook::frontend {

namespace {

constexpr std::size_t kNodeErrorsShownLimit = 2000;
constexpr const char* kClipMissingSubmitToast = "選択中のCheckpointはBasic txt2img非対応です。通常SDXL checkpointへ変更してください。";
constexpr const char* kClipMissingPollToast = "選択中のCheckpointはこのWorkflowでは生成できません。通常SDXL checkpointへ変更してください。";

std::string cutCharacters(const std::string& s, std::size_t limit) { return text::firstCodePoints(s, limit); }

std::string selectedCheckpoint(const Json& modelLibrary) { return jsonText(modelLibrary, "selected_checkpoint"); }

std::string templateText(const WorkflowSettings& settings) {
  const WorkflowTemplate& tpl = templateById(settings.template_id);
  return tpl.label + " (" + tpl.id + ")";
}

// M1, a blank line, M3.
std::string clipMissingPanelText() { return clipMissingMessage() + "\n\n" + clipMissingSuggestion(); }

// A stop the user asked for: the panel's Stop (the task's signal) or an
// interruption of the job in ComfyUI (another client's Stop, ComfyUI's own
// cancel). Either ends the run as stopped, never as failed.
bool isStop(const JobError& e) { return e.kind() == JobErrorKind::Aborted || e.kind() == JobErrorKind::Interrupted; }

std::string stopText(const JobError& e) {
  return e.kind() == JobErrorKind::Interrupted ? std::string(kJobInterruptedMessage)
                                               : std::string(kGenerationStoppedText);
}

// Thrown through the item loop once clip-missing handling has been done, so
// the run ends without handling it twice.
struct ClipMissingHandled {
  std::string rawError;
};

// One generated image of a prompt, before saving.
GeneratedImage generatedImageFrom(const FetchedOutputImage& fetched, const PromptSubmission& submission, int position,
                                  int count) {
  GeneratedImage image;
  image.filename = fetched.filename;
  image.subfolder = fetched.subfolder;
  image.type = fetched.type;
  image.nodeId = fetched.nodeId;
  image.nodeClass = fetched.nodeClass;
  image.picture = fetched.picture;
  image.fetchedAt = fetched.fetchedAt;
  image.promptId = submission.promptId;
  image.usedSeed = submission.usedSeed;
  image.batchIndex = position;
  image.batchTotal = std::max(submission.batchTotal, count);
  image.source = submission.source;
  image.checkpoint = submission.checkpoint;
  return image;
}

class Run {
 public:
  Run(GenerationRunContext& context, const GenerationRunInput& input, GenerationRunSink& sink)
      : ctx_(context),
        input_(input),
        sink_(sink),
        follower_(context.progress, context.core, input.apiUrl,
                  [&sink](const JobProgress& progress) { sink.jobProgress(progress); }),
        recent_(context.recent) {}

  // The settings of one item: the used seed, fixed.
  WorkflowSettings itemSettings(std::int64_t usedSeed) const {
    WorkflowSettings s = input_.settings;
    s.seed = usedSeed;
    s.fixed_seed = true;
    s.generate_count = 1;
    return s;
  }

  GenerationSnapshot snapshotFor(const WorkflowSettings& settings, const Json& modelLibrary, const std::string& source,
                                 const std::optional<std::string>& checkpoint,
                                 const std::optional<std::string>& groupId) const {
    GenerationSnapshot snap;
    snap.positivePrompt = input_.positivePrompt;
    snap.negativePrompt = input_.negativePrompt;
    snap.modelLibrary = modelLibrary;
    snap.workflow = settings;
    snap.generationMode = input_.mode;
    snap.filenamePrefix = prefix();
    snap.inputSeed = input_.settings.seed;
    snap.source = source;
    snap.promptAddons = input_.promptAddons;
    snap.blocklist = input_.blocklist;
    snap.checkpoint = checkpoint;
    snap.compareGroupId = groupId;
    return snap;
  }

  // The prefix as the panel shows and records it (the graph cleans its own copy).
  std::string prefix() const { return normalizeFilenamePrefix(input_.settings.filename_prefix); }

  // Builds, shows and submits one graph.
  SubmissionRecord submitGraph(const WorkflowSettings& settings, const Json& modelLibrary, std::string& jsonOut) {
    WorkflowBuildInput build;
    build.settings = settings;
    build.modelLibrary = modelLibrary;
    build.modelNameOptions = input_.modelNameOptions;
    build.positivePrompt = input_.positivePrompt;
    build.negativePrompt = input_.negativePrompt;
    const WorkflowGraph graph = buildWorkflowGraph(build, ctx_.random);
    jsonOut = workflowGraphToText(graph, 2);
    sink_.workflowGenerated(jsonOut);
    return submitAndShow(graph);
  }

  SubmissionRecord submitAndShow(const WorkflowGraph& graph) {
    if (ctx_.stop && ctx_.stop->stopRequested()) throw JobError(JobErrorKind::Aborted, kGenerationStoppedText);
    // The socket has to be open before ComfyUI starts the job, or the job's
    // first messages go nowhere.
    ProgressFeed::Handle prepared = follower_.prepare();
    SubmissionRecord record = submitWorkflow(ctx_.core, ctx_.clock, input_.apiUrl, graph, clientId());
    sink_.submitted(record);
    // A job with node errors is not waited for, so not followed either.
    if (!record.nodeErrors) follower_.follow(record.promptId, graphNodeWork(graph), pollSignal());
    return record;
  }

  // ComfyUI sends a job's messages only to the socket of its client id.
  std::string clientId() const { return follower_.clientId(input_.clientId); }

  // What the poll waits on: the task's signal (Stop), else the run's own; the
  // feed nudges it when a job ends.
  StopSignal& pollSignal() { return ctx_.stop ? *ctx_.stop : ownSignal_; }

  void refreshQueuePosition() { follower_.refreshQueuePosition(); }
  void endFollow(bool succeeded) { follower_.end(succeeded); }

  // Stop: a job still waiting leaves ComfyUI's queue, a running one is interrupted.
  void stopJobInComfy(const std::string& promptId) {
    const std::optional<JobPhase> believed = follower_.believedPhase();
    try {
      const StopOutcome outcome = stopComfyJob(ctx_.core, input_.apiUrl, promptId, believed);
      if (outcome.deleted) sink_.diagnostic("prompt removed from ComfyUI queue: " + promptId);
      if (outcome.interrupted) sink_.diagnostic("prompt interrupted in ComfyUI: " + promptId);
    } catch (const JobError& e) {
      sink_.diagnostic("prompt stop request failed: " + std::string(e.what()));
    }
  }

  // The clip-missing failure of a submission (its node errors or its error).
  void handleClipMissing(const std::string& source, const std::string& checkpoint, const std::string& rawError) {
    sink_.clipMissing(checkpoint, rawError);
    if (!(preview_.status == "polling") &&
        !(preview_.errorType && *preview_.errorType == kClipMissingErrorType && preview_.errorCheckpoint == checkpoint)) {
      OutputFetchState failed;
      failed.status = "failed";
      failed.message = clipMissingStatusText();
      failed.errorType = kClipMissingErrorType;
      failed.errorCheckpoint = checkpoint;
      failed.rawError = rawError;
      setPreview(failed);
    }
    sink_.submitted(std::nullopt);
    sink_.panelStatus(PanelStatus::Error, clipMissingPanelText());
    sink_.log(LogTone::Error, source, "error type: clip_missing",
              clipMissingDiagnostic(checkpoint, rawError, templateText(input_.settings)));
    sink_.toast(kClipMissingSubmitToast, ToastTone::Danger);
  }

  void setPreview(const OutputFetchState& state) {
    preview_ = state;
    sink_.preview(preview_);
  }

  // The result handler: waits for one prompt's images, saves and records them.
  std::vector<HistoryEntry> handleResult(const PromptSubmission& submission, bool compare) {
    const bool firstOfRun = submission.batchTotal == 1 || submission.batchIndex == 1;
    if (firstOfRun) {
      accumulated_.clear();
      sink_.outputs(accumulated_, compare);
    }
    sink_.diagnostic("prompt submitted: " + submission.promptId);
    sink_.diagnostic("used seed: " + std::to_string(submission.usedSeed));
    OutputFetchState state;
    state.status = "submitted";
    state.message = "ComfyUIへ送信しました。";
    state.promptId = submission.promptId;
    state.submittedAt = submission.submittedAt;
    state.usedSeed = submission.usedSeed;
    state.workflowJson = submission.workflowJson;
    setPreview(state);
    const std::string pollingMessage = submission.batchTotal > 1 ? "Generating " + std::to_string(submission.batchIndex) +
                                                                       " / " + std::to_string(submission.batchTotal)
                                                                 : "生成結果を確認中です。";
    state.status = "polling";
    state.message = pollingMessage;
    setPreview(state);
    sink_.diagnostic("history polling started: " + submission.promptId);

    std::vector<FetchedOutputImage> fetched;
    try {
      PollOptions options;
      options.interval = input_.pollInterval;
      options.limit = input_.pollLimit;
      options.stop = &pollSignal();
      options.maxImages = outputImageLimit(parseJsonOrDiscarded(submission.workflowJson));
      options.onImagesCapped = [&](std::size_t listed) {
        sink_.diagnostic("output images capped: " + std::to_string(listed) + " listed, " +
                         std::to_string(options.maxImages) + " taken");
      };
      options.onPoll = [&] {
        if (preview_.status == "polling" && preview_.promptId == submission.promptId) {
          preview_.message = pollingMessage;
          sink_.preview(preview_);
        }
        refreshQueuePosition();
      };
      fetched = pollForOutputImages(ctx_.core, ctx_.clock, input_.apiUrl, submission.promptId, options);
      endFollow(true);
    } catch (const ClipMissingJobError& e) {
      endFollow(false);
      std::string checkpoint = submission.checkpoint.value_or("");
      if (checkpoint.empty()) checkpoint = selectedCheckpoint(submission.snapshot.modelLibrary);
      if (checkpoint.empty()) checkpoint = selectedCheckpoint(input_.modelLibrary);
      sink_.clipMissing(checkpoint, e.rawError());
      if (preview_.promptId == submission.promptId) {
        OutputFetchState failed = preview_;
        failed.status = "failed";
        failed.message = clipMissingStatusText();
        failed.errorType = kClipMissingErrorType;
        failed.errorCheckpoint = checkpoint;
        failed.rawError = e.rawError();
        setPreview(failed);
      }
      sink_.diagnostic("history polling failed: error type clip_missing");
      sink_.diagnostic("clip missing checkpoint: " + checkpoint);
      sink_.toast(kClipMissingPollToast, ToastTone::Danger);
      throw;
    } catch (const JobError& e) {
      if (e.kind() == JobErrorKind::Aborted) stopJobInComfy(submission.promptId);
      endFollow(false);
      OutputFetchState failed = preview_;
      if (e.kind() == JobErrorKind::Timeout) {
        failed.status = "timeout";
        failed.message = "生成結果の取得がタイムアウトしました。";
      } else if (isStop(e)) {
        failed.status = kPreviewStoppedStatus;
        failed.message = stopText(e);
      } else {
        failed.status = "failed";
        failed.message = std::string(e.what()).empty() ? std::string("生成結果の取得に失敗しました。")
                                                       : std::string(e.what());
      }
      setPreview(failed);
      sink_.diagnostic("history polling failed: " + std::string(e.what()));
      throw;
    }

    // Each image in order: saved one at a time when auto-save can.
    const bool canSave = input_.autosave && !text::trim(input_.outputDirectory).empty();
    std::vector<GeneratedImage> images;
    const int count = static_cast<int>(fetched.size());
    for (int i = 0; i < count; ++i) {
      sink_.diagnostic("output image fetched: " + fetched[i].filename);
      GeneratedImage image = generatedImageFrom(fetched[i], submission, i + 1, count);
      image.save.status = "not_saved";
      image.save.message = !input_.autosave ? "自動保存OFFのため未保存です。"
                           : canSave        ? "自動保存待ちです。"
                                            : "保存先フォルダが未設定のため未保存です。";
      if (canSave) {
        const auto saved = saveOutputImage(ctx_.core, input_.outputDirectory, image.picture, submission.filenamePrefix,
                                           submission.promptId, submission.usedSeed);
        const std::string now = isoUtcMillis(ctx_.clock.now());
        if (saved) {
          image.save.status = "saved";
          image.save.directory = saved->directory;
          image.save.fileName = saved->fileName;
          image.save.fullPath = saved->fullPath;
          image.save.message = "保存済みです。";
          image.save.savedAt = now;
          sink_.diagnostic("autosave completed: " + saved->fullPath);
        } else {
          image.save.status = "failed";
          image.save.message = saved.error();
          image.save.savedAt = now;
          sink_.diagnostic("autosave failed: " + saved.error());
          sink_.toast(saved.error(), ToastTone::Warning);
        }
      }
      images.push_back(std::move(image));
    }

    // The images shown: everything of a multi-item run, else this prompt's.
    accumulated_.insert(accumulated_.end(), images.begin(), images.end());
    const std::vector<GeneratedImage> shown = submission.batchTotal > 1 ? accumulated_ : images;
    sink_.outputs(shown, compare);
    sink_.diagnostic("output grid updated");
    sink_.diagnostic("output images count: " + std::to_string(shown.size()));
    if (compare) {
      sink_.diagnostic("compare grid updated");
      sink_.diagnostic("compare results count: " + std::to_string(accumulated_.size()));
    }

    // One history entry per image, and the records built from them.
    std::vector<HistoryEntry> entries;
    for (const GeneratedImage& image : images) {
      HistoryEntry entry;
      entry.id = historyEntryId(submission.promptId, image.filename, image.fetchedAt, image.batchIndex);
      entry.status = "completed";
      entry.promptId = submission.promptId;
      entry.source = submission.source;
      entry.createdAt = image.fetchedAt;
      entry.submittedAt = submission.submittedAt;
      entry.completedAt = image.fetchedAt;
      entry.message = "生成画像を取得しました。";
      entry.image = image;
      entry.images = std::vector<GeneratedImage>{image};
      entry.snapshot = submission.snapshot;
      entry.workflowJson = submission.workflowJson;
      entry.inputSeed = submission.inputSeed;
      entry.usedSeed = submission.usedSeed;
      entry.batchIndex = image.batchIndex;
      entry.batchTotal = image.batchTotal;
      entry.checkpoint = submission.checkpoint;
      entries.push_back(std::move(entry));
    }
    BuiltGenerationRecords built = buildGenerationRecords(entries, isoUtcMillis(ctx_.clock.now()), ctx_.random);

    // The preview shows the last image.
    OutputFetchState done = preview_;
    done.status = "completed";
    done.message = "生成画像を取得しました。";
    done.completedAt = images.empty() ? "" : images.back().fetchedAt;
    done.image = shown.empty() ? std::nullopt : std::optional<GeneratedImage>(shown.back());
    done.images = shown;
    setPreview(done);

    // Recent history (written here, off the window's thread) and records.
    if (ctx_.history != nullptr) {
      RecentHistoryUpdate update = addHistoryEntries(*ctx_.history, recent_, built.entries);
      recent_ = update.entries;
      for (const std::string& line : update.logLines) sink_.diagnostic(line);
    } else {
      recent_ = withHistoryEntries(recent_, built.entries);
    }
    sink_.historyAdded(built.entries, built.records, recent_);
    sink_.diagnostic("history polling completed: " + submission.promptId);
    sink_.toast("ComfyUI出力画像を取得しました。", ToastTone::Success);
    allEntries_.insert(allEntries_.end(), built.entries.begin(), built.entries.end());
    allRecords_.insert(allRecords_.end(), built.records.begin(), built.records.end());
    return built.entries;
  }

  // The node-errors text of a submission: indented JSON cut to 2000 characters.
  static std::string nodeErrorsText(const Json& nodeErrors) {
    return cutCharacters(dumpJson(nodeErrors, 2), kNodeErrorsShownLimit);
  }

  GenerationRunOutcome generate() {
    const int count = kGenerateCountRange.clamp(input_.settings.generate_count);
    const std::int64_t inputSeed = input_.settings.seed;
    const std::string checkpoint = selectedCheckpoint(input_.modelLibrary);
    GenerationRunOutcome outcome;
    outcome.status = PanelStatus::Submitting;
    try {
      for (int k = 1; k <= count; ++k) {
        const std::int64_t usedSeed = inputSeed == -1 ? randomSeed(ctx_.random) : inputSeed;
        outcome.usedSeeds.push_back(usedSeed);
        const WorkflowSettings settings = itemSettings(usedSeed);
        std::string json;
        const SubmissionRecord record = [&] {
          try {
            return submitGraph(settings, input_.modelLibrary, json);
          } catch (const ClipMissingJobError& e) {
            handleClipMissing("Submit", checkpoint, e.rawError());
            throw ClipMissingHandled{e.rawError()};
          }
        }();
        sink_.log(LogTone::Info, "Generate", count > 1 ? "generating item " + std::to_string(k) + " / " + std::to_string(count)
                                                       : std::string("workflow generated"),
                  "input seed: " + std::to_string(inputSeed) + " / used seed: " + std::to_string(usedSeed) + " / " +
                      groupedNumber(static_cast<std::int64_t>(text::codePointCount(json))) + " chars");
        if (record.nodeErrors) {
          const std::string errorsText = nodeErrorsText(*record.nodeErrors);
          if (isClipMissingError(Json(errorsText))) {
            handleClipMissing("Submit", checkpoint, errorsText);
            throw ClipMissingHandled{errorsText};
          }
          outcome.status = PanelStatus::Error;
          outcome.errorText = "ComfyUIがnode_errorsを返しました。内容を確認してください。";
          sink_.panelStatus(PanelStatus::Error, outcome.errorText);
          sink_.log(LogTone::Warning, "Submit", "prompt submitted with node_errors", errorsText);
          sink_.toast("ComfyUIがnode_errorsを返しました。", ToastTone::Warning);
          continue;
        }
        PromptSubmission submission;
        submission.promptId = record.promptId;
        submission.submittedAt = record.submittedAt;
        submission.usedSeed = usedSeed;
        submission.inputSeed = inputSeed;
        submission.workflowJson = json;
        submission.filenamePrefix = prefix();
        submission.source = count > 1 ? "batch" : "normal";
        submission.batchIndex = k;
        submission.batchTotal = count;
        submission.snapshot = snapshotFor(settings, input_.modelLibrary, submission.source, std::nullopt, std::nullopt);
        // Logged as it happens: the log stamps each line when it arrives.
        sink_.log(LogTone::Info, "Submit", "prompt submitted", "prompt_id: " + record.promptId);
        sink_.log(LogTone::Info, "Submit", "prompt_id received", record.promptId);
        sink_.log(LogTone::Info, "Seed", "used seed: " + std::to_string(usedSeed));
        try {
          handleResult(submission, false);
        } catch (const ClipMissingJobError& e) {
          // Recorded by the result handler; the panel's handling follows.
          handleClipMissingAfterPoll(checkpoint, e.rawError());
          throw ClipMissingHandled{e.rawError()};
        }
        sink_.log(LogTone::Info, "Generate", "item completed", std::to_string(k) + " / " + std::to_string(count));
      }
      // A run whose items only met node errors still ends "submitted"; the
      // error text stays on screen.
      sink_.panelStatus(PanelStatus::Submitted, outcome.errorText);
      outcome.status = PanelStatus::Submitted;
      sink_.log(LogTone::Info, "Generate", count > 1 ? "multi generate completed" : "generate completed");
      sink_.toast(count > 1 ? std::to_string(count) + "件の生成が完了しました。" : std::string("ComfyUIへ送信しました。"),
                  ToastTone::Success);
    } catch (const ClipMissingHandled&) {
      outcome.status = PanelStatus::Error;
      outcome.errorText = clipMissingPanelText();
    } catch (const JobError& e) {
      if (isStop(e)) {
        stopRun(outcome, e);
      } else {
        failRun(outcome, e.what());
      }
    } catch (const std::exception& e) {
      failRun(outcome, e.what());
    }
    outcome.entries = allEntries_;
    outcome.records = allRecords_;
    outcome.unreachableError = unreachable_;
    return outcome;
  }

  // The panel's part of clip-missing handling after the result handler has
  // already recorded the checkpoint and set the preview.
  void handleClipMissingAfterPoll(const std::string& checkpoint, const std::string& rawError) {
    sink_.submitted(std::nullopt);
    sink_.panelStatus(PanelStatus::Error, clipMissingPanelText());
    sink_.log(LogTone::Error, "Submit", "error type: clip_missing",
              clipMissingDiagnostic(checkpoint, rawError, templateText(input_.settings)));
    sink_.toast(kClipMissingSubmitToast, ToastTone::Danger);
  }

  // A failure that shows the server cannot be reached is kept for the outcome.
  void noteFailure(const std::string& message) {
    if (!unreachable_ && showsServerUnreachable(message)) unreachable_ = message;
  }

  void failRun(GenerationRunOutcome& outcome, std::string message) {
    noteFailure(message);
    if (message.empty()) message = "Workflow JSONの送信に失敗しました。";
    outcome.status = PanelStatus::Error;
    outcome.errorText = message;
    sink_.panelStatus(PanelStatus::Error, message);
    sink_.log(LogTone::Error, "Submit", "item failed", message);
    sink_.toast(message, ToastTone::Danger);
  }

  // The items finished before the stop keep their images and records.
  void stopRun(GenerationRunOutcome& outcome, const JobError& e) {
    outcome.status = PanelStatus::Stopped;
    outcome.errorText = stopText(e);
    sink_.panelStatus(PanelStatus::Stopped, outcome.errorText);
    sink_.log(LogTone::Warning, "Generate",
              e.kind() == JobErrorKind::Interrupted ? "generation interrupted in ComfyUI" : "generation stopped by user");
    sink_.toast(outcome.errorText, ToastTone::Warning);
  }

  GenerationRunOutcome compare(const std::vector<std::string>& checkpoints, const StopSignal& stopAfterCurrent) {
    const int count = kGenerateCountRange.clamp(input_.settings.generate_count);
    const int batch = std::clamp(input_.settings.batch_size, 1, 4);
    const int n = static_cast<int>(checkpoints.size());
    const int jobs = n * count;
    GenerationRunOutcome outcome;
    std::vector<std::int64_t> seeds;
    for (int g = 0; g < count; ++g) {
      seeds.push_back(input_.settings.seed == -1 ? randomSeed(ctx_.random) : input_.settings.seed);
    }
    outcome.usedSeeds = seeds;
    const std::string groupId =
        "compare-" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ctx_.clock.now().time_since_epoch()).count());
    const std::string startedAt = isoUtcMillis(ctx_.clock.now());
    sink_.log(LogTone::Info, "Compare", "checkpoint compare started", compareEstimateText(checkpoints.size(), count, batch));
    CompareProgress progress;
    progress.status = "running";
    progress.currentCheckpoint = n > 0 ? checkpoints[0] : "";
    progress.currentCheckpointIndex = 1;
    progress.totalCheckpoints = n;
    progress.totalJobs = jobs;
    progress.summary = "Comparing 1 / " + std::to_string(n) + ": " + progress.currentCheckpoint;
    sink_.compareProgress(progress);

    Json outputs = Json::array();
    Json failures = Json::array();
    int success = 0;
    int failed = 0;
    int images = 0;
    int done = 0;
    int tried = 0;
    bool stoppedEarly = false;
    bool stoppedByUser = false;
    std::string currentCheckpoint;
    try {
      for (int i = 1; i <= n; ++i) {
        const std::string& checkpoint = checkpoints[static_cast<std::size_t>(i - 1)];
        currentCheckpoint = checkpoint;
        if ((stopAfterCurrent.stopRequested() || (ctx_.stop && ctx_.stop->stopRequested())) && i > 1) {
          sink_.log(LogTone::Warning, "Compare", "checkpoint compare stopped after current",
                    std::to_string(success) + " succeeded / " + std::to_string(failed) + " failed / " +
                        std::to_string(images) + " images");
          stoppedEarly = true;
          break;
        }
        ++tried;
        sink_.log(LogTone::Info, "Compare", "compare item " + std::to_string(i) + " / " + std::to_string(n), checkpoint);
        progress.status = stopAfterCurrent.stopRequested() ? "stopping" : "running";
        progress.stopRequested = stopAfterCurrent.stopRequested();
        progress.currentCheckpoint = checkpoint;
        progress.currentCheckpointIndex = i;
        progress.summary = "Comparing " + std::to_string(i) + " / " + std::to_string(n) + ": " + checkpoint;
        sink_.compareProgress(progress);

        Json modelLibrary = input_.modelLibrary.is_object() ? input_.modelLibrary : Json::object();
        modelLibrary["selected_checkpoint"] = checkpoint;
        std::optional<std::string> failure;
        bool stoppedHere = false;
        for (int g = 1; g <= count; ++g) {
          const std::int64_t seed = seeds[static_cast<std::size_t>(g - 1)];
          const int job = (i - 1) * count + g;
          const WorkflowSettings settings = itemSettings(seed);
          try {
            sink_.log(LogTone::Info, "Compare", "compare job " + std::to_string(job) + " / " + std::to_string(jobs),
                      checkpoint + "\nseed: " + std::to_string(seed) + "\ngenerate: " + std::to_string(g) + " / " +
                          std::to_string(count));
            std::string json;
            SubmissionRecord record;
            try {
              record = submitGraph(settings, modelLibrary, json);
            } catch (const ClipMissingJobError& e) {
              sink_.clipMissing(checkpoint, e.rawError());
              sink_.log(LogTone::Error, "Compare", "error type: clip_missing",
                        clipMissingDiagnostic(checkpoint, e.rawError(), templateText(input_.settings)));
              throw std::runtime_error(e.rawError());
            }
            if (record.nodeErrors) {
              const std::string errorsText = nodeErrorsText(*record.nodeErrors);
              if (isClipMissingError(Json(errorsText))) {
                sink_.clipMissing(checkpoint, errorsText);
                sink_.log(LogTone::Error, "Compare", "error type: clip_missing",
                          clipMissingDiagnostic(checkpoint, errorsText, templateText(input_.settings)));
                throw std::runtime_error(clipMissingMessage() + "\n" + clipMissingSuggestion());
              }
              throw std::runtime_error("ComfyUIがnode_errorsを返しました: " + errorsText);
            }
            PromptSubmission submission;
            submission.promptId = record.promptId;
            submission.submittedAt = record.submittedAt;
            submission.usedSeed = seed;
            submission.inputSeed = input_.settings.seed;
            submission.workflowJson = json;
            submission.filenamePrefix = prefix();
            submission.source = "compare";
            submission.batchIndex = job;
            submission.batchTotal = jobs;
            submission.checkpoint = checkpoint;
            submission.snapshot = snapshotFor(settings, modelLibrary, "compare", checkpoint, groupId);
            const std::vector<HistoryEntry> entries = handleResult(submission, true);
            ++done;
            images += static_cast<int>(entries.size());
            for (const HistoryEntry& entry : entries) {
              outputs.push_back(Json{{"checkpoint", checkpoint},
                                     {"savedPath", entry.image.save.fullPath},
                                     {"promptId", entry.promptId},
                                     {"filename", entry.image.filename},
                                     {"node", entry.image.nodeId},
                                     {"status", entry.image.save.status.empty() ? "not_saved" : entry.image.save.status},
                                     {"seed", seed},
                                     {"generateIndex", g}});
            }
            progress.completedJobs = done;
            progress.generatedImages = images;
            sink_.compareProgress(progress);
            sink_.log(LogTone::Info, "Compare", "compare image saved", checkpoint);
          } catch (const ClipMissingJobError& e) {
            failure = e.rawError();
          } catch (const JobError& e) {
            if (isStop(e)) {
              // Stop: like stop-after-current, with this checkpoint's job
              // stopped in ComfyUI; the checkpoint neither failed nor succeeded.
              if (!stoppedByUser) {
                sink_.log(LogTone::Warning, "Compare",
                          e.kind() == JobErrorKind::Interrupted ? "generation interrupted in ComfyUI"
                                                                : "generation stopped by user",
                          checkpoint);
              }
              stoppedByUser = true;
              stoppedHere = true;
            } else {
              failure = std::string(e.what()).empty() ? "Checkpoint Compare item failed." : e.what();
            }
          } catch (const std::runtime_error& e) {
            failure = std::string(e.what()).empty() ? "Checkpoint Compare item failed." : e.what();
          }
          if (failure || stoppedHere) break;
        }
        if (stoppedHere) {
          progress.completedJobs = done;
          progress.generatedImages = images;
          progress.summary = "Stopped " + std::to_string(i) + " / " + std::to_string(n) + ": " + checkpoint;
          sink_.compareProgress(progress);
          break;
        }
        if (failure) {
          noteFailure(*failure);
          ++failed;
          sink_.log(LogTone::Error, "Compare", "checkpoint compare item failed", checkpoint + "\n" + *failure);
          failures.push_back(Json{{"checkpoint", checkpoint}, {"message", *failure}});
        } else {
          ++success;
        }
        progress.successCount = success;
        progress.failureCount = failed;
        progress.completedJobs = done;
        progress.generatedImages = images;
        progress.summary = (failure ? "Failed " : "Completed ") + std::to_string(i) + " / " + std::to_string(n) + ": " +
                           checkpoint;
        sink_.compareProgress(progress);
      }

      Json manifest = Json{{"createdAt", startedAt},
                           {"compareType", "checkpoint"},
                           {"prompt", input_.positivePrompt},
                           {"negativePrompt", input_.negativePrompt},
                           {"usedSeeds", seeds},
                           {"commonSettings", input_.settings},
                           {"checkpoints", checkpoints},
                           {"outputs", outputs},
                           {"failures", failures}};
      outcome.manifest = manifest;
      if (!text::trim(input_.outputDirectory).empty()) {
        std::string stamp = startedAt;
        std::replace(stamp.begin(), stamp.end(), ':', '_');
        std::replace(stamp.begin(), stamp.end(), '.', '_');
        const auto saved = saveTextFile(ctx_.core, input_.outputDirectory, "compare_manifest_" + stamp + ".json",
                                        dumpJson(manifest, 2));
        if (!saved) throw std::runtime_error(saved.error());
        outcome.manifestPath = *saved;
        sink_.log(LogTone::Info, "Compare", "compare manifest saved", *saved);
      }

      const bool stopped = stoppedEarly || stoppedByUser || (stopAfterCurrent.stopRequested() && tried < n);
      const std::string summary = std::string(stopped ? "Checkpoint Compare stopped" : "Checkpoint Compare completed") +
                                  ": success " + std::to_string(success) + " / failed " + std::to_string(failed) +
                                  " / images " + std::to_string(images);
      outcome.status = stopped                      ? PanelStatus::Stopped
                       : failed > 0 && success == 0 ? PanelStatus::Error
                                                    : PanelStatus::Submitted;
      outcome.errorText = failed > 0 || stopped ? summary : "";
      sink_.panelStatus(outcome.status, outcome.errorText);
      progress.status = "completed";
      progress.successCount = success;
      progress.failureCount = failed;
      progress.completedJobs = done;
      progress.generatedImages = images;
      progress.stopRequested = stopAfterCurrent.stopRequested();
      progress.summary = summary;
      sink_.compareProgress(progress);
      sink_.log(failed > 0 || stopped ? LogTone::Warning : LogTone::Info, "Compare",
                stopped ? "checkpoint compare stopped" : "checkpoint compare completed", summary);
      sink_.toast(summary, failed > 0 || stopped ? ToastTone::Warning : ToastTone::Success);
    } catch (const JobError& e) {
      if (isStop(e)) {
        outcome.status = PanelStatus::Stopped;
        outcome.errorText = stopText(e);
        sink_.panelStatus(PanelStatus::Stopped, outcome.errorText);
        progress.status = "completed";
        progress.summary = outcome.errorText;
        sink_.compareProgress(progress);
        sink_.log(LogTone::Warning, "Compare", "checkpoint compare stopped", outcome.errorText);
        sink_.toast(outcome.errorText, ToastTone::Warning);
      } else {
        compareFailed(outcome, progress, e.what());
      }
    } catch (const std::exception& e) {
      if (isClipMissingError(e)) {
        handleClipMissing("Compare", currentCheckpoint, errorToText(e));
        outcome.status = PanelStatus::Error;
        outcome.errorText = clipMissingPanelText();
      } else {
        compareFailed(outcome, progress, e.what());
      }
    }
    outcome.entries = allEntries_;
    outcome.records = allRecords_;
    outcome.unreachableError = unreachable_;
    return outcome;
  }

  void compareFailed(GenerationRunOutcome& outcome, CompareProgress& progress, std::string message) {
    noteFailure(message);
    if (message.empty()) message = "Checkpoint Compareに失敗しました。";
    outcome.status = PanelStatus::Error;
    outcome.errorText = message;
    sink_.panelStatus(PanelStatus::Error, message);
    progress.status = "completed";
    progress.summary = message;
    sink_.compareProgress(progress);
    sink_.log(LogTone::Error, "Compare", "checkpoint compare failed", message);
    sink_.toast(message, ToastTone::Danger);
  }

 private:
  GenerationRunContext& ctx_;
  const GenerationRunInput& input_;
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
};

}  // namespace

const char* panelStatusName(PanelStatus status) {
  switch (status) {
    case PanelStatus::Submitting:
      return "submitting";
    case PanelStatus::Submitted:
      return "submitted";
    case PanelStatus::Error:
      return "error";
    case PanelStatus::Stopped:
      return "stopped";
    case PanelStatus::Idle:
      break;
  }
  return "idle";
}

void to_json(Json& j, const CompareProgress& p) {
  j = Json{{"status", p.status},
           {"currentCheckpoint", p.currentCheckpoint},
           {"currentCheckpointIndex", p.currentCheckpointIndex},
           {"totalCheckpoints", p.totalCheckpoints},
           {"completedJobs", p.completedJobs},
           {"totalJobs", p.totalJobs},
           {"generatedImages", p.generatedImages},
           {"successCount", p.successCount},
           {"failureCount", p.failureCount},
           {"stopRequested", p.stopRequested},
           {"summary", p.summary}};
}

std::string groupedNumber(std::int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string compareEstimateText(std::size_t checkpoints, int generateCount, int batchSize) {
  const int count = kGenerateCountRange.clamp(generateCount);
  const int batch = std::clamp(batchSize, 1, 4);
  const std::size_t images = checkpoints * static_cast<std::size_t>(count) * static_cast<std::size_t>(batch);
  return "Estimated jobs: " + std::to_string(checkpoints) + " checkpoints × " + std::to_string(count) +
         " generate count × " + std::to_string(batch) + " batch = " + std::to_string(images) + " images";
}

std::vector<std::string> compareLoadWarnings(std::size_t checkpoints, int generateCount, int batchSize) {
  const int count = kGenerateCountRange.clamp(generateCount);
  const int batch = std::clamp(batchSize, 1, 4);
  const std::size_t images = checkpoints * static_cast<std::size_t>(count) * static_cast<std::size_t>(batch);
  std::vector<std::string> warnings;
  if (checkpoints >= 20) {
    warnings.push_back("20件以上のCheckpoint比較です。所要時間、VRAM使用量、ComfyUI queue滞留に注意してください。");
  } else if (checkpoints >= 8) {
    warnings.push_back("8件以上のCheckpoint比較です。長時間実行になる可能性があります。");
  }
  if (images >= 80) {
    warnings.push_back("生成予定枚数が多いため、history pollingの待機時間やVRAM負荷が大きくなる可能性があります。");
  } else if (images >= 32 || count >= 4 || batch >= 2) {
    warnings.push_back("Generate CountまたはBatch Sizeが大きめです。タイムアウトやVRAM不足に注意してください。");
  }
  return warnings;
}

bool beginGenerate(const WorkflowValidation& validation, const std::vector<std::string>& blockers,
                   const GenerationRunInput& input, GenerationRunSink& sink) {
  if (!validation.errors.empty()) {
    sink.workflowGenerated("");
    std::string all;
    for (const auto& e : validation.errors) all += (all.empty() ? "" : "\n") + e;
    sink.log(LogTone::Error, "Generate", "workflow validation failed", all);
    sink.toast("送信できません: " + validation.errors.front(), ToastTone::Danger);
    return false;
  }
  if (!blockers.empty()) {
    sink.log(LogTone::Warning, "Generate", "workflow validation failed", blockers.front());
    sink.toast(blockers.front().empty() ? "ComfyUIへ送信できません。" : blockers.front(), ToastTone::Warning);
    return false;
  }
  if (input.autosave && text::trim(input.outputDirectory).empty()) {
    sink.log(LogTone::Warning, "Output", "autosave enabled but output directory is not set",
             "生成は続行しますが、保存先フォルダが未設定のため自動保存は行われません。");
    sink.toast("自動保存ONですが保存先フォルダが未設定です。生成は続行します。", ToastTone::Warning);
  }
  const int count = kGenerateCountRange.clamp(input.settings.generate_count);
  sink.panelStatus(PanelStatus::Submitting, "");
  sink.submitted(std::nullopt);
  sink.log(LogTone::Info, "Validation", "workflow validation passed");
  const std::string folder = text::trim(input.outputDirectory).empty() ? "未設定" : input.outputDirectory;
  sink.log(LogTone::Info, "Generate", count > 1 ? "multi generate started" : "workflow generated",
           "Template: " + templateById(input.settings.template_id).label + " / input seed: " +
               std::to_string(input.settings.seed) + " / count: " + std::to_string(count) + " / output: " + folder);
  return true;
}

GenerationRunOutcome runGenerate(GenerationRunContext& context, const GenerationRunInput& input,
                                 GenerationRunSink& sink) {
  Run run(context, input, sink);
  return run.generate();
}

GenerationRunOutcome runCompare(GenerationRunContext& context, const GenerationRunInput& input,
                                const std::vector<std::string>& checkpoints, const StopSignal& stopAfterCurrent,
                                GenerationRunSink& sink) {
  Run run(context, input, sink);
  return run.compare(checkpoints, stopAfterCurrent);
}

}  // namespace varnook::frontend
