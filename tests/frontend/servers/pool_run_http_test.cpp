// The pool run over real HTTP: the core's bridge and gateway talking to two or
// three test ComfyUI servers on the loopback interface. Waits run on a fake
// clock, so a 30-second grace passes in milliseconds; jobs last a scripted
// number of /history polls.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "frontend/servers/pool_run.h"
#include "frontend/servers/server_health.h"
#include "frontend/services/task_runner.h"
#include "support/fake_clock.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::HistoryScript;
using testing::PromptOutcome;
using testing::TestComfyServer;
using testing::ViewImage;

// The length is given because the literal holds NUL bytes: without it the string would end at the
// first one, after 8 of the 16 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The id the tests expect for the first job on a test server. Two servers can both use it, so an
// id names a job only together with its server.
const std::string kFirstId = "00000000-0000-4000-8000-000000000001";

// Builds an /object_info answer that offers the given checkpoints. The list is wrapped in a second
// array because ComfyUI keeps an input's choices as the first element of its description: one name
// gives [["base.safetensors"]]. KSampler and SaveImage are empty objects, there so that the
// graph's other node types are known.
std::string catalogueText(const std::vector<std::string>& checkpoints) {
  Json c = Json::object();
  c["CheckpointLoaderSimple"] = {{"input", {{"required", {{"ckpt_name", Json::array({checkpoints})}}}}}};
  for (const char* node : {"KSampler", "SaveImage"}) c[node] = Json::object();
  return dumpJson(c);
}

// A small chain in which node 3 samples with the model of node 4 and node 9 saves what node 3
// made. The ids matter: seedOf reads node 3, and the scripted histories put their images under
// node 9.
Json graph(const std::string& checkpoint, std::int64_t seed) {
  return Json{{"4", {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", checkpoint}}}}},
              {"3", {{"class_type", "KSampler"}, {"inputs", {{"seed", seed}, {"model", Json::array({"4", 0})}}}}},
              {"9", {{"class_type", "SaveImage"}, {"inputs", {{"images", Json::array({"3", 0})}}}}}};
}

// Seeds are 1000 plus the item's index, so a prompt found on a server can be traced back to its
// item: seed 1002 is item 2.
std::vector<PoolItem> items(std::size_t count, const std::string& checkpoint = "base.safetensors") {
  std::vector<PoolItem> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t seed = 1000 + static_cast<std::int64_t>(i);
    out.push_back(PoolItem{graph(checkpoint, seed), seed});
  }
  return out;
}

std::int64_t seedOf(const Json& prompt) { return prompt["3"]["inputs"]["seed"].get<std::int64_t>(); }

// Owns the test servers, the core client and the fake clock, and collects what a run reports. A
// test calls startServers, builds a pool from entries() and then calls run(). Tests that must skip
// the health round or pass options call runPoolItems themselves and set the events they need.
class PoolOverHttp : public ::testing::Test {
 protected:
  PoolOverHttp() {
    core::CommandContext context;
    context.comfyHeadTimeout = milliseconds(5000);
    context.comfyBodyTimeout = milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    client_ = std::make_unique<BridgeCoreClient>(executor_);
  }

  // `count` servers whose jobs take `polls` pending /history polls; each
  // server's image is named after it.
  void startServers(std::size_t count, int polls, const std::vector<std::vector<std::string>>& checkpoints = {}) {
    // Servers beyond the end of `checkpoints` offer base.safetensors alone, so a test that does
    // not care about models can leave the argument out.
    for (std::size_t i = 0; i < count; ++i) {
      auto server = std::make_unique<TestComfyServer>();
      server->setObjectInfo(catalogueText(i < checkpoints.size() ? checkpoints[i]
                                                                 : std::vector<std::string>{"base.safetensors"}));
      const ViewImage image{"server" + std::to_string(i) + ".png", "", "output", kPng};
      server->addViewImage(image);
      // The default history serves jobs that have no script of their own: it stays pending for
      // `polls` reads and then lists the server's image under node 9.
      server->setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({image})}}, polls));
      servers_.push_back(std::move(server));
    }
  }

  // Names the servers GPU0, GPU1 and so on, enabled and with one slot. It reads the address from
  // the live server object, so it must be called before a test destroys a server.
  std::vector<ServerEntry> entries() const {
    std::vector<ServerEntry> out;
    for (std::size_t i = 0; i < servers_.size(); ++i) {
      out.push_back(ServerEntry{servers_[i]->baseUrl(), "GPU" + std::to_string(i), true, 1});
    }
    return out;
  }

  // Runs the items on `pool` after one round of health checks.
  PoolRunSummary run(ServerPool& pool, const std::vector<PoolItem>& work) {
    // This round fills in health and catalogues before the first item is placed. Tests about
    // missing catalogues have to bypass run() for that reason.
    checkPoolOnce(pool, *client_, clock_);
    // The handlers capture the fixture, and `events_` is passed on to the run, so results land in
    // the members that tests read afterwards.
    events_.onSubmitted = [&](std::size_t item, std::size_t server, const std::string& promptId) {
      submitted_.push_back({item, server});
      // Our jobs on one server never exceed its slots.
      EXPECT_LE(pool.snapshot(server).ourJobs, pool.entry(server).maxInFlight) << promptId;
      // The test's own hook comes after the submission is recorded, so a hook that looks at
      // `submitted_` already finds the current job in it.
      if (onSubmitted_) onSubmitted_(item, server);
    };
    events_.onResult = [&](const PoolItemResult& r) { results_.push_back(r); };
    events_.onFailure = [&](const PoolItemFailure& f) { failures_.push_back(f); };
    return runPoolItems(pool, *client_, clock_, stop_, work, events_);
  }

  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<CoreClient> client_;
  FakeClock clock_;
  StopSignal stop_;
  std::vector<std::unique_ptr<TestComfyServer>> servers_;
  PoolRunEvents events_;
  std::vector<std::pair<std::size_t, std::size_t>> submitted_;  // item, server
  // Optional hook for changing the scene in the middle of a run, such as killing a server or
  // asking for a stop. It is looked up at each submission and may be left empty.
  std::function<void(std::size_t item, std::size_t server)> onSubmitted_;
  std::vector<PoolItemResult> results_;
  std::vector<PoolItemFailure> failures_;
};

