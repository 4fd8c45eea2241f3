// The generation run over real HTTP: the core's lanes and gateway talking to
// the test ComfyUI server, the run's waits on a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/generation_run.h"
#include "frontend/prompts/dynamic_prompt.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::HistoryScript;
using testing::ScriptedAnswer;
using testing::TempDir;
using testing::TestComfyServer;
using testing::ViewImage;

// What a run told, kept in order.
struct RecordingSink final : GenerationRunSink {
  struct Log {
    LogTone tone;
    std::string source;
    std::string message;
    std::optional<std::string> detail;
  };
  std::vector<Log> logs;
  std::vector<std::string> diagnostics;
  std::vector<std::pair<std::string, ToastTone>> toasts;
  std::vector<PanelStatus> statuses;
  // Text of the latest panelStatus call; an earlier one is overwritten, while statuses keeps the
  // whole sequence.
  std::string errorText;
  std::vector<OutputFetchState> previews;
  std::vector<std::vector<GeneratedImage>> shown;
  std::vector<std::pair<std::string, std::string>> clipMissings;
  std::vector<CompareProgress> progress;
  std::vector<HistoryEntry> recent;
  // The two hooks let a test act in the middle of a run, such as asking for a stop at a given
  // point. They are called from inside the run's own callback, so what they do has taken effect
  // before the run goes on.
  std::function<void(const CompareProgress&)> onProgress;
  std::function<void(const OutputFetchState&)> onPreview;

  void log(LogTone tone, const std::string& source, const std::string& message,
           std::optional<std::string> detail) override {
    logs.push_back({tone, source, message, detail});
  }
  void diagnostic(const std::string& line) override { diagnostics.push_back(line); }
  void toast(const std::string& message, ToastTone tone) override { toasts.emplace_back(message, tone); }
  void panelStatus(PanelStatus status, const std::string& text) override {
    statuses.push_back(status);
    errorText = text;
  }
  void workflowGenerated(const std::string&) override {}
  void submitted(const std::optional<SubmissionRecord>&) override {}
  // Records first and calls the hook after that, so a hook that looks at previews finds the state
  // it was called for at the end.
  void preview(const OutputFetchState& state) override {
    previews.push_back(state);
    if (onPreview) onPreview(state);
  }
  void outputs(const std::vector<GeneratedImage>& images, bool) override { shown.push_back(images); }
  void historyAdded(const std::vector<HistoryEntry>&, const std::vector<GenerationRecord>&,
                    const std::vector<HistoryEntry>& list) override {
    // Each call replaces recent with the full list it was given, so in the end it holds the
    // history as it stood after the last addition.
    recent = list;
  }
  void clipMissing(const std::string& checkpoint, const std::string& raw) override {
    clipMissings.emplace_back(checkpoint, raw);
  }
  void compareProgress(const CompareProgress& p) override {
    progress.push_back(p);
    if (onProgress) onProgress(p);
  }

  // Matches the whole message, not a part of it; tone, source and detail do not count.
  bool logged(const std::string& message) const {
    return std::any_of(logs.begin(), logs.end(), [&](const Log& l) { return l.message == message; });
  }
  bool said(const std::string& line) const {
    return std::find(diagnostics.begin(), diagnostics.end(), line) != diagnostics.end();
  }
};

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pretend pixels";

// The constructor sets up a run that would succeed with one image; a test then changes input_ or
// the server's scripts to reach its own case. gtest builds a fresh fixture for each test, so
// history and accepted prompts start empty.
class GenerationRunOverHttp : public ::testing::Test {
 protected:
  GenerationRunOverHttp() {
    core::CommandContext context;
    // Limits for the HTTP exchange itself, five seconds each; the fake clock belongs to the run
    // and has no say over them.
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_unique<BridgeCoreClient>(executor_);
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", kPng});
    finishedWithOneImage();
    input_.apiUrl = server_.baseUrl();
    input_.positivePrompt = "a lighthouse at dusk";
    input_.negativePrompt = "blurry";
    input_.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
    // -1 asks for a random seed, drawn anew for each item. Tests that need a known seed overwrite
    // it.
    input_.settings.seed = -1;
  }

  // pendingPolls counts the polls that find no entry before the finished one appears: with 1, the
  // second poll brings the image. This default serves the prompts that have no script of their own
  // through scriptHistory.
  void finishedWithOneImage(int pendingPolls = 1) {
    server_.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}, pendingPolls));
  }

  // Runs without a stop signal. Tests that need one build the context themselves and put the
  // signal's address in the last place.
  GenerationRunOutcome generate() {
    GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
    return runGenerate(context, input_, sink_);
  }

  // Reads the seed from the submitted workflow, so it tells what ComfyUI was sent, whatever the
  // outcome claims. The -2 for a workflow without a KSampler cannot be taken for the -1 of a
  // random seed.
  static std::int64_t seedOf(const Json& prompt) {
    for (const auto& [id, node] : prompt.items()) {
      if (node.value("class_type", "") == "KSampler") return node["inputs"]["seed"].get<std::int64_t>();
    }
    return -2;
  }

  // Declared before the executor and the client, so it is destroyed after them and stays up as
  // long as they might send.
  TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> core_;
  FakeClock clock_;
  // Record ids draw from it too, so a short scripted list would repeat.
  std::shared_ptr<Random> random_ = systemRandom();
  MemoryRecentHistoryStore history_;
  RecordingSink sink_;
  GenerationRunInput input_;
};

