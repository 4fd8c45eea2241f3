// Stop in ComfyUI over real HTTP: where /queue puts the job decides between
// taking it out of the queue and interrupting it.

#include <gtest/gtest.h>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/comfy/job_control.h"
#include "frontend/comfy/job_protocol.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::TestComfyServer;

class StopComfyJob : public ::testing::Test {
 protected:
  StopComfyJob()
      : executor_(std::make_shared<core::CommandExecutor>(core::CommandBridge(core::CommandContext{}))),
        core_(executor_) {}

  // The stop requests that reached the server, in order.
  std::vector<std::string> stopRequests() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      if (r.method == "POST" && r.path == "/queue") out.push_back("delete " + dumpJson(Json::parse(r.body)["delete"]));
      if (r.method == "POST" && r.path == "/interrupt") out.push_back("interrupt " + Json::parse(r.body).value("prompt_id", ""));
    }
    return out;
  }

  TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  BridgeCoreClient core_;
};

TEST_F(StopComfyJob, theQueueDecidesBetweenDeleteAndInterrupt) {
  struct Case {
    const char* name;
    std::vector<std::string> running;
    std::vector<std::string> pending;
    std::optional<JobPhase> believed;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"waiting", {"other"}, {"p-1"}, JobPhase::Running, {R"(delete ["p-1"])"}},
      {"running", {"p-1"}, {"other"}, JobPhase::Queued, {"interrupt p-1"}},
      {"alreadyOver", {"other"}, {}, JobPhase::Running, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    server_.setQueue(c.running, c.pending);
    stopComfyJob(core_, server_.baseUrl(), "p-1", c.believed);
    EXPECT_EQ(stopRequests(), c.requests);
  }
}

// /queue cannot be read (here: an answer that is no JSON, to GET and POST
// alike): the phase believed so far decides, both requests go when nothing
// is believed.
TEST_F(StopComfyJob, withoutAQueueReadingTheBeliefDecides) {
  server_.overrideAnswer("/queue", {200, "<html>a proxy's page</html>", "text/html"});
  struct Case {
    std::optional<JobPhase> believed;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {JobPhase::Queued, {R"(delete ["p-1"])"}},
      {JobPhase::Running, {"interrupt p-1"}},
      {JobPhase::Done, {}},
      {std::nullopt, {R"(delete ["p-1"])", "interrupt p-1"}},
  };
  for (const Case& c : cases) {
    server_.clearRequests();
    const StopOutcome outcome = stopComfyJob(core_, server_.baseUrl(), "p-1", c.believed);
    EXPECT_EQ(stopRequests(), c.requests);
    EXPECT_FALSE(outcome.found.has_value());
  }
}

TEST_F(StopComfyJob, aFailedStopRequestIsAnError) {
  server_.setQueue({"p-1"}, {});
  server_.overrideAnswer("/interrupt", {500, "busy", "text/plain"});
  try {
    stopComfyJob(core_, server_.baseUrl(), "p-1", std::nullopt);
    FAIL() << "no error";
  } catch (const JobError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP 500: busy");
  }
}

}  // namespace
}  // namespace varnook::frontend
