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

const std::string kStatsFailed = "/system_stats の取得に失敗しました。ComfyUIの起動状態と接続経路を確認してください。";
const std::string kObjectInfoFailed = "/object_info の取得に失敗しました。";

class ConnectionOverHttp : public ::testing::Test {
 protected:
  ConnectionOverHttp() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    client_ = std::make_unique<BridgeCoreClient>(executor_);
  }

  ConnectionStatus test(const std::string& url) { return testComfyConnection(*client_, *clock_, url); }

  static void expectFailureShape(const ConnectionStatus& s) {
    EXPECT_EQ(s.last_status, "failure");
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

TEST_F(ConnectionOverHttp, ServerDown) {
  std::string url;
  {
    TestComfyServer gone;
    url = gone.baseUrl();
  }
  const ConnectionStatus s = test(url + "/");
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "Command Error");
  EXPECT_EQ(s.message, "Command Error: " + kStatsFailed);
}

TEST_F(ConnectionOverHttp, GarbageAnswers) {
  TestComfyServer server;
  server.overrideAnswer("/system_stats", ScriptedAnswer{200, "<html>It works!</html>", "text/html"});
  ConnectionStatus s = test(server.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "JSON parse error");
  EXPECT_EQ(s.message, "JSON parse error: " + kStatsFailed);
  EXPECT_TRUE(server.requestsTo("/object_info").empty());

  TestComfyServer second;
  second.setObjectInfo(R"({"KSampler": {"input": )");
  s = test(second.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "JSON parse error");
  EXPECT_EQ(s.message, "JSON parse error: " + kObjectInfoFailed);
}

TEST_F(ConnectionOverHttp, HttpErrorStatusIsACommandError) {
  TestComfyServer server;
  server.overrideAnswer("/object_info", ScriptedAnswer{500, "Internal Server Error", "text/plain"});
  const ConnectionStatus s = test(server.baseUrl());
  expectFailureShape(s);
  EXPECT_EQ(s.error_type, "Command Error");
  EXPECT_EQ(s.message, "Command Error: " + kObjectInfoFailed);
  EXPECT_EQ(server.requestsTo("/system_stats").size(), 1u);
}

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
  server.setObjectInfo(R"j({
    "KSampler": {"input": {"required": {"sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["karras"]]}}},
    "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd_xl_base_1.0.safetensors"]]}}},
    "Power Prompt (rgthree)": {"input": {}}})j");
  const ConnectionStatus s = test(server.baseUrl());
  EXPECT_EQ(s.last_status, "success");
  EXPECT_EQ(s.error_type, "node validation failed");
  EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 2 / 不足: 5");
  EXPECT_EQ(s.available_nodes,
            (std::vector<std::string>{"CheckpointLoaderSimple", "KSampler", "Power Prompt (rgthree)"}));
  EXPECT_EQ(s.missing_nodes, (std::vector<std::string>{"CLIPTextEncode", "EmptyLatentImage", "VAEDecode", "SaveImage",
                                                       "LoraLoader"}));
  EXPECT_EQ(s.sampler_options, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_EQ(s.checkpoint_options, std::vector<std::string>{"sd_xl_base_1.0.safetensors"});
  EXPECT_TRUE(s.lora_options.empty());
}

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
  server.setObjectInfo("[]");
  EXPECT_EQ(fetchObjectInfo(*client_, server.baseUrl()).error(),
            "object_info missing: /object_info の内容が空または不正です。");
}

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
    EXPECT_EQ(s.last_status, "success");
    EXPECT_EQ(s.error_type, "");
    EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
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
    EXPECT_EQ(s.sampler_options_source, "comfyui");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/system_stats");
    EXPECT_EQ(server.requests()[1].path, "/object_info");
  }
}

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
  EXPECT_EQ(out.noticeTone, "success");
  EXPECT_EQ(out.logLine, "ComfyUI接続成功。利用可能: 1 / 不足: 6");
}

}  // namespace
}  // namespace varnook::frontend
