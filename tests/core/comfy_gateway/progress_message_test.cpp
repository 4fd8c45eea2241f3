// ComfyUI's websocket messages as the progress listener reads them: every
// message kind, every malformed shape, and the transcripts recorded from a
// real ComfyUI.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "core/comfy_gateway/progress_listener.h"
#include "core/comfy_gateway/progress_message.h"

namespace varnook::core {
namespace {

// One line per decoded frame, so that a table row reads as what it means.
std::string describe(const DecodedFrame& frame) {
  // The problem is looked at first. A frame with neither problem nor event is well formed but of
  // no interest, and has to read differently from a malformed one.
  if (frame.problem) return std::string("problem: ") + frameProblemName(*frame.problem);
  if (!frame.event) return "ignored";
  const ProgressEvent& e = *frame.event;
  std::ostringstream out;
  out << progressEventTypeName(e.type);
  // Optional fields are written only when set, so a row fails both when an expected field is
  // missing and when an unexpected one turns up.
  if (!e.promptId.empty()) out << " prompt=" << e.promptId;
  if (e.queueRemaining) out << " remaining=" << *e.queueRemaining;
  if (e.node) out << " node=" << *e.node;
  // An executing message with a null node closes a run, so the absence is spelled out for this
  // type; elsewhere a missing node is simply left out.
  if (e.type == ProgressEventType::Executing && !e.node) out << " node=none";
  // The first node brings the label and later ones a comma, so 4, 6 and 7 read " nodes=4,6,7".
  for (std::size_t i = 0; i < e.nodes.size(); ++i) out << (i == 0 ? " nodes=" : ",") << e.nodes[i];
  // Default stream formatting drops needless decimals: 2 of 4 reads "2/4" and a half of 1 reads
  // "0.5/1".
  if (e.type == ProgressEventType::Progress) out << " " << e.value << "/" << e.max;
  if (!e.nodeType.empty()) out << " type=" << e.nodeType;
  if (!e.message.empty()) out << " message=" << e.message;
  if (e.preview) out << " " << e.preview->mimeType << " " << e.preview->bytes;
  return out.str();
}

std::string be32(std::uint32_t v) {
  std::string out(4, '\0');
  // Writes the highest byte first: i = 0 shifts by 24 bits and i = 3 by none, so 10 becomes 00 00
  // 00 0A.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
  return out;
}

// A type-4 frame: the metadata's length, the metadata, the image.
std::string withMetadata(const std::string& metadata, const std::string& image) {
  // The length written here is the metadata's true size; rows that need a wrong length put the
  // frame together themselves.
  return be32(4) + be32(static_cast<std::uint32_t>(metadata.size())) + metadata + image;
}

struct Case {
  // Becomes part of the test's name through the lambda that closes each suite, so it must be
  // unique within its suite and hold only letters, digits or underscores.
  const char* name;
  std::string frame;
  std::string expected;
};

// One fixture serves both text suites, valid and malformed, because describe() turns either
// outcome into a string to compare.
class TextFrames : public ::testing::TestWithParam<Case> {};

TEST_P(TextFrames, decodeToTheirEventOrProblem) {
  EXPECT_EQ(describe(decodeTextFrame(GetParam().frame)), GetParam().expected);
}

// Some rows fix less obvious rules. A cached node given as the number 7 comes out as text.
// Progress without a prompt id is accepted, with an empty id. An interrupted run drops the node
// and node type it was sent, while an error keeps them. Message types that the listener has no use
// for, including those of node packs, are ignored and not counted as problems.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, TextFrames,
    ::testing::Values(
        Case{"status", R"({"type":"status","data":{"status":{"exec_info":{"queue_remaining":2}},"sid":"s1"}})",
             "status remaining=2"},
        Case{"start", R"({"type":"execution_start","data":{"prompt_id":"p1","timestamp":1}})",
             "execution_start prompt=p1"},
        Case{"cached", R"({"type":"execution_cached","data":{"nodes":["4","6",7],"prompt_id":"p1"}})",
             "execution_cached prompt=p1 nodes=4,6,7"},
        Case{"executing", R"({"type":"executing","data":{"node":"3","display_node":"3","prompt_id":"p1"}})",
             "executing prompt=p1 node=3"},
        Case{"executingEnd", R"({"type":"executing","data":{"node":null,"prompt_id":"p1"}})",
             "executing prompt=p1 node=none"},
        Case{"progress", R"({"type":"progress","data":{"value":2,"max":4,"prompt_id":"p1","node":"3"}})",
             "progress prompt=p1 node=3 2/4"},
        Case{"progressOfAnOldServer", R"({"type":"progress","data":{"value":0.5,"max":1}})", "progress 0.5/1"},
        Case{"executed",
             R"({"type":"executed","data":{"node":"9","output":{"images":[]},"prompt_id":"p1"}})",
             "executed prompt=p1 node=9"},
        Case{"success", R"({"type":"execution_success","data":{"prompt_id":"p1","timestamp":2}})",
             "execution_success prompt=p1"},
        Case{"error",
             R"({"type":"execution_error","data":{"prompt_id":"p1","node_id":"4","node_type":"CheckpointLoaderSimple","exception_message":"boom","executed":[]}})",
             "execution_error prompt=p1 node=4 type=CheckpointLoaderSimple message=boom"},
        Case{"interrupted",
             R"({"type":"execution_interrupted","data":{"prompt_id":"p1","node_id":"3","node_type":"KSampler","executed":[]}})",
             "execution_interrupted prompt=p1"},
        Case{"progressState", R"({"type":"progress_state","data":{"prompt_id":"p1","nodes":{}}})", "ignored"},
        Case{"nodePackMonitor", R"({"type":"crystools.monitor","data":{"cpu_utilization":3}})", "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that can't be parsed, the empty string included, is "not JSON"; text that parses but has
// missing or mistyped fields is "wrong JSON shape". An executing message must have its node key:
// null ends a run, but a missing key is a problem. Progress may omit its prompt id, yet one that
// is present must be text. A maximum of 0 is refused, since no fraction can be formed from it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, TextFrames,
    ::testing::Values(
        Case{"notJson", "not json at all", "problem: not JSON"},
        Case{"empty", "", "problem: not JSON"},
        Case{"cutOff", R"({"type":"progress","data":{"value":1,)", "problem: not JSON"},
        Case{"array", "[1,2]", "problem: wrong JSON shape"},
        Case{"typeNotText", R"({"type":5,"data":{}})", "problem: wrong JSON shape"},
        Case{"noData", R"({"type":"execution_start"})", "problem: wrong JSON shape"},
        Case{"dataNotObject", R"({"type":"progress","data":[1,4]})", "problem: wrong JSON shape"},
        Case{"queueAsText", R"({"type":"status","data":{"status":{"exec_info":{"queue_remaining":"1"}}}})",
             "problem: wrong JSON shape"},
        Case{"queueBelowZero", R"({"type":"status","data":{"status":{"exec_info":{"queue_remaining":-1}}}})",
             "problem: wrong JSON shape"},
        Case{"promptIdNumber", R"({"type":"execution_start","data":{"prompt_id":7}})", "problem: wrong JSON shape"},
        Case{"promptIdEmpty", R"({"type":"execution_success","data":{"prompt_id":""}})", "problem: wrong JSON shape"},
        Case{"promptIdMissing", R"({"type":"execution_start","data":{}})", "problem: wrong JSON shape"},
        Case{"cachedNodesText", R"({"type":"execution_cached","data":{"nodes":"4","prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"cachedNodeObject", R"({"type":"execution_cached","data":{"nodes":[{}],"prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"executingWithoutNode", R"({"type":"executing","data":{"prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"executingNodeList", R"({"type":"executing","data":{"node":["3"],"prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"progressValueText", R"({"type":"progress","data":{"value":"2","max":4,"prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"progressMaxZero", R"({"type":"progress","data":{"value":0,"max":0,"prompt_id":"p1"}})",
             "problem: wrong JSON shape"},
        Case{"progressPromptIdNumber", R"({"type":"progress","data":{"value":1,"max":4,"prompt_id":3}})",
             "problem: wrong JSON shape"},
        Case{"executedWithoutNode", R"({"type":"executed","data":{"prompt_id":"p1","output":{}}})",
             "problem: wrong JSON shape"},
        Case{"errorTypeNumber", R"({"type":"execution_error","data":{"prompt_id":"p1","node_type":5}})",
             "problem: wrong JSON shape"}),
    [](const auto& info) { return std::string(info.param.name); });

class BinaryFrames : public ::testing::TestWithParam<Case> {};

TEST_P(BinaryFrames, decodeToTheirEventOrProblem) {
  EXPECT_EQ(describe(decodeBinaryFrame(GetParam().frame)), GetParam().expected);
}

// Complete and valid metadata. Rows about a missing or wrong field write their own, so that only
// that field can cause the problem.
const std::string kMetadata = R"({"node_id":"3","prompt_id":"p1","image_type":"image/png"})";

// A type-1 frame is the type, a format (1 for JPEG, 2 for PNG) and then the image, so the image
// starts at byte 8. The preview limit counts the image alone: exactly kMaxPreviewBytes passes
// although the whole frame is eight bytes longer. Types 3 and 99 are ignored, like unused text
// messages.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, BinaryFrames,
    ::testing::Values(
        Case{"jpegPreview", be32(1) + be32(1) + "JPEGDATA", "preview image/jpeg JPEGDATA"},
        Case{"pngPreview", be32(1) + be32(2) + "PNGDATA", "preview image/png PNGDATA"},
        Case{"previewAtTheLimit", be32(1) + be32(1) + std::string(kMaxPreviewBytes, 'J'),
             "preview image/jpeg " + std::string(kMaxPreviewBytes, 'J')},
        Case{"previewWithMetadata", withMetadata(kMetadata, "PNG"),
             "preview prompt=p1 node=3 image/png PNG"},
        Case{"nodeText", be32(3) + be32(1) + "3" + "some text", "ignored"},
        Case{"unknownType", be32(99) + "whatever", "ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// A header with no image after it counts as a short frame, with or without metadata. The metadata
// length has to be compared with the bytes that are left: 10 is claimed where 3 follow, and for
// 0xFFFFFFFF a 32-bit sum with the 8 header bytes would wrap round to 7 and look valid. One byte
// over kMaxPreviewBytes is too large in both kinds of preview.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BinaryFrames,
    ::testing::Values(
        Case{"empty", "", "problem: short binary frame"},
        Case{"threeBytes", std::string("\0\0\0", 3), "problem: short binary frame"},
        Case{"previewWithoutFormat", be32(1) + "ab", "problem: short binary frame"},
        Case{"previewWithoutImage", be32(1) + be32(1), "problem: short binary frame"},
        Case{"previewUnknownFormat", be32(1) + be32(7) + "data", "problem: unknown image format"},
        Case{"metadataLengthHuge", be32(4) + be32(0xFFFFFFFFu) + "{}" + "PNG", "problem: bad length"},
        Case{"metadataLengthPastTheEnd", be32(4) + be32(10) + "{}x", "problem: bad length"},
        Case{"metadataWithoutLength", be32(4) + "ab", "problem: short binary frame"},
        Case{"metadataNotJson", withMetadata("{{{", "PNG"), "problem: not JSON"},
        Case{"metadataArray", withMetadata("[]", "PNG"), "problem: wrong JSON shape"},
        Case{"metadataWithoutImageType", withMetadata(R"({"prompt_id":"p1"})", "PNG"), "problem: wrong JSON shape"},
        Case{"metadataPromptIdNumber", withMetadata(R"({"prompt_id":1,"image_type":"image/png"})", "PNG"),
             "problem: wrong JSON shape"},
        Case{"metadataWebp", withMetadata(R"({"image_type":"image/webp"})", "RIFF"), "problem: unknown image format"},
        Case{"metadataWithoutImage", withMetadata(kMetadata, ""), "problem: short binary frame"},
        Case{"previewOverTheLimit", be32(1) + be32(1) + std::string(kMaxPreviewBytes + 1, 'J'), "problem: too large"},
        Case{"metadataPreviewOverTheLimit", withMetadata(kMetadata, std::string(kMaxPreviewBytes + 1, 'P')),
             "problem: too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobEndMessages, areTheEndsOfARunAndTheClosingExecuting) {
  // Dereferences the event unchecked, so only frames that decode to one may be passed in. The
  // temporary DecodedFrame lives until the whole expression is done, which covers the call.
  const auto ends = [](const std::string& frame) { return isJobEndMessage(*decodeTextFrame(frame).event); };
  EXPECT_TRUE(ends(R"({"type":"execution_success","data":{"prompt_id":"p"}})"));
  EXPECT_TRUE(ends(R"({"type":"execution_error","data":{"prompt_id":"p"}})"));
  EXPECT_TRUE(ends(R"({"type":"execution_interrupted","data":{"prompt_id":"p"}})"));
  EXPECT_TRUE(ends(R"({"type":"executing","data":{"node":null,"prompt_id":"p"}})"));
  // A named node means that work is starting on it, so the run goes on.
  EXPECT_FALSE(ends(R"({"type":"executing","data":{"node":"3","prompt_id":"p"}})"));
  // Progress of 4/4 finishes one node's steps and not the run, as other nodes may follow.
  EXPECT_FALSE(ends(R"({"type":"progress","data":{"value":4,"max":4,"prompt_id":"p"}})"));
}

struct UrlCase {
  const char* apiUrl;
  // Empty when no socket address can be made from the API URL.
  std::optional<std::string> expected;
};

TEST(ProgressSocketUrl, followsTheApiUrlWithItsPathAndScheme) {
  const std::vector<UrlCase> cases = {
      {"http://127.0.0.1:8188", "ws://127.0.0.1:8188/ws?clientId=varnook-comfyui-link-1"},
      {"  https://comfy.example/base///  ", "wss://comfy.example/base/ws?clientId=varnook-comfyui-link-1"},
      {"HTTP://127.0.0.1:8188", "ws://127.0.0.1:8188/ws?clientId=varnook-comfyui-link-1"},
      {"HTTPS://comfy.example", "wss://comfy.example/ws?clientId=varnook-comfyui-link-1"},
      {"ws://127.0.0.1:8188", std::nullopt},
      {"", std::nullopt},
  };
  for (const UrlCase& c : cases) {
    EXPECT_EQ(progressSocketUrl(c.apiUrl, "varnook-comfyui-link-1"), c.expected) << c.apiUrl;
  }
  // The client id is percent-encoded; a bare "&" would end the value and begin another query
  // parameter.
  EXPECT_EQ(progressSocketUrl("http://h:1", "a b&c"), std::optional<std::string>("ws://h:1/ws?clientId=a%20b%26c"));
}

// Every message a real ComfyUI 0.3.64 sent during its runs decodes without a
// problem, and the step progress of the sampler comes out in order.
TEST(RecordedTranscripts, decodeWithoutProblems) {
  // VARNOOK_SHARED_DIR has to be defined at compile time as a path string.
  const std::filesystem::path dir = std::filesystem::path(VARNOOK_SHARED_DIR) / "comfy_real_answers";
  // Only this one transcript is probed before skipping; the loop opens all three without a further
  // check, so they have to be supplied together.
  if (!std::filesystem::exists(dir / "ws_transcript_txt2img_tiny_64px.json")) GTEST_SKIP() << "no shared answers";
  for (const char* name : {"ws_transcript.json", "ws_transcript_execution_error.json",
                           "ws_transcript_txt2img_tiny_64px.json"}) {
    // Adds the transcript's name to failures inside the loop, which would otherwise look alike for
    // all three.
    SCOPED_TRACE(name);
    std::ifstream in(dir / name);
    const Json transcript = Json::parse(in);
    std::vector<std::string> steps;
    std::size_t events = 0;
    for (const Json& entry : transcript) {
      // The recorded message is written back to text, so the decoder parses it just as it would a
      // frame from the socket.
      const DecodedFrame frame = decodeTextFrame(dumpJson(entry.at("msg")));
      EXPECT_FALSE(frame.problem.has_value()) << dumpJson(entry.at("msg"));
      // A message without an event is an ignored type and acceptable here; only a problem fails
      // the test.
      if (!frame.event) continue;
      ++events;
      if (frame.event->type == ProgressEventType::Progress) {
        // std::to_string on a double would print six decimals, so the casts turn 1.000000 into
        // "1".
        steps.push_back(std::to_string(static_cast<int>(frame.event->value)) + "/" +
                        std::to_string(static_cast<int>(frame.event->max)));
      }
    }
    // Keeps a transcript that is empty, or whose messages are all ignored, from passing unnoticed.
    EXPECT_GT(events, 0u);
    // The exact steps are checked for this run alone; the other two only have to decode and give
    // at least one event.
    if (std::string(name) == "ws_transcript_txt2img_tiny_64px.json") {
      EXPECT_EQ(steps, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
    }
  }
}

}  // namespace
}  // namespace varnook::core
