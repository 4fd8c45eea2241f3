// A generation run with ComfyUI's progress socket, against the test ComfyUI
// server's scripted websocket: progress for the run's own prompt in order,
// /history read at once when the socket says the job ended, Stop in ComfyUI,
// and a socket that is dead or silent changing nothing.

#include <gtest/gtest.h>

#include <mutex>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/generation/generation_run.h"
#include "support/fake_clock.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using namespace std::chrono_literals;
using testing::HistoryScript;
using testing::PromptOutcome;
using testing::SocketStep;
using testing::TestComfyServer;
using testing::ViewImage;

// The length 8 takes exactly the PNG signature. What follows is plain text, so this is a file with
// a PNG head and no picture data.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

// Keeps the progress reports (they come from the feed's thread) and the logs.
class ProgressSink final : public GenerationRunSink {
 public:
  void jobProgress(const JobProgress& p) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(p);
  }
  // Returns a copy made under the lock, so a test can walk the reports without holding it.
  std::vector<JobProgress> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // No lock here or in diagnostic: both vectors are for use from one thread, unlike the progress
  // reports. Calling these from the feed's thread would need the mutex too.
  void log(LogTone, const std::string&, const std::string& message, std::optional<std::string>) override {
    logs.push_back(message);
  }
  void diagnostic(const std::string& line) override { diagnostics.push_back(line); }

  std::vector<std::string> logs;
  std::vector<std::string> diagnostics;

 private:
  mutable std::mutex mutex_;
  std::vector<JobProgress> reports_;
};

SocketStep message(const std::string& type, Json data) { return SocketStep::message(type, std::move(data)); }

// The default maximum of 4 belongs to the run's own sampler; the other client's messages use 9, so
// a report that leaked through shows by its maximum as well as by its id.
SocketStep progress(const std::string& promptId, int value, int max = 4) {
  return message("progress", Json{{"value", value}, {"max", max}, {"prompt_id", promptId}, {"node", "3"}});
}

// A sampler run as ComfyUI reports it; another client's prompt talks in between.
std::vector<SocketStep> samplerRun() {
  // The server fills {prompt_id} with the id of the accepted prompt, which is not known when the
  // script is written. afterHistoryPolls(1) holds the end messages back until /history was read
  // once; the fixture's entry appears after that same first poll, so the read that the end message
  // sets off finds the finished job.
  return {
      message("status", Json{{"status", {{"exec_info", {{"queue_remaining", 1}}}}}}),
      message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
      message("execution_cached", Json{{"nodes", {"4", "5", "6", "7"}}, {"prompt_id", "{prompt_id}"}}),
      message("executing", Json{{"node", "3"}, {"prompt_id", "{prompt_id}"}}),
      progress("{prompt_id}", 1),
      progress("someone-elses-prompt", 7, 9),
      progress("{prompt_id}", 2),
      SocketStep::preview(1, "\xFF\xD8 preview"),
      progress("{prompt_id}", 3),
      progress("someone-elses-prompt", 8, 9),
      progress("{prompt_id}", 4),
      message("executing", Json{{"node", "8"}, {"prompt_id", "{prompt_id}"}}),
      message("executing", Json{{"node", "9"}, {"prompt_id", "{prompt_id}"}}),
      // /history has the entry only from here on.
      SocketStep::afterHistoryPolls(1),
      message("execution_success", Json{{"prompt_id", "{prompt_id}"}}),
      message("executing", Json{{"node", nullptr}, {"prompt_id", "{prompt_id}"}}),
  };
}

