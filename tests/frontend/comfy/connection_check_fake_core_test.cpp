/*
 * Checks the ComfyUI connection test without a network or real waiting: replies are scripted per
 * command name, and the clock moves on when a scripted command answers, so response times are
 * exact numbers. A check normalises the URL, asks for the system stats, then for the node
 * catalogue, and turns the answers into a status record with node names, option lists and a
 * Japanese message. Replies must be registered before the check runs; the recorded calls then show
 * what was asked and in which order. Further tests cover the error categories, the option lists,
 * the catalogue fetch alone and the task that updates the app config.
 */
#include <gtest/gtest.h>

#include "frontend/comfy/connection_check.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::FakeCoreClient;

const std::string kStatsFailed = "/system_stats の取得に失敗しました。";
const std::string kObjectInfoFailed = "/object_info の取得に失敗しました。";

// A catalogue in the two shapes ComfyUI has used for combo inputs.
Json sampleCatalogue() {
  // The sampler list holds padding, a repeat and an empty string, so its four entries must come
  // out as two: euler and dpmpp_2m. The checkpoint list is parsed from text because a braced list
  // holding one pair of strings would become a JSON object with the first string as key, not a
  // list inside a list. UNETLoader has a string where an object is expected: the class still
  // counts as present but gives no options.
  return Json{
      {"KSampler",
       {{"input",
         {{"required",
           {{"model", {"MODEL"}},
            {"sampler_name", {{"euler", " dpmpp_2m ", "euler", ""}, {{"tooltip", "x"}}}},
            {"scheduler", {"COMBO", {{"options", {"normal", "karras"}}}}}}}}}}},
      {"CheckpointLoaderSimple",
       {{"input", {{"required", {{"ckpt_name", Json::parse(R"([["a.safetensors", "sub/b.ckpt"]])")}}}}}}},
      {"CLIPTextEncode", Json::object()},
      {"EmptyLatentImage", Json::object()},
      {"VAEDecode", Json::object()},
      {"SaveImage", Json::object()},
      {"LoraLoader", {{"input", {{"required", {{"lora_name", {{"l1.safetensors"}}}}}}}}},
      {"VAELoader", {{"input", {{"required", {{"vae_name", {"COMBO", {{"values", {"v.safetensors"}}}}}}}}}}},
      {"UNETLoader", {{"input", {{"required", "broken"}}}}},
      {"Power Lora Loader (rgthree)", Json::object()},
  };
}

struct Fixture {
  FakeCoreClient core;
  FakeClock clock;

  // Each command moves the clock on, as a real request would take time.
  void answer(const std::string& command, CommandReply reply, int takesMs = 10) {
    // The handler keeps its own copy of the reply but reaches the clock through `this`, so the
    // Fixture must stay in place, neither moved nor destroyed, while its core can still be called.
    core.on(command, [this, reply, takesMs](const Json&) {
      clock.advance(std::chrono::milliseconds(takesMs));
      return reply;
    });
  }
  // The two delays add up to the 37 ms that the success test expects, which shows that the
  // response time spans both requests.
  void serve(const Json& catalogue) {
    answer("get_comfy_system_stats", CommandReply::text(R"({"system":{}})"), 7);
    answer("get_comfy_object_info", CommandReply::text(catalogue.dump()), 30);
  }
};

