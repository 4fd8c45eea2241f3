// A job's progress folded from ComfyUI's websocket messages and /queue
// readings: real transcripts, queue answers and the CLI's line.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/comfy_gateway/progress_message.h"
#include "frontend/comfy/job_progress.h"

namespace varnook::frontend {
namespace {

const std::filesystem::path kAnswers = std::filesystem::path(VARNOOK_SHARED_DIR) / "comfy_real_answers";

Json readAnswer(const char* name) {
  std::ifstream in(kAnswers / name);
  return Json::parse(in);
}

// Replays a recorded transcript; returns the progress line after each change.
std::vector<std::string> replay(JobProgressTracker& tracker, const Json& transcript);

ProgressEvent eventOf(const std::string& frame) {
  const core::DecodedFrame decoded = core::decodeTextFrame(frame);
  EXPECT_TRUE(decoded.event.has_value()) << frame;
  return decoded.event.value_or(ProgressEvent{});
}

// The progress as one readable line: phase, node, step, fraction in sevenths.
std::string line(const JobProgress& p) {
  std::string out = jobPhaseName(p.phase);
  if (!p.node.empty()) out += " node " + p.node;
  if (p.value && p.max) out += " step " + std::to_string(static_cast<int>(*p.value)) + "/" + std::to_string(static_cast<int>(*p.max));
  out += " at " + std::to_string(static_cast<int>(p.fraction * 28 + 0.5)) + "/28";
  return out;
}

std::vector<std::string> replay(JobProgressTracker& tracker, const Json& transcript) {
  std::vector<std::string> seen = {line(tracker.progress())};
  for (const Json& entry : transcript) {
    const core::DecodedFrame frame = core::decodeTextFrame(dumpJson(entry["msg"]));
    if (frame.event && tracker.apply(*frame.event)) seen.push_back(line(tracker.progress()));
  }
  return seen;
}

// The txt2img run that a real ComfyUI recorded: four of the seven nodes came
// from the cache, the sampler took four steps.
TEST(JobProgressTracker, followsARecordedRunToItsEnd) {
  if (!std::filesystem::exists(kAnswers / "ws_transcript_txt2img_tiny_64px.json")) GTEST_SKIP() << "no shared answers";
  const Json transcript = readAnswer("ws_transcript_txt2img_tiny_64px.json");
  const std::string promptId = "3df024bd-9d58-4324-838f-8a0719dea47f";
  JobProgressTracker tracker(promptId, {"3", "4", "5", "6", "7", "8", "9"});
  EXPECT_EQ(replay(tracker, transcript), (std::vector<std::string>{
                      "queued at 0/28",
                      "running at 0/28",            // execution_start
                      "running at 16/28",           // four nodes cached
                      "running node 3 at 16/28",    // the sampler starts
                      "running node 3 step 1/4 at 17/28",
                      "running node 3 step 2/4 at 18/28",
                      "running node 3 step 3/4 at 19/28",
                      "running node 3 step 4/4 at 20/28",
                      "running node 8 at 20/28",    // decoding; the sampler is done
                      "running node 9 at 24/28",
                      "running node 9 at 28/28",    // executed: the image is saved
                      "done at 28/28",              // execution_success
                  }));
  EXPECT_TRUE(tracker.ended());
}

TEST(JobProgressTracker, aFailedRunEndsDoneButIncomplete) {
  if (!std::filesystem::exists(kAnswers / "ws_transcript_execution_error.json")) GTEST_SKIP() << "no shared answers";
  const Json transcript = readAnswer("ws_transcript_execution_error.json");
  JobProgressTracker tracker("9c56329e-aee0-4a3f-9170-793ee26c79ab", {"3", "4", "5", "6", "7", "8", "9"});
  replay(tracker, transcript);
  EXPECT_TRUE(tracker.ended());
  EXPECT_EQ(tracker.progress().phase, JobPhase::Done);
  EXPECT_LT(tracker.progress().fraction, 1.0);
}

TEST(JobProgressTracker, messagesAboutOtherPromptsChangeNothing) {
  JobProgressTracker tracker("mine", {"1", "2"});
  for (const char* frame : {R"({"type":"execution_start","data":{"prompt_id":"theirs"}})",
                            R"({"type":"progress","data":{"value":1,"max":2,"prompt_id":"theirs","node":"1"}})",
                            R"({"type":"execution_success","data":{"prompt_id":"theirs"}})"}) {
    EXPECT_FALSE(tracker.apply(eventOf(frame))) << frame;
  }
  JobProgress untouched;
  untouched.promptId = "mine";
  EXPECT_EQ(tracker.progress(), untouched);
  EXPECT_FALSE(tracker.ended());
}

TEST(JobProgressTracker, keepsTheLatestPreviewAndNeverGoesBackwards) {
  JobProgressTracker tracker("p", {"1", "2"});
  tracker.apply(eventOf(R"({"type":"progress","data":{"value":3,"max":4,"prompt_id":"p","node":"1"}})"));
  const double atThreeQuarters = tracker.progress().fraction;
  // A second sampler pass restarts its steps; the bar stays where it was.
  tracker.apply(eventOf(R"({"type":"progress","data":{"value":1,"max":4,"prompt_id":"p","node":"1"}})"));
  EXPECT_EQ(tracker.progress().fraction, atThreeQuarters);
  EXPECT_EQ(tracker.progress().value, std::optional<double>(1));

  ProgressEvent preview;
  preview.type = ProgressEventType::Preview;
  preview.promptId = "p";
  preview.preview = std::make_shared<const PreviewImage>(PreviewImage{"image/jpeg", "jpeg"});
  EXPECT_TRUE(tracker.apply(preview));
  EXPECT_EQ(tracker.progress().preview, preview.preview);
}

// {"queue_running": [...], "queue_pending": [...]}; items [number, prompt id, ...].
TEST(FindInQueue, countsWhatRunsBeforeTheJob) {
  const auto item = [](int number, const std::string& id) { return Json::array({number, id, Json::object()}); };
  struct Case {
    const char* name;
    Json queue;
    QueuePlace::Where where;
    int ahead;
  };
  const std::vector<Case> cases = {
      {"running", Json{{"queue_running", {item(4, "p")}}, {"queue_pending", Json::array()}}, QueuePlace::Where::Running, 0},
      {"nextAfterTheRunningOne",
       Json{{"queue_running", {item(4, "a")}}, {"queue_pending", {item(9, "b"), item(5, "p")}}},
       QueuePlace::Where::Pending, 1},
      // The waiting list is a heap: its order is not the order of running.
      {"thirdByNumber",
       Json{{"queue_running", {item(1, "a")}}, {"queue_pending", {item(2, "b"), item(7, "c"), item(3, "p"), item(2, "d")}}},
       QueuePlace::Where::Pending, 3},
      {"absent", Json{{"queue_running", Json::array()}, {"queue_pending", {item(2, "b")}}}, QueuePlace::Where::Absent, 0},
      {"brokenItems", Json{{"queue_running", {"x", Json::array()}}, {"queue_pending", {item(3, "p"), 5}}},
       QueuePlace::Where::Pending, 2},
      {"notAQueue", Json::array({1, 2}), QueuePlace::Where::Absent, 0},
  };
  for (const Case& c : cases) {
    const QueuePlace place = findInQueue(c.queue, "p");
    EXPECT_EQ(place.where, c.where) << c.name;
    EXPECT_EQ(place.ahead, c.ahead) << c.name;
  }
  if (std::filesystem::exists(kAnswers / "queue_idle.json")) {
    EXPECT_EQ(findInQueue(readAnswer("queue_idle.json")["body"], "p").where, QueuePlace::Where::Absent);
  }
}

TEST(JobProgressTracker, queueReadingsSetThePositionUntilTheJobRuns) {
  JobProgressTracker tracker("p", {"1"});
  const Json waiting = Json{{"queue_running", {{1, "a"}}}, {"queue_pending", {{2, "b"}, {3, "p"}}}};
  // Nothing heard from the socket: only /queue can tell.
  EXPECT_TRUE(tracker.wantsQueueReading());
  EXPECT_TRUE(tracker.applyQueue(waiting));
  EXPECT_EQ(tracker.progress().queuePosition, std::optional<int>(2));
  // The socket speaks; a reading is worth it again only after queue news.
  tracker.apply(eventOf(R"({"type":"status","data":{"status":{"exec_info":{"queue_remaining":3}}}})"));
  EXPECT_TRUE(tracker.wantsQueueReading());
  tracker.applyQueue(waiting);
  EXPECT_FALSE(tracker.wantsQueueReading());

  tracker.apply(eventOf(R"({"type":"execution_start","data":{"prompt_id":"p"}})"));
  EXPECT_EQ(tracker.progress().phase, JobPhase::Running);
  EXPECT_EQ(tracker.progress().queuePosition, std::nullopt);
  // An older reading does not put a running job back in the queue.
  EXPECT_FALSE(tracker.applyQueue(waiting));
  EXPECT_FALSE(tracker.wantsQueueReading());
}

TEST(JobProgressTracker, finishingCompletesASuccessOnly) {
  JobProgressTracker succeeded("p", {"1", "2"});
  EXPECT_TRUE(succeeded.finish(true));
  EXPECT_EQ(line(succeeded.progress()), "done at 28/28");
  JobProgressTracker failed("p", {"1", "2"});
  failed.apply(eventOf(R"({"type":"executed","data":{"node":"1","prompt_id":"p"}})"));
  failed.finish(false);
  EXPECT_EQ(line(failed.progress()), "done at 14/28");
}

TEST(JobProgressJson, isTheLineTheCommandLinePrints) {
  JobProgress p;
  p.promptId = "p-1";
  EXPECT_EQ(dumpJson(Json(p)),
            R"({"promptId":"p-1","phase":"queued","queuePosition":null,"node":null,"value":null,"max":null,"fraction":0.0})");
  p.phase = JobPhase::Running;
  p.node = "3";
  p.value = 2;
  p.max = 4;
  p.fraction = 0.5;
  p.preview = std::make_shared<const PreviewImage>(PreviewImage{"image/png", "bytes"});
  EXPECT_EQ(dumpJson(Json(p)),
            R"({"promptId":"p-1","phase":"running","queuePosition":null,"node":"3","value":2.0,"max":4.0,"fraction":0.5})");
}

}  // namespace
}  // namespace varnook::frontend
