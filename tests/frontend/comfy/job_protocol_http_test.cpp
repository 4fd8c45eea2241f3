// The job protocol over real HTTP: the real core bridge and gateway talking
// to the test ComfyUI server on the loopback interface. Waits between polls
// run on a fake clock, so a two-minute limit passes in milliseconds.

#include <gtest/gtest.h>

#include <set>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/io/file_io.h"
#include "base/text/base64.h"
#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/comfy/job_protocol.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::HistoryScript;
using testing::PromptOutcome;
using testing::TestComfyServer;
using testing::ViewImage;

// The length is passed because the data contains zero bytes; without it the string would end after
// the first 8 of its 16 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// Here too the length keeps what follows the zero byte: 10 bytes instead of 4.
const std::string kJpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF", 10);

// A graph whose output nodes are a preview and a save, in that order.
const Json kGraph = Json::parse(R"({
  "12": {"class_type": "PreviewImage", "inputs": {"images": ["8", 0]}},
  "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "Varnook", "images": ["8", 0]}}})");

// Each test gets its own server, core client and clock, so scripted answers, request counts and
// times start fresh.
class JobOverHttp : public ::testing::Test {
 protected:
  JobOverHttp() {
    core::CommandContext context;
    context.comfyHeadTimeout = milliseconds(5000);
    context.comfyBodyTimeout = milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    client_ = std::make_unique<BridgeCoreClient>(executor_);
  }

  // Sends kGraph and returns the id the server gave it; a refused submission leaves as a JobError.
  std::string submit() { return submitWorkflow(*client_, clock_, server_->baseUrl(), kGraph).promptId; }

  std::vector<FetchedOutputImage> poll(const std::string& promptId, PollOptions options = {}) {
    // Every poll notes when it started, on the clock the loop waits on.
    auto callerOnPoll = options.onPoll;
    // The hook is replaced in this function's own copy of the options, so the caller's PollOptions
    // can be used again without wrapping twice. The time is noted before the caller's hook runs,
    // so a hook that stops, nudges or kills the server still leaves its poll on record.
    options.onPoll = [this, callerOnPoll] {
      pollTimes_.push_back(clock_.monotonicNow() - started_);
      if (callerOnPoll) callerOnPoll();
    };
    // The added slash makes every test that uses this helper also check that a base URL ending in
    // one still reaches the right paths.
    return pollForOutputImages(*client_, clock_, server_->baseUrl() + "/", promptId, options);
  }

  // Runs the action and hands back the JobError it throws, for checks on kind and text. The error
  // is returned by value, so a derived class such as ClipMissingJobError loses its own part; a
  // test that needs rawError() has to catch it itself. Other exception types pass through.
  template <typename Action>
  JobError expectJobError(Action action) {
    try {
      action();
    } catch (const JobError& e) {
      return e;
    }
    // FAIL() returns without a value and cannot be used in a function that returns one; this marks
    // the test as failed and lets it go on with a placeholder error.
    ADD_FAILURE() << "no JobError thrown";
    return JobError(JobErrorKind::Generic, "<none>");
  }

  // Start of every poll since the fixture was built, relative to started_. The list grows over
  // several poll() calls, so a test that polls twice clears it in between.
  std::vector<milliseconds> pollTimes() const {
    std::vector<milliseconds> out;
    for (const auto& t : pollTimes_) out.push_back(std::chrono::duration_cast<milliseconds>(t));
    return out;
  }

  // Held by pointer so that a test can destroy the server in the middle of a poll.
  std::unique_ptr<TestComfyServer> server_ = std::make_unique<TestComfyServer>();
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> client_;
  FakeClock clock_;
  // Initialised from clock_, so it must stay declared after it.
  const std::chrono::steady_clock::time_point started_ = clock_.monotonicNow();
  std::vector<std::chrono::steady_clock::duration> pollTimes_;
};

using Ms = std::vector<milliseconds>;

