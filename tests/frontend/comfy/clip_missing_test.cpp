/*
 * Tests how an answer from ComfyUI is flattened to text and recognised as a missing-CLIP error,
 * and how the checkpoints concerned are then remembered. The first part feeds JSON values and
 * exceptions through the text, recognition and conversion functions, which must agree with each
 * other. The middle part covers the user's messages and the warning derived from a checkpoint's
 * file name alone. The last part keeps records in a memory store, where a key made from the file
 * name decides which records count as the same checkpoint.
 */
#include "frontend/comfy/clip_missing.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using Texts = std::vector<std::string>;
// The time is passed in as text, so records can be compared exactly.
const char* const kNow = "2026-12-16T06:00:00.000Z";

// The json member is source text that the test parses first; text is the flattened form expected
// from it.
struct TextCase {
  const char* name;
  std::string json;
  std::string text;
  bool clipMissing;
};

class ErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorText, TextAndRecognition) {
  const TextCase& c = GetParam();
  const Json value = Json::parse(c.json);
  EXPECT_EQ(errorToText(value), c.text);
  EXPECT_EQ(isClipMissingError(value), c.clipMissing);
  const auto clip = toClipMissingError(value);
  // Stops the case on a mismatch. The check below also requires the error to keep the flattened
  // text as its raw text while what() shows the user's message.
  ASSERT_EQ(clip.has_value(), c.clipMissing);
  if (clip) {
    EXPECT_EQ(clip->rawError(), c.text);
    EXPECT_STREQ(clip->errorType(), "clip_missing");
    EXPECT_EQ(clip->what(), clipMissingMessage());
  }
}

// Lists put each item on its own line and drop empty ones: ["a", "", null, [], "b"] gives "a\nb".
// Objects write "key: value" lines in the order given, and nested keys pile up in front of the
// first line, as in "node_errors: 6: errors: message: ...". A named key with an empty value keeps
// its line, but an empty key with an empty value adds none. Numbers print as in JavaScript, so
// -0.0 gives 0 and 1e21 gives 1e+21. The phrases are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Values, ErrorText,
    ::testing::Values(
        TextCase{"text", R"("Prompt outputs failed validation")", "Prompt outputs failed validation", false},
        TextCase{"nothing", "null", "", false},
        TextCase{"empty_text_is_never_recognised", R"("")", "", false},
        TextCase{"numbers_and_booleans", "[3, 2.5, -0.0, 1e21, true, false]", "3\n2.5\n0\n1e+21\ntrue\nfalse", false},
        TextCase{"list_drops_empty_items", R"(["a", "", null, [], "b"])", "a\nb", false},
        TextCase{"mixed_case_phrase", R"("Error: Checkpoint Does Not Contain A Valid CLIP")",
                 "Error: Checkpoint Does Not Contain A Valid CLIP", true},
        TextCase{"nested_comfy_answer",
                 R"({"error": {"type": "prompt_outputs_failed_validation", "message": "Prompt outputs failed validation"},
                     "node_errors": {"6": {"errors": [{"message": "CLIP input is invalid: None"}]}}, "": ""})",
                 "error: type: prompt_outputs_failed_validation\nmessage: Prompt outputs failed validation\n"
                 "node_errors: 6: errors: message: CLIP input is invalid: None",
                 true},
        TextCase{"text_encoder_phrase", R"({"detail": "no text encoder model found", "code": 500})",
                 "detail: no text encoder model found\ncode: 500", true},
        TextCase{"object_line_with_empty_value_stays", R"({"message": null})", "message: ", false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(ClipMissingError, ExceptionsAndTrimmedRawText) {
  const std::runtime_error plain("ERROR: clip input is invalid: None");
  EXPECT_EQ(errorToText(plain), "ERROR: clip input is invalid: None");
  EXPECT_TRUE(isClipMissingError(plain));
  // Its text deliberately holds none of the known phrases, so only the exception's type can
  // identify it.
  const UnsupportedCheckpointClipError existing("raw answer without the phrase");
  // An existing clip-missing error is returned as it is, even though its text
  // would not be recognised again.
  ASSERT_TRUE(toClipMissingError(existing));
  EXPECT_EQ(toClipMissingError(existing)->rawError(), "raw answer without the phrase");
  EXPECT_EQ(errorToText(existing), "raw answer without the phrase");
  EXPECT_FALSE(toClipMissingError(std::runtime_error("timeout")));
  // Raw text is trimmed on conversion, so the leading blanks and the final line break disappear.
  EXPECT_EQ(toClipMissingError(Json("  does not contain a valid clip \n"))->rawError(), "does not contain a valid clip");
  EXPECT_EQ(errorToText(std::make_exception_ptr(plain)), "ERROR: clip input is invalid: None");
  // A null exception pointer must give empty text; rethrowing it is not allowed in C++.
  EXPECT_EQ(errorToText(std::exception_ptr()), "");
}

TEST(ClipMissingTexts, MessagesAndDiagnostic) {
  EXPECT_EQ(clipMissingMessage(),
            "選択中のCheckpointにはCLIP/Text Encoderが含まれていないため、Basic txt2imgでは生成できません。\n"
            "通常のSDXL checkpointを選ぶか、このモデル専用のWorkflow Templateを使用してください。");
  EXPECT_EQ(clipMissingStatusText(),
            "選択中のCheckpointはCLIP/Text Encoderを返していないため、このWorkflowでは生成できません。\n"
            "通常SDXL checkpointを選ぶか、このモデル専用Workflowを使用してください。");
  // Both diagnostics below must end with this same text.
  const std::string suggestion =
      "通常SDXL checkpointへ変更してください。\nUNet only / Flux / SD3 / Qwen / "
      "分離モデルはBasic txt2img非対応です。\n専用Workflow Templateが必要です。\n"
      "ComfyUI単体でそのCheckpointが通常txt2imgできるか確認してください。";
  EXPECT_EQ(clipMissingSuggestion(), suggestion);
  EXPECT_EQ(clipMissingDiagnostic("unet/x.safetensors", "clip input is invalid", "Basic txt2img (basic_txt2img)"),
            "error type: clip_missing\nselected checkpoint: unet/x.safetensors\n"
            "selected workflow template: Basic txt2img (basic_txt2img)\nraw ComfyUI error:\nclip input is invalid\n"
            "suggestion:\n" + suggestion);
  // A blank checkpoint name becomes 未選択 and an empty raw error becomes (empty), so no heading is
  // left without a value.
  EXPECT_EQ(clipMissingDiagnostic(" ", "", "T (t)"),
            "error type: clip_missing\nselected checkpoint: 未選択\nselected workflow template: T (t)\n"
            "raw ComfyUI error:\n(empty)\nsuggestion:\n" + suggestion);
}

struct NameCase {
  const char* name;
  bool suspicious;
};

class SuspiciousName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SuspiciousName, DelimitedAndAnywherePatterns) {
  // An empty warning is how the function says that the name looks ordinary.
  const std::string warning = suspiciousCheckpointWarning(GetParam().name);
  EXPECT_EQ(!warning.empty(), GetParam().suspicious) << GetParam().name;
}

