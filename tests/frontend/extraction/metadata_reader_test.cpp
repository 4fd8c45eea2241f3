/*
 * Feeds small in-memory PNGs to the metadata reader and checks which kind of metadata it picks,
 * which status and warnings follow, and how the result turns into JSON. The bytes come from the
 * png builder and go through readImageMetadataFromBytes; two tests go through real paths instead,
 * one for unreadable paths and one to show that both entry points agree. A fixed clock value is
 * passed to the reads, so createdAt can be compared as text. The last tests cover the JSON field
 * rules and the three starting records.
 */
#include "frontend/extraction/metadata_reader.h"

#include <gtest/gtest.h>

#include "frontend/extraction/metadata_warnings.h"
#include "png_builder.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;
// Milliseconds since the Unix epoch; the .123 remainder shows that createdAt keeps milliseconds.
// kNowText is this same instant in UTC, so change both together.
const auto kNow = std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1765862290123);
constexpr const char* kNowText = "2025-12-16T05:18:10.123Z";

// A lone text encoder with no sampler is enough for a positive prompt.
const std::string kGraph = R"({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "from graph"}}})";
const std::string kWorkflow = R"({"nodes": [{"id": 1}]})";
const std::string kParameters = "from parameters\nSteps: 20";

// One row: the chunks put between IHDR and IDAT, then the expected fields. The name only labels
// failures.
struct KindCase {
  const char* name;
  std::vector<std::string> chunks;
  std::string source;
  std::string metadataSource;
  std::string status;
  std::string positive;
  std::vector<std::string> warnings;
};

// The rows pin the precedence: a usable "prompt" graph, then a "workflow" with nodes, then
// "parameters" text, then generic. Chunk order doesn't decide it, since the graph wins even when
// "parameters" stands first in the file.
TEST(ReadImageMetadata, ChoosesTheKindOfMetadata) {
  const std::string noMetadata(warnings::kNoMetadata);
  const std::vector<KindCase> cases{
      {"no text chunks", {}, "none", "none", "none", "", {noMetadata}},
      {"graph", {png::tEXt("prompt", kGraph)}, "metadata", "comfyui_metadata", "success", "from graph", {}},
      {"graph before parameters", {png::tEXt("parameters", kParameters), png::iTXt("prompt", kGraph)}, "metadata",
       "comfyui_metadata", "success", "from graph", {}},
      {"workflow before parameters", {png::tEXt("workflow", kWorkflow), png::tEXt("parameters", kParameters)},
       "metadata", "comfyui_metadata", "partial", "", {std::string(warnings::kWorkflowOnly)}},
      {"prompt list falls to parameters", {png::tEXt("prompt", "[1, 2]"), png::tEXt("parameters", kParameters)},
       "metadata", "a1111_parameters", "success", "from parameters", {}},
      {"prompt garbage falls to parameters", {png::tEXt("prompt", "{\"1\": {"), png::tEXt("parameters", kParameters)},
       "metadata", "a1111_parameters", "success", "from parameters", {}},
      {"workflow without nodes falls to parameters",
       {png::tEXt("workflow", "{\"nodes\": null}"), png::tEXt("parameters", kParameters)}, "metadata",
       "a1111_parameters", "success", "from parameters", {}},
      {"empty parameters is generic", {png::tEXt("parameters", "")}, "metadata", "generic_metadata", "partial", "",
       {std::string(warnings::kUnsupportedMetadata)}},
      {"JSON document under parameters is generic", {png::tEXt("parameters", " {\"prompt\": \"a fish\"} ")},
       "metadata", "generic_metadata", "partial", "", {std::string(warnings::kUnsupportedMetadata)}},
      {"parameters starting with a brace that is not JSON", {png::tEXt("parameters", "{a}, b\nSteps: 1")},
       "metadata", "a1111_parameters", "success", "{a}, b", {}},
      {"other keywords", {png::tEXt("Title", "x"), png::tEXt("Comment", "{}")}, "metadata", "generic_metadata",
       "partial", "", {std::string(warnings::kUnsupportedMetadata)}},
      {"keywords are case-sensitive", {png::tEXt("Parameters", kParameters)}, "metadata", "generic_metadata",
       "partial", "", {std::string(warnings::kUnsupportedMetadata)}},
  };
  for (const auto& c : cases) {
    const ExtractionResult r = readImageMetadataFromBytes(png::file(c.chunks), kNow);
    EXPECT_EQ(r.source, c.source) << c.name;
    EXPECT_EQ(r.metadataSource, c.metadataSource) << c.name;
    EXPECT_EQ(extractionStatusName(r.status), c.status) << c.name;
    EXPECT_EQ(r.positivePrompt, c.positive) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    // Losing chunks are kept too: "graph before parameters" reads its prompt from the graph but
    // still reports two raw entries.
    EXPECT_EQ(r.rawMetadata.size(), c.chunks.size()) << c.name;
    EXPECT_EQ(r.createdAt, kNowText) << c.name;
    EXPECT_FALSE(r.rawVisionResult) << c.name;
  }
}

TEST(ReadImageMetadata, NonPngFilesHaveNoMetadata) {
  // Explicit lengths keep the embedded NULs; without one, the RIFF string would end after 4 bytes.
  // The second input is a bare PNG signature with no chunks.
  for (const std::string& bytes :
       {std::string(""), std::string("\x89PNG\r\n\x1a\n", 8), std::string("\xFF\xD8\xFF\xE0 JFIF parameters", 20),
        std::string("RIFF\0\0\0\0WEBPVP8 ", 16)}) {
    const ExtractionResult r = readImageMetadataFromBytes(bytes, kNow);
    EXPECT_EQ(r.status, ExtractionStatus::None);
    EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kNoMetadata)});
  }
}

