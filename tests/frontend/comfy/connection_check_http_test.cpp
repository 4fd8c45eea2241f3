// The connection test over real HTTP: the real core bridge and gateway
// talking to the test ComfyUI server on the loopback interface.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/comfy/connection_check.h"
#include "real_catalogues.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::ScriptedAnswer;
using testing::TestComfyServer;

// Failure messages are put together as the category, a colon, one of these sentences and then the
// cause, so the tests can match the fixed start apart from the cause.
const std::string kStatsFailed = "/system_stats の取得に失敗しました。";
const std::string kObjectInfoFailed = "/object_info の取得に失敗しました。";

// Joins the client under test to a real command bridge through an executor. Each test starts its
// own server, sets the answers it needs and passes the server's base URL in, so the server must
// stay alive until the check returns.
class ConnectionOverHttp : public ::testing::Test {
 protected:
  ConnectionOverHttp() {
    core::CommandContext context;
    // Limits how long a stuck request can hold up a test; the timeout case builds a separate core
    // with shorter limits.
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    client_ = std::make_unique<BridgeCoreClient>(executor_);
  }

  ConnectionStatus test(const std::string& url) { return testComfyConnection(*client_, *clock_, url); }

  // Checks what failures have in common and leaves category and message to the caller. A failed
  // check still has a response time and a timestamp, and its option sources read "fallback". With
  // the real clock the elapsed time varies, so only its presence is tested.
  static void expectFailureShape(const ConnectionStatus& s) {
    EXPECT_EQ(s.last_status, ConnectionState::Failure);
    EXPECT_TRUE(s.last_response_ms.has_value());
    EXPECT_FALSE(s.last_checked_at.empty());
    EXPECT_TRUE(s.available_nodes.empty() && s.missing_nodes.empty());
    EXPECT_TRUE(s.sampler_options.empty() && s.checkpoint_options.empty() && s.lora_options.empty());
    EXPECT_EQ(s.sampler_options_source, "fallback");
    EXPECT_EQ(s.scheduler_options_source, "fallback");
  }

  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<BridgeCoreClient> client_;
  std::shared_ptr<Clock> clock_ = systemClock();
};

// Every way a wrong address or a dead server fails, as the real core reports
// it: the category says what kind of fault, the message the cause and what to do.
TEST_F(ConnectionOverHttp, EachFaultSaysItsCauseAndWhatToDo) {
  // Copied out before the server goes out of scope: its destruction leaves a well-formed address
  // where nothing listens, which makes the connection refused.
  std::string goneUrl;
  {
    TestComfyServer gone;
    goneUrl = gone.baseUrl();
  }
  TestComfyServer silent;
  testing::Delivery never;
  never.neverAnswer = true;
  silent.setDelivery("/system_stats", never);
  TestComfyServer resetting;
  // The body is valid JSON after 4096 spaces, so the content itself cannot cause the failure. The
  // cut after 16 bytes comes long before the closing braces, and the client sees a reset in the
  // middle of an answer.
  resetting.overrideAnswer("/system_stats", ScriptedAnswer{200, std::string(4096, ' ') + "{}", "application/json"});
  testing::Delivery reset;
  reset.cutAfterBytes = 16;
  reset.cut = testing::Delivery::Cut::Reset;
  resetting.setDelivery("/system_stats", reset);
  TestComfyServer other;
  other.overrideAnswer("/system_stats", ScriptedAnswer{404, "<html>Not Found</html>", "text/html"});
  TestComfyServer comfy;

  // A core that waits a second for an answer, so that the silent server times out soon.
  core::CommandContext quick;
  quick.comfyHeadTimeout = std::chrono::milliseconds(1000);
  quick.comfyBodyTimeout = std::chrono::milliseconds(1000);
  BridgeCoreClient quickCore(std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(quick))));
  const auto hostPort = [](const std::string& url) { return url.substr(std::string("http://").size()); };
  struct Case {
    const char* name;
    std::string url;
    std::string errorType;
    std::string cause;
  };
  // Two rows end in a 404 and differ in the advice: if the URL has a path, the path is blamed and
  // the bare address suggested; if not, another program is suspected on that port. The path is
  // shown as /comfy although /comfy/ was given, because trailing slashes are stripped first.
  const std::vector<Case> cases = {
      {"nothing listens on the port", goneUrl, "Network Error",
       "接続を拒否されました（" + hostPort(goneUrl) + " で待ち受けているサーバーがありません）。"},
      {"the server never answers", silent.baseUrl(), "Network Error",
       hostPort(silent.baseUrl()) + " から時間内に応答がありません（タイムアウト）。"},
      {"the connection is reset", resetting.baseUrl(), "Network Error", "接続が途中で切断されました。"},
      {"the URL has an extra path", comfy.baseUrl() + "/comfy/", "HTTP status error",
       "HTTP 404: /system_stats が見つかりません。API URLに余分なパス「/comfy」が付いています。「" + comfy.baseUrl() +
           "」のようにホストとポートだけを入力してください。"},
      {"something else listens there", other.baseUrl(), "HTTP status error",
       "HTTP 404: /system_stats が見つかりません。" + hostPort(other.baseUrl()) +
           " で動いているのはComfyUIではない可能性があります。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConnectionStatus s = testComfyConnection(quickCore, *clock_, c.url);
    expectFailureShape(s);
    EXPECT_EQ(s.error_type, c.errorType);
    EXPECT_EQ(s.message.rfind(c.errorType + ": " + kStatsFailed, 0), 0u) << s.message;
    EXPECT_NE(s.message.find(c.cause), std::string::npos) << s.message;
  }
  EXPECT_TRUE(comfy.requestsTo("/object_info").empty());
}

