/*
 * Runs the metadata and refine commands through testing::runCli and checks their exit codes and
 * the JSON they print. The metadata tests write small PNG files into a temporary directory, while
 * refine gets its JSON on standard input. In these tests 0 means the run worked, 1 that a file
 * could not be read, and 2 that the arguments or the input were refused.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/json.h"
#include "png_builder.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;

TEST(ExtractionCli, MetadataPrintsOneDocumentOrOneLinePerFile) {
  testing::TempDir dir;
  const auto a1111 = dir.write("a.png", png::file({png::tEXt("parameters", "a cat\nSteps: 20, Seed: 7")}));
  const auto plain = dir.write("b.png", png::file({}));

  const testing::CliRun one = testing::runCli({"metadata", a1111.string()});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // Checked on the raw text, because parsing would hide the indentation and the key order.
  EXPECT_TRUE(one.out.starts_with("{\n  \"source\": \"metadata\",\n")) << one.out;
  const Json parsed = parseJsonOrDiscarded(one.out);
  EXPECT_EQ(parsed["positivePrompt"], "a cat");
  EXPECT_EQ(parsed["extractedSettings"], (Json{{"seed", 7}, {"steps", 20}}));

  // Two paths switch the output to one JSON document per line, without --jsonl being given.
  const testing::CliRun many = testing::runCli({"metadata", a1111.string(), plain.string()});
  ASSERT_EQ(many.exitCode, 0) << many.err;
  std::istringstream lines(many.out);
  std::vector<Json> docs;
  for (std::string line; std::getline(lines, line);) docs.push_back(parseJsonOrDiscarded(line));
  ASSERT_EQ(docs.size(), 2u) << many.out;
  EXPECT_EQ(docs[0]["metadataSource"], "a1111_parameters");
  // An image without metadata is a normal result, so the run above still exits with 0.
  EXPECT_EQ(docs[1]["status"], "none");

  // A missing file still gets its document on standard output; the exit code alone is not the
  // whole report.
  const testing::CliRun missing = testing::runCli({"metadata", "--jsonl", (dir / "nope.png").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(parseJsonOrDiscarded(missing.out)["status"], "failed");

  EXPECT_EQ(testing::runCli({"metadata"}).exitCode, 2);
}

// Files are read in parallel; the lines still come in argument order, and
// one unreadable file among them fails the run without losing the others.
TEST(ExtractionCli, MetadataOfManyFilesKeepsTheirOrder) {
  testing::TempDir dir;
  std::vector<std::string> args{"metadata", "--jsonl"};
  const int count = 60;
  for (int i = 0; i < count; ++i) {
    // Files of very different cost, so that they finish out of order.
    const std::string padding = i % 3 == 0 ? std::string(200000, 'x') : std::string();
    const std::string name = "f" + std::to_string(i) + ".png";
    // File 41 is never written, so its path leads nowhere. The others carry their own index in the
    // prompt, which ties each output line to its argument.
    args.push_back(i == 41 ? (dir / "missing.png").string()
                           : dir.write(name, png::file({png::tEXt("parameters", "prompt " + std::to_string(i) +
                                                                                  "\nSteps: 1"),
                                                        png::tEXt("padding", padding)}))
                                 .string());
  }
  const testing::CliRun run = testing::runCli(args);
  EXPECT_EQ(run.exitCode, 1);
  std::istringstream lines(run.out);
  int index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    const Json doc = parseJsonOrDiscarded(line);
    if (index == 41) {
      EXPECT_EQ(doc["status"], "failed");
    } else {
      EXPECT_EQ(doc["positivePrompt"], "prompt " + std::to_string(index)) << line.substr(0, 200);
    }
  }
  // Catches lost or extra lines; with no output at all the loop above would check nothing.
  EXPECT_EQ(index, count);
}

TEST(ExtractionCli, RefineReadsItsInputFromStandardInput) {
  const std::string input = R"({"positivePrompt": "1girl, watermark, smile", "negativePrompt": "", "tags": [],
                               "caption": "", "modelType": "pony", "promptStyle": "pony_tag",
                               "blocklist": ["smile"], "source": "vision"})";
  const testing::CliRun run = testing::runCli({"refine", "-"}, input);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json result = parseJsonOrDiscarded(run.out);
  // The pony model type puts its score and source tags in front of what is left of the prompt.
  EXPECT_EQ(result["positivePrompt"], "score_9, score_8_up, score_7_up, source_anime, 1girl");
  // Just "smile" is on the blocklist given; "watermark" goes without being listed. Both are
  // reported in prompt order.
  EXPECT_EQ(result["removedTags"], Json::array({"watermark", "smile"}));
  EXPECT_EQ(result["outputStyle"], "tag");
  EXPECT_EQ(result["modelType"], "pony");

  EXPECT_EQ(testing::runCli({"refine", "-"}, R"({"modelType": "giant"})").exitCode, 2);
}

}  // namespace
}  // namespace varnook::frontend