TEST_F(GenerationRunOverHttp, threeItemsWithRandomSeedUseThreeSeedsEachWaitedFor) {
  input_.settings.generate_count = 3;
  const GenerationRunOutcome outcome = generate();

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 3u);
  std::vector<std::int64_t> seeds;
  for (const auto& p : accepted) seeds.push_back(seedOf(p.prompt));
  EXPECT_EQ(seeds, outcome.usedSeeds);
  EXPECT_NE(seeds[0], seeds[1]);
  EXPECT_NE(seeds[1], seeds[2]);
  // Each item is fetched before the next one is submitted.
  std::vector<std::string> order;
  // Picks out two paths and ignores the /history polls between them. A run that submitted ahead
  // would begin with prompt, prompt and fail the comparison.
  for (const auto& r : server_.requests()) {
    if (r.path == "/prompt") order.push_back("prompt");
    if (r.path == "/view") order.push_back("view");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"prompt", "view", "prompt", "view", "prompt", "view"}));
  ASSERT_EQ(outcome.entries.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const HistoryEntry& e = outcome.entries[static_cast<std::size_t>(k)];
    EXPECT_EQ(e.source, "batch");
    EXPECT_EQ(e.batchTotal, 3);
    // An entry keeps both seeds: the one that was sent, needed to repeat the image, and the -1
    // that was asked for.
    EXPECT_EQ(e.usedSeed, seeds[static_cast<std::size_t>(k)]);
    EXPECT_EQ(e.inputSeed, -1);
    EXPECT_EQ(e.image.picture.header(), "data:image/png;base64");
    ASSERT_TRUE(e.generationRecordId.has_value());
  }
  EXPECT_EQ(outcome.records.size(), 3u);
  EXPECT_EQ(sink_.recent.size(), 3u);
  EXPECT_TRUE(sink_.logged("multi generate completed"));
  EXPECT_EQ(sink_.toasts.back().first, "3件の生成が完了しました。");
  // The shown images accumulate over the run.
  EXPECT_EQ(sink_.shown.back().size(), 3u);
  EXPECT_EQ(sink_.previews.back().status, OutputStatus::Completed);
}

// The fixed 42 is not counted up from one item to the next: three submissions go out with the same
// seed, and usedSeeds still has one element for each.
TEST_F(GenerationRunOverHttp, aFixedSeedIsUsedByEveryItem) {
  input_.settings.generate_count = 3;
  input_.settings.seed = 42;
  const GenerationRunOutcome outcome = generate();
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  for (const auto& p : server_.acceptedPrompts()) EXPECT_EQ(seedOf(p.prompt), 42);
  EXPECT_EQ(outcome.usedSeeds, (std::vector<std::int64_t>{42, 42, 42}));
}

// Node errors that are not about a missing CLIP: that item is not waited
// for, the run goes on, and it ends "submitted" with the error text shown.
TEST_F(GenerationRunOverHttp, nodeErrorsSkipTheItemAndTheRunGoesOn) {
  input_.settings.generate_count = 2;
  // The override answers both submissions alike, so both items get the id p-1. The status is 200,
  // so the submission itself succeeded and the errors sit in the body alone.
  server_.overrideAnswer(
      "/prompt",
      ScriptedAnswer{200, R"({"prompt_id":"p-1","number":3,"node_errors":{"4":{"errors":[{"message":"Value not in list"}]}}})"});
  const GenerationRunOutcome outcome = generate();
  EXPECT_EQ(outcome.status, PanelStatus::Submitted);
  EXPECT_EQ(sink_.errorText, "ComfyUIがnode_errorsを返しました。内容を確認してください。");
  // No read of the history for p-1 shows that neither item was waited for, although the answer
  // carried a prompt id.
  EXPECT_EQ(server_.requestsTo("/history/p-1").size(), 0u);
  EXPECT_EQ(server_.requestsTo("/prompt").size(), 2u);
  EXPECT_TRUE(sink_.logged("prompt submitted with node_errors"));
  EXPECT_TRUE(outcome.entries.empty());
}

// The answer has the same shape as in the test before, but the message about an invalid clip input
// makes it fatal. The count is 2 and one request arrives: the second item would use the same
// checkpoint.
TEST_F(GenerationRunOverHttp, clipMissingNodeErrorsEndTheRunAndNameTheCheckpoint) {
  input_.settings.generate_count = 2;
  server_.overrideAnswer(
      "/prompt",
      ScriptedAnswer{200, R"({"prompt_id":"p-2","number":1,"node_errors":{"4":{"errors":[{"message":"ERROR: clip input is invalid: None"}]}}})"});
  const GenerationRunOutcome outcome = generate();
  EXPECT_EQ(outcome.status, PanelStatus::Error);
  EXPECT_EQ(server_.requestsTo("/prompt").size(), 1u);
  ASSERT_EQ(sink_.clipMissings.size(), 1u);
  EXPECT_EQ(sink_.clipMissings[0].first, "sdxl_base.safetensors");
  EXPECT_EQ(sink_.errorText, clipMissingMessage() + "\n\n" + clipMissingSuggestion());
  EXPECT_EQ(sink_.previews.back().errorType, std::optional<std::string>(kClipMissingErrorType));
  EXPECT_TRUE(sink_.logged("error type: clip_missing"));
}

TEST_F(GenerationRunOverHttp, aJobThatFinishesWithoutAnImageFailsTheRun) {
  // Finished with an empty outputs object: the job is over, yet there is no image to fetch. The
  // run has to report that as a failure rather than end with nothing shown.
  server_.setDefaultHistory(HistoryScript::finished(Json::object()));
  const GenerationRunOutcome outcome = generate();
  EXPECT_EQ(outcome.status, PanelStatus::Error);
  EXPECT_EQ(outcome.errorText, kCompletedWithoutImageMessage);
  EXPECT_EQ(sink_.previews.back().status, OutputStatus::Failed);
  EXPECT_TRUE(sink_.logged("item failed"));
}

