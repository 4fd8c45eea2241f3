// The queue reading and the two stop commands, through the command bridge,
// over real HTTP against the test ComfyUI server.

#include <gtest/gtest.h>

#include "core/bridge/command_bridge.h"
#include "support/test_comfy_server.h"

namespace varnook::core {
namespace {

// The refusal tests compare this text whole, while the next one is matched only as a prefix
// because the reason for the failed connection follows its colon.
const std::string kBadUrl = "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。";
const std::string kSendFailed = "ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: ";

class StopCommands : public ::testing::Test {
 protected:
  // Each call gets a bridge of its own with an empty context, so nothing on the client side
  // carries over from one command to the next. What links two calls in a test is the server.
  CommandReply invoke(const std::string& command, const Json& args) {
    CommandBridge bridge{CommandContext{}};
    return bridge.dispatch(command, args);
  }

  // Built anew for each test, so the recorded requests and the queue start fresh.
  testing::TestComfyServer server;
};

TEST_F(StopCommands, interruptPostsThePromptIdTrimmed) {
  // The slash added to the base URL must not double: the request has to arrive at exactly
  // /interrupt to be found below. The id loses its spaces and line break but is otherwise
  // unchanged.
  const CommandReply reply =
      invoke("interrupt_comfy_prompt", {{"apiUrl", server.baseUrl() + "/"}, {"promptId", "  p-7 \n"}});
  ASSERT_TRUE(reply.isText()) << reply.errorMessage();
  const auto requests = server.requestsTo("/interrupt");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(Json::parse(requests[0].body), Json({{"prompt_id", "p-7"}}));
}

TEST_F(StopCommands, deleteSendsTheNonBlankIdsAndTheQueueLosesThem) {
  // p-2 is the pending job that is not named for deletion, so it must be the one that survives.
  server.setQueue({"running-1"}, {"p-1", "p-2", "p-3"});
  const CommandReply reply =
      invoke("delete_comfy_queue_items", {{"apiUrl", server.baseUrl()}, {"promptIds", {"p-1", "  ", " p-3"}}});
  ASSERT_TRUE(reply.isText()) << reply.errorMessage();
  // Taken before the queue is read, because that read goes to the same path and would make the
  // count 2.
  const auto posts = server.requestsTo("/queue");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(Json::parse(posts[0].body), Json({{"delete", {"p-1", "p-3"}}}));

  const CommandReply queue = invoke("get_comfy_queue", {{"apiUrl", server.baseUrl()}});
  ASSERT_TRUE(queue.isText()) << queue.errorMessage();
  const Json answer = Json::parse(queue.value());
  ASSERT_EQ(answer["queue_pending"].size(), 1u);
  // Position 1 of a queue entry holds the prompt id.
  EXPECT_EQ(answer["queue_pending"][0][1], "p-2");
  EXPECT_EQ(answer["queue_running"][0][1], "running-1");
  EXPECT_EQ(server.requestsTo("/queue").back().header("Accept"), std::optional<std::string>("application/json"));
}

// The checks come first and in the gateway's order: an empty prompt id
// before the URL, nothing sent for either.
TEST_F(StopCommands, refusalsSendNothing) {
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  // The first case is wrong twice, with a blank id and an ftp URL, and must report the id. The
  // second keeps the URL and repairs the id, so the URL error shows. An empty id list gives the
  // same text as a blank id.
  const std::vector<Case> cases = {
      {"interrupt_comfy_prompt", {{"apiUrl", "ftp://x"}, {"promptId", " "}}, "prompt_idが空です。"},
      {"interrupt_comfy_prompt", {{"apiUrl", "ftp://x"}, {"promptId", "p"}}, kBadUrl},
      {"delete_comfy_queue_items", {{"apiUrl", server.baseUrl()}, {"promptIds", Json::array()}}, "prompt_idが空です。"},
      {"delete_comfy_queue_items", {{"apiUrl", "HTTP:x"}, {"promptIds", {"p"}}}, kBadUrl},
      {"get_comfy_queue", {{"apiUrl", ""}}, kBadUrl},
  };
  for (const Case& c : cases) {
    const CommandReply reply = invoke(c.command, c.args);
    EXPECT_EQ(reply, CommandReply::error(c.error)) << c.command << " " << dumpJson(c.args);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StopCommands, failuresCarryTheGatewayTexts) {
  server.overrideAnswer("/interrupt", {500, "kaput", "text/plain"});
  EXPECT_EQ(invoke("interrupt_comfy_prompt", {{"apiUrl", server.baseUrl()}, {"promptId", "p"}}),
            CommandReply::error("HTTP 500: kaput"));
  // The inner block destroys its server at the closing brace, which leaves a port number that was
  // just in use and on which nothing should be listening.
  int closedPort = 0;
  {
    testing::TestComfyServer gone;
    closedPort = gone.port();
  }
  const CommandReply refused =
      invoke("get_comfy_queue", {{"apiUrl", "http://127.0.0.1:" + std::to_string(closedPort)}});
  ASSERT_TRUE(refused.isError());
  EXPECT_EQ(refused.errorMessage().rfind(kSendFailed, 0), 0u) << refused.errorMessage();
}

}  // namespace
}  // namespace varnook::core