TEST_F(PoolOverHttp, eightItemsSpreadOverThreeServersEachMadeWhereItsRecordSays) {
  startServers(3, 2);
  ServerPool pool(entries());
  const PoolRunSummary summary = run(pool, items(8));
  EXPECT_EQ(summary.completed, 8u);
  EXPECT_TRUE(failures_.empty());
  ASSERT_EQ(results_.size(), 8u);
  std::set<std::size_t> seen;
  for (const PoolItemResult& r : results_) {
    // insert() returns false in `second` when the item was already there, which exposes an item
    // reported twice.
    EXPECT_TRUE(seen.insert(r.item).second) << "item " << r.item << " reported twice";
    EXPECT_EQ(r.serverUrl, servers_[r.server]->baseUrl());
    EXPECT_EQ(r.serverName, "GPU" + std::to_string(r.server));
    ASSERT_EQ(r.images.size(), 1u);
    // The image is named after the server that made it, so this ties the reported server to where
    // the picture really came from, beyond the URL and name in the record.
    EXPECT_EQ(r.images[0].filename, "server" + std::to_string(r.server) + ".png");
    EXPECT_EQ(r.seed, 1000 + static_cast<std::int64_t>(r.item));
  }
  // Every server took its share, and each got exactly the seeds recorded for it.
  std::map<std::size_t, std::set<std::int64_t>> seedsByServer;
  for (const PoolItemResult& r : results_) seedsByServer[r.server].insert(*r.seed);
  for (std::size_t s = 0; s < 3; ++s) {
    std::set<std::int64_t> accepted;
    for (const auto& prompt : servers_[s]->acceptedPrompts()) accepted.insert(seedOf(prompt.prompt));
    // Eight items over three single-slot servers with equal job lengths share out as about 3, 3
    // and 2, hence at least two for each.
    EXPECT_GE(accepted.size(), 2u) << "server " << s;
    // Comparing whole sets catches errors both ways: a seed recorded for a server that never got
    // it, and a seed sent there that no result mentions.
    EXPECT_EQ(accepted, seedsByServer[s]) << "server " << s;
  }
}