// Joins the real bridge client and progress feed to a scripted server. A test changes the server's
// scripts and input_ first and then calls generate.
class GenerationProgress : public ::testing::Test {
 protected:
  GenerationProgress() {
    core::CommandContext context;
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_shared<BridgeCoreClient>(executor_);
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", kPng});
    // The entry exists only after the first poll.
    server_.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}, 1));
    core::ProgressListener::Options options;
    // Checked later against the client id of the accepted prompt. The prompt has to go out under
    // the feed's own id, because ComfyUI sends a job's progress to the client that queued it.
    options.clientId = "varnook-comfyui-link-test";
    // The feed gets no clock, so its waits are real time even where the run uses a fake clock.
    // Short limits keep the refused and mute sockets from holding the tests up.
    options.firstRetry = 50ms;
    options.connectWait = 500ms;
    options.handshakeLimit = 500ms;
    feed_ = std::make_shared<core::ListenerProgressFeed>(options);
    input_.apiUrl = server_.baseUrl();
    input_.positivePrompt = "a lighthouse at dusk";
    input_.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
    input_.settings.seed = 42;
  }

  // Runs before the members are destroyed, so the executor is stopped while the server and the
  // client still exist.
  ~GenerationProgress() override { executor_->shutdown(); }

  // A null feed leaves the run with polling alone. The two other nulls leave out the history store
  // and the stop signal.
  GenerationRunOutcome generate(Clock& clock, ProgressFeed* feed) {
    GenerationRunContext context{*core_, clock, *random_, nullptr, {}, nullptr, feed};
    return runGenerate(context, input_, sink_);
  }

  // A poll interval the test could never sit out, and a limit shorter than
  // it: the run can only succeed if it polls again before the interval ends.
  void pollOnlyWhenTold() {
    input_.pollInterval = 60s;
    input_.pollLimit = 30s;
  }

  // Declared first and so destroyed last, after the client and the feed that talk to it.
  TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::shared_ptr<BridgeCoreClient> core_;
  std::shared_ptr<Random> random_ = systemRandom();
  std::shared_ptr<core::ListenerProgressFeed> feed_;
  ProgressSink sink_;
  GenerationRunInput input_;
};

// With a poll interval of 60 s and a limit of 30 s on the system clock, reaching Submitted at all
// proves that the socket's end message brought the second /history read forward.
TEST_F(GenerationProgress, progressArrivesInOrderForTheRunsOwnPromptOnly) {
  server_.scriptSocket(samplerRun());
  pollOnlyWhenTold();
  auto clock = systemClock();
  const GenerationRunOutcome outcome = generate(*clock, feed_.get());
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;

  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].clientId, "varnook-comfyui-link-test");
  const std::vector<JobProgress> reports = sink_.reports();
  ASSERT_FALSE(reports.empty());
  std::vector<double> steps;
  double fraction = 0;
  for (const JobProgress& p : reports) {
    EXPECT_EQ(p.promptId, accepted[0].promptId);
    // The fraction may stand still but not go back. A leaked 7 of 9 between the run's own 1 of 4
    // and 2 of 4 would push it up and let it fall again.
    EXPECT_GE(p.fraction, fraction);
    fraction = p.fraction;
    // Repeats in a row collapse, so 1, 2, 2, 3, 4 becomes 1, 2, 3, 4: a preview between two steps
    // may bring the same value again. Reports without a value are passed over.
    if (p.value && (steps.empty() || steps.back() != *p.value)) steps.push_back(*p.value);
    if (p.max) {
      EXPECT_EQ(*p.max, 4);
    }
  }
  EXPECT_EQ(steps, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(reports.front().phase, JobPhase::Queued);
  EXPECT_EQ(reports.back().phase, JobPhase::Done);
  EXPECT_EQ(reports.back().fraction, 1.0);
  // The preview came in the middle of sampling, yet the last report still carries it, so later
  // messages without a picture must not clear it.
  ASSERT_TRUE(reports.back().preview);
  EXPECT_EQ(reports.back().preview->mimeType, "image/jpeg");
}

// Only execution_success: on it alone /history is read at once.
TEST_F(GenerationProgress, theCompletionPollFiresOnExecutionSuccess) {
  // The first poll finds nothing and releases the message; the message triggers the second poll,
  // which finds the entry. Sent without that hold, it could arrive before the first poll, and the
  // count of 2 below would no longer be certain.
  server_.scriptSocket({SocketStep::afterHistoryPolls(1), message("execution_success", Json{{"prompt_id", "{prompt_id}"}})});
  pollOnlyWhenTold();
  auto clock = systemClock();
  const GenerationRunOutcome outcome = generate(*clock, feed_.get());
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  EXPECT_EQ(outcome.entries.size(), 1u);
  EXPECT_EQ(server_.historyPolls(server_.acceptedPrompts().at(0).promptId), 2);
}

