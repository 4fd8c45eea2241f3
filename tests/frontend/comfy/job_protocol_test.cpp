// The job protocol without a network: ComfyUI's /prompt and /history answers
// as text, and the core's replies from a scripted core.

#include "frontend/comfy/job_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "base/io/file_io.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::FakeClock;
using testing::FakeCoreClient;

// The fake clock's start, as submittedAt shows it.
const char* const kStartIso = "2027-01-15T08:00:00.000Z";

// `times` counts pieces, not bytes: repeat("あ", 2) is two characters but six bytes in UTF-8. The
// length tests below rely on this to tell a cut by characters from a cut by bytes.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Runs `action`, which must throw a JobError, and hands it back.
template <typename Action>
JobError expectJobError(Action action) {
  // Only JobError is caught here. Another exception type leaves the helper, and gtest then fails
  // the test with it.
  try {
    action();
  } catch (const JobError& e) {
    return e;
  }
  // ADD_FAILURE records the failure and carries on. The fatal FAIL() and ASSERT_ macros return
  // void, so they can't be used in a function that returns a value. The placeholder below then
  // also fails the caller's check of the message.
  ADD_FAILURE() << "no JobError thrown";
  return JobError(JobErrorKind::Generic, "<none>");
}

// Runs `action`, which must throw a ClipMissingJobError, and returns its raw text for the caller
// to compare. The kind and the fixed user message are checked here, so tests state only the raw
// text. On failure it returns an empty string, which doesn't match the raw texts the tests expect.
template <typename Action>
std::string expectClipMissing(Action action) {
  try {
    action();
  } catch (const ClipMissingJobError& e) {
    EXPECT_EQ(e.kind(), JobErrorKind::ClipMissing);
    EXPECT_EQ(e.clipError().what(), clipMissingMessage());
    // Callers recognise it with the same helper they use on any error.
    const auto again = toClipMissingError(e);
    // EXPECT doesn't stop the function, so the `if` below is what keeps an empty optional from
    // being dereferenced.
    EXPECT_TRUE(again.has_value());
    if (again) {
      EXPECT_EQ(again->rawError(), e.rawError());
    }
    return e.rawError();
  } catch (const std::exception& e) {
    // Keeps the text of the wrong exception in the test log; a plain JobError, for example, shows
    // which message came instead.
    ADD_FAILURE() << "not a clip-missing error: " << e.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// ---------------------------------------------------------------- /prompt answers

struct SubmitAnswerCase {
  const char* name = "";
  std::string text;
  // Accepted:
  std::string promptId;
  // Stays empty when the answer's number isn't a JSON number: "number": "7" is accepted, but the
  // record has no number.
  std::optional<double> number;
  // Parsed before the comparison, so spacing in the text doesn't matter. It is empty for {} and
  // for a list such as ["x"], as only a non-empty object is kept.
  std::optional<std::string> nodeErrors;  // JSON text
  // Refused (empty when accepted):
  std::string error;
  // Picks the expected exception type. It must be set together with `error`, because the test
  // compares the two.
  bool clipMissing = false;  // then `error` is the raw text
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// struct. Without it, gtest would print a failing parameter as raw bytes.
void PrintTo(const SubmitAnswerCase& c, std::ostream* os) { *os << c.name; }

class ParseSubmitResponse : public ::testing::TestWithParam<SubmitAnswerCase> {};

// Three outcomes, tested in a fixed order. Clip-missing cases also fill `error`, so they must be
// taken out first; otherwise they would be checked as Generic errors. What remains with an empty
// `error` is an accepted answer.
TEST_P(ParseSubmitResponse, RecordOrExactError) {
  const SubmitAnswerCase& c = GetParam();
  // Nothing advances this clock, so submittedAt must be exactly its start time.
  FakeClock clock;
  if (c.clipMissing) {
    EXPECT_EQ(expectClipMissing([&] { parseSubmitResponse(c.text, clock); }), c.error);
    return;
  }
  if (!c.error.empty()) {
    const JobError e = expectJobError([&] { parseSubmitResponse(c.text, clock); });
    EXPECT_EQ(e.kind(), JobErrorKind::Generic);
    EXPECT_EQ(e.what(), c.error);
    return;
  }
  const SubmissionRecord r = parseSubmitResponse(c.text, clock);
  EXPECT_EQ(r.promptId, c.promptId);
  EXPECT_EQ(r.number, c.number);
  EXPECT_EQ(r.nodeErrors, c.nodeErrors ? std::optional<Json>(Json::parse(*c.nodeErrors)) : std::nullopt);
  EXPECT_EQ(r.submittedAt, kStartIso);
}

// 1500 characters are well above the 1200 that the message keeps. Each takes three bytes, so a cut
// at 1200 bytes would leave far fewer characters than expected and could split one in the middle.
const std::string kLongNodeErrors = R"({"node_errors": {"4": {"message": ")" + repeat("あ", 1500) + R"("}}})";
// Here node_errors is empty and the clip text sits in `error`, so the raw text must come from the
// whole answer, cut to the same 1200 characters.
const std::string kLongClipAnswer =
    R"({"error": {"message": "text encoder model missing )" + repeat("x", 1500) + R"("}, "node_errors": {}})";

// Leaves `error` empty, and that is what marks the case as accepted in the test body.
SubmitAnswerCase accepted(const char* name, std::string text, std::string promptId, std::optional<double> number,
                          std::optional<std::string> nodeErrors) {
  SubmitAnswerCase c;
  c.name = name;
  c.text = std::move(text);
  c.promptId = std::move(promptId);
  c.number = number;
  c.nodeErrors = std::move(nodeErrors);
  return c;
}

// Leaves the record fields unset, since a refused answer gives no record to compare. With
// `clipMissing` true, `error` is the raw text and not the message shown to the user.
SubmitAnswerCase refused(const char* name, std::string text, std::string error, bool clipMissing = false) {
  SubmitAnswerCase c;
  c.name = name;
  c.text = std::move(text);
  c.error = std::move(error);
  c.clipMissing = clipMissing;
  return c;
}

const char* const kNotJson = "ComfyUIの応答JSONを解析できませんでした。";
const char* const kNoPromptId = "ComfyUIの応答にprompt_idが含まれていません。";
// Has no blanks after the colons although kLongClipAnswer has them: the answer is parsed and
// written out again in compact form before it is cut. The prefix is 48 ASCII characters, so size()
// equals its character count and 1200 - 48 = 1152 x's fit behind it.
const std::string kClipPrefix = R"({"error":{"message":"text encoder model missing )";

// The limit of 1200 covers the node_errors text alone, not the sentence before it. The compact
// start {"4":{"message":" takes 17 characters, so 1183 of the 1500 "あ" remain. Clip-missing node
// errors are flattened into "key: value" lines, while an answer without node errors is quoted as
// compact JSON. The last argument makes each name part of a test name, so names must be unique and
// use only ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ParseSubmitResponse,
    ::testing::Values(
        accepted("accepted_empty_node_errors_are_null", R"({"prompt_id": "p-1", "number": 3, "node_errors": {}})",
                 "p-1", 3.0, std::nullopt),
        accepted("accepted_with_node_errors_and_a_text_number",
                 R"({"prompt_id": "p-2", "number": "7", "node_errors": {"4": {"errors": []}}})", "p-2", std::nullopt,
                 R"({"4": {"errors": []}})"),
        accepted("node_errors_list_is_not_kept", R"({"prompt_id": "p-3", "number": 0.5, "node_errors": ["x"]})", "p-3",
                 0.5, std::nullopt),
        refused("html_page", "<html>502 Bad Gateway</html>", kNotJson),
        refused("empty_text", "", kNotJson),
        refused("truncated_json", R"({"prompt_id": "p-1", )", kNotJson),
        refused("prompt_id_a_number", R"({"prompt_id": 12, "number": 1, "node_errors": {}})", kNoPromptId),
        refused("prompt_id_empty", R"({"prompt_id": "", "node_errors": {}})", kNoPromptId),
        refused("list", "[]", kNoPromptId), refused("null", "null", kNoPromptId),
        refused("bare_text", R"("prompt_id")", kNoPromptId),
        refused("refused_with_node_errors_cut_to_1200_characters", kLongNodeErrors,
                "ComfyUIがWorkflowを受け付けませんでした。node_errors: " + std::string(R"({"4":{"message":")") +
                    repeat("あ", 1200 - 17)),
        refused("refused_with_clip_missing_node_errors",
                R"({"error": {"type": "prompt_outputs_failed_validation"},
                    "node_errors": {"4": {"errors": [{"message": "Checkpoint does not contain a valid CLIP"}],
                                          "class_type": "CheckpointLoaderSimple"}}})",
                "4: errors: message: Checkpoint does not contain a valid CLIP\n"
                "class_type: CheckpointLoaderSimple",
                true),
        refused("clip_missing_answer_without_node_errors",
                R"({"error": {"message": "ERROR: clip input is invalid: None"}, "node_errors": {}})",
                R"({"error":{"message":"ERROR: clip input is invalid: None"},"node_errors":{}})", true),
        refused("long_clip_missing_answer_cut_to_1200_characters", kLongClipAnswer,
                kClipPrefix + repeat("x", 1200 - kClipPrefix.size()), true)),
    [](const ::testing::TestParamInfo<SubmitAnswerCase>& info) { return std::string(info.param.name); });