// A 200 status is not enough: each body must also parse. An HTML page fails at the first request,
// so the catalogue is never asked for; a catalogue cut off in the middle passes the first stage
// and fails at the second.
TEST_F(ConnectionOverHttp, GarbageAnswers) {
  TestComfyServer server;
  server.overrideAnswer("/system_stats", ScriptedAnswer{200, "<html>It works!</html>", "text/html"});
  ConnectionStatus s = test(server.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "JSON parse error");
  EXPECT_EQ(s.message, "JSON parse error: " + kStatsFailed + "応答がJSONではありません。" +
                           server.baseUrl().substr(7) +
                           " で動いているのはComfyUIではない可能性があります。API URLのポート番号を確認してください。");
  EXPECT_TRUE(server.requestsTo("/object_info").empty());

  TestComfyServer second;
  second.setObjectInfo(R"({"KSampler": {"input": )");
  s = test(second.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "JSON parse error");
  EXPECT_EQ(s.message.rfind("JSON parse error: " + kObjectInfoFailed + "応答がJSONではありません。", 0), 0u) << s.message;
}

// The server's default stats answer lets the check reach the second request, which then fails. The
// count of one stats request shows that a failure there does not start the check again.
TEST_F(ConnectionOverHttp, HttpErrorStatusIsAnHttpStatusError) {
  TestComfyServer server;
  server.overrideAnswer("/object_info", ScriptedAnswer{500, "Internal Server Error", "text/plain"});
  const ConnectionStatus s = test(server.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "HTTP status error");
  EXPECT_EQ(s.message, "HTTP status error: " + kObjectInfoFailed + "HTTP 500: " + server.baseUrl().substr(7) +
                           " がエラーを返しました。ComfyUIのコンソールにエラーが出ていないか確認してください。");
  EXPECT_EQ(server.requestsTo("/system_stats").size(), 1u);
}

// All three bodies are valid JSON, so they get past the parser and are turned down for not being
// an object. An empty list is treated the same way as null or a string.
TEST_F(ConnectionOverHttp, CatalogueNotAnObject) {
  for (const char* body : {"[]", "null", "\"object_info\""}) {
    TestComfyServer server;
    server.setObjectInfo(body);
    const ConnectionStatus s = test(server.baseUrl());
    expectFailureShape(s);
    EXPECT_EQ(s.error_type, "object_info missing") << body;
    EXPECT_EQ(s.message, "object_info missing: /object_info の内容が空または不正です。") << body;
  }
}

TEST_F(ConnectionOverHttp, SomeRequiredClassesMissing) {
  TestComfyServer server;
  // The j delimiter is needed because the node name ends in a parenthesis followed by a quote,
  // which would close a plain raw string early.
  server.setObjectInfo(R"j({
    "KSampler": {"input": {"required": {"sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["karras"]]}}},
    "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd_xl_base_1.0.safetensors"]]}}},
    "Power Prompt (rgthree)": {"input": {}}})j");
  const ConnectionStatus s = test(server.baseUrl());
  EXPECT_EQ(s.last_status, ConnectionState::Success);
  EXPECT_EQ(s.error_type, "node validation failed");
  // Two of the seven required classes are present, hence 2 and 5. The rgthree node appears in the
  // list below but is not counted, as it is optional.
  EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 2 / 不足: 5");
  EXPECT_EQ(s.available_nodes,
            (std::vector<std::string>{"CheckpointLoaderSimple", "KSampler", "Power Prompt (rgthree)"}));
  EXPECT_EQ(s.missing_nodes, (std::vector<std::string>{"CLIPTextEncode", "EmptyLatentImage", "VAEDecode", "SaveImage",
                                                       "LoraLoader"}));
  EXPECT_EQ(s.sampler_options, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_EQ(s.checkpoint_options, std::vector<std::string>{"sd_xl_base_1.0.safetensors"});
  EXPECT_TRUE(s.lora_options.empty());
}

