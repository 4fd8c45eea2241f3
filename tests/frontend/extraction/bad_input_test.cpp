// Hostile and broken files: never a crash, never a hang, the documented results.

#include <gtest/gtest.h>

#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/metadata_warnings.h"
#include "frontend/extraction/png_text_chunks.h"
#include "png_builder.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;
// A constant clock value keeps the results independent of when the tests run.
const auto kNow = std::chrono::system_clock::time_point{};

// Wraps the given chunks into a PNG held in memory, so a test states just the chunks it is about.
ExtractionResult read(const std::vector<std::string>& chunks) {
  return readImageMetadataFromBytes(png::file(chunks), kNow);
}

TEST(BadInput, TruncatedFilesKeepWhatWasRead) {
  const std::string full = png::file({png::tEXt("parameters", "a cat\nSteps: 3"), png::tEXt("prompt", "{\"1\": {}}")});
  // Without the image data and end chunks the file would stop right after the second text chunk.
  // Five bytes less also removes that chunk's four-byte checksum and the last byte of its text, so
  // only the first chunk is still complete.
  const std::size_t cutInsideSecond = full.size() - png::idat().size() - png::iend().size() - 5;
  const ExtractionResult r = readImageMetadataFromBytes(full.substr(0, cutInsideSecond), kNow);
  EXPECT_EQ(r.metadataSource, "a1111_parameters");
  EXPECT_EQ(r.positivePrompt, "a cat");
  // Tries each shorter prefix, from the empty file to one byte less than the whole. A cut may
  // leave nothing to find, but it must not be reported as a failure.
  for (std::size_t length = 0; length < full.size(); ++length) {
    const ExtractionResult cut = readImageMetadataFromBytes(full.substr(0, length), kNow);
    EXPECT_NE(cut.status, ExtractionStatus::Failed) << length;
  }
}

TEST(BadInput, NulLessAndEmptyKeywordTextChunksAreSkipped) {
  // The four bodies are a keyword without its NUL, an empty keyword followed by text, an iTXt
  // keyword with nothing after it, and no bytes at all. The second needs its explicit length of 2,
  // because a plain literal would end at the leading NUL.
  const ExtractionResult r = read({png::chunk("tEXt", "prompt{\"1\":{}}"), png::chunk("tEXt", std::string("\0x", 2)),
                                   png::chunk("iTXt", "prompt"), png::chunk("tEXt", "")});
  EXPECT_EQ(r.status, ExtractionStatus::None);
  EXPECT_TRUE(r.rawMetadata.empty());
}

TEST(BadInput, GarbageJsonIsTreatedAsAbsent) {
  // The last text is valid JSON but a string, not an object, so it counts as unusable like the
  // malformed ones. Both keywords carry the same text, which leaves the ComfyUI reader no second
  // document to fall back on.
  for (const std::string garbage : {"{", "}{", "{\"a\": [1, 2}", "nul", "\xFF\xFE{}", "{\"1\": {\"inputs\": {\"text\": \"x\"}},}",
                                    "{\"1\": 01}", "[[[[[[[[[[", "\"text\""}) {
    const ExtractionResult r = read({png::tEXt("prompt", garbage), png::tEXt("workflow", garbage)});
    EXPECT_EQ(r.metadataSource, "generic_metadata") << garbage;
    EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kUnsupportedMetadata)}) << garbage;
  }
}

// JSON nested deeper than outside JSON may be is refused as a whole, like
// garbage: nothing recursive ever walks it.
TEST(BadInput, DeeplyNestedJsonDoesNotOverflowTheStack) {
  const std::size_t depth = 200000;
  const std::string nestedList = std::string(depth, '[') + std::string(depth, ']');
  // Built in a loop because each level needs its own key. The innermost value is 1, so the text is
  // well formed and depth is the sole reason to refuse it.
  const std::string nestedObject = [&] {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    return s + "1" + std::string(depth, '}');
  }();
  // Deep values sit where a reader would look, in a sampler's number input and in its prompt link,
  // and also as a whole node.
  const std::string graph = R"({"1": {"class_type": "KSampler", "inputs": {"seed": )" + nestedList +
                            R"(, "positive": )" + nestedList + R"(}}, "2": )" + nestedObject + "}";
  const ExtractionResult r = read({png::tEXt("prompt", graph), png::tEXt("workflow", nestedObject)});
  EXPECT_EQ(r.metadataSource, "generic_metadata");
  EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kUnsupportedMetadata)});
  // No seed shows that the sampler was not read in part before the refusal.
  EXPECT_FALSE(r.extractedSettings.seed);
}