// Gives nullopt when the shared directory is absent, the file can't be read or its text isn't
// JSON. The callers answer all three with a skip, so the tests also run on a machine without these
// files.
std::optional<Json> readRealAnswer(const std::string& file) {
  if (!testing::haveSharedDir()) return std::nullopt;
  const auto text = io::readWholeFile(testing::sharedDir() / "comfy_real_answers" / file);
  if (!text) return std::nullopt;
  const Json parsed = parseJsonOrDiscarded(*text);
  // The parser marks bad text with a discarded value instead of throwing, so this has to be
  // checked before the value is used.
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

TEST(ParseSubmitResponseReal, RecordAndRefusal) {
  const auto ok = readRealAnswer("prompt_ok_empty_image.json");
  const auto badCheckpoint = readRealAnswer("prompt_bad_ckpt.json");
  if (!ok || !badCheckpoint) GTEST_SKIP() << "real ComfyUI answers absent";
  FakeClock clock;

  // The stored file wraps the answer in an object under "body". The parser takes text, so the body
  // is written out again first. `ok` is const, so this is the const operator[], which requires the
  // key to exist.
  const SubmissionRecord r = parseSubmitResponse(dumpJson((*ok)["body"]), clock);
  EXPECT_EQ(r.promptId, "de2a7361-aad5-47db-84e4-89002d02d2a8");
  EXPECT_EQ(r.number, 3.0);
  EXPECT_EQ(r.nodeErrors, std::nullopt);

  // ComfyUI sends this one with status 400, so it normally never gets here;
  // read as a body it is a refusal with node errors.
  const JobError e = expectJobError([&] { parseSubmitResponse(dumpJson((*badCheckpoint)["body"]), clock); });
  const std::string message = e.what();
  // rfind with position 0 can match only at the start, so this is a "starts with" check that
  // doesn't search the rest. The tail of the real message is left open, apart from the error type
  // looked for below.
  EXPECT_EQ(message.rfind("ComfyUIがWorkflowを受け付けませんでした。node_errors: {\"4\":{\"errors\":", 0), 0u) << message;
  EXPECT_NE(message.find("value_not_in_list"), std::string::npos);
}

// ---------------------------------------------------------------- submitWorkflow

struct Submission {
  // One scripted core and one clock for each Submission, so the calls recorded in `core` come from
  // that submission alone.
  FakeCoreClient core;
  FakeClock clock;
  const Json graph = Json::parse(R"({"9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "Varnook"}}})");

  SubmissionRecord submit(const std::string& url = "http://127.0.0.1:8188") {
    return submitWorkflow(core, clock, url, graph);
  }
  // Scripts the core's failure, so it must be called before submit().
  void refuse(const std::string& error) { core.reply("submit_prompt_to_comfy", CommandReply::error(error)); }
};

