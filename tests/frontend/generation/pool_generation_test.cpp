// The Generate action and the checkpoint comparison on two or three test
// ComfyUI servers, through the generation run itself: the run decides the
// seeds, the pool places the items, the result handling saves and records
// each image once with the server that made it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "frontend/generation/generation_run.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::HistoryScript;
using testing::PromptOutcome;
using testing::ScriptedAnswer;
using testing::SocketStep;
using testing::TempDir;
using testing::TestComfyServer;
using testing::ViewImage;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pretend pixels";

// The catalogue of a server with the basic template's nodes and these checkpoints.
std::string catalogueWith(const std::vector<std::string>& checkpoints) {
  Json c = Json::object();
  c["CheckpointLoaderSimple"] = {{"input", {{"required", {{"ckpt_name", Json::array({checkpoints})}}}}}};
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"}) {
    c[node] = Json::object();
  }
  return dumpJson(c);
}

std::int64_t seedOf(const Json& prompt) {
  for (const auto& [id, node] : prompt.items()) {
    if (node.value("class_type", "") == "KSampler") return node["inputs"]["seed"].get<std::int64_t>();
  }
  return -2;
}

std::string checkpointOf(const Json& prompt) {
  for (const auto& [id, node] : prompt.items()) {
    if (node.value("class_type", "") == "CheckpointLoaderSimple") return node["inputs"]["ckpt_name"].get<std::string>();
  }
  return {};
}

struct PoolSink final : GenerationRunSink {
  std::vector<PanelStatus> statuses;
  std::string errorText;
  std::vector<PoolRunProgress> pool;
  std::function<void(const PoolRunProgress&)> onPool;

  void panelStatus(PanelStatus status, const std::string& text) override {
    statuses.push_back(status);
    errorText = text;
  }
  void poolProgress(const PoolRunProgress& p) override {
    pool.push_back(p);
    if (onPool) onPool(p);
  }
};

class PoolGeneration : public ::testing::Test {
 protected:
  PoolGeneration() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_unique<BridgeCoreClient>(executor_);
    input_.positivePrompt = "a lighthouse at dusk";
    input_.negativePrompt = "blurry";
    input_.modelLibrary = Json{{"selected_checkpoint", "base.safetensors"}};
    input_.settings.seed = -1;
    input_.pollInterval = std::chrono::milliseconds(1000);
  }

  // `count` servers, each with its own image name; jobs end after `polls` pending /history answers.
  void startServers(std::size_t count, int polls, const std::vector<std::vector<std::string>>& checkpoints = {}) {
    for (std::size_t i = 0; i < count; ++i) {
      auto server = std::make_unique<TestComfyServer>();
      server->setObjectInfo(catalogueWith(i < checkpoints.size() ? checkpoints[i]
                                                                 : std::vector<std::string>{"base.safetensors"}));
      const ViewImage image{"server" + std::to_string(i) + ".png", "", "output", kPng};
      server->addViewImage(image);
      server->setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({image})}}, polls));
      servers_.push_back(std::move(server));
    }
    std::vector<ServerEntry> entries;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      entries.push_back(ServerEntry{servers_[i]->baseUrl(), "GPU" + std::to_string(i), true, 1});
    }
    pool_ = std::make_unique<ServerPool>(entries);
    input_.apiUrl = servers_[0]->baseUrl();
  }

  GenerationRunContext context() {
    return GenerationRunContext{*core_, clock_, *random_, &history_, {}, &stop_, nullptr, pool_.get()};
  }

  // The server of `url`, by its place.
  std::size_t serverAt(const std::optional<std::string>& url) const {
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      if (url == servers_[i]->baseUrl()) return i;
    }
    return servers_.size();
  }

  // The seed of the prompt `server` accepted as `promptId` (test servers hand out the same ids).
  std::optional<std::int64_t> seedAcceptedOn(std::size_t server, const std::string& promptId) const {
    for (const auto& p : servers_.at(server)->acceptedPrompts()) {
      if (p.promptId == promptId) return seedOf(p.prompt);
    }
    return std::nullopt;
  }

  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> core_;
  FakeClock clock_;
  std::shared_ptr<Random> random_ = systemRandom();
  MemoryRecentHistoryStore history_;
  StopSignal stop_;
  PoolSink sink_;
  GenerationRunInput input_;
  std::vector<std::unique_ptr<TestComfyServer>> servers_;
  std::unique_ptr<ServerPool> pool_;
};