TEST(TestComfyConnection, SuccessWithEveryRequiredClass) {
  Fixture f;
  f.serve(sampleCatalogue());
  const ConnectionStatus s = testComfyConnection(f.core, f.clock, "  http://127.0.0.1:8188/// ");

  EXPECT_EQ(s.last_status, ConnectionState::Success);
  EXPECT_EQ(s.error_type, "");
  EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
  EXPECT_EQ(s.last_response_ms, std::optional<std::int64_t>(37));
  EXPECT_EQ(s.last_checked_at, isoUtcMillis(f.clock.now()));
  // Nine names are listed although the message says 7, because the count covers the required
  // classes alone; UNETLoader and the rgthree loader are optional extras placed after them. The
  // order is a fixed one, not the catalogue's, where KSampler comes first. VAELoader is not listed
  // even though its options are read.
  EXPECT_EQ(s.available_nodes,
            (std::vector<std::string>{"CheckpointLoaderSimple", "CLIPTextEncode", "EmptyLatentImage", "KSampler",
                                      "VAEDecode", "SaveImage", "LoraLoader", "UNETLoader",
                                      "Power Lora Loader (rgthree)"}));
  EXPECT_TRUE(s.missing_nodes.empty());
  EXPECT_EQ(s.sampler_options, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_EQ(s.scheduler_options, (std::vector<std::string>{"normal", "karras"}));
  EXPECT_EQ(s.sampler_options_source, "comfyui");
  EXPECT_EQ(s.scheduler_options_source, "comfyui");
  EXPECT_EQ(s.checkpoint_options, (std::vector<std::string>{"a.safetensors", "sub/b.ckpt"}));
  EXPECT_EQ(s.vae_options, std::vector<std::string>{"v.safetensors"});
  EXPECT_EQ(s.lora_options, std::vector<std::string>{"l1.safetensors"});
  EXPECT_TRUE(s.diffusion_model_options.empty());  // its `required` is not an object
  EXPECT_TRUE(s.text_encoder_options.empty());

  // Both fetches went through the core with the normalised URL, in order.
  const auto calls = f.core.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "get_comfy_system_stats");
  EXPECT_EQ(calls[1].name, "get_comfy_object_info");
  EXPECT_EQ(calls[1].args, (Json{{"apiUrl", "http://127.0.0.1:8188"}}));
}

// Five of the seven required classes are gone, leaving 2 available and 5 missing. The state stays
// Success while error_type is filled in, so a non-empty error_type alone does not mean failure.
// CLIPLoader joins the catalogue last yet is reported before the rgthree loader, again because the
// order is fixed.
TEST(TestComfyConnection, SomeRequiredClassesMissingIsStillSuccess) {
  Fixture f;
  Json catalogue = sampleCatalogue();
  for (const char* gone : {"CLIPTextEncode", "EmptyLatentImage", "VAEDecode", "SaveImage", "LoraLoader"}) {
    catalogue.erase(gone);
  }
  catalogue["CLIPLoader"] = {{"input", {{"required", {{"clip_name", {{"qwen.safetensors"}}}}}}}};
  f.serve(catalogue);
  const ConnectionStatus s = testComfyConnection(f.core, f.clock, "http://h:1");
  EXPECT_EQ(s.last_status, ConnectionState::Success);
  EXPECT_EQ(s.error_type, "node validation failed");
  EXPECT_EQ(s.message, "ComfyUI接続成功。利用可能: 2 / 不足: 5");
  EXPECT_EQ(s.available_nodes, (std::vector<std::string>{"CheckpointLoaderSimple", "KSampler", "UNETLoader",
                                                         "CLIPLoader", "Power Lora Loader (rgthree)"}));
  EXPECT_EQ(s.missing_nodes, (std::vector<std::string>{"CLIPTextEncode", "EmptyLatentImage", "VAEDecode", "SaveImage",
                                                       "LoraLoader"}));
  EXPECT_EQ(s.text_encoder_options, std::vector<std::string>{"qwen.safetensors"});
  EXPECT_TRUE(s.lora_options.empty());
}

struct FailureCase {
  // Becomes the test's name through the generator at the end of the instantiation, so it must be
  // unique and use only ASCII letters, digits and underscores.
  const char* label;
  std::string url;
  std::optional<CommandReply> stats;       // nullopt: must not be called
  std::optional<CommandReply> objectInfo;  // nullopt: must not be called
  std::string errorType;
  std::string message;  // the whole message; with a cause, how it starts
  // Also fixes the expected response time, since each scripted reply takes 5 ms: two calls give
  // 10, and a URL rejected up front gives 0 rather than no value.
  std::size_t calls;
  std::string cause = {};  // the words of the message that say why
};

class ConnectionFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConnectionFailures, GiveAFailureRecordWithEmptyLists) {
  const FailureCase& c = GetParam();
  Fixture f;
  if (c.stats) f.answer("get_comfy_system_stats", *c.stats, 5);
  if (c.objectInfo) f.answer("get_comfy_object_info", *c.objectInfo, 5);
  const ConnectionStatus s = testComfyConnection(f.core, f.clock, c.url);

  EXPECT_EQ(s.last_status, ConnectionState::Failure);
  EXPECT_EQ(s.error_type, c.errorType);
  // An empty cause demands an exact message. Otherwise the message must start with the given text,
  // as rfind from position 0 can match only at the start, and hold the cause somewhere in it.
  if (c.cause.empty()) {
    EXPECT_EQ(s.message, c.message);
  } else {
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    EXPECT_NE(s.message.find(c.cause), std::string::npos) << s.message;
  }
  EXPECT_EQ(f.core.calls().size(), c.calls);
  EXPECT_EQ(s.last_response_ms, std::optional<std::int64_t>(static_cast<std::int64_t>(5 * c.calls)));
  EXPECT_EQ(s.last_checked_at, isoUtcMillis(f.clock.now()));
  EXPECT_TRUE(s.available_nodes.empty());
  // Stays empty even in the no_required_class case, where all seven required classes are absent: a
  // failure record carries no node names at all.
  EXPECT_TRUE(s.missing_nodes.empty());
  EXPECT_TRUE(s.sampler_options.empty());
  EXPECT_TRUE(s.checkpoint_options.empty());
  EXPECT_EQ(s.sampler_options_source, "fallback");
  EXPECT_EQ(s.scheduler_options_source, "fallback");
}

const CommandReply kOk = CommandReply::text("{}");

