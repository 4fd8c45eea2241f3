/*
 * Tests reading the parameters text that A1111 writes into images. The steps are tested separately
 * first: cutting the text into prompt, negative prompt and settings line, reading that line's key
 * and value pairs, and finding inline LoRA tags. parseA1111Parameters is then checked as the
 * whole, including tag splitting, removal of repeats and the partial status for text without a
 * prompt. The tables name each rule, and the name is printed when a case fails.
 */
#include "frontend/extraction/a1111_parameters.h"

#include <gtest/gtest.h>

#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {
namespace {

// A fixed time, the clock's epoch, makes createdAt predictable; it appears below as
// 1970-01-01T00:00:00.000Z.
const auto kNow = std::chrono::system_clock::time_point{};

struct SplitCase {
  const char* name;
  std::string text;
  std::string positive;
  std::string negative;
  // Absent when no line has "Steps:" followed by digits; otherwise the entire line, including any
  // text before the word.
  std::optional<std::string> settingsLine;
};

// The first negative marker and the first steps line decide the cut. The prompt runs up to the
// marker if there is one, otherwise up to the steps line; the negative runs from the marker to the
// steps line. With "Steps: 5" ahead of the marker, the prompt therefore includes that line and the
// negative is empty. Markers and steps lines further down are ignored.
TEST(SplitA1111Parameters, CutsPromptNegativeAndSettingsLines) {
  const std::vector<SplitCase> cases{
      {"all three", "a, b\nNegative prompt: c\nSteps: 20, Seed: 1", "a, b", "c", "Steps: 20, Seed: 1"},
      {"CRLF line ends", "a\r\nNegative prompt: c\r\nSteps: 20", "a", "c", "Steps: 20"},
      {"multi-line prompt and negative", "a\n\nb\nNegative prompt: c\nd\nSteps: 3", "a\n\nb", "c\nd", "Steps: 3"},
      {"no negative", "a\nSteps: 20, Sampler: x", "a", "", "Steps: 20, Sampler: x"},
      {"no settings", "a\nNegative prompt: c\nmore", "a", "c\nmore", std::nullopt},
      {"neither", "just a prompt\nsecond line", "just a prompt\nsecond line", "", std::nullopt},
      {"negative marker needs its case", "a\nnegative prompt: c", "a\nnegative prompt: c", "", std::nullopt},
      {"indented negative marker", "a\n   Negative prompt: c", "a", "c", std::nullopt},
      {"steps matched case-insensitively anywhere", "a\nfoo STEPS:   7 bar", "a", "", "foo STEPS:   7 bar"},
      {"steps without digits is no settings line", "a\nSteps: x", "a\nSteps: x", "", std::nullopt},
      {"settings before negative empties the negative", "Steps: 5\nNegative prompt: n", "Steps: 5", "", "Steps: 5"},
      {"first matching lines count", "p\nNegative prompt: n1\nSteps: 1\nNegative prompt: n2\nSteps: 2", "p", "n1",
       "Steps: 1"},
      {"marker removed once", "p\nNegative prompt: Negative prompt: x", "p", "Negative prompt: x", std::nullopt},
      {"empty text", "", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const A1111Sections s = splitA1111Parameters(c.text);
    EXPECT_EQ(s.positive, c.positive) << c.name;
    EXPECT_EQ(s.negative, c.negative) << c.name;
    EXPECT_EQ(s.settingsLine, c.settingsLine) << c.name;
  }
}

TEST(ParseA1111SettingsLine, ReadsTheKnownKeys) {
  const ExtractedSettings s = parseA1111SettingsLine(
      "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 123, Size: 832x1216, Model hash: abc, Model: foo");
  // Numbers are held as JSON values, so a seed or size can be compared and written out without
  // choosing a number type here.
  EXPECT_EQ(s.steps, Json(20));
  EXPECT_EQ(s.samplerName, "Euler a");
  EXPECT_EQ(s.cfg, Json(7));
  EXPECT_EQ(s.seed, Json(123));
  EXPECT_EQ(s.width, Json(832));
  EXPECT_EQ(s.height, Json(1216));
  // The hash comes first in the line, but the model name is what counts as the checkpoint.
  EXPECT_EQ(s.checkpoint, "foo");
  EXPECT_FALSE(s.vae);
  EXPECT_FALSE(s.scheduler);
  EXPECT_FALSE(s.loras);
}

struct SettingsCase {
  const char* name;
  std::string line;
  // Comparing the JSON form also catches surplus settings, since an unset one has no key there.
  Json expected;  // the settings' JSON form
};

// The line is cut at commas, then each piece at its first colon. "Sampler: a, b, VAE: v.pt" gives
// sampler a, because " b" has no colon and is skipped, while "C:\vae.pt" keeps its second colon. A
// repeated key takes the last value, and an unreadable number there clears the earlier one.
// Between different keys a fixed priority holds instead: a model name beats a hash, and Schedule
// type beats Scheduler, whatever their order.
TEST(ParseA1111SettingsLine, KeyRules) {
  const std::vector<SettingsCase> cases{
      {"empty seed reads as zero", "Seed: ", Json{{"seed", 0}}},
      {"keys are trimmed and lower-cased", "  sTePs :12,SCHEDULER: Karras", Json{{"steps", 12}, {"scheduler", "Karras"}}},
      {"later piece wins", "Steps: 1, Steps: 2", Json{{"steps", 2}}},
      {"unreadable later number removes", "Steps: 1, Steps: many", Json::object()},
      {"piece without colon skipped", "Steps 5, Seed: 3", Json{{"seed", 3}}},
      {"value split at its commas", "Sampler: a, b, VAE: v.pt", Json{{"vae", "v.pt"}, {"sampler_name", "a"}}},
      {"value keeps later colons", "VAE: C:\\vae.pt", Json{{"vae", "C:\\vae.pt"}}},
      {"size with blanks and capital X", "Size: 512 X 768", Json{{"width", 512}, {"height", 768}}},
      {"size without a match", "Size: big", Json::object()},
      {"checkpoint key", "Checkpoint: c.safetensors", Json{{"checkpoint", "c.safetensors"}}},
      {"model name wins over a later hash", "Model: name, Model hash: 7a4dbba12f", Json{{"checkpoint", "name"}}},
      {"hash only", "Model hash: 7a4dbba12f", Json{{"checkpoint", "7a4dbba12f"}}},
      {"last model name wins", "Model: a, Checkpoint: b", Json{{"checkpoint", "b"}}},
      {"hex and exponent numbers", "Steps: 0x10, CFG scale: 7e0", Json{{"steps", 16}, {"cfg", 7.0}}},
      {"schedule type is the scheduler", "Steps: 4, Sampler: LCM, Schedule type: SGM Uniform",
       Json{{"steps", 4}, {"sampler_name", "LCM"}, {"scheduler", "SGM Uniform"}}},
      {"schedule type wins over scheduler", "Schedule type: Karras, Scheduler: normal", Json{{"scheduler", "Karras"}}},
      {"unknown keys ignored", "Denoising strength: 0.5, Hires upscale: 2", Json::object()},
      {"nothing", "", Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(parseA1111SettingsLine(c.line)), c.expected) << c.name;
}

TEST(InlineLoraTags, FindsEveryTagInOrder) {
  // Four of the seven tags count. The one with two numbers, the one without a name and the one
  // with the weight "x" are passed over; the repeated a is kept, and .5 reads as 0.5.
  const auto loras = inlineLoraTags("<lora:a:0.8> x <LoRA:b> <lora:c:1:2> <lora:d:.5>, <lora:a:0.8> <lora::1> <lora:e:x>");
  EXPECT_EQ(loras, (std::vector<ExtractedLora>{{"a", Json(0.8), std::nullopt},
                                               {"b", std::nullopt, std::nullopt},
                                               {"d", Json(0.5), std::nullopt},
                                               {"a", Json(0.8), std::nullopt}}));
  // A weight made of digits and dots is enough to be a tag; as 1.2.3 is no number, the name is
  // kept without a strength.
  EXPECT_EQ(inlineLoraTags("<lora:w:1.2.3>"), (std::vector<ExtractedLora>{{"w", std::nullopt, std::nullopt}}));
}

TEST(ParseA1111Parameters, BuildsTheResult) {
  const ExtractionResult r = parseA1111Parameters(
      "a, B, b, a, <lora:x:0.5>\nNegative prompt: lowres, <lora:y>\nSteps: 20, Seed: 5, Size: 8x9", kNow);
  EXPECT_EQ(r.source, "metadata");
  EXPECT_EQ(r.metadataSource, "a1111_parameters");
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  // Repeats are dropped regardless of case and the first spelling stays: a, B, b, a becomes a, B.
  // The tags below keep all five pieces.
  EXPECT_EQ(r.positivePrompt, "a, B, <lora:x:0.5>");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "B", "b", "a", "<lora:x:0.5>"}));
  EXPECT_EQ(r.negativePrompt, "lowres, <lora:y>");
  // LoRA tags are collected from both prompts, the positive one's first; y has no weight and so no
  // strength.
  EXPECT_EQ(toJson(r.extractedSettings),
            (Json{{"loras", Json::array({Json{{"name", "x"}, {"strengthModel", 0.5}}, Json{{"name", "y"}}})},
                  {"width", 8}, {"height", 9}, {"seed", 5}, {"steps", 20}}));
  EXPECT_EQ(r.createdAt, "1970-01-01T00:00:00.000Z");
}

