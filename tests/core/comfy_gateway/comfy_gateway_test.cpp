// The six ComfyUI commands, through the command bridge, over real HTTP
// against the test ComfyUI server.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/bridge/command_bridge.h"
#include "base/text/base64.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::core {
namespace {

namespace vt = varnook::testing;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Messages that the commands must return word for word. The ones ending in a colon and a space are
// openings, which the real error continues with the cause.
const std::string kBadUrl = "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。";
const std::string kJsonSend = "ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: ";
const std::string kJsonBody = "ComfyUIの応答本文を読み取れませんでした: ";
const std::string kImageSend = "ComfyUI出力画像を取得できません。API URLとComfyUIの起動状態を確認してください: ";
const std::string kImageBody = "ComfyUI出力画像の応答本文を読み取れませんでした: ";
const std::string kUploadSend = "ComfyUIへ画像をアップロードできませんでした: ";
const std::string kUploadBody = "ComfyUI upload応答を読み取れませんでした: ";
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One command with arguments that pass every check, and what it reaches.
struct CommandCase {
  // Name under which the bridge knows the command.
  std::string command;
  // Path below the base URL, without the query; also the key by which the test server's answers
  // and deliveries are set.
  std::string path;
  // Opening of the error when no response head arrives.
  std::string sendText;
  // Opening of the error when the head arrived but the body could not be read to its end.
  std::string bodyText;
};

// Several tests loop over this list, and two of them pair it by index with the received requests
// or with a list of statuses. A seventh entry would need a seventh status there.
const std::vector<CommandCase> kCommands = {
    {"get_comfy_system_stats", "/system_stats", kJsonSend, kJsonBody},
    {"get_comfy_object_info", "/object_info", kJsonSend, kJsonBody},
    {"get_comfy_history", "/history/p1", kJsonSend, kJsonBody},
    {"fetch_comfy_image_as_data_url", "/view", kImageSend, kImageBody},
    {"submit_prompt_to_comfy", "/prompt", kJsonSend, kJsonBody},
    {"upload_comfy_input_image", "/upload/image", kUploadSend, kUploadBody},
};

// Arguments that pass the command's own checks, so that the URL or the server's behaviour decides
// the outcome.
Json validArgs(const std::string& command, const std::string& apiUrl) {
  if (command == "get_comfy_history") return {{"apiUrl", apiUrl}, {"promptId", "p1"}};
  if (command == "fetch_comfy_image_as_data_url") {
    return {{"apiUrl", apiUrl}, {"filename", "a.png"}, {"subfolder", ""}, {"imageType", "output"}};
  }
  if (command == "submit_prompt_to_comfy") {
    return {{"apiUrl", apiUrl}, {"workflow", {{"1", {{"class_type", "SaveImage"}}}}}, {"clientId", "c1"}};
  }
  if (command == "upload_comfy_input_image") {
    // The payload decodes to the eight bytes of the PNG signature.
    return {{"apiUrl", apiUrl}, {"fileName", "in.png"}, {"dataUrl", "data:image/png;base64,iVBORw0KGgo="}};
  }
  // The two plain queries, system stats and object info, need nothing besides the URL.
  return {{"apiUrl", apiUrl}};
}

class ComfyGatewayTest : public ::testing::Test {
 protected:
  // Makes a new bridge for each call and copies the two limits into its context. A test therefore
  // sets headLimit or bodyLimit before it invokes.
  CommandReply invoke(const std::string& command, const Json& args) {
    CommandContext context;
    context.comfyHeadTimeout = headLimit;
    context.comfyBodyTimeout = bodyLimit;
    CommandBridge bridge(std::move(context));
    return bridge.dispatch(command, args);
  }
  CommandReply invokeValid(const CommandCase& c) { return invoke(c.command, validArgs(c.command, server.baseUrl())); }