// The category comes from the text of the core's error: a refused connection, a failed lookup, a
// timeout, a reset or an SSL error is a Network Error, "HTTP 404" an HTTP status error, and
// unrecognised or empty text a Command Error. A URL without a port is reported with its scheme's
// default, h:80 for http and h:443 for https. The text "null" is valid JSON but no catalogue,
// hence object_info missing, while a null reply has no JSON to read and is a parse error.
// UNETLoader and the rgthree node are not required classes, so a catalogue of just those two
// fails.
INSTANTIATE_TEST_SUITE_P(
    EveryMessageAndCategory, ConnectionFailures,
    ::testing::Values(
        FailureCase{"other_scheme", "ftp://127.0.0.1:8188", std::nullopt, std::nullopt, "URL Error",
                    "API URLが正しくありません。http:// から始まるURLを入力してください。", 0},
        FailureCase{"scheme_without_both_slashes", "HTTP:/127.0.0.1:8188", std::nullopt, std::nullopt, "URL Error",
                    "API URLが正しくありません。http:// から始まるURLを入力してください。", 0},
        FailureCase{"server_down", "http://127.0.0.1:9",
                    CommandReply::error("ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: "
                                        "Couldn't connect to server (Failed to connect to 127.0.0.1 port 9 after 0 ms: "
                                        "Connection refused)"),
                    std::nullopt, "Network Error", "Network Error: " + kStatsFailed, 1,
                    "接続を拒否されました（127.0.0.1:9 で待ち受けているサーバーがありません）"},
        FailureCase{"host_not_found", "http://comfy-box:8188",
                    CommandReply::error("ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: "
                                        "Couldn't resolve host name (Could not resolve host: comfy-box)"),
                    std::nullopt, "Network Error", "Network Error: " + kStatsFailed, 1,
                    "ホスト名「comfy-box」が見つかりません"},
        FailureCase{"timed_out", "http://10.0.0.5:8188",
                    CommandReply::error("ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: "
                                        "timed out after 30000 ms waiting for the response head"),
                    std::nullopt, "Network Error", "Network Error: " + kStatsFailed, 1,
                    "10.0.0.5:8188 から時間内に応答がありません（タイムアウト）"},
        FailureCase{"reset_by_peer", "http://h:8188",
                    CommandReply::error("ComfyUIの応答本文を読み取れませんでした: Failure when receiving data from the "
                                        "peer (Recv failure: Connection reset by peer)"),
                    std::nullopt, "Network Error", "Network Error: " + kStatsFailed, 1, "接続が途中で切断されました"},
        FailureCase{"https_to_plain_http", "https://127.0.0.1:8188",
                    CommandReply::error("ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: SSL "
                                        "connect error (error:0A00010B:SSL routines::wrong version number)"),
                    std::nullopt, "Network Error", "Network Error: " + kStatsFailed, 1, "http:// で始めてください"},
        FailureCase{"url_with_a_path", "http://127.0.0.1:8188/comfy/ui",
                    CommandReply::error("HTTP 404: 404: Not Found"), std::nullopt, "HTTP status error",
                    "HTTP status error: " + kStatsFailed, 1,
                    "HTTP 404: /system_stats が見つかりません。API URLに余分なパス「/comfy/ui」が付いています。"
                    "「http://127.0.0.1:8188」のようにホストとポートだけを入力してください。"},
        FailureCase{"something_else_on_the_port", "http://127.0.0.1:8080",
                    CommandReply::error("HTTP 404: <html>Not Found</html>"), std::nullopt, "HTTP status error",
                    "HTTP status error: " + kStatsFailed, 1, "127.0.0.1:8080 で動いているのはComfyUIではない可能性"},
        FailureCase{"stats_error_without_text", "http://h", CommandReply::error(""), std::nullopt, "Command Error",
                    "Command Error: " + kStatsFailed, 1, "原因は報告されませんでした"},
        FailureCase{"stats_error_unrecognised", "http://h", CommandReply::error("ComfyUI送信用HTTPクライアントを作成できませんでした: x"),
                    std::nullopt, "Command Error", "Command Error: " + kStatsFailed, 1,
                    "原因: ComfyUI送信用HTTPクライアントを作成できませんでした: x"},
        FailureCase{"stats_not_json", "http://h", CommandReply::text("<html>"), std::nullopt, "JSON parse error",
                    "JSON parse error: " + kStatsFailed, 1, "h:80 で動いているのはComfyUIではない可能性"},
        FailureCase{"object_info_command_failed", "http://h", kOk, CommandReply::error("HTTP 500: boom"),
                    "HTTP status error", "HTTP status error: " + kObjectInfoFailed, 2,
                    "HTTP 500: h:80 がエラーを返しました"},
        FailureCase{"object_info_not_json", "https://h", kOk, CommandReply::text("{\"KSampler\":"),
                    "JSON parse error", "JSON parse error: " + kObjectInfoFailed, 2, "h:443 で動いているのは"},
        FailureCase{"object_info_null", "http://h", kOk, CommandReply::text("null"), "object_info missing",
                    "object_info missing: /object_info の内容が空または不正です。", 2},
        FailureCase{"object_info_a_list", "http://h", kOk, CommandReply::text("[1,2]"), "object_info missing",
                    "object_info missing: /object_info の内容が空または不正です。", 2},
        FailureCase{"object_info_null_reply", "http://h", kOk, CommandReply::null(), "JSON parse error",
                    "JSON parse error: " + kObjectInfoFailed, 2, "応答がJSONではありません"},
        FailureCase{"no_required_class", "http://h", kOk,
                    CommandReply::text(R"j({"UNETLoader":{},"Power Prompt (rgthree)":{}})j"), "node validation failed",
                    "node validation failed: 基本ノードを確認できませんでした。", 2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

// Two rows name two categories and expect the one that stands first in the text. Text that names
// no category, the empty string included, falls back to Network Error.
TEST(ClassifyConnectionError, FirstContainedCategoryWins) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"CORS Error または Network Error: /object_info", "CORS Error"},
      {"Command Error: /system_stats: Network Error", "Command Error"},
      {"Network Error", "Network Error"},
      {"HTTP status error: /object_info (502)", "HTTP status error"},
      {"JSON parse error: /system_stats", "JSON parse error"},
      {"object_info missing: x", "object_info missing"},
      {"node validation failed: y", "node validation failed"},
      {"something else entirely", "Network Error"},
      {"", "Network Error"},
  };
  for (const auto& [message, category] : cases) EXPECT_EQ(classifyConnectionError(message), category) << message;
}

