// The Generate action's item loop: `generate_count` items, one after
// another, each built, submitted and waited for before the next. A prompt
// list runs through the same loop: its lines' items in order as one queue,
// each line's input (prompt, seed, settings) taken for its items.

#include "base/text/unicode_text.h"
#include "frontend/comfy/clip_missing.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/run/run_session.h"

namespace varnook::frontend::run {

namespace {

class ItemLoop {
 public:
  explicit ItemLoop(RunSession& session, const std::vector<PromptListQueueItem>* list = nullptr)
      : session_(session),
        sink_(session.sink()),
        list_(list),
        count_(list ? listCount(*list) : kGenerateCountRange.clamp(session.input().settings.generate_count)) {}

  GenerationRunOutcome run() {
    outcome_.status = PanelStatus::Submitting;
    try {
      if (list_) {
        int k = 0;
        // One line's input at a time: the session reads it while the line's items run.
        const GenerationRunInput base = session_.input();
        for (const PromptListQueueItem& item : *list_) {
          lineInput_ = promptListItemInput(base, item);
          session_.useItem(lineInput_, item.prompts);
          for (int c = 0; c < item.count; ++c) runItem(++k);
        }
      } else {
        for (int k = 1; k <= count_; ++k) runItem(k);
      }
      finishRun();
    } catch (const ClipMissingHandled&) {
      outcome_.status = PanelStatus::Error;
      outcome_.errorText = clipMissingPanelText();
    } catch (const JobError& e) {
      if (isStop(e)) {
        stopRun(e);
      } else {
        failRun(e.what());
      }
    } catch (const std::exception& e) {
      failRun(e.what());
    }
    session_.finish(outcome_);
    return outcome_;
  }

 private:
  static int listCount(const std::vector<PromptListQueueItem>& list) {
    int total = 0;
    for (const PromptListQueueItem& item : list) total += item.count;
    return total;
  }

  // The checkpoint of the item being run (a list line may name its own).
  std::string checkpoint() const { return selectedCheckpoint(session_.input().modelLibrary); }

  // The input seed of the item being run (a list line may bring its own).
  std::int64_t inputSeed() const { return session_.input().settings.seed; }

  void runItem(int k) {
    const std::int64_t inputSeed_ = inputSeed();
    const std::int64_t usedSeed = inputSeed_ == -1 ? randomSeed(session_.context().random) : inputSeed_;
    outcome_.usedSeeds.push_back(usedSeed);
    const WorkflowSettings settings = session_.itemSettings(usedSeed);
    std::string json;
    const SubmissionRecord record = submit(settings, json);
    sink_.log(LogTone::Info, "Generate",
              count_ > 1 ? "generating item " + std::to_string(k) + " / " + std::to_string(count_)
                         : std::string("workflow generated"),
              "input seed: " + std::to_string(inputSeed_) + " / used seed: " + std::to_string(usedSeed) + " / " +
                  groupedNumber(static_cast<std::int64_t>(text::codePointCount(json))) + " chars");
    if (record.nodeErrors) {
      reportNodeErrors(*record.nodeErrors);
      return;
    }
    const PromptSubmission submission = submissionFor(record, k, usedSeed, settings, json);
    // Logged as it happens: the log stamps each line when it arrives.
    sink_.log(LogTone::Info, "Submit", "prompt submitted", "prompt_id: " + record.promptId);
    sink_.log(LogTone::Info, "Submit", "prompt_id received", record.promptId);
    sink_.log(LogTone::Info, "Seed", "used seed: " + std::to_string(usedSeed));
    try {
      session_.handleResult(submission, false);
    } catch (const ClipMissingJobError& e) {
      // Recorded by the result handler; the panel's handling follows.
      session_.handleClipMissingAfterPoll(checkpoint(), e.rawError());
      throw ClipMissingHandled{e.rawError()};
    }
    sink_.log(LogTone::Info, "Generate", "item completed", std::to_string(k) + " / " + std::to_string(count_));
  }