// UNETLoader is a known optional class, yet with none of the seven required ones present the check
// fails, and the shape check confirms that even UNETLoader is not reported as available.
TEST_F(ConnectionOverHttp, NoRequiredClass) {
  TestComfyServer server;
  server.setObjectInfo(R"({"UNETLoader": {}, "SomethingElse": {}})");
  const ConnectionStatus s = test(server.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "node validation failed");
  EXPECT_EQ(s.message, "node validation failed: 基本ノードを確認できませんでした。");
}

TEST_F(ConnectionOverHttp, FetchObjectInfoReturnsTheCatalogue) {
  TestComfyServer server;
  server.setObjectInfo(R"({"B": 1, "A": {"x": [1]}})");
  const Result<Json> catalogue = fetchObjectInfo(*client_, server.baseUrl() + "//");
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ(catalogue->begin().key(), "B");  // member order is kept
  EXPECT_EQ((*catalogue)["A"]["x"][0], 1);
  // The same server now gives a different answer, and the next fetch must see it, so a result kept
  // from the first call would fail here.
  server.setObjectInfo("[]");
  EXPECT_EQ(fetchObjectInfo(*client_, server.baseUrl()).error(),
            "object_info missing: /object_info の内容が空または不正です。");
}

// Compares the length and both ends, not every entry. A wrong length returns from this helper
// alone, so the caller goes on to the next list; an empty list returns early because front and
// back are undefined on it.
void expectList(const std::vector<std::string>& actual, const testing::ExpectedList& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.count) << what;
  if (expected.count == 0) return;
  EXPECT_EQ(actual.front(), expected.first) << what;
  EXPECT_EQ(actual.back(), expected.last) << what;
}

TEST_F(ConnectionOverHttp, RealAnswersGiveTheirOptionLists) {
  if (!testing::haveSharedDir()) GTEST_SKIP() << "shared material absent";
  for (const testing::RealCatalogue& c : testing::realCatalogues()) {
    SCOPED_TRACE(c.file);
    TestComfyServer server;
    ASSERT_TRUE(server.setObjectInfoFromFile(testing::sharedDir() / "comfy_object_info" / c.file));
    const ConnectionStatus s = test(server.baseUrl());
    EXPECT_EQ(s.last_status, ConnectionState::Success);
    EXPECT_EQ(s.error_type, "");
    EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
    // Required classes come first in their fixed order, then the optional ones that this catalogue
    // contains.
    std::vector<std::string> available = requiredNodeClasses();
    available.insert(available.end(), c.optionalPresent.begin(), c.optionalPresent.end());
    EXPECT_EQ(s.available_nodes, available);
    expectList(s.sampler_options, c.samplers, "samplers");
    expectList(s.scheduler_options, c.schedulers, "schedulers");
    expectList(s.checkpoint_options, c.checkpoints, "checkpoints");
    expectList(s.diffusion_model_options, c.diffusionModels, "diffusion models");
    expectList(s.text_encoder_options, c.textEncoders, "text encoders");
    expectList(s.vae_options, c.vaes, "vaes");
    expectList(s.lora_options, c.loras, "loras");
    expectList(s.upscale_model_options, c.upscaleModels, "upscale models");
    expectList(s.controlnet_options, c.controlNets, "controlnets");
    EXPECT_EQ(s.sampler_options_source, "comfyui");
    // Asserted, not merely expected, because the next lines index both requests.
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/system_stats");
    EXPECT_EQ(server.requests()[1].path, "/object_info");
  }
}

// KSampler alone gives 1 available and 6 missing. It lists samplers but has no scheduler input, so
// the two sources are decided separately: comfyui for samplers, fallback for schedulers.
TEST_F(ConnectionOverHttp, TaskReplacesTheConnectionSection) {
  TestComfyServer server;
  server.setObjectInfo(R"({"KSampler": {"input": {"required": {"sampler_name": [["euler"]]}}}})");
  AppConfig config = defaultConfig();
  config["comfyui_api_url"] = server.baseUrl();
  const ConnectionTestOutcome out = runConnectionTestTask(*client_, *clock_, markConnectionTesting(config));
  EXPECT_EQ(out.config["connection"]["last_status"], "success");
  EXPECT_EQ(out.config["connection"]["sampler_options"], Json::array({"euler"}));
  EXPECT_EQ(out.samplerSchedulerOptions.samplerOptionsSource, "comfyui");
  EXPECT_EQ(out.samplerSchedulerOptions.schedulerOptionsSource, "fallback");
  EXPECT_EQ(out.noticeTone, ToastTone::Success);
  EXPECT_EQ(out.logLine, "ComfyUI接続成功。利用可能: 1 / 不足: 6");
}

}  // namespace
}  // namespace varnook::frontend