TEST_F(PoolOverHttp, aCheckpointOnOneServerOnlySendsItsItemsThereAndOneOnNoneIsNamed) {
  // The second list is the one that offers rare.safetensors, so server 1 is the sole candidate for
  // the first three items.
  startServers(3, 1, {{"base.safetensors"}, {"base.safetensors", "rare.safetensors"}, {"base.safetensors"}});
  ServerPool pool(entries());
  std::vector<PoolItem> work = items(3, "rare.safetensors");
  // This is item 3, whose checkpoint no server offers. It has to fail alone while the three before
  // it complete.
  work.push_back(PoolItem{graph("nowhere.safetensors", 7), 7});
  const PoolRunSummary summary = run(pool, work);
  EXPECT_EQ(summary.completed, 3u);
  for (const PoolItemResult& r : results_) EXPECT_EQ(r.server, 1u);
  EXPECT_EQ(servers_[0]->acceptedPrompts().size() + servers_[2]->acceptedPrompts().size(), 0u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].item, 3u);
  // The message gives a reason per server, so both the first and the last server's names are
  // looked for.
  EXPECT_NE(failures_[0].message.find("GPU0: チェックポイント「nowhere.safetensors」がありません"), std::string::npos)
      << failures_[0].message;
  EXPECT_NE(failures_[0].message.find("GPU2: "), std::string::npos);
}

TEST_F(PoolOverHttp, aServerKilledMidRunHasItsItemFinishedElsewhereWithTheSameSeed) {
  startServers(2, 3);
  ServerPool pool(entries());
  // Seeds start at 1000, so -1 can mean that no server has been killed yet.
  std::int64_t killedSeed = -1;
  onSubmitted_ = [&](std::size_t item, std::size_t server) {
    // Acts on the first job given to server 0 and on nothing after it. Without the second
    // condition a later call could replace the remembered seed.
    if (server != 0 || killedSeed >= 0) return;
    killedSeed = 1000 + static_cast<std::int64_t>(item);
    servers_[0].reset();  // the job is queued there; the server goes away
  };
  const PoolRunSummary summary = run(pool, items(3));
  ASSERT_GE(killedSeed, 0);
  EXPECT_EQ(summary.completed, 3u);
  EXPECT_TRUE(failures_.empty());
  ASSERT_EQ(results_.size(), 3u);
  std::set<std::size_t> seen;
  // All three results come from server 1, since server 0 was gone before its job could finish. The
  // moved item shows one resubmission, the others none.
  for (const PoolItemResult& r : results_) {
    EXPECT_TRUE(seen.insert(r.item).second);
    EXPECT_EQ(r.server, 1u);
    EXPECT_EQ(r.resubmissions, *r.seed == killedSeed ? 1 : 0);
  }
  std::vector<std::int64_t> seeds;
  for (const auto& prompt : servers_[1]->acceptedPrompts()) seeds.push_back(seedOf(prompt.prompt));
  // Exactly one copy of the killed seed reached server 1: the item was sent again with its seed
  // unchanged, and not sent twice.
  EXPECT_EQ(std::count(seeds.begin(), seeds.end(), killedSeed), 1);
  EXPECT_TRUE(pool.isDown(0));
}

// Server 0 stops answering /history for its first job (the connection is
// reset), so that job's item goes to server 1; then server 0 answers again.
class ServerBack : public PoolOverHttp {
 protected:
  // The cut applies to the /history path of that one job. Cutting after 0 bytes with a reset means
  // that the client sees a broken connection instead of an answer.
  void silenceFirstJobOnServer0() {
    testing::Delivery reset;
    reset.cutAfterBytes = 0;
    reset.cut = testing::Delivery::Cut::Reset;
    servers_[0]->setDelivery("/history/" + kFirstId, reset);
  }
  // When the item has gone to server 1: server 0 is back.
  void reviveServer0OnResubmission(ServerPool& pool) {
    // Item 0 appearing on server 1 is the sign that it was resubmitted. Health is reported by hand
    // because these tests run no health task that would notice the recovery. The hook keeps a
    // reference to `pool`, which must outlive the run.
    onSubmitted_ = [&](std::size_t item, std::size_t server) {
      if (item != 0 || server != 1) return;
      servers_[0]->setDelivery("/history/" + kFirstId, testing::Delivery{});
      ServerHealth up;
      up.state = ServerHealth::State::Up;
      pool.reportHealth(0, up);
    };
  }
};