TEST(ParseA1111Parameters, WithoutPromptTextIsPartial) {
  // Three ways to have no prompt: no text before the settings, only blank lines, and an empty
  // negative alone. The steps are still read, so the result is partial and carries exactly one
  // warning.
  for (const std::string text : {"Steps: 20, Seed: 1", "\n  \nSteps: 4", "Negative prompt:   \nSteps: 1"}) {
    const ExtractionResult r = parseA1111Parameters(text, kNow);
    EXPECT_EQ(r.status, ExtractionStatus::Partial) << text;
    EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kA1111WithoutPrompt)}) << text;
    EXPECT_TRUE(r.extractedSettings.steps) << text;
  }
}

// A LoRA (or LyCORIS, hypernetwork) tag is a piece of its own wherever it
// stands: after a line break, or a blank, as much as after a comma.
TEST(ParseA1111Parameters, NetworkTagsArePiecesOfTheirOwn) {
  // The pieces expected from the positive prompt, and the negative prompt after its pieces are
  // joined again with a comma and a blank.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tags;
    std::string negative;
  };
  const std::vector<Case> cases{
      {"line break before the tag", "1girl, smile\n<lora:x:1>", {"1girl", "smile", "<lora:x:1>"}, ""},
      {"comma and line break", "smile, \n<lora:x:1> masterpiece", {"smile", "<lora:x:1>", "masterpiece"}, ""},
      {"blank on both sides", "a <LoRA:y:0.5> b", {"a", "<LoRA:y:0.5>", "b"}, ""},
      {"two tags on their own line", "a\n<lora:x:1><lyco:z>\nb", {"a", "<lora:x:1>", "<lyco:z>", "b"}, ""},
      {"hypernetwork", "<hypernet:h:1>sky", {"<hypernet:h:1>", "sky"}, ""},
      {"negative too", "a\nNegative prompt: bad\n<lora:neg:1>", {"a"}, "bad, <lora:neg:1>"},
      {"other angle brackets stay", "a <b> c", {"a <b> c"}, ""},
  };
  for (const Case& c : cases) {
    const ExtractionResult r = parseA1111Parameters(c.text, kNow);
    EXPECT_EQ(r.tags, c.tags) << c.name;
    EXPECT_EQ(r.negativePrompt, c.negative) << c.name;
  }
  // The rebuilt prompt gets a comma where the source had only a line break.
  EXPECT_EQ(parseA1111Parameters("1girl\n<lora:x:1>", kNow).positivePrompt, "1girl, <lora:x:1>");
}

// A break directly after a comma is trimmed with the blanks around the piece, but one inside a
// piece is part of it: the three pieces are "a", "b\nc" and "d".
TEST(ParseA1111Parameters, LineBreaksInsideAPieceStay) {
  const ExtractionResult r = parseA1111Parameters("a,\nb\nc, d", kNow);
  EXPECT_EQ(r.positivePrompt, "a, b\nc, d");
  EXPECT_EQ(r.negativePrompt, "");
  EXPECT_EQ(toJson(r.extractedSettings), Json::object());
}

}  // namespace
}  // namespace varnook::frontend