// Strings in a flat list are options themselves, but in a list such as "COMBO" followed by an
// object the object's list wins and the type name is left out. An empty `options` falls through to
// `values`, and a list of numbers is passed over in favour of the next list, so [[1, 2], ["z"]]
// gives z. A bare string, null, or an object with only a tooltip gives nothing.
TEST(ExtractOptionList, NestedListAndObjectShapes) {
  const std::vector<std::pair<Json, std::vector<std::string>>> cases{
      {Json::parse(R"([["a.safetensors", " b.ckpt ", "", "a.safetensors"], {"tooltip": "t"}])"),
       {"a.safetensors", "b.ckpt"}},
      {Json::parse(R"(["COMBO", {"options": ["x", "y"], "multiselect": false}])"), {"x", "y"}},
      {Json::parse(R"(["COMBO", {"options": [], "values": ["v"]}])"), {"v"}},
      {Json::parse(R"({"items": [" i "]})"), {"i"}},
      {Json::parse(R"(["x", "y"])"), {"x", "y"}},
      {Json::parse(R"([[], {"tooltip": "t"}])"), {}},
      {Json::parse(R"([[1, 2], ["z"]])"), {"z"}},
      {Json::parse(R"("COMBO")"), {}},
      {Json(), {}},
      {Json::parse(R"({"options": {"values": ["deep"]}})"), {"deep"}},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(extractOptionList(value), expected) << value.dump();
}

// A search that used one stack frame per level would need 200000 of them here. The over-deep input
// must simply yield no options, while the scheduler list beside it is still read and the check
// succeeds, so one odd input does not spoil the rest of the catalogue.
TEST(TestComfyConnection, ADeeplyNestedAnswerDoesNotExhaustTheStack) {
  const int depth = 200000;
  std::string catalogue = R"({"CLIPTextEncode": {}, "KSampler": {"input": {"required": {"sampler_name": )";
  catalogue += std::string(depth, '[') + "\"euler\"" + std::string(depth, ']');
  catalogue += R"(, "scheduler": [["karras"]]}}}})";
  Fixture f;
  f.answer("get_comfy_system_stats", CommandReply::text("{}"));
  f.answer("get_comfy_object_info", CommandReply::text(catalogue));
  const ConnectionStatus s = testComfyConnection(f.core, f.clock, "http://h");
  EXPECT_EQ(s.last_status, ConnectionState::Success);
  EXPECT_TRUE(s.sampler_options.empty());
  EXPECT_EQ(s.scheduler_options, std::vector<std::string>{"karras"});
}

// The fetch asks for the catalogue alone, without the stats request first, which is why call 0
// already carries its arguments.
TEST(FetchObjectInfo, ReturnsTheCatalogueOrTheMessage) {
  Fixture f;
  f.answer("get_comfy_object_info", CommandReply::text(R"({"KSampler":{}})"));
  const Result<Json> ok = fetchObjectInfo(f.core, " http://h/ ");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->contains("KSampler"));
  EXPECT_EQ(f.core.calls().at(0).args, (Json{{"apiUrl", "http://h"}}));

  EXPECT_EQ(fetchObjectInfo(f.core, "file:///x").error(),
            "API URLが正しくありません。http:// から始まるURLを入力してください。");
  // Registering a command again replaces its reply, so one fixture can serve the remaining cases
  // in turn. A JSON string parses but is not an object, hence object_info missing and not a parse
  // error.
  f.answer("get_comfy_object_info", CommandReply::text("\"text\""));
  EXPECT_EQ(fetchObjectInfo(f.core, "http://h").error(), "object_info missing: /object_info の内容が空または不正です。");
  f.answer("get_comfy_object_info", CommandReply::error("タイムアウト"));
  // Here the core's own text is appended as it stands; the explanatory cause sentences of the
  // connection test are not added.
  EXPECT_EQ(fetchObjectInfo(f.core, "http://h").error(), "Command Error: /object_info: タイムアウト");
  f.answer("get_comfy_object_info", CommandReply::text("nope"));
  EXPECT_EQ(fetchObjectInfo(f.core, "http://h").error(), "JSON parse error: /object_info");
}