  // Records a failure without ending the test and returns the value in any case, so the caller's
  // own comparison still runs.
  std::string expectText(const CommandReply& reply) {
    EXPECT_TRUE(reply.isText()) << reply.errorMessage();
    return reply.value();
  }
  // Gives an empty string for a reply that is no error; comparisons with a real message then fail
  // as well.
  std::string expectError(const CommandReply& reply) {
    EXPECT_TRUE(reply.isError()) << reply.value();
    return reply.isError() ? reply.errorMessage() : std::string();
  }

  vt::TestComfyServer server;
  // Time allowed until the response head arrives; bodyLimit is the separate time for the body. Ten
  // seconds is far more than a local exchange needs, and the tests of the limits shorten it.
  std::chrono::milliseconds headLimit = 10s;
  std::chrono::milliseconds bodyLimit = 10s;
};

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// ---- validation before any connection ----------------------------------

TEST_F(ComfyGatewayTest, EveryCommandRefusesABadBaseUrlBeforeConnecting) {
  // The bad URLs point at the running server. A command that accepted one by mistake could reach
  // it and would show in the request count.
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const std::string badUrls[] = {"HTTP:/" + hostPort, "Https:" + hostPort, "ftp://" + hostPort, "", "  \t ",
                                 hostPort,             "http:/" + hostPort,   "///"};
  for (const CommandCase& c : kCommands) {
    for (const std::string& url : badUrls) {
      EXPECT_EQ(expectError(invoke(c.command, validArgs(c.command, url))), kBadUrl) << c.command << " " << url;
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ComfyGatewayTest, ChecksRunInTheirOrder) {
  const std::string good = server.baseUrl();
  const std::string bad = "ftp://127.0.0.1:1";
  struct Row {
    std::string command;
    Json args;
    std::string error;
  };
  // Where two arguments are wrong, the message shows which check comes first: the history command
  // looks at the prompt id before the URL, the image fetch at the URL before the filename, and the
  // upload at the URL before the data URL. The full-width space U+3000 counts as blank.
  const Row rows[] = {
      {"get_comfy_history", {{"apiUrl", bad}, {"promptId", " \u3000 "}}, "prompt_idが空です。"},
      {"get_comfy_history", {{"apiUrl", good}, {"promptId", ""}}, "prompt_idが空です。"},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", good}, {"filename", "  "}, {"subfolder", ""}, {"imageType", "output"}},
       "出力画像のfilenameが空です。"},
      {"fetch_comfy_image_as_data_url",
       {{"apiUrl", bad}, {"filename", ""}, {"subfolder", ""}, {"imageType", "output"}},
       kBadUrl},
      {"upload_comfy_input_image", {{"apiUrl", bad}, {"fileName", "a.png"}, {"dataUrl", "no comma"}}, kBadUrl},
  };
  for (const Row& row : rows) EXPECT_EQ(expectError(invoke(row.command, row.args)), row.error) << row.args.dump();
  // The rows with a good URL matter here: those too must fail without a request.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ComfyGatewayTest, BadDataUrlsAreRefusedWithTheirMessages) {
  struct Row {
    std::string dataUrl;
    std::string error;  // exact, or the prefix when it ends with ": "
  };
  // The marker must stand before the comma, so ";base64" at the end of the data does not count.
  // Non-canonical means spare bits that are not zero: in "QR==" the R is 17, binary 010001, of
  // which two bits finish the byte 0x41 and the last four, 0001, are left over. "QQ==" is the
  // accepted spelling of that byte.
  const Row rows[] = {
      {"data:image/png;base64 QUJD", "画像dataUrlの形式が正しくありません。"},
      {"", "画像dataUrlの形式が正しくありません。"},
      {"data:image/png,QUJD", "画像dataUrlはbase64形式である必要があります。"},
      {"data:image/png;charset=x,QUJD;base64", "画像dataUrlはbase64形式である必要があります。"},
      {"data:image/png;base64,QUI", "画像dataUrlを復元できませんでした: "},  // padding missing
      {"data:image/png;base64,QU JD", "画像dataUrlを復元できませんでした: "},
      {"data:image/png;base64,QUJ-", "画像dataUrlを復元できませんでした: "},
      {"data:image/png;base64,QR==", "画像dataUrlを復元できませんでした: "},  // not canonical
      {"data:;base64,QUJD", "画像アップロード形式を作成できませんでした: "},
      {"data:image;base64,QUJD", "画像アップロード形式を作成できませんでした: "},
      {"data:image/png\r\nX-Injected: 1;base64,QUJD", "画像アップロード形式を作成できませんでした: "},
      {"data:image/p ng;base64,QUJD", "画像アップロード形式を作成できませんでした: "},
      // Decoding comes before the media type check.
      {"data:;base64,QUI", "画像dataUrlを復元できませんでした: "},
  };
  for (const Row& row : rows) {
    const std::string error = expectError(invoke(
        "upload_comfy_input_image", {{"apiUrl", server.baseUrl()}, {"fileName", "a.png"}, {"dataUrl", row.dataUrl}}));
    // An expected text ending in a colon and a space is compared as an opening, and something has
    // to follow it; the others are compared whole.
    if (row.error.ends_with(": ")) {
      EXPECT_TRUE(startsWith(error, row.error) && error.size() > row.error.size()) << row.dataUrl << " -> " << error;
    } else {
      EXPECT_EQ(error, row.error) << row.dataUrl;
    }
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// ---- request shapes -----------------------------------------------------

TEST_F(ComfyGatewayTest, BaseUrlIsTrimmedLosesTrailingSlashesAndKeepsItsPath) {
  // The scheme in capitals is still http.
  std::string apiUrl = " \u3000" + server.baseUrl() + "/comfy///  \n";
  apiUrl.replace(apiUrl.find("http://"), 7, "HTTP://");
  for (const CommandCase& c : kCommands) {
    // Answers are set below /comfy only, so a request that lost the base path would not get this
    // "ok".
    server.overrideAnswer("/comfy" + c.path, {200, "ok", "text/plain"});
    expectText(invoke(c.command, validArgs(c.command, apiUrl)));
  }
  const auto requests = server.requests();
  // Asserted before the loop, which takes request i to be that of command i.
  ASSERT_EQ(requests.size(), kCommands.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/comfy" + kCommands[i].path);
    // The target includes the query, which the image fetch has, so only its beginning is compared.
    EXPECT_TRUE(startsWith(requests[i].target, "/comfy" + kCommands[i].path)) << requests[i].target;
  }
}

TEST_F(ComfyGatewayTest, JsonQueriesAskForJsonAndReturnTheBodyUnchanged) {
  // Member order is not alphabetical: the text must come back untouched.
  const std::string catalogue =
      R"({"KSampler": {"input": {"required": {"seed": ["INT", {"default": 0}]}}, "output": ["LATENT"]},)"
      R"( "CheckpointLoaderSimple": {"display_name": "Load Checkpoint", "output_node": false}})";
  server.setObjectInfo(catalogue);
  server.setSystemStats(R"({"system": {"comfyui_version": "0.3.40"}, "devices": []})");

  EXPECT_EQ(expectText(invoke("get_comfy_system_stats", {{"apiUrl", server.baseUrl()}})),
            R"({"system": {"comfyui_version": "0.3.40"}, "devices": []})");
  EXPECT_EQ(expectText(invoke("get_comfy_object_info", {{"apiUrl", server.baseUrl()}})), catalogue);
  // An id the server does not know is no error: ComfyUI's empty object is passed on as text.
  EXPECT_EQ(expectText(invoke("get_comfy_history", {{"apiUrl", server.baseUrl()}, {"promptId", "unknown"}})), "{}");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string targets[] = {"/system_stats", "/object_info", "/history/unknown"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].header("Accept"), "application/json");
    EXPECT_EQ(requests[i].headerCount("Accept"), 1u);
    EXPECT_TRUE(requests[i].body.empty());
  }
}

TEST_F(ComfyGatewayTest, RealObjectInfoArrivesByteForByte) {
  // The material is not present everywhere; without it the test is skipped, not failed.
  if (!vt::haveSharedDir()) GTEST_SKIP() << "no shared material";
  const auto file = vt::sharedDir() / "comfy_object_info" / "real_Hype3808_yuzuki-phone_object_info.json";
  std::ifstream in(file, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Guards the comparison below, which an empty or cut-off file could satisfy on both sides.
  ASSERT_GT(expected.size(), 1000000u);
  ASSERT_TRUE(server.setObjectInfoFromFile(file));
  EXPECT_EQ(expectText(invoke("get_comfy_object_info", {{"apiUrl", server.baseUrl()}})), expected);
}

TEST_F(ComfyGatewayTest, HistoryPathCarriesTheTrimmedPromptId) {
  struct Row {
    std::string promptId;
    std::string target;
    std::string path;
  };
  // Blanks around the id are cut off, full-width ones included, while a blank inside is kept and
  // sent as %20. The two bytes of é come out in lower-case hex here, unlike the upper-case hex in
  // the /view query.
  const Row rows[] = {
      {"  8a1f-22 \u3000", "/history/8a1f-22", "/history/8a1f-22"},
      {"a b", "/history/a%20b", "/history/a b"},  // the URL still parses
      {"é", "/history/%c3%a9", "/history/é"},
  };
  for (const Row& row : rows) {
    // Empties the log so that requests[0] belongs to this row.
    server.clearRequests();
    expectText(invoke("get_comfy_history", {{"apiUrl", server.baseUrl()}, {"promptId", row.promptId}}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, row.target);
    EXPECT_EQ(requests[0].path, row.path);
  }
}

TEST_F(ComfyGatewayTest, ViewQueryIsFormEncodedInFixedOrderWithEmptyValuesAndNoAcceptOfItsOwn) {
  // The length is given because of the zero bytes: 8 of signature, 4 of length field, 4 letters
  // and the final 0xff make 17.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
  // Registered under the trimmed names and an empty type. The arguments below carry blanks and a
  // tab around them, so the image is found only if they were trimmed.
  server.addViewImage({"a b&c=d/é+.png", "sub dir", "", bytes, "image/png"});
  const std::string dataUrl = expectText(invoke(
      "fetch_comfy_image_as_data_url",
      {{"apiUrl", server.baseUrl()}, {"filename", " a b&c=d/é+.png\t"}, {"subfolder", " sub dir "}, {"imageType", " "}}));
  EXPECT_EQ(dataUrl, "data:image/png;base64," + text::base64Encode(bytes));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/view");
  // In form encoding a space becomes "+", so a real plus sign has to be sent as %2B. A type that
  // is empty after trimming stays in the query as "type=".
  EXPECT_EQ(requests[0].rawQuery, "filename=a+b%26c%3Dd%2F%C3%A9%2B.png&subfolder=sub+dir&type=");
  // Only the HTTP client's general default.
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
}

TEST_F(ComfyGatewayTest, ImageMediaTypeComesFromContentTypeUpToTheFirstSemicolon) {
  // Chosen to produce both special characters of the standard alphabet: 00 01 fe gives "AAH+" and
  // ff gives "/w==".
  const std::string bytes("\0\x01\xfe\xff", 4);
  struct Row {
    std::optional<std::string> contentType;
    std::string mime;
  };
  // The header is cut at the first semicolon and otherwise left alone, trailing blanks included.
  // image/png steps in when the header is missing or holds a character outside visible ASCII, but
  // an empty header counts as given and stays empty.
  const Row rows[] = {
      {std::nullopt, "image/png"},
      {"image/webp", "image/webp"},
      {"image/jpeg; charset=binary", "image/jpeg"},
      {"image/gif ;x=1", "image/gif "},  // not trimmed
      {"image/png\t;x", "image/png\t"},
      {"image/p\xc3\xa9g", "image/png"},  // not visible ASCII
      {"image/x\x01y", "image/png"},
      {"", ""},
  };
  for (const Row& row : rows) {
    server.addViewImage({"x.png", "", "output", bytes, row.contentType});
    const std::string dataUrl = expectText(invoke(
        "fetch_comfy_image_as_data_url",
        {{"apiUrl", server.baseUrl()}, {"filename", "x.png"}, {"subfolder", ""}, {"imageType", "output"}}));
    EXPECT_EQ(dataUrl, "data:" + row.mime + ";base64,AAH+/w==") << row.contentType.value_or("(none)");
    // The window's fetch: the same type as the text, the bytes beside it.
    const CommandReply withBytes = invoke(
        "fetch_comfy_image", {{"apiUrl", server.baseUrl()}, {"filename", "x.png"}, {"subfolder", ""}, {"imageType", "output"}});
    EXPECT_EQ(expectText(withBytes), row.mime);
    // Asserted because the next line dereferences the pointer.
    ASSERT_NE(withBytes.bytes(), nullptr);
    EXPECT_EQ(*withBytes.bytes(), bytes);
  }
}

TEST_F(ComfyGatewayTest, SubmitSendsExactlyPromptAndClientId) {
  // The workflow is passed on as it is, so it need not be an object. The seed 18446744073709551615
  // is 2^64 - 1, the largest unsigned 64-bit value, which a double cannot hold exactly, and 1.0
  // must not turn into 1.
  const Json workflows[] = {
      Json::parse(R"({"9": {"class_type": "SaveImage", "inputs": {"images": ["8", 0], "filename_prefix": "V"},
                      "_meta": {"title": "保存"}}, "3": {"class_type": "KSampler",
                      "inputs": {"seed": 18446744073709551615, "cfg": 7.5, "denoise": 1.0}}})"),
      Json::array({1, "two"}),
      Json("text"),
      Json(nullptr),
  };
  for (const Json& workflow : workflows) {
    server.clearRequests();
    const std::string answer = expectText(invoke(
        "submit_prompt_to_comfy", {{"apiUrl", server.baseUrl()}, {"workflow", workflow}, {"clientId", " id 1 "}}));
    const Json parsedAnswer = parseJsonOrDiscarded(answer);
    ASSERT_TRUE(parsedAnswer.is_object()) << answer;
    // The id is made by the server, so it is compared with the server's own record of the prompt.
    EXPECT_EQ(parsedAnswer["prompt_id"], server.acceptedPrompts().back().promptId);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/prompt");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    const Json body = parseJsonOrDiscarded(requests[0].body);
    ASSERT_TRUE(body.is_object());
    // Two members and no more: nothing else may be added to what ComfyUI receives.
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body.begin().key(), "prompt");
    // Compared as text, which also catches a changed member order or number format.
    EXPECT_EQ(dumpJson(body["prompt"]), dumpJson(workflow));
    // Unlike the prompt id of the history command, the client id keeps its blanks.
    EXPECT_EQ(body["client_id"], " id 1 ");
  }
}

TEST_F(ComfyGatewayTest, SubmitPassesRejectionsAndNodeErrorsOn) {
  const std::string rejection =
      R"({"error": {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation"},)"
      R"( "node_errors": {"4": {"errors": [{"type": "value_not_in_list", "details": "ckpt_name: 'x' not in []"}]}}})";
  // The outcomes are used up in the order they are queued: the first submit is rejected with
  // status 400, the second gets node errors in a successful answer.
  server.queuePromptOutcome(vt::PromptOutcome::reject(400, rejection));
  server.queuePromptOutcome(vt::PromptOutcome::withNodeErrors({{"4", {{"errors", Json::array()}}}}));
  const Json args = validArgs("submit_prompt_to_comfy", server.baseUrl());

  EXPECT_EQ(expectError(invoke("submit_prompt_to_comfy", args)), "HTTP 400: " + rejection);
  const Json second = parseJsonOrDiscarded(expectText(invoke("submit_prompt_to_comfy", args)));
  // Node errors under a success status come back as text, not as an error, so the caller has to
  // look inside for a missing prompt_id.
  EXPECT_FALSE(second.contains("prompt_id"));
  EXPECT_TRUE(second["node_errors"].contains("4"));
  EXPECT_TRUE(server.acceptedPrompts().empty());
}