// The pairs mark where a match must stop. flux-dev matches but flux1-dev does not, because flux
// has to stand as a separate part, with slash and backslash also counting as separators. In the
// same way dit matches alone but not inside edit_v1, and clipG matches but clipart does not. Other
// patterns match inside a longer word, as in myqwen_image and xunetonly. A blank name gives no
// warning.
INSTANTIATE_TEST_SUITE_P(
    Names, SuspiciousName,
    ::testing::Values(NameCase{"flux-dev.safetensors", true}, NameCase{"flux1-dev.safetensors", false},
                      NameCase{"models\\FLUX\\a.safetensors", true}, NameCase{"sd3_medium.safetensors", true},
                      NameCase{"SD-3.5-large.safetensors", true}, NameCase{"sd35.safetensors", false},
                      NameCase{"stable-diffusion-3-medium.safetensors", true},
                      NameCase{"StableDiffusion3x.safetensors", true}, NameCase{"qwen image.safetensors", true},
                      NameCase{"myqwen_image.safetensors", true}, NameCase{"qwenv2.safetensors", false},
                      NameCase{"unet/model.safetensors", true}, NameCase{"xunetonly.safetensors", true},
                      NameCase{"diffusion_pytorch_model.bin", true}, NameCase{"my diffusion-model.st", true},
                      NameCase{"diffusionmodels.st", false}, NameCase{"transformer.safetensors", true},
                      NameCase{"transformerXL.safetensors", false}, NameCase{"dit.safetensors", true},
                      NameCase{"edit_v1.safetensors", false}, NameCase{"model.GGUF", true},
                      NameCase{"t5xxl_fp16.safetensors", true}, NameCase{"clip_l.safetensors", true},
                      NameCase{"clipG.safetensors", true}, NameCase{"clipart_v2.safetensors", false},
                      NameCase{"MyTextEncoder.bin", true}, NameCase{"animagineXL.safetensors", false},
                      NameCase{"   ", false}));

TEST(SuspiciousName, ShowsTheTrimmedNameOnTwoLines) {
  EXPECT_EQ(suspiciousCheckpointWarning("  flux-dev.safetensors "),
            "Checkpointが通常SDXL/SD系ではない可能性があります: flux-dev.safetensors\n"
            "UNet only / Flux / SD3 / Qwen / 分離モデルはBasic txt2img非対応です。通常SDXL "
            "checkpointか、専用Workflow Templateを使用してください。");
}