TEST_F(ServerBack, theFirstServerFinishingFirstGivesTheResultAndTheSecondJobIsStopped) {
  startServers(2, 2);
  // With 1000 pending polls the resubmitted job cannot win: server 0 needs 2 once it answers
  // again.
  servers_[1]->scriptHistory(kFirstId, HistoryScript::finished(Json::object(), 1000));
  // The resubmission waits in server 1's queue until it is stopped.
  servers_[1]->setQueue({"someone-else"}, {kFirstId});
  silenceFirstJobOnServer0();
  ServerPool pool(entries());
  reviveServer0OnResubmission(pool);
  const PoolRunSummary summary = run(pool, items(1));
  EXPECT_EQ(summary.completed, 1u);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].server, 0u);
  // The count belongs to the job that gave the result. That was the original one on server 0, so
  // it is 0 although the item had been sent again.
  EXPECT_EQ(results_[0].resubmissions, 0);
  ASSERT_EQ(servers_[1]->acceptedPrompts().size(), 1u);
  const auto queueRequests = servers_[1]->requestsTo("/queue");
  ASSERT_FALSE(queueRequests.empty());
  // ComfyUI's /queue is read with GET and edited with POST. A final POST that names the job is
  // therefore the deletion of the resubmission that lost.
  EXPECT_EQ(queueRequests.back().method, "POST");
  EXPECT_NE(queueRequests.back().body.find(kFirstId), std::string::npos);
}

TEST_F(ServerBack, aResultFromTheFirstServerAfterTheItemWasDoneElsewhereIsNotTakenAgain) {
  startServers(2, 0);
  // Item 1 keeps the run going on server 1 while server 0 comes back late.
  servers_[1]->scriptHistory(kFirstId, HistoryScript::finished(Json{{"9", testing::imageOutputs({{"server1.png", "", "output", kPng}})}}, 40));
  // Server 0 needs five more polls after it comes back, while the resubmission uses server 1's
  // default of none, so server 1 finishes item 0 first.
  servers_[0]->scriptHistory(kFirstId, HistoryScript::finished(Json{{"9", testing::imageOutputs({{"server0.png", "", "output", kPng}})}}, 5));
  silenceFirstJobOnServer0();
  std::vector<ServerEntry> list = entries();
  // Two slots let the resubmitted item 0 run beside item 1, whose 40 polls occupy the other slot.
  // With one slot it would have to wait, and server 0 would finish first.
  list[1].maxInFlight = 2;
  ServerPool pool(list);
  reviveServer0OnResubmission(pool);
  std::vector<PoolItem> work = items(2);
  const PoolRunSummary summary = run(pool, work);
  EXPECT_EQ(summary.completed, 2u);
  ASSERT_EQ(results_.size(), 2u);
  for (const PoolItemResult& r : results_) EXPECT_EQ(r.server, 1u);
  // Server 0 did finish item 0, after server 1 had: seen, and dropped.
  EXPECT_GT(servers_[0]->historyPolls(kFirstId), 5);
}

TEST_F(PoolOverHttp, aRunReadsTheCataloguesItLacksAndNamesAServerDownFromTheStart) {
  startServers(2, 1);
  // Taken before the reset, because entries() would otherwise dereference the destroyed server.
  const std::vector<ServerEntry> list = entries();
  servers_[1].reset();  // nothing listens there any more
  ServerPool pool(list);
  events_.onResult = [&](const PoolItemResult& r) { results_.push_back(r); };
  events_.onFailure = [&](const PoolItemFailure& f) { failures_.push_back(f); };
  std::vector<PoolItem> work = items(2);
  work.push_back(PoolItem{graph("rare.safetensors", 5), 5});
  // Called without checkPoolOnce, so the run starts with no catalogue and has to read them itself.
  const PoolRunSummary summary = runPoolItems(pool, *client_, clock_, stop_, work, events_);
  EXPECT_EQ(summary.completed, 2u);
  for (const PoolItemResult& r : results_) EXPECT_EQ(r.server, 0u);
  EXPECT_TRUE(pool.isDown(1));
  ASSERT_EQ(failures_.size(), 1u);
  // Reasons follow in pool order after the headline. GPU0 is known to lack the file, whereas GPU1
  // never gave its catalogue, so nothing is claimed about its models.
  EXPECT_EQ(failures_[0].message,
            "この画像を生成できるサーバーがありません。\n"
            "GPU0: チェックポイント「rare.safetensors」がありません\n"
            "GPU1: 応答がなく、ノードとモデルの一覧を取得できていません");
}