TEST_F(ComfyGatewayTest, UploadSendsTheImageThenTypeThenOverwrite) {
  // Four letters, four zero bytes, eight characters and 0xff: 17 bytes, with the length given
  // because of the zeros.
  const std::string bytes("RIFF\0\0\0\0WEBPVP8 \xff", 17);
  struct Row {
    std::string fileName;
    std::string dataUrlHeader;
    std::string sentName;
    std::string sentType;
  };
  // Names are trimmed, characters such as ":", "?" and a blank inside become "_", and Japanese
  // letters stay. An empty name becomes "Varnook". The limit is 80 characters counted from the
  // front, so 96 letters plus ".png" lose their extension.
  const Row rows[] = {
      {"  my:pic?.webp ", "data:image/webp;base64", "my_pic_.webp", "image/webp"},
      {"", "data:image/webp;base64", "Varnook", "image/webp"},
      {std::string(96, 'a') + ".png", "data:image/png;base64", std::string(80, 'a'), "image/png"},
      {"画像 1.png", ";base64", "画像_1.png", "image/png"},  // no "data:": PNG assumed
  };
  for (const Row& row : rows) {
    server.clearRequests();
    const std::string answer =
        expectText(invoke("upload_comfy_input_image", {{"apiUrl", server.baseUrl()},
                                                       {"fileName", row.fileName},
                                                       {"dataUrl", row.dataUrlHeader + "," + text::base64Encode(bytes)}}));
    EXPECT_EQ(answer, dumpJson(Json{{"name", row.sentName}, {"subfolder", ""}, {"type", "input"}}));
    // Reads the file back from the server, so name and content are checked as received and not
    // just as sent.
    EXPECT_EQ(server.uploadedFile(row.sentName), bytes);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const vt::ReceivedRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/upload/image");
    EXPECT_TRUE(startsWith(r.header("Content-Type").value_or(""), "multipart/form-data; boundary="));
    EXPECT_EQ(r.header("Accept"), "*/*");
    // Asserted before the parts are read by index; image, type and overwrite must come in this
    // order.
    ASSERT_EQ(r.parts.size(), 3u);
    EXPECT_EQ(r.parts[0].name, "image");
    EXPECT_EQ(r.parts[0].fileName, row.sentName);
    EXPECT_EQ(r.parts[0].contentType, row.sentType);
    EXPECT_EQ(r.parts[0].content, bytes);
    EXPECT_EQ(r.parts[1].name, "type");
    EXPECT_EQ(r.parts[1].content, "input");
    // Without a file name the part is a plain form field and not a second file.
    EXPECT_TRUE(r.parts[1].fileName.empty());
    EXPECT_EQ(r.parts[2].name, "overwrite");
    EXPECT_EQ(r.parts[2].content, "true");
  }
}

