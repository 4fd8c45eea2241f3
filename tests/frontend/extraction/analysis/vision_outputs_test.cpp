// What a finished analysis job wrote, turned into tags, a caption and a
// result; the negative fall-back and the failure diagnoses.

#include <gtest/gtest.h>

#include "frontend/extraction/vision/vision_result.h"

namespace varnook::frontend {
namespace {

// A fixed point in time, in milliseconds since the epoch, handed to the builders in place of the
// real clock so that no result depends on when the test runs.
const auto kNow = std::chrono::system_clock::time_point{std::chrono::milliseconds{1'800'000'000'000}};

// Strings are gathered at any depth and under any key, in the order the keys are written here
// rather than alphabetically: 3.string comes before 3.custom.
TEST(VisionOutputs, textsAreCollectedUnderAnyKey) {
  Json outputs = Json::object();
  outputs["2"] = Json{{"tags", Json::array({"1girl, solo, smile"})}};
  // Once trimmed, this string equals the one under node 2, so it is dropped and the first
  // occurrence keeps its place.
  outputs["3"] = Json{{"string", Json::array({"  1girl, solo, smile "})},
                      {"custom", Json{{"deep", Json::array({"long hair"})}}}};
  // The blank string is dropped. The file name is kept among the strings and in the raw text, but
  // it does not pass for a tag.
  outputs["4"] = Json{{"text", Json::array({"A girl standing in a field of flowers at sunset, smiling.", ""})},
                      {"images", Json::array({Json{{"filename", "x.png"}}})}};
  const Json entry{{"outputs", outputs}};
  const VisionOutputs out = readVisionOutputs(entry);
  EXPECT_EQ(out.strings, (std::vector<std::string>{"1girl, solo, smile", "long hair",
                                                   "A girl standing in a field of flowers at sunset, smiling.",
                                                   "x.png"}));
  // The sentence holds a comma, so it reads as a list too.
  EXPECT_EQ(out.tags, (std::vector<std::string>{"1girl", "solo", "smile", "long hair",
                                                "A girl standing in a field of flowers at sunset", "smiling."}));
  // One text can serve twice: the sentence is split into tags above and is still kept whole as the
  // caption.
  EXPECT_EQ(out.caption, "A girl standing in a field of flowers at sunset, smiling.");
  // Each node id is followed by the dotted path of its keys. Objects inside an array add no path
  // of their own, so 4.images is listed without the filename below it.
  EXPECT_EQ(out.outputKeys, (std::vector<std::string>{"2", "2.tags", "3", "3.string", "3.custom", "3.custom.deep", "4",
                                                      "4.text", "4.images"}));
  // The raw text is the strings after trimming and removal of duplicates, one per line.
  EXPECT_EQ(out.rawText, "1girl, solo, smile\nlong hair\nA girl standing in a field of flowers at sunset, smiling.\nx.png");
}

TEST(VisionOutputs, tagListsAndCaptions) {
  struct Case {
    const char* text;
    bool tagLike;
  };
  // The pair of number words marks the limit for text without commas: sixteen words still pass as
  // a list, seventeen do not. A dot makes even the two words of "version 1.2" fail, while
  // underscores, hyphens and a weight in brackets are accepted.
  const Case cases[] = {
      {"1girl, solo", true},
      {"masterpiece", true},
      {"score_9 (detailed:1) long-hair", true},
      {"version 1.2", false},
      {"a photo of a cat sitting on a mat.", false},  // the full stop
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen", true},
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen",
       false},
      {"日本語のキャプション", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeTagList(c.text), c.tagLike) << c.text;

  // A long plain comma list is not a caption; a long sentence is, even after it.
  const std::string longList = "one_tag, two-tag, three_tag, four_tag, five_tag";
  // The tag list has 47 characters and comes first, the sentence has 44, so neither length nor
  // position alone decides which text becomes the caption.
  EXPECT_EQ(readVisionOutputs(Json{{"outputs", {{"a", {longList, "A fairly long caption sentence, over thirty."}}}}})
                .caption,
            "A fairly long caption sentence, over thirty.");
  // Nothing long: the first text.
  EXPECT_EQ(readVisionOutputs(Json{{"outputs", {{"a", {"short", "text"}}}}}).caption, "short");
  // A job without outputs gives an empty caption, not an error.
  EXPECT_EQ(readVisionOutputs(Json{{"outputs", Json::object()}}).caption, "");
}

TEST(VisionOutputs, resultsFromTagsACaptionOrNothing) {
  const VisionNodeDescription node{"WD14Tagger", "wd14", true};
  VisionOutputs tags;
  tags.tags = {"1girl", "solo"};
  ExtractionResult r = buildVisionResult(node, {"WD14Tagger"}, tags, PromptStyle::PonyTag, kNow);
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  // The tags are joined with commas behind the quality words that belong to the prompt style.
  EXPECT_EQ(r.positivePrompt, "score_9, score_8_up, score_7_up, source_anime, 1girl, solo");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(r.visionNode, "WD14Tagger");

  VisionOutputs caption;
  caption.caption = "A cat on a mat in warm evening light";
  r = buildVisionResult(node, {}, caption, PromptStyle::Natural, kNow);
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  EXPECT_EQ(r.positivePrompt, "A cat on a mat in warm evening light");

  // With neither tags nor a caption the job still counts as finished, so the result is Partial and
  // its second warning lists the keys that were seen.
  VisionOutputs empty;
  empty.outputKeys = {"9", "9.images"};
  r = buildVisionResult(node, {}, empty, PromptStyle::Tag, kNow);
  EXPECT_EQ(r.status, ExtractionStatus::Partial);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "解析は完了しましたが、出力テキストの取得に失敗しました。nodeの出力形式が未対応の可能性があります。",
                            "outputs keys: 9, 9.images"}));
  // Without any keys to list, the last warning says so in place of an empty list.
  empty.outputKeys.clear();
  EXPECT_EQ(buildVisionResult(node, {}, empty, PromptStyle::Tag, kNow).warnings.back(),
            "outputs keysを取得できませんでした。");
}