TEST_F(PoolOverHttp, withEveryServerGoneAnItemWaitsItsLimitThenSaysSo) {
  startServers(2, 0);
  ServerPool pool(entries());
  checkPoolOnce(pool, *client_, clock_);  // catalogues known, then both servers go
  // Destroys both servers while the pool still holds their entries and catalogues. The item
  // therefore has servers that could make it, and waits for one instead of failing at once.
  servers_.clear();
  events_.onFailure = [&](const PoolItemFailure& f) { failures_.push_back(f); };
  const auto started = clock_.monotonicNow();
  const PoolRunSummary summary = runPoolItems(pool, *client_, clock_, stop_, items(1), events_);
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].message, "この画像を生成できるサーバーがすべて応答していません。");
  // Measured on the fake clock, which the run's waits advance, so the whole limit passes without
  // the test taking that long.
  EXPECT_GE(clock_.monotonicNow() - started, PoolRunOptions{}.serverWaitLimit);
  EXPECT_TRUE(pool.isDown(0) && pool.isDown(1));
}

TEST_F(PoolOverHttp, aJobPastItsTimeLimitFailsAndIsStoppedOnItsServer) {
  startServers(1, 1000000);
  // The job is listed as waiting, the second argument, so stopping it means deleting it through
  // /queue rather than interrupting.
  servers_[0]->setQueue({}, {kFirstId});
  ServerPool pool(entries());
  events_.onFailure = [&](const PoolItemFailure& f) { failures_.push_back(f); };
  PoolRunOptions options;
  // A million pending polls cannot end within 10 s of fake time, so the limit is what ends the
  // job.
  options.jobLimit = std::chrono::seconds(10);
  const PoolRunSummary summary = runPoolItems(pool, *client_, clock_, stop_, items(1), events_, options);
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].message, "GPU0: 生成が時間内に終わりませんでした。");
  const auto queueRequests = servers_[0]->requestsTo("/queue");
  ASSERT_FALSE(queueRequests.empty());
  EXPECT_NE(queueRequests.back().body.find(kFirstId), std::string::npos);
  // A timed-out job must give its slot back, or this single-slot server would take no further
  // items.
  EXPECT_EQ(pool.snapshot(0).ourJobs, 0);
}

TEST_F(PoolOverHttp, aRefusedGraphIsNotSentToAnotherServer) {
  startServers(2, 0);
  // Scripted on server 0 alone: server 1 would accept the same graph, so a wrong retry would show
  // up as a completed item.
  servers_[0]->queuePromptOutcome(PromptOutcome::reject(
      400, R"({"error": {"type": "prompt_outputs_failed_validation"}, "node_errors": {"3": {"errors": []}}})"));
  ServerPool pool(entries());
  const PoolRunSummary summary = run(pool, items(1));
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0].serverUrl, servers_[0]->baseUrl());
  EXPECT_NE(failures_[0].message.find("HTTP 400"), std::string::npos) << failures_[0].message;
  EXPECT_TRUE(servers_[1]->requestsTo("/prompt").empty());
  // A 400 is an answer, so the server stays usable for other items.
  EXPECT_FALSE(pool.isDown(0));
}

TEST_F(PoolOverHttp, stopInterruptsRunningJobsAndDeletesWaitingOnesOnEveryServer) {
  startServers(3, 1000000);
  // Where ComfyUI has each server's first job when Stop comes.
  servers_[0]->setQueue({kFirstId}, {});
  servers_[1]->setQueue({kFirstId}, {});
  servers_[2]->setQueue({"someone-else"}, {kFirstId});
  ServerPool pool(entries());
  onSubmitted_ = [&](std::size_t, std::size_t) {
    // Three single-slot servers are full after three submissions, so the stop arrives with three
    // jobs out and two items still held back.
    if (submitted_.size() == 3) stop_.requestStop();
  };
  const PoolRunSummary summary = run(pool, items(5));
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(submitted_.size(), 3u);  // the other two waited here, not in a queue
  EXPECT_TRUE(results_.empty());
  for (std::size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(servers_[s]->requestsTo("/interrupt").size(), 1u) << s;
    EXPECT_EQ(servers_[s]->acceptedPrompts().size(), 1u) << s;
  }
  const auto deletes = servers_[2]->requestsTo("/queue");
  ASSERT_FALSE(deletes.empty());
  EXPECT_NE(deletes.back().body.find(kFirstId), std::string::npos);
  // The job running on server 2 belongs to someone else, and an interrupt there would end their
  // work instead of ours.
  EXPECT_TRUE(servers_[2]->requestsTo("/interrupt").empty());
  for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(pool.snapshot(s).ourJobs, 0);
}