TEST_F(PoolGeneration, eightItemsOnThreeServersAreSavedAndRecordedOnceWithTheirServer) {
  startServers(3, 2);
  TempDir folder;
  input_.autosave = true;
  input_.outputDirectory = folder.path().string();
  input_.settings.generate_count = 8;
  GenerationRunContext ctx = context();
  const GenerationRunOutcome outcome = runGenerate(ctx, input_, sink_);

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  EXPECT_TRUE(outcome.errorText.empty()) << outcome.errorText;
  std::size_t accepted = 0;
  for (const auto& server : servers_) {
    EXPECT_GE(server->acceptedPrompts().size(), 2u);
    accepted += server->acceptedPrompts().size();
  }
  EXPECT_EQ(accepted, 8u);

  // The seeds were decided before dispatch: every used seed was sent exactly once.
  std::multiset<std::int64_t> sent;
  for (const auto& server : servers_) {
    for (const auto& p : server->acceptedPrompts()) sent.insert(seedOf(p.prompt));
  }
  EXPECT_EQ(sent, std::multiset<std::int64_t>(outcome.usedSeeds.begin(), outcome.usedSeeds.end()));

  ASSERT_EQ(outcome.entries.size(), 8u);
  ASSERT_EQ(outcome.records.size(), 8u);
  for (const HistoryEntry& e : outcome.entries) {
    const std::size_t server = serverAt(e.serverUrl);
    ASSERT_LT(server, servers_.size());
    EXPECT_EQ(e.serverName, "GPU" + std::to_string(server));
    // That server ran this item: it accepted the prompt with the entry's seed.
    EXPECT_EQ(seedAcceptedOn(server, e.promptId), e.usedSeed);
    // The image is the one of the server its entry names.
    EXPECT_EQ(e.image.filename, "server" + std::to_string(server) + ".png");
    EXPECT_EQ(e.image.save.status, ImageSaveStatus::Saved);
    EXPECT_EQ(e.batchTotal, 8);
  }
  for (const GenerationRecord& r : outcome.records) {
    ASSERT_TRUE(r.promptId.has_value());
    const std::size_t server = serverAt(r.serverUrl);
    ASSERT_LT(server, servers_.size());
    EXPECT_EQ(seedAcceptedOn(server, *r.promptId), r.seed.get<std::int64_t>());
    // The stored record keeps the server, and a record without one still reads.
    const Json stored = r;
    EXPECT_EQ(normalizeGenerationRecord(stored, "now", *random_)->serverUrl, r.serverUrl);
    Json older = stored;
    older.erase("serverUrl");
    older.erase("serverName");
    EXPECT_FALSE(normalizeGenerationRecord(older, "now", *random_)->serverUrl.has_value());
  }
  std::size_t files = 0;
  for (const auto& f : std::filesystem::directory_iterator(folder.path())) files += f.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 8u);
  EXPECT_EQ(history_.load()->size(), 8u);

  ASSERT_FALSE(sink_.pool.empty());
  const PoolRunProgress& last = sink_.pool.back();
  EXPECT_EQ(last.completed, 8);
  EXPECT_EQ(last.total, 8);
  ASSERT_EQ(last.servers.size(), 3u);
  int made = 0;
  for (const PoolServerLine& line : last.servers) {
    EXPECT_FALSE(line.item.has_value());
    made += line.finished;
  }
  EXPECT_EQ(made, 8);
}

// What one server lacks decides where the items go; what none has ends the
// run with a message naming the model and the servers.
TEST_F(PoolGeneration, itemsGoWhereTheirCheckpointIsAndAMissingOneIsNamedPerServer) {
  startServers(2, 1, {{"base.safetensors"}, {"base.safetensors", "rare.safetensors"}});
  input_.settings.generate_count = 3;
  input_.modelLibrary = Json{{"selected_checkpoint", "rare.safetensors"}};
  GenerationRunContext ctx = context();
  GenerationRunOutcome outcome = runGenerate(ctx, input_, sink_);
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  EXPECT_EQ(servers_[0]->acceptedPrompts().size(), 0u);
  EXPECT_EQ(servers_[1]->acceptedPrompts().size(), 3u);
  for (const HistoryEntry& e : outcome.entries) EXPECT_EQ(e.serverName, "GPU1");

  input_.modelLibrary = Json{{"selected_checkpoint", "nowhere.safetensors"}};
  outcome = runGenerate(ctx, input_, sink_);
  EXPECT_EQ(outcome.status, PanelStatus::Error);
  EXPECT_NE(outcome.errorText.find("GPU0: チェックポイント「nowhere.safetensors」"), std::string::npos)
      << outcome.errorText;
  EXPECT_NE(outcome.errorText.find("GPU1: チェックポイント「nowhere.safetensors」"), std::string::npos)
      << outcome.errorText;
  EXPECT_EQ(servers_[1]->acceptedPrompts().size(), 3u);
}