TEST(VisionOutputs, theNegativeFallbackFillsOnlyABlankVisionNegative) {
  ExtractionResult vision = visionDefaultResult(kNow);
  vision.status = ExtractionStatus::Success;
  vision.tags = {"1girl"};
  vision.positivePrompt = "1girl";
  // The filled negative is the default for this model type and prompt style, and the raw result
  // records where it came from and which pair chose it.
  const ExtractionResult filled = applyVisionNegativeFallback(vision, PromptStyle::Tag, ModelType::Sdxl);
  EXPECT_EQ(filled.negativePrompt, defaultNegativePrompt(ModelType::Sdxl, PromptStyle::Tag));
  EXPECT_FALSE(filled.negativePrompt.empty());
  EXPECT_EQ(filled.warnings.back(), kVisionFallbackWarning);
  EXPECT_EQ((*filled.rawVisionResult)["negativeSource"], "vision_fallback");
  EXPECT_EQ((*filled.rawVisionResult)["negativeFallbackModelType"], "sdxl");
  EXPECT_EQ((*filled.rawVisionResult)["negativeFallbackPromptStyle"], "tag");

  // Each of these three misses one condition: the first has a negative already, the second is a
  // fresh default result, the third comes from metadata.
  ExtractionResult hasNegative = vision;
  hasNegative.negativePrompt = "blurry";
  ExtractionResult empty = visionDefaultResult(kNow);
  ExtractionResult metadata = vision;
  metadata.source = "metadata";
  metadata.metadataSource = "a1111_parameters";
  for (const ExtractionResult& unchanged : {hasNegative, empty, metadata}) {
    // The whole result is compared, so a stray warning or a source note in the raw result would
    // fail here too.
    EXPECT_EQ(applyVisionNegativeFallback(unchanged, PromptStyle::Tag, ModelType::Sdxl), unchanged);
  }
}

// The first argument names the step that failed and picks the message; the detail is normally
// appended after a colon.
TEST(VisionOutputs, failureDiagnoses) {
  EXPECT_EQ(visionFailureMessage("upload", "boom"),
            "/upload/image に失敗しました。ComfyUIの起動状態と画像形式を確認してください: boom");
  EXPECT_EQ(visionFailureMessage("prompt", "bad"),
            "対応nodeはありますが /prompt validation failed の可能性があります。node名、Vision Workflow "
            "JSON、ComfyUI応答を確認してください: bad");
  // Within the history step the detail decides: a timeout text is replaced by its own diagnosis
  // and not repeated, while 503 below is appended.
  EXPECT_EQ(visionFailureMessage("history", "ComfyUI Vision解析の/history取得がタイムアウトしました。"),
            "Vision解析がタイムアウトしました。ComfyUI側で処理中またはnodeが停止している可能性があります。");
  EXPECT_EQ(visionFailureMessage("history", "503"), "/historyからVision解析結果を取得できませんでした: 503");
  // A workflow error already explains itself, so it passes through unchanged.
  EXPECT_EQ(visionFailureMessage("workflow", "X のIMAGE入力を特定できませんでした。"),
            "X のIMAGE入力を特定できませんでした。");
}

}  // namespace
}  // namespace varnook::frontend
