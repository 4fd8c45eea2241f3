// A job's progress folded from ComfyUI's websocket messages and /queue
// readings: real transcripts, queue answers and the CLI's line.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/comfy_gateway/progress_message.h"
#include "frontend/comfy/job_progress.h"
#include "frontend/generation/output_texts.h"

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

// The progress as one readable line: phase, node, step, overall percent.
std::string line(const JobProgress& p) {
  std::string out = jobPhaseName(p.phase);
  if (!p.node.empty()) out += " node " + p.node;
  if (p.value && p.max) out += " step " + std::to_string(static_cast<int>(*p.value)) + "/" + std::to_string(static_cast<int>(*p.max));
  out += " at " + std::to_string(std::lround(p.fraction * 100)) + "%";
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

// The graph ComfyUI ran for the recorded txt2img job (its /history entry).
Json recordedGraph() { return readAnswer("history_txt2img_tiny_64px.json").begin().value()["prompt"][2]; }

ProgressEvent progressOf(const std::string& promptId, const std::string& node, int value, int max) {
  return eventOf(R"({"type":"progress","data":{"value":)" + std::to_string(value) + R"(,"max":)" + std::to_string(max) +
                 R"(,"prompt_id":")" + promptId + R"(","node":")" + node + R"("}})");
}

ProgressEvent executingOf(const std::string& promptId, const std::string& node) {
  return eventOf(R"({"type":"executing","data":{"node":")" + node + R"(","prompt_id":")" + promptId + R"("}})");
}

// The txt2img run that a real ComfyUI recorded: four of the seven nodes came
// from the cache, the sampler took four steps. The overall figure follows
// the steps: the six other nodes together make a tenth of it.
TEST(JobProgressTracker, followsARecordedRunToItsEnd) {
  if (!std::filesystem::exists(kAnswers / "ws_transcript_txt2img_tiny_64px.json")) GTEST_SKIP() << "no shared answers";
  const Json transcript = readAnswer("ws_transcript_txt2img_tiny_64px.json");
  const std::string promptId = "3df024bd-9d58-4324-838f-8a0719dea47f";
  JobProgressTracker tracker(promptId, graphNodeWork(recordedGraph()));
  EXPECT_EQ(replay(tracker, transcript), (std::vector<std::string>{
                      "queued at 0%",
                      "running at 0%",            // execution_start
                      "running at 7%",            // four nodes cached
                      "running node 3 at 7%",     // the sampler starts
                      "running node 3 step 1/4 at 29%",
                      "running node 3 step 2/4 at 52%",
                      "running node 3 step 3/4 at 74%",
                      "running node 3 step 4/4 at 97%",
                      "running node 8 at 97%",    // decoding; the sampler is done
                      "running node 9 at 98%",
                      "running node 9 at 100%",   // executed: the image is saved
                      "done at 100%",             // execution_success
                  }));
  EXPECT_TRUE(tracker.ended());
}

// The figure the output panel shows: "Step 5 / 30" of the only sampler, once
// the loaders and prompts are done, is a fifth of the job, not 60 %; with a
// second pass the steps of both samplers add.
TEST(JobProgressTracker, theOverallFigureFollowsTheSamplingSteps) {
  if (!std::filesystem::exists(kAnswers / "history_txt2img_tiny_64px.json")) GTEST_SKIP() << "no shared answers";
  Json single = recordedGraph();
  single["3"]["inputs"]["steps"] = 30;
  // A second pass: the first sampler's latent upscaled and sampled again.
  Json twoPass = single;
  twoPass["3"]["inputs"]["steps"] = 20;
  twoPass["10"] = Json{{"class_type", "LatentUpscaleBy"},
                       {"inputs", {{"samples", {"3", 0}}, {"upscale_method", "nearest-exact"}, {"scale_by", 1.5}}}};
  twoPass["11"] = Json{{"class_type", "KSampler"},
                       {"inputs", {{"seed", 7}, {"steps", 10}, {"cfg", 7.0}, {"denoise", 0.5}, {"latent_image", {"10", 0}}}}};
  twoPass["8"]["inputs"]["samples"] = Json{"11", 0};

  struct Case {
    const char* name;
    Json graph;
    std::vector<ProgressEvent> events;
    std::string shown;
  };
  const std::string id = "p";
  const ProgressEvent cached = eventOf(R"({"type":"execution_cached","data":{"nodes":["4","5","6","7"],"prompt_id":"p"}})");
  const std::vector<Case> cases = {
      {"one sampler", single, {cached, executingOf(id, "3"), progressOf(id, "3", 5, 30)}, "Step 5 / 30 · 全体 22%"},
      {"two samplers, the first half way",
       twoPass,
       {cached, executingOf(id, "3"), progressOf(id, "3", 10, 20)},
       "Step 10 / 20 · 全体 36%"},
      {"two samplers, the second half way",
       twoPass,
       {cached, executingOf(id, "3"), progressOf(id, "3", 20, 20), executingOf(id, "10"), executingOf(id, "11"),
        progressOf(id, "11", 5, 10)},
       "Step 5 / 10 · 全体 82%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobProgressTracker tracker(id, graphNodeWork(c.graph));
    double last = 0;
    for (const ProgressEvent& event : c.events) {
      tracker.apply(event);
      EXPECT_GE(tracker.progress().fraction, last);
      last = tracker.progress().fraction;
    }
    OutputFetchState preview;
    preview.status = OutputStatus::Polling;
    preview.promptId = id;
    EXPECT_EQ(jobProgressView(tracker.progress(), preview, true).detail, c.shown);
  }
}

// Which nodes are samplers, and how many steps each weighs.
TEST(GraphNodeWork, findsTheSamplersAndTheirSteps) {
  struct Case {
    const char* name;
    Json node;
    int steps;
    bool known;
  };
  const Json scheduler = Json{{"class_type", "BasicScheduler"}, {"inputs", {{"steps", 12}, {"denoise", 1.0}}}};
  const std::vector<Case> cases = {
      {"KSampler", Json{{"class_type", "KSampler"}, {"inputs", {{"steps", 28}}}}, 28, true},
      {"KSamplerAdvanced from step 20",
       Json{{"class_type", "KSamplerAdvanced"}, {"inputs", {{"steps", 30}, {"start_at_step", 20}, {"end_at_step", 10000}}}},
       10, true},
      {"SamplerCustomAdvanced fed by a scheduler",
       Json{{"class_type", "SamplerCustomAdvanced"}, {"inputs", {{"sigmas", {"s", 0}}}}}, 12, true},
      {"SamplerCustom fed by an unknown node",
       Json{{"class_type", "SamplerCustom"}, {"inputs", {{"sigmas", {"nowhere", 0}}}}}, kUnknownSamplerSteps, false},
      {"a pack's sampler", Json{{"class_type", "KSampler (Efficient)"}, {"inputs", {{"steps", 25}}}}, 25, true},
      {"KSamplerSelect only names one", Json{{"class_type", "KSamplerSelect"}, {"inputs", {{"sampler_name", "euler"}}}},
       0, true},
      {"a loader", Json{{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", "a"}}}}, 0, true},
      {"steps that are no number", Json{{"class_type", "KSampler"}, {"inputs", {{"steps", "many"}}}}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GraphNodeWork> work = graphNodeWork(Json{{"s", scheduler}, {"n", c.node}});
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[1], (GraphNodeWork{"n", c.steps, c.known}));
  }
}

// A sampler whose steps the graph does not tell weighs what ComfyUI reports.
TEST(JobProgressTracker, learnsTheStepsOfASamplerFromComfyUI) {
  const Json graph = Json{{"a", {{"class_type", "KSampler"}, {"inputs", {{"steps", 10}}}}},
                          {"b", {{"class_type", "SamplerCustomAdvanced"}, {"inputs", {{"sigmas", {"x", 0}}}}}}};
  JobProgressTracker tracker("p", graphNodeWork(graph));
  tracker.apply(executingOf("p", "a"));
  tracker.apply(executingOf("p", "b"));
  EXPECT_NEAR(tracker.progress().fraction, 10.0 / 30, 1e-9);  // b guessed at 20 steps
  tracker.apply(progressOf("p", "b", 15, 30));
  EXPECT_NEAR(tracker.progress().fraction, 25.0 / 40, 1e-9);
}

// Nodes known by id only (no sampler to weigh): each node counts the same.
TEST(JobProgressTracker, withoutASamplerEveryNodeCountsTheSame) {
  JobProgressTracker tracker("p", std::vector<std::string>{"1", "2", "3", "4"});
  tracker.apply(executingOf("p", "1"));
  tracker.apply(executingOf("p", "2"));
  EXPECT_DOUBLE_EQ(tracker.progress().fraction, 0.25);
  tracker.apply(progressOf("p", "2", 1, 2));
  EXPECT_DOUBLE_EQ(tracker.progress().fraction, 0.375);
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
  JobProgressTracker tracker("mine", std::vector<std::string>{"1", "2"});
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
  JobProgressTracker tracker("p", std::vector<std::string>{"1", "2"});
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
  JobProgressTracker succeeded("p", std::vector<std::string>{"1", "2"});
  EXPECT_TRUE(succeeded.finish(true));
  EXPECT_EQ(line(succeeded.progress()), "done at 100%");
  JobProgressTracker failed("p", std::vector<std::string>{"1", "2"});
  failed.apply(eventOf(R"({"type":"executed","data":{"node":"1","prompt_id":"p"}})"));
  failed.finish(false);
  EXPECT_EQ(line(failed.progress()), "done at 50%");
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