// A refused socket, one that never answers its handshake, one that answers
// and then says nothing, and one that only sends garbage: the run polls its
// way to the same end as without any socket.
TEST_F(GenerationProgress, aDeadSocketChangesNothing) {
  server_.setDefaultHistory(
      HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}, 2));
  testing::FakeClock clock;
  const GenerationRunOutcome plain = generate(clock, nullptr);
  ASSERT_EQ(plain.status, PanelStatus::Submitted) << plain.errorText;
  // The run without a feed sets the measure for the four broken sockets. A number written here
  // instead would tie the test to the polling rhythm.
  const int plainPolls = server_.historyPolls(server_.acceptedPrompts().back().promptId);

  struct Case {
    const char* name;
    std::function<void(TestComfyServer&)> breakSocket;
  };
  const std::vector<Case> cases = {
      {"refused", [](TestComfyServer& s) { s.overrideAnswer("/ws", {404, "404: Not Found", "text/plain"}); }},
      {"neverAnswers",
       [](TestComfyServer& s) {
         testing::Delivery never;
         never.neverAnswer = true;
         s.setDelivery("/ws", never);
       }},
      {"silent", [](TestComfyServer& s) { s.setSocketSilent(true); }},
      {"garbage",
       [](TestComfyServer& s) {
         s.scriptSocket({SocketStep::text("{{{"), SocketStep::binary("ab"), SocketStep::drop()});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case: a broken answer for /ws would otherwise carry over, and
    // acceptedPrompts().at(0) has to be this run's prompt. feed_ stays the same throughout and has
    // to follow the changing apiUrl.
    TestComfyServer broken;
    broken.addViewImage(ViewImage{"out_00001_.png", "", "output", kPng});
    broken.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", kPng}})}}, 2));
    c.breakSocket(broken);
    input_.apiUrl = broken.baseUrl();
    const GenerationRunOutcome outcome = generate(clock, feed_.get());
    ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
    EXPECT_EQ(outcome.entries.size(), plain.entries.size());
    // Equal counts mean that the broken socket neither set off an extra read of /history nor kept
    // one from happening.
    EXPECT_EQ(broken.historyPolls(broken.acceptedPrompts().at(0).promptId), plainPolls);
    EXPECT_EQ(outcome.entries.at(0).image.picture, plain.entries.at(0).image.picture);
  }
}

// Stop through the generation controller, as the output panel's button does it.
class StopInComfy : public GenerationProgress {
 protected:
  // A history with a million empty polls, at one poll a minute, cannot finish within the tests'
  // waits, so a run here ends through stop and not by completing.
  StopInComfy() {
    server_.setDefaultHistory(HistoryScript{1000000, Json::object()});
    services_.core = core_;
    services_.clock = systemClock();
    services_.random = systemRandom();
    services_.tasks = std::make_shared<TaskRunner>();
    services_.progress = feed_;
    services_.pollInterval = 60s;
    environment_.apiUrl = server_.baseUrl();
    environment_.connectionStatus = ConnectionState::Success;
    environment_.modelLibrary = Json{{"selected_checkpoint", "sdxl_base.safetensors"}};
    environment_.positivePrompt = "a quiet harbour";
  }
  // The derived destructor runs first: background tasks are shut down before the base class shuts
  // down the executor behind their client.
  ~StopInComfy() override { services_.tasks->shutdown(); }

  // Reduces the recorded requests to the two that stop something, in the order they arrived: a
  // POST to /queue gives delete ["job-queued"], a POST to /interrupt gives interrupt job-running.
  // Other requests are left out, so the tests can compare the whole list.
  std::vector<std::string> stopRequests() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST" && r.path == "/queue") out.push_back("delete " + dumpJson(Json::parse(r.body)["delete"]));
      if (r.method == "POST" && r.path == "/interrupt") out.push_back("interrupt " + Json::parse(r.body).value("prompt_id", ""));
    }
    return out;
  }

  GenerationServices services_;
  GenerationEnvironment environment_;
};