TEST_F(PoolOverHttp, oneServerEnteredTwiceGetsOneJobAtATime) {
  startServers(2, 2);
  std::vector<ServerEntry> list = entries();
  // Two more spellings of server 0, with trailing slashes and an upper-case scheme. Kept as
  // separate entries, they would give that server three slots instead of one.
  list.push_back(ServerEntry{servers_[0]->baseUrl() + "/", "again", true, 1});
  list.push_back(ServerEntry{"HTTP://127.0.0.1:" + std::to_string(servers_[0]->port()) + "//", "", true, 1});
  ServerPool pool(list);
  ASSERT_EQ(pool.size(), 2u);
  const PoolRunSummary summary = run(pool, items(4));
  EXPECT_EQ(summary.completed, 4u);
  EXPECT_EQ(servers_[0]->acceptedPrompts().size() + servers_[1]->acceptedPrompts().size(), 4u);
}

TEST_F(PoolOverHttp, healthReadsDeviceQueueAndCatalogueAndFollowsAServerDownAndBack) {
  startServers(2, 0);
  // The memory size is beyond 32 bits, so it also checks that the value is not cut short on its
  // way into the health record.
  servers_[0]->setSystemStats(R"({"system": {}, "devices": [{"name": "cuda:0 RTX 4090", "vram_total": 25757220864,
                                  "vram_free": 1000}]})");
  servers_[0]->setQueue({"theirs-1"}, {"theirs-2"});
  // A server that answers with 503 is reachable but counts as Down, and its catalogue stays
  // unknown.
  servers_[1]->overrideAnswer("/system_stats", {503, "busy"});
  ServerPool pool(entries());
  checkPoolOnce(pool, *client_, clock_);
  const ServerSnapshot up = pool.snapshot(0);
  EXPECT_EQ(up.health.state, ServerHealth::State::Up);
  EXPECT_EQ(up.health.device, "cuda:0 RTX 4090");
  EXPECT_EQ(up.health.vramTotal, 25757220864);
  // One running and one waiting job, neither of them ours, make two.
  EXPECT_EQ(up.otherJobs, 2u);
  EXPECT_TRUE(up.catalogueKnown);
  const ServerSnapshot down = pool.snapshot(1);
  EXPECT_EQ(down.health.state, ServerHealth::State::Down);
  EXPECT_FALSE(down.health.message.empty());
  EXPECT_FALSE(down.catalogueKnown);
  // The catalogue maps a file name to the indexes of the servers that have it. Server 1 has the
  // file too, but is missing here until its catalogue has been read.
  EXPECT_EQ(pool.catalogue().models.at(ServerModelKind::Checkpoint).at("base.safetensors"), (std::vector<std::size_t>{0}));

  // An empty device list is still a good answer: the server counts as Up, and the same round reads
  // its catalogue.
  servers_[1]->overrideAnswer("/system_stats", {200, R"({"system": {}, "devices": []})"});
  checkPoolOnce(pool, *client_, clock_);
  EXPECT_EQ(pool.snapshot(1).health.state, ServerHealth::State::Up);
  EXPECT_EQ(pool.catalogue().models.at(ServerModelKind::Checkpoint).at("base.safetensors"),
            (std::vector<std::size_t>{0, 1}));
}

