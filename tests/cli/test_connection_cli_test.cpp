/*
 * Checks two command line paths against a test ComfyUI server: the connection test, with its URL
 * from the saved config or from the argument, and invoke, which runs a single bridge command by
 * name. Each test has its own config home, so nothing saved in one is seen by the other.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook {
namespace {

TEST(TestConnectionCli, UsesTheConfiguredUrlOrTheGivenOne) {
  testing::TempDir home;
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + home.path().string()};
  testing::TestComfyServer server;
  server.setObjectInfo(R"({"KSampler": {"input": {"required": {"scheduler": [["karras", "normal"]]}}}})");

  // The config travels as text inside the arguments, so it is dumped here and once more below. Its
  // URL ends in a slash, and the request still has to reach /object_info.
  const std::string config = dumpJson(Json{{"comfyui_api_url", server.baseUrl() + "/"}});
  const auto saved = testing::runCli({"invoke", "write_config", "-"}, dumpJson(Json{{"json", config}}), env);
  ASSERT_EQ(saved.exitCode, 0) << saved.err;

  const auto configured = testing::runCli({"test-connection"}, {}, env);
  ASSERT_EQ(configured.exitCode, 0) << configured.err << configured.out;
  const Json status = Json::parse(configured.out);
  EXPECT_EQ(status["last_status"], "success");
  // The one available node is KSampler, the only one in the catalogue.
  EXPECT_EQ(status["message"], "ComfyUI接続成功。利用可能: 1 / 不足: 6");
  EXPECT_EQ(status["scheduler_options"], Json::array({"karras", "normal"}));
  EXPECT_EQ(server.requestsTo("/object_info").size(), 1u);

  // Valid JSON, but an array and not an object of nodes.
  server.setObjectInfo("[]");
  const auto given = testing::runCli({"test-connection", server.baseUrl()}, {}, env);
  EXPECT_EQ(given.exitCode, 1);
  EXPECT_EQ(Json::parse(given.out)["error_type"], "object_info missing");
}

// The window's image fetch answers bytes; the command line prints them as
// the data URL the text fetch gives.
TEST(InvokeCli, printsAnImageAnsweredAsBytesAsItsDataUrl) {
  testing::TempDir home;
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + home.path().string()};
  testing::TestComfyServer server;
  // The length is given because the data ends in a zero byte. Those five bytes encode to iVBORwA=,
  // so losing the zero would show.
  server.addViewImage({"a.png", "", "output", std::string("\x89PNG\0", 5), "image/png"});
  const std::string args =
      dumpJson(Json{{"apiUrl", server.baseUrl()}, {"filename", "a.png"}, {"subfolder", ""}, {"imageType", "output"}});
  const auto bytes = testing::runCli({"invoke", "fetch_comfy_image", args}, {}, env);
  const auto text = testing::runCli({"invoke", "fetch_comfy_image_as_data_url", args}, {}, env);
  ASSERT_EQ(bytes.exitCode, 0) << bytes.err << bytes.out;
  EXPECT_EQ(Json::parse(bytes.out)["result"], "data:image/png;base64,iVBORwA=");
  EXPECT_EQ(bytes.out, text.out);
}

}  // namespace
}  // namespace varnook
