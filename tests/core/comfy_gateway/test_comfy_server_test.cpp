// The parts of the test ComfyUI server that later features rely on beyond
// the gateway's own tests: job scripts, uploads served back, rejections.

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/bridge/command_bridge.h"
#include "base/text/base64.h"
#include "support/test_comfy_server.h"

namespace varnook::core {
namespace {

namespace vt = varnook::testing;

class TestComfyServerTest : public ::testing::Test {
 protected:
  // Takes args by value so that the server address can be added to this copy. An error comes back
  // as text behind "error: ", which lets a test compare successes and refusals through one string.
  std::string call(const std::string& command, Json args) {
    args["apiUrl"] = server.baseUrl();
    CommandBridge bridge{CommandContext{}};
    const CommandReply reply = bridge.dispatch(command, args);
    return reply.isError() ? "error: " + reply.errorMessage() : reply.value();
  }

  vt::TestComfyServer server;
};

TEST_F(TestComfyServerTest, AcceptedJobFollowsTheDefaultScriptAndEchoesItsPrompt) {
  const vt::ViewImage image{"Varnook_00001_.png", "", "output", "png"};
  // The 1 is the number of history reads that still answer {} before the finished entry appears.
  // It is traced below: the first read gives {}, the second gives the outputs.
  server.setDefaultHistory(vt::HistoryScript::finished({{"9", vt::imageOutputs({image})}}, 1));
  const Json workflow = {{"9", {{"class_type", "SaveImage"}, {"inputs", Json::object()}}}};

  // The same workflow and client id are submitted twice, so differing prompt ids show that each
  // submission gets its own. The job numbers count up from 0.
  const Json first = parseJsonOrDiscarded(call("submit_prompt_to_comfy", {{"workflow", workflow}, {"clientId", "c"}}));
  const Json second = parseJsonOrDiscarded(call("submit_prompt_to_comfy", {{"workflow", workflow}, {"clientId", "c"}}));
  ASSERT_TRUE(first["prompt_id"].is_string());
  EXPECT_NE(first["prompt_id"], second["prompt_id"]);
  EXPECT_EQ(first["number"], 0);
  EXPECT_EQ(second["number"], 1);

  const std::string id = first["prompt_id"];
  // This read uses up the one pending answer; without it the next line would get {} and find no
  // entry.
  EXPECT_EQ(call("get_comfy_history", {{"promptId", id}}), "{}");
  const Json entry = parseJsonOrDiscarded(call("get_comfy_history", {{"promptId", id}}))[id];
  // The echoed prompt is an array of job number, id, graph, extra data and the list of output
  // nodes, here node 9, the SaveImage node.
  EXPECT_EQ(entry["prompt"], Json::array({0, id, workflow, {{"client_id", "c"}}, {"9"}}));
  EXPECT_EQ(entry["outputs"]["9"]["images"][0]["filename"], "Varnook_00001_.png");
  EXPECT_EQ(entry["status"]["status_str"], "success");
  // Unknown ids stay pending.
  EXPECT_EQ(call("get_comfy_history", {{"promptId", "never-submitted"}}), "{}");
}

TEST_F(TestComfyServerTest, UploadedImageIsServedBackAndRenamedWithoutOverwrite) {
  // The MIME type is part of the URL compared after the download, so both the bytes and the type
  // must survive the round trip.
  const std::string dataUrl = "data:image/webp;base64," + text::base64Encode("webp bytes");
  EXPECT_EQ(call("upload_comfy_input_image", {{"fileName", "in.webp"}, {"dataUrl", dataUrl}}),
            R"({"name":"in.webp","subfolder":"","type":"input"})");
  EXPECT_EQ(call("fetch_comfy_image_as_data_url", {{"filename", "in.webp"}, {"subfolder", ""}, {"imageType", "input"}}),
            dataUrl);
  // The same name under another image type is not found: the type takes part in the lookup.
  EXPECT_EQ(call("fetch_comfy_image_as_data_url", {{"filename", "in.webp"}, {"subfolder", ""}, {"imageType", "output"}}),
            "error: HTTP 404: 404: Not Found");

  // ComfyUI keeps an existing file when overwrite is not "true".
  httplib::Client client("127.0.0.1", server.port());
  const httplib::MultipartFormDataItems items = {
      {"image", "other bytes", "in.webp", "image/webp"}, {"overwrite", "false", "", ""}};
  // Posted straight to the server so that the overwrite field can be "false". The name in.webp is
  // taken, so the new file becomes "in (1).webp" and both contents stay available.
  const auto answer = client.Post("/upload/image", items);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, R"({"name":"in (1).webp","subfolder":"","type":"input"})");
  EXPECT_EQ(server.uploadedFile("in.webp"), "webp bytes");
  EXPECT_EQ(server.uploadedFile("in (1).webp"), "other bytes");
}

TEST_F(TestComfyServerTest, PromptWithoutGraphAndUnknownRoutesAreRefused) {
  httplib::Client client("127.0.0.1", server.port());
  // The body is valid JSON but has no "prompt" member, which is what the 400 answer is about.
  const auto noPrompt = client.Post("/prompt", R"({"client_id": "x"})", "application/json");
  ASSERT_TRUE(noPrompt);
  EXPECT_EQ(noPrompt->status, 400);
  EXPECT_EQ(parseJsonOrDiscarded(noPrompt->body)["error"]["type"], "no_prompt");
  const auto unknown = client.Get("/no_such_route");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(server.acceptedPrompts().empty());
  // Refused requests are recorded too, in order of arrival: index 0 is the /prompt post and index
  // 1 the unknown route. The wait gives up after 100 ms.
  EXPECT_TRUE(server.waitForRequests(2, std::chrono::milliseconds(100)));
  EXPECT_EQ(server.requests()[1].path, "/no_such_route");
}

}  // namespace
}  // namespace varnook::core