TEST(SubmitWorkflow, InvalidUrlSendsNothing) {
  // Covers an empty URL, only blanks, no scheme, a wrong scheme and a single slash after the
  // colon.
  for (const char* url : {"", "   ", "127.0.0.1:8188", "ftp://127.0.0.1:8188", "HTTP:/127.0.0.1:8188"}) {
    Submission s;
    const JobError e = expectJobError([&] { s.submit(url); });
    EXPECT_STREQ(e.what(), "ComfyUI API URLが正しくありません。http:// または https:// から始めてください。") << url;
    // An empty call list proves that the URL is checked before the core is asked, not after a
    // failed request.
    EXPECT_TRUE(s.core.calls().empty()) << url;
  }
}

TEST(SubmitWorkflow, SendsTheGraphItselfWithTheClientId) {
  Submission s;
  // Scripted once, though two submissions follow; the fake gives the second one the same answer.
  s.core.reply("submit_prompt_to_comfy", CommandReply::text(R"({"prompt_id": "abc", "number": 4, "node_errors": {}})"));
  // The blanks and the final slash pass the URL check, and the core receives the URL as typed.
  // Tidying it here would break the comparison of the arguments below.
  const SubmissionRecord r = s.submit("  http://127.0.0.1:8188/ ");
  EXPECT_EQ(r.promptId, "abc");
  submitWorkflow(s.core, s.clock, "https://comfy.example", s.graph, "varnook-vision");

  const auto calls = s.core.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "submit_prompt_to_comfy");
  // The extra parentheses keep the commas inside the braces from being read as macro arguments. No
  // client id was passed for this call, so the default one is expected; the second call passes its
  // own.
  EXPECT_EQ(calls[0].args,
            (Json{{"apiUrl", "  http://127.0.0.1:8188/ "}, {"workflow", s.graph}, {"clientId", "varnook-comfyui-link"}}));
  // The workflow must travel as a JSON object. A dumped string would reach the core as text inside
  // JSON.
  EXPECT_TRUE(calls[0].args["workflow"].is_object());
  EXPECT_EQ(calls[1].args["clientId"], "varnook-vision");
}

TEST(SubmitWorkflow, ForbiddenGetsTheOriginHintCutAt260Characters) {
  Submission s;
  // "HTTP 403: " takes 10 of the 260 characters, so 250 of the 300 "拒" are expected in the hint.
  // At three bytes each, a byte limit would give a clearly different result.
  const std::string error = "HTTP 403: " + repeat("拒", 300);
  s.refuse(error);
  const JobError e = expectJobError([&] { s.submit(); });
  EXPECT_EQ(e.kind(), JobErrorKind::Generic);
  const std::string hint = e.what();
  EXPECT_EQ(hint, originRestrictionHint(error));
  const auto firstBreak = hint.find('\n');
  EXPECT_EQ(hint.substr(0, firstBreak), "HTTP 403: ComfyUIのOrigin制限により拒否された可能性があります。");
  // Three line breaks make four lines, of which the last is the body line checked next. The body
  // text itself has no line break, so rfind lands on the start of that line.
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 3);
  EXPECT_EQ(hint.substr(hint.rfind('\n') + 1), "Response body: HTTP 403: " + repeat("拒", 250));
}

TEST(SubmitWorkflow, OriginHintWithoutAnswerHasNoBodyLine) {
  // Blank text counts as no answer, so the hint ends after its third line instead of showing an
  // empty body line.
  for (const char* blank : {"", " \n\t"}) {
    const std::string hint = originRestrictionHint(blank);
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2);
    EXPECT_EQ(hint.find("Response body:"), std::string::npos);
  }
}