// Stop while every server has one of ours: the running ones are
// interrupted, the waiting one leaves its queue, nothing is recorded.
TEST_F(PoolGeneration, aStopReachesEveryServer) {
  startServers(3, 1000000);
  // Prompt ids that are not UUIDs, as some front servers hand out.
  const std::vector<std::string> ids{"job-0", "job/1", "2"};
  for (std::size_t i = 0; i < 3; ++i) servers_[i]->queuePromptOutcome(PromptOutcome::accept(ids[i]));
  servers_[0]->setQueue({ids[0]}, {});
  servers_[1]->setQueue({"someone-else"}, {ids[1]});
  servers_[2]->setQueue({ids[2]}, {});
  input_.settings.generate_count = 3;
  sink_.onPool = [&](const PoolRunProgress& p) {
    const bool allBusy = std::all_of(p.servers.begin(), p.servers.end(),
                                     [](const PoolServerLine& l) { return l.item.has_value(); });
    if (allBusy) stop_.requestStop();
  };
  GenerationRunContext ctx = context();
  const GenerationRunOutcome outcome = runGenerate(ctx, input_, sink_);
  EXPECT_EQ(outcome.status, PanelStatus::Stopped);
  EXPECT_EQ(outcome.errorText, "生成を中止しました。");
  EXPECT_TRUE(outcome.entries.empty());
  for (std::size_t i : {0u, 2u}) {
    const auto interrupts = servers_[i]->requestsTo("/interrupt");
    ASSERT_EQ(interrupts.size(), 1u) << i;
    EXPECT_NE(interrupts[0].body.find(ids[i]), std::string::npos) << interrupts[0].body;
  }
  EXPECT_TRUE(servers_[1]->requestsTo("/interrupt").empty());
  bool deleted = false;
  for (const auto& r : servers_[1]->requestsTo("/queue")) {
    deleted = deleted || (r.method == "POST" && r.body.find("\"delete\"") != std::string::npos &&
                          r.body.find("job/1") != std::string::npos);
  }
  EXPECT_TRUE(deleted);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pool_->snapshot(i).ourJobs, 0);
}

// A comparison on two servers: the checkpoint found on one server only runs
// there, every checkpoint gets the same seeds, the manifest lists every image.
TEST_F(PoolGeneration, aComparisonSpreadsItsJobsAndKeepsTheSeedsPerCheckpoint) {
  startServers(2, 1, {{"a.safetensors", "b.safetensors"}, {"a.safetensors"}});
  input_.settings.generate_count = 2;
  input_.settings.seed = -1;
  StopSignal stopAfter;
  GenerationRunContext ctx = context();
  const GenerationRunOutcome outcome =
      runCompare(ctx, input_, {"a.safetensors", "b.safetensors"}, stopAfter, sink_);
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  ASSERT_EQ(outcome.entries.size(), 4u);
  std::map<std::string, std::multiset<std::int64_t>> seedsOf;
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto& p : servers_[i]->acceptedPrompts()) {
      if (checkpointOf(p.prompt) == "b.safetensors") {
        EXPECT_EQ(i, 0u);
      }
      seedsOf[checkpointOf(p.prompt)].insert(seedOf(p.prompt));
    }
  }
  const std::multiset<std::int64_t> seeds(outcome.usedSeeds.begin(), outcome.usedSeeds.end());
  EXPECT_EQ(seedsOf["a.safetensors"], seeds);
  EXPECT_EQ(seedsOf["b.safetensors"], seeds);
  ASSERT_TRUE(outcome.manifest.has_value());
  EXPECT_EQ((*outcome.manifest)["outputs"].size(), 4u) << dumpJson(*outcome.manifest);
  for (const HistoryEntry& e : outcome.entries) {
    EXPECT_EQ(e.source, "compare");
    EXPECT_TRUE(e.serverUrl.has_value());
  }
}

// One enabled server (the others switched off) is the one-server run: no pool, no server in the records.
TEST_F(PoolGeneration, withOneEnabledServerTheRunIsTheOneServerRun) {
  startServers(1, 1);
  std::vector<ServerEntry> entries{ServerEntry{servers_[0]->baseUrl(), "GPU0", true, 1},
                                   ServerEntry{"http://127.0.0.1:1", "off", false, 1}};
  pool_ = std::make_unique<ServerPool>(entries);
  input_.settings.generate_count = 2;
  GenerationRunContext ctx = context();
  const GenerationRunOutcome outcome = runGenerate(ctx, input_, sink_);
  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  ASSERT_EQ(outcome.entries.size(), 2u);
  for (const HistoryEntry& e : outcome.entries) EXPECT_FALSE(e.serverUrl.has_value());
  EXPECT_TRUE(sink_.pool.empty());
}