// Unlike unparsable "prompt" text, a graph that parses but holds a null node doesn't fall back to
// the valid "parameters" chunk. Node "3" is sound, yet its checkpoint must not leak into the
// settings.
TEST(ReadImageMetadata, NullGraphNodeGivesAFailedResultAndNothingElse) {
  const ExtractionResult r = readImageMetadataFromBytes(
      png::file({png::tEXt("prompt", R"({"3": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "m"}},
                                        "4": null})"),
                 png::tEXt("parameters", kParameters)}),
      kNow);
  EXPECT_EQ(r.source, "none");
  EXPECT_EQ(r.metadataSource, "none");
  EXPECT_EQ(r.status, ExtractionStatus::Failed);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_TRUE(r.warnings[0].starts_with("metadata parse failed")) << r.warnings[0];
  EXPECT_TRUE(r.rawMetadata.empty());
  EXPECT_EQ(toJson(r.extractedSettings), Json::object());
}

TEST(ReadImageMetadata, UnreadableFileGivesAFailedResult) {
  testing::TempDir dir;
  // The first path doesn't exist; the second exists but is a directory.
  for (const auto& path : {dir / "missing.png", dir.path()}) {
    const ExtractionResult r = readImageMetadata(path, kNow);
    EXPECT_EQ(r.status, ExtractionStatus::Failed) << path;
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_FALSE(r.warnings[0].empty());
  }
}

TEST(ReadImageMetadata, FileAndBytesGiveTheSameResult) {
  testing::TempDir dir;
  const std::string bytes = png::file({png::tEXt("prompt", kGraph), png::iTXt("workflow", kWorkflow, true)});
  const auto path = dir.write("image.jpg", bytes);  // the name is never looked at
  EXPECT_EQ(toJson(readImageMetadata(path, kNow)), toJson(readImageMetadataFromBytes(bytes, kNow)));
  // Guards against both reads agreeing merely because both found nothing.
  EXPECT_EQ(readImageMetadata(path, kNow).rawMetadata.size(), 2u);
}

TEST(ExtractionResultJson, HasEveryFieldInTableOrder) {
  const ExtractionResult r = readImageMetadataFromBytes(png::file({png::tEXt("prompt", kGraph)}), kNow);
  const Json json = toJson(r);
  std::vector<std::string> names;
  for (const auto& [name, value] : json.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"source", "metadataSource", "status", "positivePrompt", "negativePrompt",
                                             "tags", "caption", "composition", "style", "lighting", "colorTone",
                                             "extractedSettings", "rawMetadata", "visionNode",
                                             "visionNodeCandidates", "warnings", "createdAt"}));
  // The graph stays a JSON string holding the chunk's text, not a nested object.
  EXPECT_EQ(json["rawMetadata"], (Json{{"prompt", kGraph}}));
}

TEST(ExtractionResultJson, OptionalFieldsAppearWhenSet) {
  ExtractionResult r = idleExtractionResult();
  r.refinedPositivePrompt = "p";
  r.refinedNegativePrompt = "n";
  // The absent third value, the clip strength, must leave no key in the JSON, not a null.
  r.extractedSettings.loras = std::vector<ExtractedLora>{{"l", Json(0.5), std::nullopt}};
  // The largest unsigned 64-bit value: a signed integer can't hold it and a double would round it,
  // so the dumped digits prove it passes through intact.
  r.extractedSettings.seed = Json(18446744073709551615ull);
  const Json json = toJson(r);
  EXPECT_EQ(json["rawVisionResult"], Json::object());
  EXPECT_EQ(json["refinedPositivePrompt"], "p");
  EXPECT_EQ(json["refinedNegativePrompt"], "n");
  EXPECT_FALSE(json.contains("refinement"));
  EXPECT_EQ(dumpJson(json["extractedSettings"]), R"({"loras":[{"name":"l","strengthModel":0.5}],"seed":18446744073709551615})");
}

// The reader's record leaves rawVisionResult unset, while the vision and idle records hold an
// empty object. The difference shows in JSON, where an unset field is left out.
TEST(StartingRecords, DifferAsDescribed) {
  const ExtractionResult reader = readerDefaultResult(kNow);
  EXPECT_EQ(reader.status, ExtractionStatus::Idle);
  EXPECT_EQ(reader.source, "none");
  EXPECT_EQ(reader.createdAt, kNowText);
  EXPECT_FALSE(reader.rawVisionResult);

  const ExtractionResult vision = visionDefaultResult(kNow);
  EXPECT_EQ(vision.source, "comfyui_ai");
  EXPECT_EQ(vision.metadataSource, "comfyui_vision");
  EXPECT_EQ(vision.status, ExtractionStatus::None);
  EXPECT_EQ(vision.rawVisionResult, Json::object());
  EXPECT_EQ(vision.createdAt, kNowText);

  const ExtractionResult idle = idleExtractionResult();
  EXPECT_EQ(idle.status, ExtractionStatus::Idle);
  EXPECT_EQ(idle.createdAt, "");
  EXPECT_EQ(idle.rawVisionResult, Json::object());
}

}  // namespace
}  // namespace varnook::frontend