TEST(SubmitWorkflow, OtherFailuresPassThroughUnchanged) {
  const std::string refusal =
      R"(HTTP 400: {"error": {"type": "invalid_prompt", "message": "Cannot execute because node NoSuchNode does not exist.", "details": "Node ID '#1'", "extra_info": {}}, "node_errors": {}})";
  const std::string down = "ComfyUIに接続できません。API URLとComfyUIの起動状態を確認してください: Couldn't connect to server";
  // A 400 with JSON in it and a failed connection take the same path: neither is a 403 or a clip
  // problem, so the core's text is the message, without a cut or a hint.
  for (const std::string& error : {refusal, down}) {
    Submission s;
    s.refuse(error);
    const JobError e = expectJobError([&] { s.submit(); });
    EXPECT_EQ(e.kind(), JobErrorKind::Generic);
    EXPECT_EQ(e.what(), error);
  }
  Submission s;
  s.refuse("");
  // An empty error would leave the user with no message, so a fixed sentence replaces it. The
  // temporary JobError lives until the end of the full expression, long enough for what() to be
  // compared.
  EXPECT_STREQ(expectJobError([&] { s.submit(); }).what(), "Workflow JSONの送信に失敗しました。");
}

TEST(SubmitWorkflow, ClipMissingTextWinsOverTheOriginHint) {
  // 403 is the case that matters: on its own it would give the origin hint, but the clip text is
  // looked at first. The mixed case of the message shows that the match ignores case, and the
  // blanks around the error are trimmed from the raw text.
  for (const std::string status : {"400", "403"}) {
    Submission s;
    const std::string body = R"({"error": {"message": "Checkpoint Does Not Contain A Valid CLIP"}})";
    s.refuse("  HTTP " + status + ": " + body + "\n");
    EXPECT_EQ(expectClipMissing([&] { s.submit(); }), "HTTP " + status + ": " + body);
  }
}

// ---------------------------------------------------------------- /history answers

struct Image {
  // The same order as the fields of OutputImageRef, which the real-answer test relies on when it
  // builds one from these. nodeClass stays empty when the history doesn't name the node's class.
  std::string filename, subfolder, type, nodeId, nodeClass;
};