// Servers behind a front that puts ComfyUI under a path, handing out prompt
// ids that are not UUIDs; one follows its jobs on the socket (under the same
// path), the other has no socket and is only polled.
TEST_F(PoolGeneration, pathPrefixedServersWithOddIdsAndOneWithoutASocket) {
  startServers(2, 2);
  std::vector<ServerEntry> entries;
  for (std::size_t i = 0; i < 2; ++i) {
    servers_[i]->setPathPrefix("/comfy");
    entries.push_back(ServerEntry{servers_[i]->baseUrl() + "/comfy/", "GPU" + std::to_string(i), true, 1});
  }
  for (const char* id : {"front:7/a b", "42"}) servers_[0]->queuePromptOutcome(PromptOutcome::accept(id));
  for (const char* id : {"node-3.job-1", "node-3.job-2"}) servers_[1]->queuePromptOutcome(PromptOutcome::accept(id));
  servers_[0]->scriptSocket({SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
                             SocketStep::message("progress", Json{{"value", 5}, {"max", 20}, {"prompt_id", "{prompt_id}"}}),
                             SocketStep::afterHistoryPolls(2),
                             SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}})});
  servers_[1]->overrideAnswer("/ws", ScriptedAnswer{404, "no socket here", "text/plain"});
  pool_ = std::make_unique<ServerPool>(entries);
  input_.apiUrl = entries[0].url;
  input_.settings.generate_count = 4;

  core::ProgressListener::Options listener;
  listener.clientId = "varnook-comfyui-link-prefix-test";
  listener.firstRetry = std::chrono::milliseconds(50);
  listener.connectWait = std::chrono::milliseconds(500);
  listener.handshakeLimit = std::chrono::milliseconds(500);
  core::ListenerProgressFeed feed(listener);
  input_.clientId = feed.clientId();
  // The socket's job waits on /history until its steps were seen in the server's line.
  const HistoryScript finished = HistoryScript::finished(
      Json{{"9", testing::imageOutputs({ViewImage{"server0.png", "", "output", kPng}})}}, 0);
  servers_[0]->scriptHistory("front:7/a b", HistoryScript{1000000, Json::object()});
  input_.pollLimit = std::chrono::hours(1);
  std::atomic<bool> stepSeen = false;
  sink_.onPool = [&](const PoolRunProgress& p) {
    if (stepSeen || p.servers[0].step != 5 || p.servers[0].maxSteps != 20) return;
    stepSeen = true;
    servers_[0]->scriptHistory("front:7/a b", finished);
  };
  GenerationRunContext ctx = context();
  ctx.progress = &feed;
  const GenerationRunOutcome outcome = runGenerate(ctx, input_, sink_);

  ASSERT_EQ(outcome.status, PanelStatus::Submitted) << outcome.errorText;
  ASSERT_EQ(outcome.entries.size(), 4u) << outcome.errorText;
  std::multiset<std::string> ids;
  for (const HistoryEntry& e : outcome.entries) ids.insert(e.promptId);
  EXPECT_EQ(ids, (std::multiset<std::string>{"front:7/a b", "42", "node-3.job-1", "node-3.job-2"}));
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto requests = servers_[i]->requests();
    ASSERT_FALSE(requests.empty());
    // Every call went below the prefix: the checks, /prompt, /history, /view and the socket.
    for (const auto& r : requests) EXPECT_EQ(r.target.rfind("/comfy/", 0), 0u) << r.target;
    EXPECT_EQ(servers_[i]->acceptedPrompts().size(), 2u);
    EXPECT_EQ(servers_[i]->requestsTo("/view").size(), 2u);
    EXPECT_FALSE(servers_[i]->requestsTo("/object_info").empty());
  }
  // The odd ids reached /history as one path segment each.
  EXPECT_GE(servers_[0]->historyPolls("front:7/a b"), 1);
  EXPECT_GE(servers_[0]->historyPolls("42"), 3);
  EXPECT_FALSE(servers_[0]->socketClientIds().empty());
  EXPECT_TRUE(stepSeen);
  EXPECT_GE(servers_[1]->historyPolls("node-3.job-1"), 3);
}

}  // namespace
}  // namespace varnook::frontend