// Where the job stands in ComfyUI's queue decides the kind of stop. A pending job is deleted by id
// and nothing is interrupted, since the running job belongs to somebody else; a running one is
// interrupted by its id.
TEST_F(StopInComfy, aQueuedJobLeavesTheQueueARunningOneIsInterrupted) {
  struct Case {
    std::string promptId;
    std::vector<SocketStep> socket;
    std::vector<std::string> running;
    std::vector<std::string> pending;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"job-queued", {}, {"somebody-else"}, {"job-queued"}, {R"(delete ["job-queued"])"}},
      {"job-running", {message("execution_start", Json{{"prompt_id", "{prompt_id}"}}), progress("{prompt_id}", 1)},
       {"job-running"}, {}, {"interrupt job-running"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.promptId);
    // One server serves both cases, so without this the first case's delete would still be in the
    // second one's list.
    server_.clearRequests();
    server_.scriptSocket(c.socket);
    server_.setQueue(c.running, c.pending);
    // Fixes the id in advance, so that setQueue can name the job before it has been submitted.
    server_.queuePromptOutcome(PromptOutcome::accept(c.promptId));
    GenerationController controller(services_);
    std::vector<std::string> logs;
    QObject::connect(&controller, &GenerationController::workflowLog,
                     [&](int, const std::string&, const std::string& m, const std::optional<std::string>&) {
                       logs.push_back(m);
                     });
    controller.setEnvironment(environment_);
    controller.generate();
    // A poll for this id proves that the prompt was accepted and is being waited for; a stop
    // before that would meet a run with no job in ComfyUI yet.
    ASSERT_TRUE(testing::pumpUntil([&] { return server_.historyPolls(c.promptId) > 0; }, 10000));
    // With socket messages scripted, wait for a step value too; until one has arrived, the Running
    // phase checked below is not certain.
    if (!c.socket.empty()) {
      ASSERT_TRUE(testing::pumpUntil(
          [&] { return controller.output().jobProgress && controller.output().jobProgress->value; }, 10000));
      EXPECT_EQ(controller.output().jobProgress->phase, JobPhase::Running);
    }
    controller.stop();
    ASSERT_TRUE(testing::pumpUntil([&] { return !controller.running(); }, 10000));

    EXPECT_EQ(stopRequests(), c.requests);
    EXPECT_EQ(controller.panel().status, PanelStatus::Stopped);
    EXPECT_EQ(controller.panel().errorText, "生成を中止しました。");
    EXPECT_NE(std::find(logs.begin(), logs.end(), "generation stopped by user"), logs.end());
    ASSERT_TRUE(controller.output().jobProgress.has_value());
    EXPECT_EQ(controller.output().jobProgress->phase, JobPhase::Done);
  }
}

// A comparison: stop after the current checkpoint, and its job is stopped now.
TEST_F(StopInComfy, aComparisonStopsItsJobAndEndsAfterTheCurrentCheckpoint) {
  // The queue names job-1 as running, so the stop has to go out as an interrupt rather than a
  // delete.
  server_.setQueue({"job-1"}, {});
  server_.queuePromptOutcome(PromptOutcome::accept("job-1"));
  GenerationController controller(services_);
  controller.setEnvironment(environment_);
  controller.setCompareTicked({"a.safetensors", "b.safetensors"});
  controller.compareGenerate();
  ASSERT_TRUE(testing::pumpUntil([&] { return server_.historyPolls("job-1") > 0; }, 10000));
  controller.stop();
  ASSERT_TRUE(testing::pumpUntil([&] { return !controller.running(); }, 10000));

  EXPECT_EQ(stopRequests(), std::vector<std::string>{"interrupt job-1"});
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);  // the second checkpoint never went
  const CompareProgress& progress = controller.panel().compareProgress;
  // Two statuses differ here: the comparison itself is Completed, with stopRequested telling why
  // it is short, while the panel says Stopped.
  EXPECT_EQ(progress.status, CompareStatus::Completed);
  EXPECT_TRUE(progress.stopRequested);
  EXPECT_EQ(progress.summary.rfind("Checkpoint Compare stopped", 0), 0u) << progress.summary;
  // The stopped checkpoint is no failure.
  EXPECT_EQ(progress.failureCount, 0);
  EXPECT_EQ(controller.panel().status, PanelStatus::Stopped);
}

}  // namespace
}  // namespace varnook::frontend