struct HistoryCase {
  const char* name;
  std::string history;
  // Ranked when several could apply: a clip-missing status gives Unexpected before a failure gives
  // Failed, a failure wins over images, and images win over the completed flag. Without any of
  // these, `completed` decides between CompletedWithoutImage and Pending.
  HistoryStatus status;
  // Tells a history without this job (false) from an entry that is there but malformed, such as
  // ["done"] (true).
  bool entryFound;
  // Only the JSON value true counts; the text "true" leaves it false. It doesn't follow from the
  // status: a job with images but "completed": false is reported as Image with this flag false.
  bool completed;
  // Lists nodes without images too, such as one that gave only text. It stays empty for a
  // clip-missing status even when outputs exist, since that result is given before they are read.
  std::vector<std::string> outputNodeIds;
  // For a failed job it is built from what the error entry holds. With everything present it ends
  // in "KSampler (node 3): CUDA out of memory", with the final line break trimmed. Without a node
  // type it starts at "(node 8)", and without an exception message the exception type stands in.
  std::string message;
  // In the order the poll should use them: SaveImage results come first, and the others keep their
  // order. With node 12 (a, b) listed before the SaveImage node 9 (c), the result is c, a, b.
  std::vector<Image> images;
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class InterpretHistoryEntry : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(InterpretHistoryEntry, ReadsTheJob) {
  const HistoryCase& c = GetParam();
  // The job id is always "p", so a case whose history holds only "q" describes an answer about
  // another job.
  const HistoryState s = interpretHistoryEntry(Json::parse(c.history), "p");
  // Compared by name, so a failure prints a readable status instead of a number.
  EXPECT_EQ(historyStatusName(s.status), std::string(historyStatusName(c.status)));
  EXPECT_EQ(s.entryFound, c.entryFound);
  EXPECT_EQ(s.completed, c.completed);
  EXPECT_EQ(s.outputNodeIds, c.outputNodeIds);
  EXPECT_EQ(s.message, c.message);
  // Must be an ASSERT: the loop indexes both lists by the expected size, and a shorter result
  // would be read past its end.
  ASSERT_EQ(s.images.size(), c.images.size());
  for (std::size_t i = 0; i < c.images.size(); ++i) {
    EXPECT_EQ(s.images[i].filename, c.images[i].filename) << i;
    EXPECT_EQ(s.images[i].subfolder, c.images[i].subfolder) << i;
    EXPECT_EQ(s.images[i].type, c.images[i].type) << i;
    EXPECT_EQ(s.images[i].nodeId, c.images[i].nodeId) << i;
    EXPECT_EQ(s.images[i].nodeClass, c.images[i].nodeClass) << i;
  }
}

using HS = HistoryStatus;
using Ids = std::vector<std::string>;

// Image members that aren't objects, or whose filename is missing, empty or not text, are dropped:
// of five in the odd-members case, x.png and y.png remain. A missing or empty type becomes
// "output", and a subfolder that isn't text becomes "". The node class is looked up by node id in
// `prompt`, which may be a list or an object. The search ends at the first entry for the id, so
// {"class_type": 5} gives an empty class although a later entry says SaveImage.
INSTANTIATE_TEST_SUITE_P(
    Answers, InterpretHistoryEntry,
    ::testing::Values(
        HistoryCase{"empty_object_is_pending", "{}", HS::Pending, false, false, {}, "", {}},
        HistoryCase{"other_job_only_is_pending", R"({"q": {"outputs": {}}})", HS::Pending, false, false, {}, "", {}},
        HistoryCase{"list", "[]", HS::Unexpected, false, false, {}, "/history のレスポンス形式が想定外です。", {}},
        HistoryCase{"null", "null", HS::Unexpected, false, false, {}, "/history のレスポンス形式が想定外です。", {}},
        HistoryCase{"entry_not_object", R"({"p": ["done"]})", HS::Unexpected, true, false, {},
                    "/history の prompt_id エントリ形式が想定外です。", {}},
        HistoryCase{"outputs_not_object", R"({"p": {"status": {"completed": true}, "outputs": []}})", HS::Unexpected,
                    true, true, {}, "/history の outputs 形式が想定外です。", {}},
        HistoryCase{"completed_without_outputs", R"({"p": {"status": {"completed": true}}})",
                    HS::CompletedWithoutImage, true, true, {}, "", {}},
        HistoryCase{"running_without_outputs", R"({"p": {"status": {"completed": "true"}}})", HS::Pending, true, false,
                    {}, "", {}},
        HistoryCase{"text_outputs_while_running_stay_pending",
                    R"({"p": {"status": {"completed": false}, "outputs": {"5": {"text": ["a cat"]}, "6": {"tags": []}}}})",
                    HS::Pending, true, false, Ids{"5", "6"}, "", {}},
        HistoryCase{"text_outputs_when_completed",
                    R"({"p": {"status": {"completed": true}, "outputs": {"5": {"text": ["a cat"]}, "7": {"images": {}}}}})",
                    HS::CompletedWithoutImage, true, true, Ids{"5", "7"}, "", {}},
        HistoryCase{"save_image_sorted_first_even_before_completion",
                    R"({"p": {"status": {"completed": false},
                               "prompt": [4, "p", {"9": {"class_type": "SaveImage"}, "12": {"class_type": "PreviewImage"}},
                                          {"client_id": "c"}, ["9"]],
                               "outputs": {"12": {"images": [{"filename": "a.png", "subfolder": "", "type": "temp"},
                                                             {"filename": "b.png", "subfolder": "", "type": "temp"}]},
                                           "9": {"images": [{"filename": "c.png", "subfolder": "day", "type": "output"}]}}}})",
                    HS::Image, true, false, Ids{"12", "9"}, "",
                    {{"c.png", "day", "output", "9", "SaveImage"},
                     {"a.png", "", "temp", "12", "PreviewImage"},
                     {"b.png", "", "temp", "12", "PreviewImage"}}},
        HistoryCase{"missing_type_empty_filename_and_odd_members",
                    R"({"p": {"outputs": {"3": {"images": [{"filename": "x.png"}, {"filename": ""}, "z.png",
                                                           {"filename": 5}, {"filename": "y.png", "subfolder": 3, "type": ""}]}}}})",
                    HS::Image, true, false, Ids{"3"}, "",
                    {{"x.png", "", "output", "3", ""}, {"y.png", "", "output", "3", ""}}},
        HistoryCase{"node_class_first_hit_wins",
                    R"({"p": {"prompt": [[{"7": "not a node"}], {"7": {"class_type": 5}}, {"7": {"class_type": "SaveImage"}}],
                               "outputs": {"7": {"images": [{"filename": "o.png"}]}}}})",
                    HS::Image, true, false, Ids{"7"}, "", {{"o.png", "", "output", "7", ""}}},
        HistoryCase{"node_class_from_a_prompt_object",
                    R"({"p": {"prompt": {"7": {"class_type": "SaveImage"}},
                               "outputs": {"7": {"images": [{"filename": "o.png"}]}}}})",
                    HS::Image, true, false, Ids{"7"}, "", {{"o.png", "", "output", "7", "SaveImage"}}},
        HistoryCase{"failed_job_is_reported_at_once",
                    R"({"p": {"status": {"status_str": "error", "completed": false,
                                         "messages": [["execution_start", {"prompt_id": "p"}],
                                                      ["execution_error", {"prompt_id": "p", "node_id": "3",
                                                       "node_type": "KSampler", "exception_message": "CUDA out of memory\n",
                                                       "exception_type": "torch.OutOfMemoryError"}]]},
                               "outputs": {}}})",
                    HS::Failed, true, false, {}, "ComfyUIでの生成に失敗しました: KSampler (node 3): CUDA out of memory", {}},
        HistoryCase{"failure_wins_over_earlier_images",
                    R"({"p": {"status": {"status_str": "error", "completed": false,
                                         "messages": [["execution_error", {"node_id": 8, "exception_type": "ValueError"}]]},
                               "outputs": {"5": {"images": [{"filename": "early.png"}]}}}})",
                    HS::Failed, true, false, Ids{"5"}, "ComfyUIでの生成に失敗しました: (node 8): ValueError", {}},
        HistoryCase{"interrupted_job",
                    R"({"p": {"status": {"status_str": "error", "completed": false,
                                         "messages": [["execution_interrupted", {"node_id": "3", "node_type": "KSampler"}]]},
                               "outputs": {}}})",
                    HS::Failed, true, false, {}, "ComfyUIで生成が中断されました。", {}},
        HistoryCase{"error_status_without_messages",
                    R"({"p": {"status": {"status_str": "error", "completed": false, "messages": []}, "outputs": {}}})",
                    HS::Failed, true, false, {}, "ComfyUIでの生成に失敗しました。", {}},
        HistoryCase{"clip_missing_status_wins_over_failure",
                    R"({"p": {"status": {"status_str": "error", "completed": false,
                                         "messages": [["execution_error", {"node_id": "6",
                                                       "exception_message": "ERROR: clip input is invalid: None"}]]},
                               "outputs": {"6": {"images": [{"filename": "never.png"}]}}}})",
                    HS::Unexpected, true, false, {},
                    "status_str: error\ncompleted: false\nmessages: execution_error\nnode_id: 6\n"
                    "exception_message: ERROR: clip input is invalid: None",
                    {}}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