TEST(BadInput, GraphsWithManyNodesStayFast) {
  // 100 000 nodes, each linking to the next; a quadratic walk would not finish.
  std::string graph = "{";
  const int nodes = 100000;
  // Counting down writes n100000 first and n1 last. These ids are not plain integers, so they are
  // visited in document order and n1's values are the ones that remain.
  for (int i = nodes; i > 0; --i) {
    graph += "\"n" + std::to_string(i) + "\": {\"class_type\": \"KSampler\", \"inputs\": {\"seed\": " +
             std::to_string(i) + ", \"positive\": [\"t" + std::to_string(i) + "\", 0], \"negative\": [\"n" +
             std::to_string(i - 1) + "\", 0]}},";
  }
  // The graph has one text encoder, t1, and only n1 links to it. The positive links of the other
  // samplers lead nowhere.
  graph += "\"t1\": {\"class_type\": \"CLIPTextEncode\", \"inputs\": {\"text\": \"last\"}}}";
  // Makes sure the generated graph really is larger than 4 MiB, so the test keeps its weight if
  // the node text is shortened.
  ASSERT_GT(graph.size(), 4u * 1024u * 1024u);
  const ExtractionResult r = read({png::tEXt("prompt", graph)});
  EXPECT_EQ(r.status, ExtractionStatus::Success);
  EXPECT_EQ(r.positivePrompt, "last");
  EXPECT_EQ(r.extractedSettings.seed, Json(1));
}

TEST(BadInput, MultiMegabytePromptsAreRead) {
  std::string prompt;
  for (int i = 0; i < 400000; ++i) prompt += "tag" + std::to_string(i % 1000) + ", ";
  const std::string graph =
      Json{{"1", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", prompt}}}}}}.dump();
  const ExtractionResult comfy = read({png::iTXt("prompt", graph, true)});
  EXPECT_EQ(comfy.status, ExtractionStatus::Success);
  EXPECT_EQ(comfy.tags.size(), 400000u);
  // The tag list keeps repeats while the prompt text drops them. One round of tag0 to tag999 with
  // separators is 7890 bytes, a 400th of the input, and the separator after the last tag is not
  // kept, which gives 7888.
  EXPECT_EQ(comfy.positivePrompt.size(), prompt.size() / 400 - 2) << "1000 distinct tags";

  std::string lines;
  // Each line carries the same LoRA tag, so the count of 300000 below also shows that repeated
  // LoRAs are not merged.
  for (int i = 0; i < 300000; ++i) lines += "a line of prompt text, <lora:x:1>\n";
  const ExtractionResult a1111 = read({png::tEXt("parameters", lines + "Negative prompt: n\nSteps: 20")});
  EXPECT_EQ(a1111.status, ExtractionStatus::Success);
  ASSERT_TRUE(a1111.extractedSettings.loras);
  EXPECT_EQ(a1111.extractedSettings.loras->size(), 300000u);
  EXPECT_EQ(a1111.extractedSettings.steps, Json(20));
}

// Text chunks past the cap are walked over, not read.
TEST(BadInput, ManyTinyChunksAndKeywords) {
  std::vector<std::string> chunks;
  // The keywords all differ, so the size checked below counts chunks read and is not lowered by
  // one keyword replacing another.
  for (int i = 0; i < 100000; ++i) chunks.push_back(png::tEXt("k" + std::to_string(i), "v"));
  for (int i = 0; i < 100000; ++i) chunks.push_back(png::chunk("zTXt", ""));
  const ExtractionResult r = read(chunks);
  EXPECT_EQ(r.rawMetadata.size(), kMaxTextChunks);
  EXPECT_EQ(r.metadataSource, "generic_metadata");
}

}  // namespace
}  // namespace varnook::frontend