// ---- answers ------------------------------------------------------------

TEST_F(ComfyGatewayTest, StatusOutsideTheTwoHundredsIsAnHttpErrorWithTheWholeBody) {
  // Long, Japanese and one invalid byte: nothing is shortened, the bad byte is replaced.
  const std::string body = R"({"error": "ノードがありません", "pad": ")" + std::string(200000, 'x') + "\xff\"}";
  const std::string decoded = R"({"error": "ノードがありません", "pad": ")" + std::string(200000, 'x') + kReplacement + "\"}";
  // One status for each entry of kCommands, paired by index. 300 is the first value past the
  // success range.
  const int statuses[] = {500, 404, 403, 400, 300, 599};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const CommandCase& c = kCommands[i];
    server.overrideAnswer(c.path, {statuses[i], body, "application/json"});
    EXPECT_EQ(expectError(invokeValid(c)), "HTTP " + std::to_string(statuses[i]) + ": " + decoded) << c.command;
  }
}

// Success is the whole range from 200 to 299, unassigned numbers such as 250 included.
TEST_F(ComfyGatewayTest, AnyTwoHundredStatusIsSuccess) {
  const int statuses[] = {200, 201, 202, 204, 250, 299};
  for (int status : statuses) {
    // A 204 response carries no body, so the expected text is empty, and that still counts as
    // success.
    const std::string body = status == 204 ? "" : "done " + std::to_string(status);
    server.overrideAnswer("/system_stats", {status, body, "text/plain"});
    EXPECT_EQ(expectText(invoke("get_comfy_system_stats", {{"apiUrl", server.baseUrl()}})), body) << status;
  }
}