TEST_F(GenerationRunOverHttp, theWaitEndsAtItsLimitWithTheTimeOutState) {
  // A million empty polls, far more than the limit allows, so the wait can end just by running out
  // of time.
  server_.setDefaultHistory(HistoryScript{1000000, Json::object()});
  input_.pollLimit = std::chrono::milliseconds(15000);  // ten polls on the fake clock
  const GenerationRunOutcome outcome = generate();
  EXPECT_EQ(outcome.status, PanelStatus::Error);
  EXPECT_EQ(outcome.errorText, "timeout");
  EXPECT_EQ(sink_.previews.back().status, OutputStatus::Timeout);
  EXPECT_EQ(sink_.previews.back().message, "生成結果の取得がタイムアウトしました。");
  const int polls = server_.historyPolls(server_.acceptedPrompts().at(0).promptId);
  // The 15000 ms hold ten intervals. Whether one more poll falls on the limit itself is left open,
  // so 10 and 11 both pass.
  EXPECT_GE(polls, 10);
  EXPECT_LE(polls, 11);
}

// Saving needs the switch and a folder together. The fetched image is in the outcome either way,
// with a save record whose message names the reason when nothing was written.
TEST_F(GenerationRunOverHttp, autosaveSavesOnlyWithAFolder) {
  TempDir out;
  struct Case {
    bool autosave;
    bool folder;
    ImageSaveStatus status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {true, true, ImageSaveStatus::Saved, "保存済みです。"},
      {true, false, ImageSaveStatus::NotSaved, "保存先フォルダが未設定のため未保存です。"},
      {false, true, ImageSaveStatus::NotSaved, "自動保存OFFのため未保存です。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    input_.autosave = c.autosave;
    // The folder is set in the OFF case as well, so NotSaved there comes from the switch and not
    // from a lacking folder.
    input_.outputDirectory = c.folder ? out.path().string() : "";
    const GenerationRunOutcome outcome = generate();
    ASSERT_EQ(outcome.entries.size(), 1u) << outcome.errorText;
    const ImageSaveRecord& save = outcome.entries[0].image.save;
    EXPECT_EQ(save.status, c.status);
    EXPECT_EQ(save.message, c.message);
    if (c.status == ImageSaveStatus::Saved) {
      // The path in the entry has to exist on disk and be the one the generation record points to,
      // or the record would lead to no file.
      EXPECT_TRUE(std::filesystem::exists(save.fullPath));
      EXPECT_EQ(outcome.records.at(0).outputPath, std::optional<std::string>(save.fullPath));
    }
  }
}

// What ComfyUI's /history says of a job someone interrupted there.
HistoryScript interruptedJob() {
  // No outputs, no empty polls first, and the status text "error": by that much it looks like a
  // failed job. The execution_interrupted message put in below is what tells an interruption from
  // a failure.
  HistoryScript script = HistoryScript::finished(Json::object(), 0, false, "error");
  // ComfyUI lists these messages as pairs of name and data, hence the arrays within an array. The
  // prompt id is fixed to p2, so a test that uses this script has to queue p2 as the accepted id.
  script.entry["status"]["messages"] =
      Json::array({Json::array({"execution_start", {{"prompt_id", "p2"}}}),
                   Json::array({"execution_interrupted", {{"prompt_id", "p2"}, {"node_id", "3"}, {"node_type", "KSampler"}}})});
  return script;
}

// A stop the user asked for, from the panel's Stop or by interrupting the job
// in ComfyUI: the run ends stopped, not failed; the item finished before it
// keeps its image and record, and nothing is counted or logged as failed.
TEST_F(GenerationRunOverHttp, aStopEndsTheRunStoppedNotFailed) {
  // byPanel chooses between two ways to the same end: a StopSignal raised by the test, or a
  // history entry that says the job was interrupted. The expected texts differ, the outcome does
  // not.
  struct Case {
    const char* name;
    bool byPanel;
    std::string text;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"the panel's Stop", true, kGenerationStoppedText, "generation stopped by user"},
      {"interrupted in ComfyUI", false, kJobInterruptedMessage, "generation interrupted in ComfyUI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One sink serves both cases, and the checks for missing failure logs walk the whole list, so
    // what the previous case left has to go. statuses and previews are not cleared, since the
    // checks read just their last element.
    sink_.logs.clear();
    sink_.toasts.clear();
    // The previous case's hook would press that case's (gone) Stop.
    sink_.onPreview = nullptr;
    input_.settings.generate_count = 2;
    // Outcomes are handed out in order, so the first item becomes p1 and the second p2. p1 is
    // scripted to finish; p2 hangs in the panel's case and comes back interrupted in the other.
    server_.queuePromptOutcome(testing::PromptOutcome::accept("p1"));
    server_.queuePromptOutcome(testing::PromptOutcome::accept("p2"));
    server_.scriptHistory("p1", HistoryScript::finished(
                                    Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}));
    server_.scriptHistory("p2", c.byPanel ? HistoryScript{1000000, Json::object()} : interruptedJob());
    StopSignal stop;
    // Stop pressed while the second job is waited for.
    if (c.byPanel) {
      sink_.onPreview = [&](const OutputFetchState& state) {
        // Polling with p2 is the point where the first item is done and the second is already in
        // ComfyUI. Without the id check the stop would fall into the first item's wait, and there
        // would be no finished entry to keep.
        if (state.status == OutputStatus::Polling && state.promptId == "p2") stop.requestStop();
      };
    }
    GenerationRunContext context{*core_, clock_, *random_, &history_, {}, &stop};
    const GenerationRunOutcome outcome = runGenerate(context, input_, sink_);

    EXPECT_EQ(outcome.status, PanelStatus::Stopped);
    EXPECT_STREQ(panelStatusName(outcome.status), "stopped");
    EXPECT_EQ(outcome.errorText, c.text);
    EXPECT_EQ(sink_.statuses.back(), PanelStatus::Stopped);
    EXPECT_EQ(sink_.previews.back().status, OutputStatus::Stopped);
    // The stopped state belongs to the job that was cut off, not to the finished one.
    EXPECT_EQ(sink_.previews.back().promptId, "p2");
    EXPECT_TRUE(sink_.logged(c.log));
    EXPECT_FALSE(sink_.logged("item failed"));
    // Goes through the whole list rather than looking for one message, so an error logged under
    // another text fails too.
    for (const auto& log : sink_.logs) EXPECT_NE(log.tone, LogTone::Error) << log.message;
    for (const auto& toast : sink_.toasts) EXPECT_NE(toast.second, ToastTone::Danger) << toast.first;
    ASSERT_EQ(outcome.entries.size(), 1u);
    EXPECT_EQ(outcome.entries[0].promptId, "p1");
    EXPECT_EQ(outcome.entries[0].status, OutputStatus::Completed);
    EXPECT_EQ(outcome.records.size(), 1u);
  }
}