TEST(ConnectionTestAction, MarksTestingThenReplacesTheSectionAndReports) {
  AppConfig config = defaultConfig();
  // A stale value to follow through the stages: it is kept while the test is running, so the old
  // choices remain in the config, and is gone once a result, even a failure, replaces the section.
  config["connection"]["sampler_options"] = {"old"};
  const AppConfig testing = markConnectionTesting(config);
  EXPECT_EQ(testing["connection"]["last_status"], "testing");
  EXPECT_EQ(testing["connection"]["message"], "接続テスト中です。");
  EXPECT_EQ(testing["connection"]["sampler_options"], Json::array({"old"}));
  EXPECT_EQ(config["connection"]["last_status"], "unknown");  // the input is not edited

  Fixture f;
  f.serve(sampleCatalogue());
  const ConnectionTestOutcome ok = runConnectionTestTask(f.core, f.clock, testing);
  EXPECT_EQ(f.core.calls().at(0).args, (Json{{"apiUrl", kDefaultApiUrl}}));
  // The section equals the whole status record, so it is replaced and not merged; keys outside it,
  // such as model_library below, keep their values.
  EXPECT_EQ(ok.config["connection"], Json(ok.status));
  EXPECT_EQ(ok.config["model_library"], config["model_library"]);
  EXPECT_EQ(ok.logLine, "ComfyUI接続成功。利用可能: 7 / 不足: 0");
  EXPECT_EQ(ok.noticeTone, ToastTone::Success);
  EXPECT_EQ(ok.noticeMessage, ok.logLine);
  EXPECT_EQ(ok.samplerSchedulerOptions.samplerOptions, (std::vector<std::string>{"euler", "dpmpp_2m"}));
  EXPECT_EQ(ok.samplerSchedulerOptions.samplerOptionsSource, "comfyui");
  EXPECT_EQ(ok.modelNameOptions.checkpointNames, (std::vector<std::string>{"a.safetensors", "sub/b.ckpt"}));

  Fixture down;
  down.answer("get_comfy_system_stats", CommandReply::error("connection refused"));
  const ConnectionTestOutcome failed = runConnectionTestTask(down.core, down.clock, testing);
  EXPECT_EQ(failed.config["connection"]["last_status"], "failure");
  EXPECT_EQ(failed.config["connection"]["sampler_options"], Json::array());
  EXPECT_EQ(failed.noticeTone, ToastTone::Danger);
  EXPECT_EQ(failed.logLine.rfind("Network Error: " + kStatsFailed + "接続を拒否されました（127.0.0.1:8188 ", 0), 0u)
      << failed.logLine;
  EXPECT_EQ(failed.samplerSchedulerOptions.samplerOptionsSource, "fallback");
}

}  // namespace
}  // namespace varnook::frontend