// The whole course of a job: submit, two polls without a result, a third with two images, then
// their bytes from /view.
TEST_F(JobOverHttp, PendingPollsThenImagesAsDataUrls) {
  const std::string id = submit();
  ASSERT_EQ(server_->acceptedPrompts().size(), 1u);
  EXPECT_EQ(server_->acceptedPrompts()[0].prompt, kGraph);
  EXPECT_EQ(server_->acceptedPrompts()[0].clientId, "varnook-comfyui-link");

  // The bytes are registered here, while the history below only names the files. The JPEG's
  // content type carries a parameter that must be gone from the fetched image's type.
  server_->addViewImage(ViewImage{"Varnook_00001_.png", "", "output", kPng, "image/png"});
  server_->addViewImage(ViewImage{"preview_00001_.jpg", "tmp", "temp", kJpeg, "image/jpeg; charset=binary"});
  server_->scriptHistory(
      id, HistoryScript::finished(
              Json{{"12", testing::imageOutputs({ViewImage{"preview_00001_.jpg", "tmp", "temp", "", std::nullopt}})},
                   {"9", testing::imageOutputs({ViewImage{"Varnook_00001_.png", "", "output", "", std::nullopt}})}},
              /*pendingPolls=*/2));

  const auto images = poll(id);
  // Two pending answers at the default interval of 1.5 s put the finished one at 3 s.
  EXPECT_EQ(pollTimes(), (Ms{milliseconds(0), milliseconds(1500), milliseconds(3000)}));
  // The fake clock has not moved since the last wait, so its present reading is also the time
  // stamped on both images.
  const std::string fetchedAt = isoUtcMillis(clock_.now());
  ASSERT_EQ(images.size(), 2u);
  // Node 12, the preview, comes first in the graph and in the outputs, yet the saved image must
  // lead the result.
  EXPECT_EQ(images[0], (FetchedOutputImage{{"Varnook_00001_.png", "", "output", "9", "SaveImage"},
                                           ImageBytes::fromFile("image/png", shareBytes(kPng)),
                                           fetchedAt}));
  EXPECT_EQ(images[1], (FetchedOutputImage{{"preview_00001_.jpg", "tmp", "temp", "12", "PreviewImage"},
                                           ImageBytes::fromFile("image/jpeg", shareBytes(kJpeg)),
                                           fetchedAt}));
  // The two fetches run side by side in the core, so they may arrive in
  // either order; each asked for its own image.
  const auto views = server_->requestsTo("/view");
  // Counted before the requests go into a set, which would hide a repeated fetch.
  ASSERT_EQ(views.size(), 2u);
  std::set<std::string> asked;
  for (const auto& v : views) {
    asked.insert(v.queryValue("filename").value_or("") + "|" + v.queryValue("subfolder").value_or("") + "|" +
                 v.queryValue("type").value_or(""));
  }
  EXPECT_EQ(asked, (std::set<std::string>{"Varnook_00001_.png||output", "preview_00001_.jpg|tmp|temp"}));
}

TEST_F(JobOverHttp, AnAnswerListingThousandsOfImagesGivesOnlyWhatTheGraphCanMake) {
  const std::string id = submit();
  std::vector<ViewImage> listed;
  for (int i = 0; i < 3000; ++i) {
    listed.push_back(ViewImage{"Varnook_" + std::to_string(i) + "_.png", "", "output", "", std::nullopt});
  }
  // Of the 3000 listed files only these two can be served, so fetching a third would fail the
  // poll.
  server_->addViewImage(ViewImage{"Varnook_0_.png", "", "output", kPng, "image/png"});
  server_->addViewImage(ViewImage{"Varnook_1_.png", "", "output", kPng, "image/png"});
  server_->scriptHistory(id, HistoryScript::finished(Json{{"9", testing::imageOutputs(listed)}}));

  PollOptions options;
  options.maxImages = outputImageLimit(kGraph);
  ASSERT_EQ(options.maxImages, 4u) << "a save and a preview node, batch size 1, doubled";
  // Lowered below the computed 4 to match the two files the server has.
  options.maxImages = 2;
  std::size_t reported = 0;
  // The hook receives the number of images listed, 3000, not the number kept.
  options.onImagesCapped = [&](std::size_t count) { reported = count; };
  const auto images = poll(id, options);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].filename, "Varnook_0_.png");
  EXPECT_EQ(images[1].filename, "Varnook_1_.png");
  EXPECT_EQ(reported, 3000u);
  EXPECT_EQ(server_->requestsTo("/view").size(), 2u) << "images past the limit are never fetched";
}