// Two checkpoints, the same seeds for both; a stop asked for during the first
// lets it finish and skips the second; the manifest describes what ran.
TEST_F(GenerationRunOverHttp, comparisonStopsAfterTheCurrentCheckpointAndWritesTheManifest) {
  TempDir out;
  input_.outputDirectory = out.path().string();
  input_.autosave = true;
  input_.settings.generate_count = 2;
  // Handed to runCompare as an argument of its own, while the context's stop stays null. This
  // signal means stop after the current checkpoint; the context's one cuts off the job being
  // waited for.
  StopSignal stopAfter;
  sink_.onProgress = [&](const CompareProgress& p) {
    // True after the first of the two jobs for a.safetensors. The stop thus arrives in the middle
    // of a checkpoint whose second seed still has to run, which gives 2 prompts and not 1 or 4.
    if (p.completedJobs == 1) stopAfter.requestStop();
  };
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
  const GenerationRunOutcome outcome = runCompare(context, input_, {"a.safetensors", "b.safetensors"}, stopAfter, sink_);

  EXPECT_EQ(outcome.status, PanelStatus::Stopped);
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 2u);  // both seeds of the first checkpoint, none of the second
  ASSERT_TRUE(outcome.manifest.has_value());
  const Json& manifest = *outcome.manifest;
  EXPECT_EQ(manifest["compareType"], "checkpoint");
  // Names both checkpoints that were asked for, though b.safetensors was not run; outputs tells
  // which ones produced images.
  EXPECT_EQ(manifest["checkpoints"], Json({"a.safetensors", "b.safetensors"}));
  EXPECT_EQ(manifest["usedSeeds"].size(), 2u);
  ASSERT_EQ(manifest["outputs"].size(), 2u);
  EXPECT_EQ(manifest["outputs"][0]["checkpoint"], "a.safetensors");
  // generateIndex counts from 1, so the second output carries 2.
  EXPECT_EQ(manifest["outputs"][1]["generateIndex"], 2);
  EXPECT_EQ(manifest["outputs"][0]["status"], "saved");
  EXPECT_TRUE(manifest["failures"].empty());
  ASSERT_TRUE(outcome.manifestPath.has_value());
  EXPECT_TRUE(std::filesystem::exists(*outcome.manifestPath));
  EXPECT_EQ(std::filesystem::path(*outcome.manifestPath).filename().string().rfind("compare_manifest_", 0), 0u);
  // Completed means that the comparison came to an orderly end; the stop shows in the summary and
  // in the outcome's status.
  EXPECT_EQ(sink_.progress.back().status, CompareStatus::Completed);
  EXPECT_EQ(sink_.progress.back().summary.rfind("Checkpoint Compare stopped", 0), 0u);
  EXPECT_TRUE(sink_.logged("checkpoint compare stopped after current"));
  // Same seeds would serve the second checkpoint: the list holds one per count.
  EXPECT_EQ(seedOf(accepted[0].prompt), outcome.usedSeeds[0]);
  EXPECT_EQ(seedOf(accepted[1].prompt), outcome.usedSeeds[1]);
}

// Stop during the second checkpoint's job: the comparison ends stopped; the
// first checkpoint counts as done, the stopped one neither as success nor as
// failure, and the manifest lists no failure.
TEST_F(GenerationRunOverHttp, aStoppedComparisonCountsTheStoppedCheckpointAsNoFailure) {
  input_.settings.generate_count = 1;
  server_.queuePromptOutcome(testing::PromptOutcome::accept("p1"));
  server_.queuePromptOutcome(testing::PromptOutcome::accept("p2"));
  server_.scriptHistory("p1", HistoryScript::finished(
                                  Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}));
  server_.scriptHistory("p2", interruptedJob());
  // Left unraised: the stop in this test comes from the interrupted entry for p2 in ComfyUI's
  // history. Such an entry ends the whole comparison and not just its own checkpoint.
  StopSignal never;
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
  const GenerationRunOutcome outcome =
      runCompare(context, input_, {"a.safetensors", "b.safetensors", "c.safetensors"}, never, sink_);
  EXPECT_EQ(outcome.status, PanelStatus::Stopped);
  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);  // the third checkpoint never ran
  EXPECT_EQ(sink_.progress.back().successCount, 1);
  EXPECT_EQ(sink_.progress.back().failureCount, 0);
  // Three checkpoints were asked for, and success and failed add up to 1: neither the stopped one
  // nor the one that was not begun appears in a count.
  EXPECT_EQ(sink_.progress.back().summary, "Checkpoint Compare stopped: success 1 / failed 0 / images 1");
  ASSERT_TRUE(outcome.manifest.has_value());
  EXPECT_TRUE((*outcome.manifest)["failures"].empty());
  EXPECT_EQ((*outcome.manifest)["outputs"].size(), 1u);
  EXPECT_FALSE(sink_.logged("checkpoint compare item failed"));
  EXPECT_EQ(outcome.records.size(), 1u);
}