struct RealHistoryCase {
  // A file below comfy_real_answers in the shared directory, holding a whole /history answer.
  const char* file;
  HistoryStatus status;
  std::string message;
  std::vector<Image> images;
};

TEST(InterpretHistoryEntryReal, FinishedAndFailedJobs) {
  const std::vector<RealHistoryCase> cases{
      {"history_execution_error.json", HS::Failed,
       "ComfyUIでの生成に失敗しました: CheckpointLoaderSimple (node 4): 'transformers.CLIPTokenizer.from_pretrained' "
       "is a stub: the real package is not installed (Debian 12 lacks it)",
       {}},
      {"history_txt2img_tiny_64px.json", HS::Image, "", {{"probe_txt2img_00002_.png", "", "output", "9", "SaveImage"}}},
      {"history_txt2img_tiny_cached_run.json", HS::Image, "",
       {{"probe_txt2img_00001_.png", "", "output", "9", "SaveImage"}}},
      {"history_empty_image.json", HS::Image, "", {{"probe_empty_00001_.png", "", "output", "3", "SaveImage"}}},
  };
  for (const RealHistoryCase& c : cases) {
    const auto history = readRealAnswer(c.file);
    // GTEST_SKIP returns from the test body, so the first unreadable file ends the loop and the
    // remaining cases aren't run.
    if (!history) GTEST_SKIP() << "real ComfyUI answers absent";
    // The next line takes the first key, which needs an object with at least one entry; exactly
    // one makes it clear which job is meant.
    ASSERT_TRUE(history->is_object() && history->size() == 1) << c.file;
    const std::string promptId = history->begin().key();
    const HistoryState s = interpretHistoryEntry(*history, promptId);
    EXPECT_EQ(historyStatusName(s.status), std::string(historyStatusName(c.status))) << c.file;
    EXPECT_TRUE(s.entryFound) << c.file;
    // Holds for the cases listed here, where each job with images had finished and the failed one
    // had not. A new case with images from a running job would need its own expected value.
    EXPECT_EQ(s.completed, c.status == HS::Image) << c.file;
    EXPECT_EQ(s.message, c.message) << c.file;
    ASSERT_EQ(s.images.size(), c.images.size()) << c.file;
    for (std::size_t i = 0; i < c.images.size(); ++i) {
      EXPECT_EQ(s.images[i], (OutputImageRef{c.images[i].filename, c.images[i].subfolder, c.images[i].type,
                                             c.images[i].nodeId, c.images[i].nodeClass}))
          << c.file;
    }
    // An answer for another job says nothing about this one.
    EXPECT_EQ(interpretHistoryEntry(*history, "other").status, HS::Pending) << c.file;
  }
}

// ---------------------------------------------------------------- images and history through the core

