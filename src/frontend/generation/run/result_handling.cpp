// The result handler: one accepted prompt from the wait for its job to the
// saved images, the history entries and the records.

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/files/local_files.h"
#include "frontend/generation/generation_run_texts.h"
#include "frontend/generation/run/run_session.h"

namespace varnook::frontend::run {

namespace {

// One generated image of a prompt, before saving.
GeneratedImage generatedImageFrom(const FetchedOutputImage& fetched, const PromptSubmission& submission, int position,
                                  int count) {
  // The position counts from 1 within this prompt's own images.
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
  // One prompt can return several images, so the larger number wins: a single prompt that yields 4
  // images gets a total of 4, while a run of 8 prompts with one image each keeps 8.
  image.batchTotal = std::max(submission.batchTotal, count);
  image.source = submission.source;
  image.checkpoint = submission.checkpoint;
  return image;
}

// One history entry per image.
std::vector<HistoryEntry> historyEntriesFor(const std::vector<GeneratedImage>& images,
                                            const PromptSubmission& submission) {
  std::vector<HistoryEntry> entries;
  for (const GeneratedImage& image : images) {
    HistoryEntry entry;
    // The position is part of the id because two images of one prompt can share the other three
    // values.
    entry.id = historyEntryId(submission.promptId, image.filename, image.fetchedAt, image.batchIndex);
    entry.status = OutputStatus::Completed;
    entry.promptId = submission.promptId;
    entry.source = submission.source;
    // An entry counts as created and completed when its image was fetched; only submittedAt goes
    // back to the time the prompt was sent.
    entry.createdAt = image.fetchedAt;
    entry.submittedAt = submission.submittedAt;
    entry.completedAt = image.fetchedAt;
    entry.message = kImagesFetchedText;
    entry.image = image;
    // The picture goes in twice, alone and as a list of one, so code that reads either field finds
    // the same image.
    entry.images = std::vector<GeneratedImage>{image};
    entry.snapshot = submission.snapshot;
    entry.workflowJson = submission.workflowJson;
    entry.inputSeed = submission.inputSeed;
    entry.usedSeed = submission.usedSeed;
    entry.batchIndex = image.batchIndex;
    entry.batchTotal = image.batchTotal;
    entry.checkpoint = submission.checkpoint;
    entry.serverUrl = submission.serverUrl;
    entry.serverName = submission.serverName;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

// Blocks until the job ends. When waiting fails, the JobError passes through to the caller after
// the preview has been updated, and neither history nor records are touched.
std::vector<HistoryEntry> RunSession::handleResult(const PromptSubmission& submission, bool compare) {
  // Only the first prompt of a run empties the grid: with a total of 3, prompt 1 clears it and
  // prompts 2 and 3 add to what is there.
  const bool firstOfRun = submission.batchTotal == 1 || submission.batchIndex == 1;
  if (firstOfRun) clearOutputs(compare);
  const std::string pollingMessage = submission.batchTotal > 1 ? "Generating " + std::to_string(submission.batchIndex) +
                                                                     " / " + std::to_string(submission.batchTotal)
                                                               : std::string(kPollingText);
  // Has to come before the wait, because the poll callback only refreshes a preview that already
  // carries this prompt id with status Polling.
  showSubmitted(submission, pollingMessage);
  return handleFetched(waitForImages(submission, pollingMessage), submission, compare);
}

// Sends the empty list at once, so the old pictures disappear when the run starts and not when its
// first result arrives.
void RunSession::clearOutputs(bool compare) {
  accumulated_.clear();
  sink_.outputs(accumulated_, compare);
}

// Saving comes first, since the grid, the preview and the history entries all take copies of the
// images and should carry the save result.
std::vector<HistoryEntry> RunSession::handleFetched(const std::vector<FetchedOutputImage>& fetched,
                                                    const PromptSubmission& submission, bool compare) {
  const std::vector<GeneratedImage> images = collectImages(fetched, submission);
  const std::vector<GeneratedImage> shown = showImages(images, submission, compare);
  // From here on the entries returned by the builder are used, not the ones passed in.
  BuiltGenerationRecords built =
      buildGenerationRecords(historyEntriesFor(images, submission), isoUtcMillis(ctx_.clock.now()), ctx_.random);
  showCompleted(images, shown);
  // Must run before historyAdded, which passes on the recent_ list that this call updates.
  recordHistory(built.entries);
  sink_.historyAdded(built.entries, built.records, recent_);
  sink_.diagnostic("history polling completed: " + submission.promptId);
  sink_.toast(kImagesFetchedToast, ToastTone::Success);
  // Gathered over all prompts of the session; finish() hands them to the outcome.
  allEntries_.insert(allEntries_.end(), built.entries.begin(), built.entries.end());
  allRecords_.insert(allRecords_.end(), built.records.begin(), built.records.end());
  return built.entries;
}

// The preview says the prompt went out, then that its result is awaited.
void RunSession::showSubmitted(const PromptSubmission& submission, const std::string& pollingMessage) {
  sink_.diagnostic("prompt submitted: " + submission.promptId);
  sink_.diagnostic("used seed: " + std::to_string(submission.usedSeed));
  // Starts from an empty state, so an error or image left by an earlier prompt does not linger in
  // the preview.
  OutputFetchState state;
  state.status = OutputStatus::Submitted;
  state.message = kSubmittedText;
  state.promptId = submission.promptId;
  state.submittedAt = submission.submittedAt;
  state.usedSeed = submission.usedSeed;
  state.workflowJson = submission.workflowJson;
  setPreview(state);
  state.status = OutputStatus::Polling;
  state.message = pollingMessage;
  setPreview(state);
  sink_.diagnostic("history polling started: " + submission.promptId);
}

// Whichever way the poll ends, the follower is ended too, with true only when images were fetched.
// Both handlers show the failure and then rethrow, so the caller still decides how the run goes
// on.
std::vector<FetchedOutputImage> RunSession::waitForImages(const PromptSubmission& submission,
                                                          const std::string& pollingMessage) {
  try {
    PollOptions options;
    options.interval = input_->pollInterval;
    options.limit = input_->pollLimit;
    options.stop = &pollSignal();
    options.maxImages = outputImageLimit(parseJsonOrDiscarded(submission.workflowJson));
    // Both callbacks capture locals by reference, so they may only be called while this poll is
    // running.
    options.onImagesCapped = [&](std::size_t listed) {
      sink_.diagnostic("output images capped: " + std::to_string(listed) + " listed, " +
                       std::to_string(options.maxImages) + " taken");
    };
    options.onPoll = [&] {
      // Another state may have replaced the preview since the last poll; the message is then left
      // alone, while the queue position is still refreshed.
      if (preview_.status == OutputStatus::Polling && preview_.promptId == submission.promptId) {
        preview_.message = pollingMessage;
        sink_.preview(preview_);
      }
      follower_.refreshQueuePosition();
    };
    std::vector<FetchedOutputImage> fetched =
        pollForOutputImages(ctx_.core, ctx_.clock, input_->apiUrl, submission.promptId, options);
    follower_.end(true);
    return fetched;
  } catch (const ClipMissingJobError& e) {
    follower_.end(false);
    showClipMissingAfterPoll(submission, e);
    throw;
  } catch (const JobError& e) {
    // Aborted means the stop came from this side, so ComfyUI may still hold the job and has to be
    // told. This goes before ending the follower because the stop request uses the phase the
    // follower believes the job is in.
    if (e.kind() == JobErrorKind::Aborted) stopJobInComfy(submission.promptId);
    follower_.end(false);
    showPollFailure(e);
    throw;
  }
}

// Looks for a checkpoint name in the submission, then in the model library of its snapshot, then
// in that of the current input; the first that is not empty is reported.
void RunSession::showClipMissingAfterPoll(const PromptSubmission& submission, const ClipMissingJobError& e) {
  std::string checkpoint = submission.checkpoint.value_or("");
  if (checkpoint.empty()) checkpoint = selectedCheckpoint(submission.snapshot.modelLibrary);
  if (checkpoint.empty()) checkpoint = selectedCheckpoint(input_->modelLibrary);
  sink_.clipMissing(checkpoint, e.rawError());
  // The sink is told in any case, but the preview changes only if it still shows this prompt.
  // Copying it keeps the prompt id, seed and workflow next to the error.
  if (preview_.promptId == submission.promptId) {
    OutputFetchState failed = preview_;
    failed.status = OutputStatus::Failed;
    failed.message = clipMissingStatusText();
    // The error type and checkpoint are what handleClipMissing compares to recognise that this
    // failure is already on show.
    failed.errorType = kClipMissingErrorType;
    failed.errorCheckpoint = checkpoint;
    failed.rawError = e.rawError();
    setPreview(failed);
  }
  sink_.diagnostic("history polling failed: error type clip_missing");
  sink_.diagnostic("clip missing checkpoint: " + checkpoint);
  sink_.toast(kClipMissingPollToast, ToastTone::Danger);
}

// Timeout and the two stop kinds get their own status; every other kind becomes Failed with the
// error's own text, or a standard one when that text is empty.
void RunSession::showPollFailure(const JobError& e) {
  OutputFetchState failed = preview_;
  if (e.kind() == JobErrorKind::Timeout) {
    failed.status = OutputStatus::Timeout;
    failed.message = kPollTimeoutText;
  } else if (isStop(e)) {
    failed.status = OutputStatus::Stopped;
    failed.message = stopText(e);
  } else {
    failed.status = OutputStatus::Failed;
    failed.message = std::string(e.what()).empty() ? std::string(kPollFailedText) : std::string(e.what());
  }
  setPreview(failed);
  sink_.diagnostic("history polling failed: " + std::string(e.what()));
}

// Each image in order: saved one at a time when auto-save can.
std::vector<GeneratedImage> RunSession::collectImages(const std::vector<FetchedOutputImage>& fetched,
                                                      const PromptSubmission& submission) {
  // A folder name of nothing but spaces counts as no folder.
  const bool canSave = input_->autosave && !text::trim(input_->outputDirectory).empty();
  std::vector<GeneratedImage> images;
  const int count = static_cast<int>(fetched.size());
  for (int i = 0; i < count; ++i) {
    sink_.diagnostic("output image fetched: " + fetched[i].filename);
    GeneratedImage image = generatedImageFrom(fetched[i], submission, i + 1, count);
    image.save.status = ImageSaveStatus::NotSaved;
    // Autosave being off is reported ahead of a missing folder. The pending text is replaced as
    // soon as saveImage runs.
    image.save.message = !input_->autosave ? kAutosaveOffText : canSave ? kAutosavePendingText : kNoOutputFolderText;
    if (canSave) saveImage(image, submission);
    // The image is moved into the list only after saving, so the list holds the final save status.
    images.push_back(std::move(image));
  }
  return images;
}

// A failed save is noted on the image and shown as a warning instead of being thrown, so the
// remaining images are still saved and this one still reaches the grid and the history.
void RunSession::saveImage(GeneratedImage& image, const PromptSubmission& submission) {
  const auto saved = saveOutputImage(ctx_.core, input_->outputDirectory, image.picture, submission.filenamePrefix,
                                     submission.promptId, submission.usedSeed);
  // Read after the attempt and stored for both results, so on a failure savedAt is the time of the
  // failed attempt.
  const std::string now = isoUtcMillis(ctx_.clock.now());
  if (saved) {
    image.save.status = ImageSaveStatus::Saved;
    image.save.directory = saved->directory;
    image.save.fileName = saved->fileName;
    image.save.fullPath = saved->fullPath;
    image.save.message = kSavedText;
    image.save.savedAt = now;
    sink_.diagnostic("autosave completed: " + saved->fullPath);
  } else {
    image.save.status = ImageSaveStatus::Failed;
    image.save.message = saved.error();
    image.save.savedAt = now;
    sink_.diagnostic("autosave failed: " + saved.error());
    sink_.toast(saved.error(), ToastTone::Warning);
  }
}

// The images shown: everything of a multi-item run, else this prompt's.
std::vector<GeneratedImage> RunSession::showImages(const std::vector<GeneratedImage>& images,
                                                   const PromptSubmission& submission, bool compare) {
  // With 3 prompts of 2 images each, the calls show 2, 4 and then 6 images. A single prompt shows
  // just its own.
  accumulated_.insert(accumulated_.end(), images.begin(), images.end());
  std::vector<GeneratedImage> shown = submission.batchTotal > 1 ? accumulated_ : images;
  sink_.outputs(shown, compare);
  sink_.diagnostic("output grid updated");
  sink_.diagnostic("output images count: " + std::to_string(shown.size()));
  if (compare) {
    sink_.diagnostic("compare grid updated");
    sink_.diagnostic("compare results count: " + std::to_string(accumulated_.size()));
  }
  return shown;
}

// The preview shows the last image.
void RunSession::showCompleted(const std::vector<GeneratedImage>& images, const std::vector<GeneratedImage>& shown) {
  OutputFetchState done = preview_;
  done.status = OutputStatus::Completed;
  done.message = kImagesFetchedText;
  // The time comes from this prompt's images and the picture from those shown. If a later prompt
  // of a run fetched nothing, the time is empty while the last earlier picture stays.
  done.completedAt = images.empty() ? "" : images.back().fetchedAt;
  done.image = shown.empty() ? std::nullopt : std::optional<GeneratedImage>(shown.back());
  done.images = shown;
  setPreview(done);
}

// Recent history, written here, off the window's thread.
void RunSession::recordHistory(const std::vector<HistoryEntry>& entries) {
  // Without a history store the entries are merged into the list in memory only; with one, the
  // store's update supplies the new list and the lines to log.
  if (ctx_.history != nullptr) {
    RecentHistoryUpdate update = addHistoryEntries(*ctx_.history, recent_, entries);
    recent_ = update.entries;
    for (const std::string& line : update.logLines) sink_.diagnostic(line);
  } else {
    recent_ = withHistoryEntries(recent_, entries);
  }
}

}  // namespace varnook::frontend::run