// "prompt submitted" is logged when the prompt went, before the wait for its
// result (the log stamps each line as it arrives).
TEST_F(GenerationRunOverHttp, thePromptIsLoggedAsSubmittedBeforeTheWait) {
  // Three empty polls make sure there is a wait to look at before the image arrives.
  finishedWithOneImage(3);
  // Tells three states apart: no wait seen yet, logged in time, logged too late. The comparison
  // with an engaged true below therefore also fails if Polling was not reported at all.
  std::optional<bool> loggedBeforeTheWait;
  sink_.onPreview = [&](const OutputFetchState& state) {
    // Takes the answer at the first Polling state and then leaves it alone; at a later one a line
    // that came too late could already be in the log.
    if (state.status == OutputStatus::Polling && !loggedBeforeTheWait) loggedBeforeTheWait = sink_.logged("prompt submitted");
  };
  const GenerationRunOutcome outcome = generate();
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  EXPECT_EQ(loggedBeforeTheWait, std::optional<bool>(true));
}

// A failure that shows ComfyUI cannot be reached is handed on (the shell then
// marks the connection failed); one where ComfyUI answered is not.
TEST_F(GenerationRunOverHttp, aRunTellsWhenComfyUIWasUnreachable) {
  std::string goneUrl;
  {
    // The end of the inner scope destroys the server. What remains is an address that was just in
    // use and has nobody listening, which gives a refused connection without guessing at a free
    // port.
    TestComfyServer gone;
    goneUrl = gone.baseUrl();
  }
  struct Case {
    const char* name;
    std::string url;
    bool reject;
    // Expected for the refused connection alone. A rejection with status 500 is still an answer,
    // so ComfyUI was reached.
    bool unreachable;
  };
  const std::vector<Case> cases = {
      {"refused", goneUrl, false, true},
      {"rejected by ComfyUI", server_.baseUrl(), true, false},
      {"succeeded", server_.baseUrl(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.logs.clear();
    sink_.toasts.clear();
    input_.apiUrl = c.url;
    // The queued rejection is used up by this case's single prompt, so the succeeded case after it
    // meets the server's default answer again.
    if (c.reject) server_.queuePromptOutcome(testing::PromptOutcome::reject(500, "boom"));
    const GenerationRunOutcome outcome = generate();
    EXPECT_EQ(outcome.unreachableError.has_value(), c.unreachable) << outcome.errorText;
    if (c.unreachable) {
      // The unreachable error repeats the run's own error text; there is no second wording for it.
      EXPECT_EQ(*outcome.unreachableError, outcome.errorText);
    }
  }
}

TEST_F(GenerationRunOverHttp, aFailingCheckpointDoesNotEndTheComparison) {
  input_.settings.generate_count = 1;
  // One rejection is queued, and with a count of 1 that is the job of broken.safetensors;
  // fine.safetensors meets the default answer and succeeds.
  server_.queuePromptOutcome(testing::PromptOutcome::reject(400, R"({"error":"bad checkpoint"})"));
  StopSignal never;
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
  const GenerationRunOutcome outcome = runCompare(context, input_, {"broken.safetensors", "fine.safetensors"}, never, sink_);
  EXPECT_EQ(outcome.status, PanelStatus::Submitted);  // one success among failures
  EXPECT_EQ(sink_.progress.back().successCount, 1);
  EXPECT_EQ(sink_.progress.back().failureCount, 1);
  // Submitted and still with a text: the outcome repeats the summary, so the failed checkpoint is
  // told even though the run as a whole counts as sent.
  EXPECT_EQ(outcome.errorText, sink_.progress.back().summary);
  ASSERT_TRUE(outcome.manifest.has_value());
  ASSERT_EQ((*outcome.manifest)["failures"].size(), 1u);
  EXPECT_EQ((*outcome.manifest)["failures"][0]["checkpoint"], "broken.safetensors");
}

// The text of the CLIPTextEncode that feeds the sampler's `input`
// ("positive" or "negative").
std::string promptTextOf(const Json& prompt, const char* input) {
  for (const auto& [id, node] : prompt.items()) {
    if (node.value("class_type", "") != "KSampler") continue;
    // ComfyUI writes a link between nodes as a pair of source node id and output index. Element 0
    // is the id, under which the text node is found in the same prompt.
    const std::string source = node["inputs"][input][0].get<std::string>();
    return prompt[source]["inputs"]["text"].get<std::string>();
  }
  return "(no sampler)";
}

// Each item sends the templates expanded with its own seed (wildcard files
// read from the folder), and its record keeps template and expansion.
TEST_F(GenerationRunOverHttp, dynamicPromptsAreExpandedWithEachItemsSeed) {
  TempDir wildcards;
  // The comment and the blank line are no choices, which leaves three values: blurry, lowres and
  // jpeg artifacts. The template names the file by its path below the folder without .txt,
  // quality/bad.
  wildcards.write("quality/bad.txt", "# what to avoid\nblurry\n\nlowres\njpeg artifacts\n");
  input_.wildcardFolder = wildcards.path().string();
  // The escaped braces have to arrive as plain ones, so the sent text ends in {literal} and that
  // part is not taken for a choice.
  input_.positivePrompt = "{red|green|blue} fox, \\{literal\\}";
  input_.negativePrompt = "__quality/bad__";
  input_.settings.generate_count = 3;
  const GenerationRunOutcome outcome = generate();

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 3u);
  ASSERT_EQ(outcome.records.size(), 3u);
  const std::vector<std::string> foxes{"red fox, {literal}", "green fox, {literal}", "blue fox, {literal}"};
  const std::vector<std::string> negatives{"blurry", "lowres", "jpeg artifacts"};
  MemoryWildcardSource files;
  // Puts the same content under the same name in memory, as a reference apart from the folder. It
  // has to be filled before the next line, which copies it into the library's source.
  files.set("quality/bad", "# what to avoid\nblurry\n\nlowres\njpeg artifacts\n");
  WildcardLibrary library(std::make_shared<MemoryWildcardSource>(files));
  const auto positive = DynamicPrompt::parse(input_.positivePrompt, &library);
  const auto negative = DynamicPrompt::parse(input_.negativePrompt, &library);
  ASSERT_TRUE(positive && negative);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t seed = seedOf(accepted[i].prompt);
    EXPECT_EQ(seed, outcome.usedSeeds[i]);
    const std::string sentPositive = promptTextOf(accepted[i].prompt, "positive");
    const std::string sentNegative = promptTextOf(accepted[i].prompt, "negative");
    EXPECT_NE(std::find(foxes.begin(), foxes.end(), sentPositive), foxes.end()) << sentPositive;
    EXPECT_NE(std::find(negatives.begin(), negatives.end(), sentNegative), negatives.end()) << sentNegative;
    // Expanding the template again with the seed from the sent workflow has to give the same text.
    // The membership checks above are not enough for that: they would pass for a green fox where
    // the seed gives a red one.
    EXPECT_EQ(sentPositive, positive->expand(seed));
    EXPECT_EQ(sentNegative, negative->expand(seed));
    const GenerationRecord& record = outcome.records[i];
    EXPECT_EQ(record.positivePrompt, sentPositive);
    EXPECT_EQ(record.negativePrompt, sentNegative);
    // The record holds the expansion that was sent and the template it came from. With one of them
    // missing, either the image's exact prompt or the means to vary it would be lost.
    EXPECT_EQ(record.positivePromptTemplate, input_.positivePrompt);
    EXPECT_EQ(record.negativePromptTemplate, input_.negativePrompt);
    ASSERT_TRUE(outcome.entries[i].snapshot);
    EXPECT_EQ(outcome.entries[i].snapshot->positivePrompt, sentPositive);
    EXPECT_EQ(outcome.entries[i].snapshot->positivePromptTemplate, input_.positivePrompt);
  }

  // The first item's seed, fixed, run again: every item gets that text.
  input_.settings.seed = outcome.usedSeeds[0];
  input_.settings.generate_count = 2;
  ASSERT_EQ(generate().status, PanelStatus::Submitted);
  const auto again = server_.acceptedPrompts();
  // The server goes on counting: three prompts from the first run and two from this one, hence the
  // indexes 3 and 4 below.
  ASSERT_EQ(again.size(), 5u);
  for (std::size_t i = 3; i < 5; ++i) {
    EXPECT_EQ(promptTextOf(again[i].prompt, "positive"), promptTextOf(accepted[0].prompt, "positive"));
    EXPECT_EQ(promptTextOf(again[i].prompt, "negative"), promptTextOf(accepted[0].prompt, "negative"));
  }
}