TEST(OutputImageLimit, FollowsTheGraphsOutputNodesAndBatchSize) {
  struct Row {
    const char* graph;
    std::size_t limit;
  };
  // The limit is output nodes times batch size times two: one node with batch 4 gives 8, two nodes
  // with batch 3 give 12. A missing or negative batch size counts as 1, hence 2. The constant is
  // both the ceiling for huge batches and the answer when the graph shows no output node.
  const Row rows[] = {
      {R"({"5": {"class_type": "EmptyLatentImage", "inputs": {"batch_size": 4}},
           "9": {"class_type": "SaveImage", "inputs": {}}})",
       8},
      {R"({"5": {"class_type": "EmptyLatentImage", "inputs": {"batch_size": 3}},
           "9": {"class_type": "SaveImage", "inputs": {}}, "12": {"class_type": "PreviewImage", "inputs": {}}})",
       12},
      {R"({"9": {"class_type": "SaveImage", "inputs": {}}})", 2},
      {R"({"1": {"class_type": "KSampler", "inputs": {}}})", kMaxOutputImagesPerPrompt},  // no output node known
      {R"({"5": {"class_type": "EmptyLatentImage", "inputs": {"batch_size": 100000}},
           "9": {"class_type": "SaveImage", "inputs": {}}})",
       kMaxOutputImagesPerPrompt},
      {R"({"5": {"class_type": "EmptyLatentImage", "inputs": {"batch_size": -5}},
           "9": {"class_type": "SaveImage", "inputs": {}}})",
       2},
      {"[1, 2]", kMaxOutputImagesPerPrompt},  // not a graph: nothing known
  };
  for (const Row& row : rows) EXPECT_EQ(outputImageLimit(Json::parse(row.graph)), row.limit) << row.graph;
}

// A finished entry without images is final: the one poll ends in an error instead of waiting for
// the time limit.
TEST_F(JobOverHttp, CompletedWithoutImage) {
  const std::string id = submit();  // the server's default course: finished, no outputs
  const JobError e = expectJobError([&] { poll(id); });
  EXPECT_EQ(e.kind(), JobErrorKind::Generic);
  EXPECT_STREQ(e.what(),
               "Generation completed, but no output image was found in history. / 生成完了しましたが画像が見つかりません。");
  EXPECT_EQ(server_->historyPolls(id), 1);
}

TEST_F(JobOverHttp, TimeoutAfterTheLimit) {
  // An id ComfyUI never heard of stays "{}" forever.
  const JobError e = expectJobError([&] { poll("never-finishes"); });
  EXPECT_EQ(e.kind(), JobErrorKind::Timeout);
  EXPECT_STREQ(e.what(), "timeout");
  // Polls at 0, 1.5 s, ..., 118.5 s; the wait after the last one reaches 120 s.
  EXPECT_EQ(server_->historyPolls("never-finishes"), 80);
  EXPECT_EQ(pollTimes().back(), milliseconds(118500));
  EXPECT_EQ(clock_.monotonicNow() - started_, milliseconds(120000));

  // The clock already stands at 120 s and keeps running, so the second round is measured from
  // base.
  pollTimes_.clear();
  PollOptions shortLimit;
  shortLimit.interval = milliseconds(1000);
  // The limit is no multiple of the interval: polls start at 0, 1 and 2 s, and the next would fall
  // at 3 s, past 2.5 s.
  shortLimit.limit = milliseconds(2500);
  const auto base = std::chrono::duration_cast<milliseconds>(clock_.monotonicNow() - started_);
  EXPECT_EQ(expectJobError([&] { poll("also-never", shortLimit); }).kind(), JobErrorKind::Timeout);
  EXPECT_EQ(pollTimes(), (Ms{base, base + milliseconds(1000), base + milliseconds(2000)}));
}

