// The gateway reached from the command line, as scripts and users do.

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

TEST(GatewayCli, InvokeReachesTheGatewayCommands) {
  testing::TestComfyServer server;
  testing::TempDir home;
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + home.path().string()};
  server.setSystemStats(R"({"system": {"comfyui_version": "0.3.40"}})");

  const auto stats = testing::runCli(
      {"invoke", "get_comfy_system_stats", R"({"apiUrl":")" + server.baseUrl() + R"("})"}, {}, env);
  EXPECT_EQ(stats.exitCode, 0) << stats.err;
  EXPECT_EQ(parseJsonOrDiscarded(stats.out), (Json{{"result", R"({"system": {"comfyui_version": "0.3.40"}})"}}));

  // Arguments on standard input; the command's error text as the result.
  const auto history = testing::runCli({"invoke", "get_comfy_history", "-"},
                                       R"({"apiUrl":")" + server.baseUrl() + R"(","promptId":"  "})", env);
  EXPECT_EQ(history.exitCode, 1);
  EXPECT_EQ(parseJsonOrDiscarded(history.out), (Json{{"error", "prompt_idが空です。"}}));

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/system_stats");
}

}  // namespace
}  // namespace varnook