// A plain prompt is sent as typed (escapes resolved) and its record holds no
// template: records of plain prompts stay as they were.
TEST_F(GenerationRunOverHttp, aPlainPromptKeepsNoTemplate) {
  // Weights in parentheses and tags in angle brackets are prompt syntax but not template syntax,
  // so the text has to go through untouched.
  input_.positivePrompt = "a lighthouse, (dusk:1.2), <lora:x:0.8>";
  const GenerationRunOutcome outcome = generate();
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(promptTextOf(server_.acceptedPrompts()[0].prompt, "positive"), input_.positivePrompt);
  EXPECT_FALSE(outcome.records[0].positivePromptTemplate);
  EXPECT_FALSE(outcome.records[0].negativePromptTemplate);
  const Json stored = outcome.records[0];
  // In the JSON form the keys are absent altogether, not present with null.
  EXPECT_FALSE(stored.contains("positivePromptTemplate"));
  EXPECT_FALSE(stored.contains("negativePromptTemplate"));
}

// A template with a problem stops the run before anything is sent, with the
// prompt and the position, the way a validation error does.
TEST_F(GenerationRunOverHttp, aBrokenTemplateIsRefusedBeforeAnythingIsSent) {
  TempDir wildcards;
  wildcards.write("colour.txt", "red\n");
  struct Case {
    std::string positive;
    std::string negative;
    std::string folder;
    std::string expectedStart;
  };
  // Positions count characters from 1: the brace in "a {red|green fox" stands third, the stray one
  // in "blurry }" eighth. The third case has no folder, so a name that the temporary folder does
  // hold cannot be resolved. In the last case the positive prompt is valid and the refusal has to
  // name the negative one.
  const std::vector<Case> cases{
      {"a {red|green fox", "", wildcards.path().string(), "送信できません: ポジティブプロンプト: 位置 3: 閉じていない {"},
      {"a __missing__ fox", "", wildcards.path().string(), "送信できません: ポジティブプロンプト: 位置 3: "},
      {"__colour__ fox", "", "", "送信できません: ポジティブプロンプト: 位置 1: "},
      {"__colour__ fox", "blurry }", wildcards.path().string(), "送信できません: ネガティブプロンプト: 位置 8: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positive + " / " + c.negative);
    input_.positivePrompt = c.positive;
    input_.negativePrompt = c.negative;
    input_.wildcardFolder = c.folder;
    sink_.logs.clear();
    sink_.toasts.clear();
    const GenerationRunOutcome outcome = generate();
    EXPECT_EQ(outcome.status, PanelStatus::Error);
    // Compares the start alone, since the wording after the position is left open in three of the
    // four cases.
    EXPECT_EQ(outcome.errorText.rfind(c.expectedStart, 0), 0u) << outcome.errorText;
    EXPECT_EQ(sink_.errorText, outcome.errorText);
    EXPECT_TRUE(sink_.logged("workflow validation failed"));
    ASSERT_FALSE(sink_.toasts.empty());
    EXPECT_EQ(sink_.toasts.back().second, ToastTone::Danger);
    GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
    StopSignal never;
    // A comparison with the same input has to be refused with the same text, so both ways into a
    // run check the templates before they send.
    EXPECT_EQ(runCompare(context, input_, {"a.safetensors"}, never, sink_).errorText, outcome.errorText);
    EXPECT_TRUE(outcome.records.empty());
  }
  // Checked once after the loop: neither the single runs nor the comparisons of the four cases got
  // a prompt through.
  EXPECT_TRUE(server_.acceptedPrompts().empty());
}

// A comparison gives every checkpoint the same texts for the same seed.
TEST_F(GenerationRunOverHttp, aComparisonSendsTheSameExpansionToEveryCheckpoint) {
  // Eight choices make a match by chance between unrelated expansions less likely than two or
  // three would.
  input_.positivePrompt = "{a|b|c|d|e|f|g|h} cat";
  input_.settings.generate_count = 2;
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
  StopSignal never;
  const GenerationRunOutcome outcome = runCompare(context, input_, {"a.safetensors", "b.safetensors"}, never, sink_);
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 4u);
  // The template names no wildcard file, so it can be parsed without a library.
  const auto parsed = DynamicPrompt::parse(input_.positivePrompt, nullptr);
  ASSERT_TRUE(parsed);
  for (std::size_t i = 0; i < 4; ++i) {
    // Jobs go checkpoint by checkpoint with the seeds inside: a with the first seed, a with the
    // second, then b with the first and b with the second. So i % 2 picks the seed, and prompts 0
    // and 2 are the same item for two checkpoints.
    EXPECT_EQ(seedOf(accepted[i].prompt), outcome.usedSeeds[i % 2]);
    EXPECT_EQ(promptTextOf(accepted[i].prompt, "positive"), parsed->expand(outcome.usedSeeds[i % 2]));
  }
  EXPECT_EQ(promptTextOf(accepted[0].prompt, "positive"), promptTextOf(accepted[2].prompt, "positive"));
}