TEST_F(JobOverHttp, StopSignalAborts) {
  StopSignal stop;
  PollOptions options;
  // The options hold only a pointer, so the signal has to outlive the poll.
  options.stop = &stop;
  int polls = 0;
  options.onPoll = [&] {
    // The stop comes as the second poll starts. That poll's request still goes out, which makes
    // two, but no further wait follows, so the clock stays at 1.5 s.
    if (++polls == 2) stop.requestStop();
  };
  const JobError e = expectJobError([&] { poll("p-stop", options); });
  EXPECT_EQ(e.kind(), JobErrorKind::Aborted);
  EXPECT_STREQ(e.what(), kPollAbortedMessage);
  EXPECT_EQ(server_->historyPolls("p-stop"), 2);
  EXPECT_EQ(clock_.monotonicNow() - started_, milliseconds(1500));

  // Stopped before it starts: nothing is asked.
  server_->clearRequests();
  // The signal is still set from the first run, so reusing the same options is enough to start in
  // the stopped state.
  EXPECT_EQ(expectJobError([&] { poll("p-stop-early", options); }).kind(), JobErrorKind::Aborted);
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_F(JobOverHttp, NudgeDuringAPollPollsAgainAtOnce) {
  const std::string id = submit();
  server_->addViewImage(ViewImage{"Varnook_00001_.png", "", "output", kPng, "image/png"});
  server_->scriptHistory(
      id, HistoryScript::finished(
              Json{{"9", testing::imageOutputs({ViewImage{"Varnook_00001_.png", "", "output", "", std::nullopt}})}},
              /*pendingPolls=*/3));
  StopSignal signal;
  PollOptions options;
  options.stop = &signal;
  int polls = 0;
  // As when ComfyUI's websocket says the job ended while a poll is on its way.
  options.onPoll = [&] {
    // The nudge arrives before the wait it is meant to cut short, so it must be remembered until
    // then. It is used up by one wait: the third poll follows at 1.5 s without delay, the fourth
    // again a full interval later at 3 s.
    if (++polls == 2) signal.nudge();
  };
  EXPECT_EQ(poll(id, options).size(), 1u);
  EXPECT_EQ(pollTimes(), (Ms{milliseconds(0), milliseconds(1500), milliseconds(1500), milliseconds(3000)}));
}

TEST_F(JobOverHttp, ComfyStoppedMidPollFailsAtOnce) {
  PollOptions options;
  int polls = 0;
  options.onPoll = [&] {
    // The third poll starts at 3 s and finds no server. A refused connection ends the job without
    // another try, so the count stays at 3 and the clock does not move on.
    if (++polls == 3) server_.reset();
  };
  // Taken while the server exists, since the hook destroys it during the poll.
  const std::string url = server_->baseUrl();
  const JobError e = expectJobError([&] { pollForOutputImages(*client_, clock_, url, "p-gone", options); });
  EXPECT_EQ(e.kind(), JobErrorKind::Generic);
  const std::string message = e.what();
  // Only the start is compared; what follows the colon is the detail of the connection error.
  EXPECT_EQ(message.rfind("ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: ", 0), 0u) << message;
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(clock_.monotonicNow() - started_, milliseconds(3000));
}

TEST_F(JobOverHttp, FailedJobIsReportedAtOnce) {
  const std::string id = submit();
  HistoryScript failed = HistoryScript::finished(Json::object(), /*pendingPolls=*/1, /*completed=*/false, "error");
  // The error text is built from the execution_error entry, not from the first message in the
  // list: node type, node id, then the exception message without its trailing newline.
  failed.entry["status"]["messages"] = Json::parse(R"([
    ["execution_start", {"prompt_id": "x", "timestamp": 1}],
    ["execution_error", {"prompt_id": "x", "node_id": "9", "node_type": "SaveImage",
                         "exception_message": "[Errno 28] No space left on device\n",
                         "exception_type": "OSError", "traceback": []}]])");
  server_->scriptHistory(id, failed);

  const JobError e = expectJobError([&] { poll(id); });
  EXPECT_EQ(e.kind(), JobErrorKind::Failed);
  EXPECT_STREQ(e.what(), "ComfyUIでの生成に失敗しました: SaveImage (node 9): [Errno 28] No space left on device");
  EXPECT_EQ(server_->historyPolls(id), 2);
  // One pending poll and then the failed entry: the error comes at 1.5 s, not at the time limit.
  EXPECT_EQ(clock_.monotonicNow() - started_, milliseconds(1500));
}