TEST_F(ComfyGatewayTest, InvalidUtf8IsReplacedNotRefused) {
  // Four replacements are expected: one each for ff and fe, one for c3, whose next byte is "(" and
  // no continuation, and one for e3 81 together, a three-byte character cut short. The "(" itself
  // must survive.
  server.overrideAnswer("/system_stats", {200, "\xff\xfeok\xc3(\xe3\x81", "application/json"});
  EXPECT_EQ(expectText(invoke("get_comfy_system_stats", {{"apiUrl", server.baseUrl()}})),
            kReplacement + kReplacement + "ok" + kReplacement + "(" + kReplacement);
}

TEST_F(ComfyGatewayTest, FiftyMegabyteBodyArrivesWhole) {
  std::string big = "{\"pad\": \"";
  // Two bytes short of 50 MiB; the closing quote and brace below bring it to exactly 52428800.
  big.resize(50 * 1024 * 1024 - 2, 'z');
  big += "\"}";
  server.setObjectInfo(big);
  const CommandReply reply = invoke("get_comfy_object_info", {{"apiUrl", server.baseUrl()}});
  ASSERT_TRUE(reply.isText()) << reply.errorMessage();
  EXPECT_EQ(reply.value().size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 50 MiB strings.
  EXPECT_TRUE(reply.value() == big);
}

TEST_F(ComfyGatewayTest, HistoryAnswersFollowTheJobScript) {
  const vt::ViewImage image{"Varnook_00001_.png", "", "output", "png bytes"};
  // The 2 stands for two polls answered with an empty object before the finished job appears on
  // the third.
  server.scriptHistory("job-1", vt::HistoryScript::finished({{"9", vt::imageOutputs({image})}}, 2));
  const Json args = {{"apiUrl", server.baseUrl()}, {"promptId", "job-1"}};
  EXPECT_EQ(expectText(invoke("get_comfy_history", args)), "{}");
  EXPECT_EQ(expectText(invoke("get_comfy_history", args)), "{}");
  const Json done = parseJsonOrDiscarded(expectText(invoke("get_comfy_history", args)));
  EXPECT_EQ(done["job-1"]["status"]["completed"], true);
  EXPECT_EQ(done["job-1"]["outputs"]["9"]["images"][0]["filename"], "Varnook_00001_.png");
  // Three calls made three requests, so the command itself does not poll again while the job is
  // unfinished.
  EXPECT_EQ(server.historyPolls("job-1"), 3);
}

// ---- failures of the exchange -------------------------------------------

TEST_F(ComfyGatewayTest, NothingListeningIsASendFailure) {
  // Declared outside the block because it is needed after the server in there is gone. That server
  // had a port of its own, which is closed once the block ends.
  int closedPort = 0;
  {
    vt::TestComfyServer gone;
    closedPort = gone.port();
  }
  for (const CommandCase& c : kCommands) {
    const std::string error =
        expectError(invoke(c.command, validArgs(c.command, "http://127.0.0.1:" + std::to_string(closedPort))));
    // The opening alone is not enough: the cause has to follow it.
    EXPECT_TRUE(startsWith(error, c.sendText) && error.size() > c.sendText.size()) << error;
  }
}

TEST_F(ComfyGatewayTest, ServerThatNeverAnswersEndsWithASendFailureAfterTheHeadLimit) {
  // Only the head limit is shortened. The body limit stays at 10 s, so a finish in under 5 s shows
  // which of the two ended the call.
  headLimit = 300ms;
  for (const CommandCase& c : kCommands) {
    vt::Delivery silent;
    silent.neverAnswer = true;
    server.setDelivery(c.path, silent);
    const auto started = SteadyClock::now();
    const std::string error = expectError(invokeValid(c));
    const auto took = SteadyClock::now() - started;
    EXPECT_TRUE(startsWith(error, c.sendText) && error.size() > c.sendText.size()) << error;
    // The lower bound rules out another failure, such as a refused connection, that would end the
    // call at once.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
  }
}

TEST_F(ComfyGatewayTest, StalledBodyEndsWithABodyReadFailureAfterTheBodyLimit) {
  // This time the head limit stays at 10 s and the body limit is the short one.
  bodyLimit = 300ms;
  for (const CommandCase& c : kCommands) {
    server.overrideAnswer(c.path, {200, std::string(1000, 'b'), "application/json"});
    vt::Delivery stall;
    // The head and 100 of the 1000 bytes arrive, then the rest is held back. Since the head did
    // arrive, the failure counts as one of reading the body.
    stall.cutAfterBytes = 100;
    server.setDelivery(c.path, stall);
    const auto started = SteadyClock::now();
    const std::string error = expectError(invokeValid(c));
    EXPECT_TRUE(startsWith(error, c.bodyText) && error.size() > c.bodyText.size()) << error;
    EXPECT_LT(SteadyClock::now() - started, 5s);
  }
}

TEST_F(ComfyGatewayTest, ConnectionLostMidBodyIsABodyReadFailureEvenForAnErrorStatus) {
  // An orderly close and a reset have to end in the same message.
  const vt::Delivery::Cut cuts[] = {vt::Delivery::Cut::Close, vt::Delivery::Cut::Reset};
  for (vt::Delivery::Cut cut : cuts) {
    for (const CommandCase& c : kCommands) {
      // 500: the unread body decides, not the status.
      server.overrideAnswer(c.path, {c.command == "get_comfy_object_info" ? 500 : 200, std::string(100000, 'b'),
                                     "application/json"});
      vt::Delivery broken;
      // 5000 of 100000 bytes are sent, so the body is plainly incomplete when the connection goes.
      broken.cutAfterBytes = 5000;
      broken.cut = cut;
      server.setDelivery(c.path, broken);
      const std::string error = expectError(invokeValid(c));
      // For get_comfy_object_info this also shows that no "HTTP 500: " error is made from a body
      // that was read in part.
      EXPECT_TRUE(startsWith(error, c.bodyText) && error.size() > c.bodyText.size()) << error;
    }
  }
}

TEST_F(ComfyGatewayTest, BodyLimitStartsAfreshWhenTheHeadArrives) {
  // The head takes about 650 ms and the body about as long again. Each stays below its limit of
  // 1000 ms, but the sum of about 1300 ms does not, so one clock running over both would end the
  // exchange early.
  headLimit = 1000ms;
  bodyLimit = 1000ms;
  vt::Delivery slow;
  slow.headDelay = 650ms;
  slow.chunkSize = 4;
  slow.chunkDelay = 130ms;  // five chunks: about 650 ms for the body
  server.setDelivery("/system_stats", slow);
  // The answer is long enough to be sent in several pieces of four bytes, which is what stretches
  // the body over time.
  server.setSystemStats("[1234567890123456789]");
  const auto started = SteadyClock::now();
  EXPECT_EQ(expectText(invoke("get_comfy_system_stats", {{"apiUrl", server.baseUrl()}})), "[1234567890123456789]");
  // Longer than either limit alone, so the two were counted separately.
  EXPECT_GT(SteadyClock::now() - started, 1000ms);
}

}  // namespace
}  // namespace varnook::core