// Works like seedOf, for the sampler's steps. The -1 for a missing KSampler cannot be mistaken for
// the 20 or 33 expected below.
std::int64_t stepsOf(const Json& prompt) {
  for (const auto& [id, node] : prompt.items()) {
    if (node.value("class_type", "") == "KSampler") return node["inputs"]["steps"].get<std::int64_t>();
  }
  return -1;
}

// A list of three prompt lines (a comment and a blank line between them), one
// a JSON line with its own negative, seed, steps and two items: one queue of
// four items, each sent and recorded with its own texts, seed and steps.
TEST_F(GenerationRunOverHttp, aPromptListRunsEachLinesItemsWithTheirOwnSettings) {
  TempDir dir;
  const std::string list =
      dir.write("list.txt",
                "a lighthouse at dawn\n"
                "# castles next\n"
                "\n"
                "{\"prompt\": \"a castle\", \"negative\": \"lowres\", \"seed\": 5, \"steps\": 33, \"count\": 2}\n"
                "a {red|blue} boat\n")
          .string();
  // The values a line takes over where it sets none of its own. They differ from the JSON line's 5
  // and 33, so a mix-up shows.
  input_.settings.seed = 77;
  input_.settings.steps = 20;
  input_.settings.generate_count = 3;  // a list's lines decide the items
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
  const GenerationRunOutcome outcome = runPromptList(context, input_, list, sink_);

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  const auto accepted = server_.acceptedPrompts();
  // One item for each plain line and two for the JSON line with its count of 2. A plain line
  // counts once, although generate_count is 3.
  ASSERT_EQ(accepted.size(), 4u);
  struct Expected {
    std::string positive;
    std::string negative;
    std::int64_t seed;
    std::int64_t steps;
  };
  // The first line takes negative, seed and steps from input_. The JSON line brings its own and
  // fills two rows. The boat line is back to the values of input_, so one line's settings must not
  // carry over to the next; its positive is left open here because the seed decides the colour.
  const std::vector<Expected> expected{{"a lighthouse at dawn", "blurry", 77, 20},
                                       {"a castle", "lowres", 5, 33},
                                       {"a castle", "lowres", 5, 33},
                                       {"", "blurry", 77, 20}};
  ASSERT_EQ(outcome.records.size(), 4u);
  ASSERT_EQ(outcome.entries.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string positive = promptTextOf(accepted[i].prompt, "positive");
    if (i == 3) {
      EXPECT_TRUE(positive == "a red boat" || positive == "a blue boat") << positive;
    } else {
      EXPECT_EQ(positive, expected[i].positive);
    }
    EXPECT_EQ(promptTextOf(accepted[i].prompt, "negative"), expected[i].negative);
    EXPECT_EQ(seedOf(accepted[i].prompt), expected[i].seed);
    EXPECT_EQ(stepsOf(accepted[i].prompt), expected[i].steps);
    EXPECT_EQ(outcome.usedSeeds[i], expected[i].seed);
    EXPECT_EQ(outcome.records[i].positivePrompt, positive);
    EXPECT_EQ(outcome.records[i].negativePrompt, expected[i].negative);
    ASSERT_TRUE(outcome.entries[i].snapshot);
    // The snapshot describes the item and not input_: steps and input seed are the line's own, 33
    // and 5 for the castle.
    EXPECT_EQ(outcome.entries[i].snapshot->workflow.steps, expected[i].steps);
    EXPECT_EQ(outcome.entries[i].snapshot->inputSeed, expected[i].seed);
  }
  // A template is kept where the line had something to expand, as in a single run: the boat has
  // one, the lighthouse has none.
  EXPECT_EQ(outcome.records[3].positivePromptTemplate, std::optional<std::string>("a {red|blue} boat"));
  EXPECT_FALSE(outcome.records[0].positivePromptTemplate);
  EXPECT_TRUE(sink_.logged("generating item 4 / 4"));
}