TEST(ClipMissingKey, LastSegmentLowerCased) {
  // The name is trimmed, cut after the last slash of either kind and put in lower case, so one
  // file reached through different folders gets one key.
  EXPECT_EQ(clipMissingCheckpointKey("  C:\\models\\Sub/Foo.SafeTensors "), "foo.safetensors");
  // Nothing follows the slash here, so the whole text is kept in place of an empty key.
  EXPECT_EQ(clipMissingCheckpointKey("Dir/"), "dir/");
  EXPECT_EQ(clipMissingCheckpointKey(" "), "");
  EXPECT_TRUE(isRememberedClipMissing("x/FOO.safetensors", {"foo.safetensors"}));
  // A blank name never counts as remembered, even if an empty key has got into the list.
  EXPECT_FALSE(isRememberedClipMissing(" ", {""}));
}

TEST(ClipMissingRecords, LoadRules) {
  // Broken JSON, another version number and records that are not a list each load as empty. In the
  // last case entries are judged one by one: the blank key is replaced by one derived from A/B.st,
  // the blank checkpoint and the bare "x" are dropped, and " own " is trimmed but kept as the key.
  const struct {
    const char* stored;
    Texts keys;
  } cases[] = {
      {"not json", {}},
      {R"({"version": 2, "records": [{"checkpoint": "a"}]})", {}},
      {R"({"version": 1, "records": {"checkpoint": "a"}})", {}},
      {R"({"version": 1, "records": [{"checkpoint": " A/B.st ", "key": " "}, {"checkpoint": " "}, "x",
           {"checkpoint": "c", "key": " own "}]})",
       {"b.st", "own"}},
  };
  for (const auto& c : cases) {
    MemoryLocalStore store;
    store.set(kClipMissingCheckpointsKey, c.stored);
    EXPECT_EQ(clipMissingCheckpointKeys(loadClipMissingCheckpoints(store, kNow)), c.keys) << c.stored;
  }
  MemoryLocalStore store;
  store.set(kClipMissingCheckpointsKey, R"({"version": 1, "records": [{"checkpoint": " A/B.st "}]})");
  const auto records = loadClipMissingCheckpoints(store, kNow);
  ASSERT_EQ(records.size(), 1u);
  // The missing fields are filled in: the key comes from the checkpoint, the time from the
  // argument, and the error text is empty.
  EXPECT_EQ(records[0], (ClipMissingRecord{"A/B.st", "b.st", kNow, ""}));
  // A store that cannot be read counts as empty and does not raise an error.
  store.setFailReads(true);
  EXPECT_TRUE(loadClipMissingCheckpoints(store, kNow).empty());
}

TEST(ClipMissingRecords, NewestFirstUniqueByKeyAtMostForty) {
  MemoryLocalStore store;
  auto u = recordClipMissingCheckpoint(store, "unet/X.safetensors", "first", "t1");
  // The folder and the letter case differ, but the key is again x.safetensors, so this record
  // replaces the first instead of joining it.
  u = recordClipMissingCheckpoint(store, "other/x.SAFETENSORS", "second", "t2");
  ASSERT_EQ(u.records.size(), 1u);
  EXPECT_EQ(u.records[0], (ClipMissingRecord{"other/x.SAFETENSORS", "x.safetensors", "t2", "second"}));

  // With x.safetensors already stored, m0 to m39 make 41 distinct keys, one above the limit of 40,
  // so the oldest has to go.
  for (int i = 0; i < 40; ++i) u = recordClipMissingCheckpoint(store, "m" + std::to_string(i), "e", "t");
  ASSERT_EQ(u.records.size(), 40u);
  EXPECT_EQ(u.records.front().key, "m39");
  EXPECT_EQ(u.records.back().key, "m0");  // the 41st distinct checkpoint pushed out x.safetensors
  // What was returned and what was stored must be the same list in the same order.
  EXPECT_EQ(loadClipMissingCheckpoints(store, kNow), u.records);
  const Json stored = Json::parse(*store.value(kClipMissingCheckpointsKey));
  EXPECT_EQ(stored["version"], 1);
  EXPECT_EQ(stored["records"].size(), 40u);
}

TEST(ClipMissingRecords, BlankNameChangesNothingAndDamagedStoreIsReplaced) {
  MemoryLocalStore store;
  store.set(kClipMissingCheckpointsKey, "{broken");
  // A blank name ends the call before anything is written, so even the damaged text stays as it
  // was.
  auto u = recordClipMissingCheckpoint(store, "  ", "e", kNow);
  EXPECT_TRUE(u.records.empty());
  EXPECT_EQ(*store.value(kClipMissingCheckpointsKey), "{broken");

  // A real name starts from an empty list, because the damaged text cannot be loaded, and the
  // write replaces it.
  u = recordClipMissingCheckpoint(store, "a.st", "e", kNow);
  EXPECT_EQ(clipMissingCheckpointKeys(loadClipMissingCheckpoints(store, kNow)), Texts{"a.st"});

  // When the write fails, the returned list still includes the new record, and the stored result
  // tells the caller that it was not saved.
  store.setFailWrites(true);
  u = recordClipMissingCheckpoint(store, "b.st", "e", kNow);
  EXPECT_FALSE(u.stored.ok());
  EXPECT_EQ(clipMissingCheckpointKeys(u.records), (Texts{"b.st", "a.st"}));
}

}  // namespace
}  // namespace varnook::frontend