  SubmissionRecord submit(const WorkflowSettings& settings, std::string& json) {
    try {
      return session_.submitGraph(settings, session_.input().modelLibrary, json);
    } catch (const ClipMissingJobError& e) {
      session_.handleClipMissing("Submit", checkpoint(), e.rawError());
      throw ClipMissingHandled{e.rawError()};
    }
  }

  // An item whose graph ComfyUI rejected: the run goes on with the next one,
  // unless the errors say the checkpoint has no CLIP.
  void reportNodeErrors(const Json& nodeErrors) {
    const std::string errorsText = nodeErrorsText(nodeErrors);
    if (isClipMissingError(Json(errorsText))) {
      session_.handleClipMissing("Submit", checkpoint(), errorsText);
      throw ClipMissingHandled{errorsText};
    }
    outcome_.status = PanelStatus::Error;
    outcome_.errorText = kNodeErrorsPanelText;
    sink_.panelStatus(PanelStatus::Error, outcome_.errorText);
    sink_.log(LogTone::Warning, "Submit", "prompt submitted with node_errors", errorsText);
    sink_.toast(kNodeErrorsToast, ToastTone::Warning);
  }

  PromptSubmission submissionFor(const SubmissionRecord& record, int k, std::int64_t usedSeed,
                                 const WorkflowSettings& settings, const std::string& json) const {
    PromptSubmission submission;
    submission.promptId = record.promptId;
    submission.submittedAt = record.submittedAt;
    submission.usedSeed = usedSeed;
    submission.inputSeed = inputSeed();
    submission.workflowJson = json;
    submission.filenamePrefix = session_.prefix();
    submission.source = count_ > 1 ? "batch" : "normal";
    submission.batchIndex = k;
    submission.batchTotal = count_;
    submission.snapshot =
        session_.snapshotFor(settings, session_.input().modelLibrary, submission.source, std::nullopt, std::nullopt);
    return submission;
  }

  // A run whose items only met node errors still ends "submitted"; the error
  // text stays on screen.
  void finishRun() {
    sink_.panelStatus(PanelStatus::Submitted, outcome_.errorText);
    outcome_.status = PanelStatus::Submitted;
    sink_.log(LogTone::Info, "Generate", count_ > 1 ? "multi generate completed" : "generate completed");
    sink_.toast(count_ > 1 ? std::to_string(count_) + kItemsCompletedSuffix : std::string(kSubmittedText),
                ToastTone::Success);
  }

  void failRun(std::string message) {
    session_.noteFailure(message);
    if (message.empty()) message = kSubmitFailedMessage;
    outcome_.status = PanelStatus::Error;
    outcome_.errorText = message;
    sink_.panelStatus(PanelStatus::Error, message);
    sink_.log(LogTone::Error, "Submit", "item failed", message);
    sink_.toast(message, ToastTone::Danger);
  }

  // The items finished before the stop keep their images and records.
  void stopRun(const JobError& e) {
    outcome_.status = PanelStatus::Stopped;
    outcome_.errorText = stopText(e);
    sink_.panelStatus(PanelStatus::Stopped, outcome_.errorText);
    sink_.log(LogTone::Warning, "Generate", stopLogMessage(e));
    sink_.toast(outcome_.errorText, ToastTone::Warning);
  }

  RunSession& session_;
  GenerationRunSink& sink_;
  const std::vector<PromptListQueueItem>* list_;
  const int count_;
  GenerationRunInput lineInput_;
  GenerationRunOutcome outcome_;
};

}  // namespace

GenerationRunOutcome generateItems(RunSession& session) { return ItemLoop(session).run(); }

GenerationRunOutcome generateListItems(RunSession& session, const std::vector<PromptListQueueItem>& items) {
  return ItemLoop(session, &items).run();
}

}  // namespace varnook::frontend::run