// A list that cannot be read or has a bad line sends nothing; the message
// names the line.
TEST_F(GenerationRunOverHttp, aBadPromptListIsRefusedBeforeAnythingIsSent) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string path;
    std::string expectedPart;
  };
  const std::vector<Case> cases{
      {"unknown setting",
       dir.write("setting.txt", "a fox\n# fine so far\n{\"prompt\": \"a cat\", \"colour\": 3}\n").string(),
       "3 行目"},
      {"broken template", dir.write("template.txt", "a fox\na {red|green cat\n").string(), "2 行目"},
      {"missing file", (dir.path() / "none.txt").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.logs.clear();
    GenerationRunContext context{*core_, clock_, *random_, &history_, {}, nullptr};
    const GenerationRunOutcome outcome = runPromptList(context, input_, c.path, sink_);
    EXPECT_EQ(outcome.status, PanelStatus::Error);
    EXPECT_EQ(outcome.errorText.rfind(kCannotSubmitPrefix, 0), 0u) << outcome.errorText;
    EXPECT_NE(outcome.errorText.find(c.expectedPart), std::string::npos) << outcome.errorText;
    // A file that cannot be read has no line to name, so that case rests on this check: some
    // reason must follow the prefix.
    EXPECT_GT(outcome.errorText.size(), std::string_view(kCannotSubmitPrefix).size());
    EXPECT_TRUE(sink_.logged("workflow validation failed"));
    EXPECT_TRUE(outcome.records.empty());
  }
  EXPECT_TRUE(server_.acceptedPrompts().empty());
}

// Stop while the list's second item is waited for: the run ends stopped and
// the first item keeps its image and record.
TEST_F(GenerationRunOverHttp, aStoppedPromptListKeepsWhatItSaved) {
  TempDir dir;
  // Three plain lines make three items. p1 finishes, p2 hangs until the hook below raises the
  // stop, and the dog is not sent.
  const std::string list = dir.write("list.txt", "a fox\na cat\na dog\n").string();
  server_.queuePromptOutcome(testing::PromptOutcome::accept("p1"));
  server_.queuePromptOutcome(testing::PromptOutcome::accept("p2"));
  server_.scriptHistory("p1", HistoryScript::finished(
                                  Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}));
  server_.scriptHistory("p2", HistoryScript{1000000, Json::object()});
  StopSignal stop;
  sink_.onPreview = [&](const OutputFetchState& state) {
    // At this point the first item's image has already been fetched, so the stop can cost just the
    // item being waited for.
    if (state.status == OutputStatus::Polling && state.promptId == "p2") stop.requestStop();
  };
  GenerationRunContext context{*core_, clock_, *random_, &history_, {}, &stop};
  const GenerationRunOutcome outcome = runPromptList(context, input_, list, sink_);

  EXPECT_EQ(outcome.status, PanelStatus::Stopped);
  EXPECT_EQ(outcome.errorText, kGenerationStoppedText);
  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);
  ASSERT_EQ(outcome.entries.size(), 1u);
  EXPECT_EQ(outcome.entries[0].promptId, "p1");
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].positivePrompt, "a fox");
}

TEST(CompareEstimate, countsJobsAndImagesAndWarnsByLoad) {
  // Three different factors enter the product, 2 × 2 × 2 = 8, and the text names each of them.
  EXPECT_EQ(compareEstimateText(2, 2, 2), "Estimated jobs: 2 checkpoints × 2 generate count × 2 batch = 8 images");
  EXPECT_EQ(compareLoadWarnings(8, 1, 1),
            (std::vector<std::string>{"8件以上のCheckpoint比較です。長時間実行になる可能性があります。"}));
  // 20 is also 8 or more, yet one warning comes out and it is the stronger one: the levels replace
  // each other and do not add up.
  EXPECT_EQ(compareLoadWarnings(20, 1, 1).size(), 1u);
  EXPECT_EQ(compareLoadWarnings(20, 1, 1)[0].rfind("20件以上", 0), 0u);
  EXPECT_TRUE(compareLoadWarnings(2, 1, 1).empty());
  // Two checkpoints with a count of 1 gave no warning just above, so this one comes from the
  // higher generate count.
  EXPECT_EQ(compareLoadWarnings(2, 4, 1).size(), 1u);
  // Commas split the digits into groups of three from the right; 999 has nothing left over to
  // split off.
  EXPECT_EQ(groupedNumber(1234567), "1,234,567");
  EXPECT_EQ(groupedNumber(999), "999");
}

}  // namespace
}  // namespace varnook::frontend
