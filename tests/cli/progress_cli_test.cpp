// varnook-cli generate --progress and varnook-cli stop against the test
// ComfyUI server and its scripted websocket.

#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

using testing::HistoryScript;
using testing::SocketStep;
using testing::ViewImage;

std::string catalogue() {
  Json info = Json::object();
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"}) {
    info[node] = Json{{"input", {{"required", Json::object()}}}};
  }
  info["CheckpointLoaderSimple"] = Json{{"input", {{"required", {{"ckpt_name", {{"sdxl_base.safetensors"}}}}}}}};
  return dumpJson(info);
}

// One sampling step out of 3 for node 3. The prompt id is not known when the script is written, so
// the message carries the text {prompt_id} in its place.
SocketStep progress(int value) {
  return SocketStep::message("progress", Json{{"value", value}, {"max", 3}, {"prompt_id", "{prompt_id}"}, {"node", "3"}});
}

// Gives each test its own server and configuration home. Jobs are scripted to finish with one
// image, but not at the first history poll, which leaves room for the socket messages in between.
class ProgressCli : public ::testing::Test {
 protected:
  ProgressCli() {
    server_.setObjectInfo(catalogue());
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    server_.addViewImage(ViewImage{"out_00001_.png", "", "output", png});
    server_.setDefaultHistory(
        HistoryScript::finished(Json{{"9", testing::imageOutputs({ViewImage{"out_00001_.png", "", "output", png}})}}, 1));
  }

  // Passes standard input only when a value is given, since a null would otherwise be sent as
  // text.
  testing::CliRun run(const std::vector<std::string>& args, const Json& stdinJson = Json()) const {
    return testing::runCli(args, stdinJson.is_null() ? std::string() : dumpJson(stdinJson), env_);
  }

  testing::TestComfyServer server_;
  testing::TempDir home_;
  // Reads home_'s path while it is initialised, so it must stay declared after home_.
  std::vector<std::string> env_{"XDG_CONFIG_HOME=" + home_.path().string()};
};

TEST_F(ProgressCli, generateWritesOneLinePerProgressChange) {
  // The order matters. The success message is held back until the history has been polled once, so
  // that it reaches a run already waiting for its next poll. That wait alone would take 50000 ms,
  // past the limit of 20000 ms.
  server_.scriptSocket({
      SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
      SocketStep::message("executing", Json{{"node", "3"}, {"prompt_id", "{prompt_id}"}}),
      progress(1),
      progress(1),  // the same again: no new line
      progress(2),
      progress(3),
      SocketStep::afterHistoryPolls(1),
      SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}}),
  });
  // The interval is longer than the limit: only the socket's word gets the
  // run to its second poll in time.
  const Json input{{"apiUrl", server_.baseUrl()},
                   {"positivePrompt", "a red bicycle"},
                   {"workflow", {{"seed", 42}}},
                   {"modelLibrary", {{"selected_checkpoint", "sdxl_base.safetensors"}}},
                   {"pollIntervalMs", 50000},
                   {"pollTimeoutMs", 20000}};
  const auto generated = run({"generate", "--progress", "-"}, input);
  ASSERT_EQ(generated.exitCode, 0) << generated.err << generated.out;
  // Progress goes to standard error, so standard output remains a single JSON document that can be
  // parsed whole.
  EXPECT_EQ(Json::parse(generated.out)["status"], "submitted");

  const std::string promptId = server_.acceptedPrompts().at(0).promptId;
  // The client id starts with a fixed prefix; the rest is not pinned.
  EXPECT_EQ(server_.acceptedPrompts().at(0).clientId.rfind("varnook-comfyui-link-", 0), 0u);
  std::istringstream lines(generated.err);
  std::string line;
  std::vector<std::string> phases;
  std::vector<int> steps;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) {
    const Json p = Json::parse(line);
    // Seven members, together with the seven names checked below, means that no other member may
    // appear.
    ASSERT_EQ(p.size(), 7u) << line;
    for (const char* key : {"promptId", "phase", "queuePosition", "node", "value", "max", "fraction"}) {
      EXPECT_TRUE(p.contains(key)) << key << " in " << line;
    }
    EXPECT_EQ(p["promptId"], promptId);
    // Compares with all earlier lines, not just the previous one, so a state that comes back later
    // would fail as well.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), line), seen.end()) << "repeated: " << line;
    seen.push_back(line);
    // Records a phase only when it changes, so several running lines in a row leave one entry.
    if (phases.empty() || phases.back() != p["phase"]) phases.push_back(p["phase"]);
    // Lines without a step number are skipped. The messages 1, 1, 2, 3 must therefore leave 1, 2,
    // 3.
    if (p["value"].is_number()) steps.push_back(p["value"].get<int>());
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"queued", "running", "done"}));
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

TEST_F(ProgressCli, stopRemovesAWaitingJobAndInterruptsARunningOne) {
  // The first list holds running jobs and the second waiting ones, as the two answers below
  // confirm.
  server_.setQueue({"job-r"}, {"job-w"});
  const auto waiting = run({"stop", server_.baseUrl(), "job-w"});
  ASSERT_EQ(waiting.exitCode, 0) << waiting.err << waiting.out;
  // A waiting job is taken out of the queue, and nothing is interrupted for it.
  EXPECT_EQ(Json::parse(waiting.out),
            Json({{"promptId", "job-w"}, {"found", "pending"}, {"deleted", true}, {"interrupted", false}}));
  const auto running = run({"stop", server_.baseUrl(), "job-r"});
  ASSERT_EQ(running.exitCode, 0) << running.err << running.out;
  EXPECT_EQ(Json::parse(running.out),
            Json({{"promptId", "job-r"}, {"found", "running"}, {"deleted", false}, {"interrupted", true}}));

  std::vector<Json> deletes;
  // The queue address is also read with GET to find the job, so only the POST requests count as
  // deletions.
  for (const auto& r : server_.requestsTo("/queue")) {
    if (r.method == "POST") deletes.push_back(Json::parse(r.body));
  }
  // Exactly one deletion, for the waiting job: stopping the running one must not send another.
  EXPECT_EQ(deletes, std::vector<Json>{Json({{"delete", {"job-w"}}})});
  const auto interrupts = server_.requestsTo("/interrupt");
  ASSERT_EQ(interrupts.size(), 1u);
  // The interrupt names its job, so that the request is tied to job-r and not to whatever happens
  // to be running.
  EXPECT_EQ(Json::parse(interrupts[0].body), Json({{"prompt_id", "job-r"}}));
}

TEST_F(ProgressCli, stopRefusesABadUrlAndABadCommandLine) {
  const auto bad = run({"stop", "ftp://nowhere", "job"});
  // A bad address is a failed command with a JSON error, while a missing job id is a usage error
  // with exit code 2.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(Json::parse(bad.out)["error"], "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。");
  EXPECT_EQ(run({"stop", server_.baseUrl()}).exitCode, 2);
  // Neither call may contact the server, although the second one gives its real address.
  EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace varnook