TEST(ImageDataUrl, MimeTypesAndPassThrough) {
  struct Case {
    std::string filename, text, dataUrl;
  };
  // The type comes from the file extension, ignoring case, and is PNG for an unknown or missing
  // one, so anim.gif becomes image/png. Text that is already a data URL keeps its own type: a.png
  // with a webp URL stays webp. Blanks around the text are trimmed in both forms.
  const std::vector<Case> cases{
      {"ComfyUI_00001_.png", "iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
      {"SHOT.JPG", "/9j/4AAQ", "data:image/jpeg;base64,/9j/4AAQ"},
      {"a.jpeg", " /9j/4AAQ\n", "data:image/jpeg;base64,/9j/4AAQ"},
      {"a.WebP", "UklGRg==", "data:image/webp;base64,UklGRg=="},
      {"anim.gif", "R0lGOD==", "data:image/png;base64,R0lGOD=="},
      {"noext", "AAAA", "data:image/png;base64,AAAA"},
      {"a.png", "  data:image/webp;base64,UklGRg==  ", "data:image/webp;base64,UklGRg=="},
  };
  for (const Case& c : cases) {
    OutputImageRef image;
    image.filename = c.filename;
    EXPECT_EQ(toImageDataUrl(c.text, image), c.dataUrl) << c.filename;
  }
  // Blank text is an error whatever the image is, so an empty reference is enough here.
  for (const char* blank : {"", "  \n "}) {
    EXPECT_STREQ(expectJobError([&] { toImageDataUrl(blank, OutputImageRef{}); }).what(),
                 "ComfyUI出力画像のデータが空です。");
  }
}

TEST(ImageDataUrl, FetchAsksTheCoreForTheImage) {
  FakeCoreClient core;
  // The hex escape ends at 89 because P isn't a hex digit. A letter from A to F in its place would
  // be read as part of the number.
  const SharedBytes bytes = shareBytes("\x89PNG");
  core.reply("fetch_comfy_image", CommandReply::textWithBytes("image/webp", bytes));
  const OutputImageRef image{"ComfyUI_00001_.png", "day", "temp", "9", "SaveImage"};
  const ImageBytes fetched = fetchOutputImage(core, "http://127.0.0.1:8188", image);
  EXPECT_EQ(fetched.bytes(), bytes) << "the core's buffer itself, not a copy";
  // The file is named .png, but the type sent along with the bytes wins over the extension.
  EXPECT_EQ(fetched.header(), "data:image/webp;base64");
  ASSERT_EQ(core.calls().size(), 1u);
  // Only what locates the file is sent, with `type` under the key "imageType". The node id and
  // class stay on this side.
  EXPECT_EQ(core.calls()[0].args, (Json{{"apiUrl", "http://127.0.0.1:8188"},
                                        {"filename", "ComfyUI_00001_.png"},
                                        {"subfolder", "day"},
                                        {"imageType", "temp"}}));

  // The type as the core names it, so the stored data URL is the one the text answer made.
  core.reply("fetch_comfy_image", CommandReply::textWithBytes("image/gif ", bytes));
  EXPECT_EQ(fetchOutputImage(core, "http://127.0.0.1:8188", image).header(), "data:image/gif ;base64");
  // A core that answers text is read as a data URL.
  core.reply("fetch_comfy_image", CommandReply::text("data:image/png;base64,iVBORw0KGgo="));
  EXPECT_EQ(fetchOutputImage(core, "http://127.0.0.1:8188", image).dataUrl(), "data:image/png;base64,iVBORw0KGgo=");

  core.reply("fetch_comfy_image", CommandReply::error("HTTP 404: 404: Not Found"));
  EXPECT_STREQ(expectJobError([&] { fetchOutputImage(core, "http://127.0.0.1:8188", image); }).what(),
               "HTTP 404: 404: Not Found");
  // Empty text and an empty buffer give the same error. The second shows that a valid MIME type
  // doesn't make up for missing bytes.
  for (const CommandReply& empty : {CommandReply::text(""), CommandReply::textWithBytes("image/png", shareBytes(""))}) {
    core.reply("fetch_comfy_image", empty);
    EXPECT_STREQ(expectJobError([&] { fetchOutputImage(core, "http://127.0.0.1:8188", image); }).what(),
                 "ComfyUI出力画像のデータが空です。");
  }
}

TEST(FetchHistory, AnyJsonOrTheFailure) {
  FakeCoreClient core;
  // A list is no usable history, yet it is returned as it is: fetching only requires JSON, and
  // interpretHistoryEntry judges the shape.
  core.reply("get_comfy_history", CommandReply::text(R"([1, "two"])"));
  EXPECT_EQ(fetchHistory(core, "http://h:1", "p-1"), Json::parse(R"([1, "two"])"));
  EXPECT_EQ(core.calls()[0].args, (Json{{"apiUrl", "http://h:1"}, {"promptId", "p-1"}}));

  core.reply("get_comfy_history", CommandReply::text("<html>"));
  const JobError notJson = expectJobError([&] { fetchHistory(core, "http://h:1", "p-1"); });
  // Only the start is compared, since the parser's message goes on with the position and details
  // of the error.
  EXPECT_EQ(std::string(notJson.what()).rfind("[json.exception.parse_error", 0), 0u) << notJson.what();

  core.reply("get_comfy_history", CommandReply::error("prompt_idが空です。"));
  EXPECT_STREQ(expectJobError([&] { fetchHistory(core, "http://h:1", " "); }).what(), "prompt_idが空です。");
}

// Answers /history at once, but each image only when its reply is waited
// for, noting how many image fetches had been asked for by then.
class DeferredImageCore final : public CoreClient {
 public:
  // Both ways of asking end in invokeWithCompletion, so a fetch is counted whichever one the code
  // under test uses.
  std::future<CommandReply> invoke(const std::string& name, Json args = Json::object()) override {
    return invokeWithCompletion(name, std::move(args), {});
  }
  // One entry for each image answered, in the order in which the replies were waited for.
  std::vector<int> askedWhenAnswered;

 protected:
  // The completion callback is ignored, so code that waits for it instead of the future would
  // never hear of an answer.
  std::future<CommandReply> invokeWithCompletion(const std::string& name, Json args,
                                                 std::function<void(const CommandReply&)>) override {
    if (name == "get_comfy_history") {
      std::promise<CommandReply> p;
      // The value is set before the future is handed out, so the history is ready at once. The
      // shared state outlives the local promise.
      p.set_value(CommandReply::text(R"({"p": {"outputs": {"9": {"images": [
          {"filename": "a.png"}, {"filename": "b.png"}, {"filename": "c.png"}]}}}})"));
      return p.get_future();
    }
    // Counted when the image is asked for; the lambda below reads the count only when somebody
    // waits for the reply.
    ++asked_;
    // A deferred task runs inside get() or wait(), on the waiting thread. wait_for() doesn't start
    // it and reports `deferred`, never `ready`. The lambda holds `this`, so the core must outlive
    // its futures, and it copies `args` because the parameter is gone by then.
    return std::async(std::launch::deferred, [this, args] {
      askedWhenAnswered.push_back(asked_);
      // The file name stands in for the picture data, so the test can tell which image came back
      // in which place.
      return CommandReply::text("data:image/png;base64," + args["filename"].get<std::string>());
    });
  }

 private:
  int asked_ = 0;
};