TEST_F(JobOverHttp, RealFailedJobIsReportedAtOnce) {
  if (!testing::haveSharedDir()) GTEST_SKIP() << "shared material absent";
  const auto text = io::readWholeFile(testing::sharedDir() / "comfy_real_answers" / "history_execution_error.json");
  if (!text) GTEST_SKIP() << "real ComfyUI answers absent";
  const Json history = Json::parse(*text);
  // A history answer is keyed by prompt id, so the recorded id is polled directly and nothing is
  // submitted.
  const std::string id = history.begin().key();
  // Zero pending polls: the first reading already holds the recorded failure.
  server_->scriptHistory(id, HistoryScript{0, history.begin().value()});

  const JobError e = expectJobError([&] { poll(id); });
  EXPECT_EQ(e.kind(), JobErrorKind::Failed);
  EXPECT_EQ(std::string(e.what()).rfind("ComfyUIでの生成に失敗しました: CheckpointLoaderSimple (node 4): ", 0), 0u)
      << e.what();
  EXPECT_EQ(server_->historyPolls(id), 1);
}

TEST_F(JobOverHttp, ClipMissingStatusIsCarriedForTheCaller) {
  const std::string id = submit();
  HistoryScript failed = HistoryScript::finished(Json::object(), 0, false, "error");
  failed.entry["status"]["messages"] = Json::parse(R"([["execution_error", {"node_id": "6",
      "exception_message": "ERROR: clip input is invalid: None\n\nIf the clip is from a checkpoint loader node your checkpoint does not contain a valid clip or text encoder model."}]])");
  server_->scriptHistory(id, failed);
  // Caught here rather than through expectJobError, whose copy would lose rawError().
  try {
    poll(id);
    FAIL() << "no error";
  } catch (const ClipMissingJobError& e) {
    EXPECT_EQ(e.kind(), JobErrorKind::ClipMissing);
    EXPECT_NE(e.rawError().find("status_str: error"), std::string::npos);
    EXPECT_NE(e.rawError().find("does not contain a valid clip"), std::string::npos);
    // The caller can recognise the thrown error as a missing CLIP, and the raw text comes through
    // unchanged.
    const auto recognised = toClipMissingError(e);
    ASSERT_TRUE(recognised.has_value());
    EXPECT_EQ(recognised->rawError(), e.rawError());
  }
}

// The history names a file that was never registered with the server. One image that cannot be
// fetched fails the whole poll, with the status and the server's answer as its text.
TEST_F(JobOverHttp, MissingImageFailsWithTheGatewayText) {
  const std::string id = submit();
  server_->scriptHistory(
      id, HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"gone.png", "", "output", "", {}}})}}));
  EXPECT_STREQ(expectJobError([&] { poll(id); }).what(), "HTTP 404: 404: Not Found");
}

TEST_F(JobOverHttp, RefusedSubmissions) {
  // Stands in for the recorded answer when the shared material is absent; either way the body must
  // reach the error text unchanged.
  std::string badCheckpoint = R"({"error": {"type": "prompt_outputs_failed_validation"}, "node_errors": {}})";
  if (testing::haveSharedDir()) {
    if (const auto text = io::readWholeFile(testing::sharedDir() / "comfy_real_answers" / "prompt_bad_ckpt.json")) {
      badCheckpoint = Json::parse(*text)["body"].dump();
    }
  }
  // Each queued outcome answers one submission, so it is set just before the submit() it is meant
  // for.
  server_->queuePromptOutcome(PromptOutcome::reject(400, badCheckpoint));
  EXPECT_EQ(expectJobError([&] { submit(); }).what(), "HTTP 400: " + badCheckpoint);

  const std::string forbidden = std::string(300, 'f');
  server_->queuePromptOutcome(PromptOutcome::reject(403, forbidden));
  // Copied into a string because the returned error is gone after this statement.
  const std::string hint = expectJobError([&] { submit(); }).what();
  EXPECT_EQ(hint.rfind("HTTP 403: ComfyUIのOrigin制限により拒否された可能性があります。\n", 0), 0u) << hint;
  // The last line quotes the server's answer, cut from 300 characters to 250. The body has no
  // newline, so the last one in the text marks where that line starts.
  EXPECT_EQ(hint.substr(hint.rfind('\n') + 1), "Response body: HTTP 403: " + std::string(250, 'f'));

  // Node errors in the answer to a submission are also searched for the missing CLIP, so this kind
  // can arise before any polling.
  server_->queuePromptOutcome(
      PromptOutcome::withNodeErrors(Json::parse(R"({"4": {"errors": [{"message": "does not contain a valid CLIP"}]}})")));
  EXPECT_EQ(expectJobError([&] { submit(); }).kind(), JobErrorKind::ClipMissing);
}

}  // namespace
}  // namespace varnook::frontend
