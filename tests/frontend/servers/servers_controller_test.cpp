// The window's servers: the list and its edits, the health checks as one
// task while they are wanted, and the queue view's reading and cancel, with
// two test ComfyUI servers on the loopback interface.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/servers/servers_controller.h"
#include "support/shell_fixture.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::TestComfyServer;

TEST(QueueItems, readsRunningAndWaitingWithOurClientId) {
  const Json queue{{"queue_running", {{7, "r1", Json::object(), {{"client_id", "me"}}}}},
                   {"queue_pending",
                    {{9, "p2", Json::object(), {{"client_id", "them"}}},
                     {8, "p1", Json::object(), {{"client_id", "me"}}},
                     {10, 42, Json::object()},  // no text id: skipped
                     "garbage"}}};
  const std::vector<QueueItem> items = queueItems(queue, "me");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (QueueItem{"r1", true, true, 7}));
  // Waiting ones in ComfyUI's order, by number.
  EXPECT_EQ(items[1], (QueueItem{"p1", false, true, 8}));
  EXPECT_EQ(items[2], (QueueItem{"p2", false, false, 9}));
  EXPECT_TRUE(queueItems(Json("not a queue"), "me").empty());
}

class ServersOverHttp : public ::testing::Test {
 protected:
  ServersOverHttp() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    services_.core = std::make_shared<BridgeCoreClient>(executor_);
    services_.clock = systemClock();
    services_.tasks = std::make_shared<TaskRunner>();
    services_.clientId = "our-client";
    services_.healthInterval = std::chrono::milliseconds(50);
  }
  ~ServersOverHttp() override { services_.tasks->shutdown(); }

  std::vector<ServerEntry> two() const {
    return {ServerEntry{servers_[0].baseUrl(), "", true, 1}, ServerEntry{servers_[1].baseUrl(), "B", true, 1}};
  }

  std::shared_ptr<core::CommandExecutor> executor_;
  ServersServices services_;
  TestComfyServer servers_[2];
};

// The checks run only with two enabled servers or while the list is shown,
// and stop when neither holds.
TEST_F(ServersOverHttp, healthChecksRunWhileWantedAndFeedTheList) {
  ServersController controller(services_);
  controller.setServers({ServerEntry{servers_[0].baseUrl(), "", true, 1}});
  EXPECT_FALSE(controller.healthRunning());
  EXPECT_EQ(controller.runPool(), nullptr);

  controller.setServers(two());
  EXPECT_TRUE(controller.healthRunning());
  ASSERT_NE(controller.runPool(), nullptr);
  ASSERT_TRUE(testing::pumpUntil([&] {
    const auto& s = controller.snapshots();
    return s.size() == 2 && s[0].health.state == ServerHealth::State::Up && s[1].health.state == ServerHealth::State::Up;
  }));
  EXPECT_TRUE(controller.snapshots()[1].health.responseMs.has_value());

  controller.setEnabled(1, false);
  EXPECT_FALSE(controller.healthRunning());
  controller.setListShown(true);
  EXPECT_TRUE(controller.healthRunning());
  controller.setListShown(false);
  EXPECT_FALSE(controller.healthRunning());
}

TEST_F(ServersOverHttp, addRefusesASecondSpellingAndEditsAnnounceTheList) {
  ServersController controller(services_);
  controller.setServers({ServerEntry{servers_[0].baseUrl(), "", true, 1}});
  QSignalSpy edited(&controller, &ServersController::listEdited);
  const std::string port = std::to_string(servers_[0].port());
  EXPECT_NE(controller.add("HTTP://127.0.0.1:" + port + "/", "again"), "");
  EXPECT_NE(controller.add("nonsense", ""), "");
  EXPECT_EQ(edited.count(), 0);
  EXPECT_EQ(controller.add(servers_[1].baseUrl(), "B"), "");
  ASSERT_EQ(edited.count(), 1);
  EXPECT_EQ(controller.servers().size(), 2u);
  // The first server is the API URL: it stays.
  controller.remove(0);
  EXPECT_EQ(controller.servers().size(), 2u);
  controller.remove(1);
  EXPECT_EQ(controller.servers().size(), 1u);
  EXPECT_EQ(edited.count(), 2);
}

// The queue view lists ours and other clients' jobs per server; cancelling
// a waiting one deletes it there, a running one of ours is interrupted, a
// running one of another client's is refused.
TEST_F(ServersOverHttp, theQueueViewCancelsOneItem) {
  // A job of ours, accepted with our client id, runs on server B.
  const CommandReply submitted = services_.core->invokeAndWait(
      "submit_prompt_to_comfy",
      Json{{"apiUrl", servers_[1].baseUrl()}, {"workflow", Json::object()}, {"clientId", "our-client"}});
  ASSERT_TRUE(submitted.isText()) << submitted.errorMessage();
  const std::string ours = Json::parse(submitted.value())["prompt_id"];
  servers_[0].setQueue({"theirs-running"}, {"theirs-waiting"});
  servers_[1].setQueue({ours}, {});

  ServersController controller(services_);
  controller.setServers(two());
  controller.refreshQueues();
  ASSERT_TRUE(testing::pumpUntil([&] { return !controller.queuesLoading() && controller.queues().size() == 2; }));
  const auto& q = controller.queues();
  ASSERT_EQ(q[0].items.size(), 2u);
  EXPECT_FALSE(q[0].items[0].ours);
  ASSERT_EQ(q[1].items.size(), 1u);
  EXPECT_TRUE(q[1].items[0].ours);
  EXPECT_EQ(q[1].serverName, "B");

  const QueueItem theirsRunning = q[0].items[0];
  const QueueItem theirsWaiting = q[0].items[1];
  const QueueItem oursRunning = q[1].items[0];
  controller.cancel(0, theirsRunning);
  ASSERT_TRUE(testing::pumpUntil([&] { return !controller.queueMessage().empty(); }));
  EXPECT_EQ(controller.queueMessage(), "他のクライアントが実行中のジョブは中止できません。");
  EXPECT_TRUE(servers_[0].requestsTo("/interrupt").empty());

  ASSERT_TRUE(testing::pumpUntil([&] { return !controller.queuesLoading(); }));
  controller.cancel(0, theirsWaiting);
  ASSERT_TRUE(testing::pumpUntil([&] {
    return !controller.queuesLoading() && controller.queues().size() == 2 && controller.queues()[0].items.size() == 1;
  }));
  EXPECT_EQ(controller.queueMessage(), "キャンセルしました: theirs-waiting");

  controller.cancel(1, oursRunning);
  ASSERT_TRUE(testing::pumpUntil([&] { return servers_[1].requestsTo("/interrupt").size() == 1; }));
  EXPECT_NE(servers_[1].requestsTo("/interrupt")[0].body.find(ours), std::string::npos);
}

}  // namespace
}  // namespace varnook::frontend