TEST(PollForOutputImages, AsksForEveryImageBeforeWaitingForAny) {
  DeferredImageCore core;
  FakeClock clock;
  // The scripted entry has images but no status, which is enough to end the polling on the first
  // answer.
  const auto images = pollForOutputImages(core, clock, "http://127.0.0.1:8188", "p");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[2].picture.dataUrl(), "data:image/png;base64,c.png");
  // Each reply must see all three requests already made. Fetching one image after the other would
  // give 1, 2, 3.
  EXPECT_EQ(core.askedWhenAnswered, (std::vector<int>{3, 3, 3}));
}

// A stop while the finished job's images are being fetched ends the run at
// once; it does not wait for a fetch that may take long.
TEST(PollForOutputImages, AStopEndsTheWaitForTheImages) {
  struct NeverAnsweringImages final : CoreClient {
    StopSignal stop;
    // Keeps the promises alive. Destroying one without a value makes its future ready with a
    // broken_promise error, and the wait would then end for that reason instead of the stop.
    std::vector<std::promise<CommandReply>> held;
    std::future<CommandReply> invoke(const std::string& name, Json args = Json::object()) override {
      return invokeWithCompletion(name, std::move(args), {});
    }
    std::future<CommandReply> invokeWithCompletion(const std::string& name, Json,
                                                   std::function<void(const CommandReply&)>) override {
      std::promise<CommandReply> p;
      if (name == "get_comfy_history") {
        p.set_value(CommandReply::text(R"({"p": {"outputs": {"9": {"images": [{"filename": "a.png"}]}}}})"));
        return p.get_future();
      }
      stop.requestStop();  // the user presses Stop while the image is on its way
      held.push_back(std::move(p));
      // The future must come from the stored promise, since `p` has no shared state left after the
      // move.
      return held.back().get_future();
    }
  };
  NeverAnsweringImages core;
  FakeClock clock;
  PollOptions options;
  // `options` holds only a pointer, so the signal must outlive the poll. It belongs to the core,
  // which raises it from inside the image request.
  options.stop = &core.stop;
  try {
    pollForOutputImages(core, clock, "http://127.0.0.1:8188", "p", options);
    // Reached only if the poll returns normally. A poll that ignored the stop would hang instead,
    // because the image is never answered.
    ADD_FAILURE() << "the poll ended without the stop";
  } catch (const JobError& e) {
    EXPECT_EQ(e.kind(), JobErrorKind::Aborted);
  }
}

// ---------------------------------------------------------------- records

TEST(JobRecords, JsonForLogsReadsBack) {
  SubmissionRecord r{"p-1", 3.0, Json{{"4", {{"errors", Json::array()}}}}, kStartIso};
  const Json j = r;
  // The text fixes the order of the members as well as their values. The record holds 3.0, but a
  // whole number is written as 3, without the ".0" that the JSON library gives a double.
  EXPECT_EQ(j.dump(), R"({"promptId":"p-1","number":3,"nodeErrors":{"4":{"errors":[]}},"submittedAt":")" +
                          std::string(kStartIso) + R"("})");
  // Reading the 3 back must give the double 3.0 again, or the records would differ.
  EXPECT_EQ(j.get<SubmissionRecord>(), r);
  EXPECT_EQ(Json(SubmissionRecord{"p-2", std::nullopt, std::nullopt, kStartIso})["number"], nullptr);

  const FetchedOutputImage image{
      {"a.png", "", "output", "9", "SaveImage"}, ImageBytes::fromDataUrl("data:image/png;base64,AA=="), kStartIso};
  // The round trip covers the picture as well as the file's details, so a logged image can be
  // rebuilt completely.
  EXPECT_EQ(Json(image).get<FetchedOutputImage>(), image);
  // The reference's fields sit at the top level of the JSON, not in a nested object.
  EXPECT_EQ(Json(image)["nodeClass"], "SaveImage");

  HistoryState s;
  s.status = HistoryStatus::CompletedWithoutImage;
  // The status is written as its name, so logs don't depend on the order of the enum's values.
  EXPECT_EQ(Json(s)["status"], "completed_without_image");
  // No image was added to this state, so "image" reads as null.
  EXPECT_EQ(Json(s)["image"], nullptr);
}

}  // namespace
}  // namespace varnook::frontend