// With the progress socket each job is followed on its own server's socket,
// and a job's end there has /history read at once: the poll interval is one
// the test could never sit out.
TEST_F(PoolOverHttp, eachJobIsFollowedOnItsServersSocket) {
  startServers(2, 1);
  for (auto& server : servers_) {
    // The success message is held back until /history has been read once. That read uses up the
    // single pending poll, so the read prompted by the message finds the job finished.
    server->scriptSocket({testing::SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
                          testing::SocketStep::afterHistoryPolls(1),
                          testing::SocketStep::message("execution_success", Json{{"prompt_id", "{prompt_id}"}})});
  }
  core::ProgressListener::Options listener;
  // ComfyUI addresses a job's progress to the client id it was submitted with, so the prompts must
  // carry the listener's id. The check on acceptedPrompts below confirms it.
  listener.clientId = "varnook-comfyui-link-pool-test";
  listener.firstRetry = milliseconds(50);
  listener.connectWait = milliseconds(500);
  listener.handshakeLimit = milliseconds(500);
  core::ListenerProgressFeed feed(listener);
  ServerPool pool(entries());
  checkPoolOnce(pool, *client_, clock_);
  // Guards `lastProgress`, which the progress callback fills and the checks at the end read under
  // the same lock.
  std::mutex mutex;
  std::map<std::size_t, std::pair<std::size_t, JobProgress>> lastProgress;  // item -> server, progress
  events_.onResult = [&](const PoolItemResult& r) { results_.push_back(r); };
  events_.onProgress = [&](std::size_t item, std::size_t server, const JobProgress& p) {
    std::lock_guard lock(mutex);
    lastProgress[item] = {server, p};
  };
  PoolRunOptions options;
  options.progress = &feed;
  options.pollInterval = std::chrono::seconds(60);
  // The real clock is needed here: on the fake one the 60 s poll interval would pass at once and
  // hide a missing socket message.
  const std::shared_ptr<Clock> clock = systemClock();
  const PoolRunSummary summary = runPoolItems(pool, *client_, *clock, stop_, items(2), events_, options);

  EXPECT_EQ(summary.completed, 2u);
  for (const auto& server : servers_) {
    ASSERT_EQ(server->acceptedPrompts().size(), 1u);
    EXPECT_EQ(server->acceptedPrompts()[0].clientId, "varnook-comfyui-link-pool-test");
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(lastProgress.size(), 2u);
  std::set<std::size_t> serversSeen;
  for (const PoolItemResult& r : results_) {
    // Matching the last progress to the result's server shows that the item was not followed on
    // the other server's socket.
    EXPECT_EQ(lastProgress[r.item].first, r.server);
    EXPECT_EQ(lastProgress[r.item].second.phase, JobPhase::Done);
    serversSeen.insert(r.server);
  }
  EXPECT_EQ(serversSeen.size(), 2u);
}

TEST_F(PoolOverHttp, healthRunsAsOneTaskThatLooksAgainAtOnceAfterAFailure) {
  startServers(1, 0);
  ServerPool pool(entries());
  const std::shared_ptr<Clock> clock = systemClock();
  TaskRunner runner(1);
  QObject owner;
  HealthOptions options;
  options.interval = std::chrono::hours(1);  // only a nudge can bring the second round
  // The task runs until its signal is stopped and borrows the locals by reference, so it has to
  // end before they go out of scope. The stop and shutdown at the end see to that.
  const TaskHandle handle = runner.run<bool>(&owner, [&](TaskControl& control) {
    runHealthChecks(pool, *client_, *clock, control.signal(), options);
    return true;
  });
  // Connects the pool to the task: a reported failure nudges the sleeping health loop awake. The
  // handle is captured by value, so the listener keeps its own copy.
  pool.setFailureListener([handle] { handle.nudge(); });
  // /system_stats, /queue and the catalogue.
  ASSERT_TRUE(servers_[0]->waitForRequests(3, milliseconds(10000)));
  const auto isUp = [&] { return pool.snapshot(0).health.state == ServerHealth::State::Up; };
  // The server has seen the requests before the pool has stored the answers, so the state is
  // polled for up to 5 s (500 times 10 ms).
  for (int i = 0; i < 500 && !isUp(); ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_TRUE(isUp());
  ASSERT_TRUE(pool.catalogueKnown(0));

  // A job's request failed: down at once, checked again at once (the
  // catalogue too: the server may have been restarted), and up again.
  pool.reportUnreachable(0, "Couldn't connect to server", clock->monotonicNow());
  EXPECT_TRUE(pool.isDown(0));
  // The count includes the first round: three requests then and three now. With an hour between
  // rounds, the second three can come only from the nudge.
  ASSERT_TRUE(servers_[0]->waitForRequests(6, milliseconds(10000)));
  for (int i = 0; i < 500 && !isUp(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(isUp());
  EXPECT_EQ(servers_[0]->requestsTo("/object_info").size(), 2u);

  handle.stop();
  runner.shutdown();
  EXPECT_EQ(runner.activeCount(), 0);
}

}  // namespace
}  // namespace varnook::frontend
