/*
 * Checks that generation data is found in the places where JPEG and WebP files carry it, and that
 * ordinary camera or editor text is not taken for it. Small images are assembled in memory and
 * read either as bytes or through a temporary file, and both ways must agree. The raw entries are
 * named after their carrier, such as exif:UserComment; generatorKeywords, also tested on its own,
 * maps them onto the keywords PNG files use. Further tests limit how much of a large file may be
 * read.
 */
#include "frontend/extraction/metadata_carriers.h"

#include <gtest/gtest.h>

#include "base/io/file_io.h"
#include "exif_builder.h"
#include "frontend/extraction/jpeg_segments.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/extraction/metadata_warnings.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace exif = testing::exif;
using Entries = std::vector<std::pair<std::string, std::string>>;
// Both reads of one image get this same time, so their results can be compared as whole JSON
// documents.
const auto kNow = std::chrono::system_clock::time_point{};

const std::string kA1111 = "a cat\nNegative prompt: dog\nSteps: 20, Seed: 7";
// One text node is enough to yield a prompt. "from graph" in a result shows that it came from here
// and not from the A1111 text.
const std::string kGraph = R"({"3": {"class_type": "CLIPTextEncode", "inputs": {"text": "from graph"}}})";
const std::string kWorkflow = R"({"nodes": []})";

// The one flag sets the byte order of the TIFF structure and of the comment text, so the two
// cannot disagree. The comment belongs in the Exif IFD, which is why ifd0 stays empty.
std::string exifWithComment(std::string_view comment, bool big = true) {
  return exif::tiff({.bigEndian = big,
                     .ifd0 = {},
                     .exifIfd = std::vector{exif::undefined(exif::kUserComment, exif::unicodeComment(comment, big))}});
}

// A complete image as bytes, which may include NULs, and what a read of it should give.
struct CarrierCase {
  const char* name;
  std::string file;
  std::string metadataSource;  // "none" when nothing should be found
  std::string positive;
  // The exact keywords of the raw metadata, in order. Empty means that even the raw text is not
  // kept, as for a camera comment.
  std::vector<std::string> rawKeywords;
};

TEST(MetadataCarriers, EachCarrierOfEachFileType) {
  using namespace std::string_literals;
  // The fields are meant for a camera's make and model; it is the "workflow:" or "prompt:" in
  // front of the value that tells which document it holds.
  const std::string comfyMakeModel = exif::tiff(
      {.bigEndian = false,
       .ifd0 = {exif::ascii(exif::kMake, "workflow:" + kWorkflow), exif::ascii(exif::kModel, "prompt:" + kGraph)}});
  // Where two carriers hold data, UserComment supplies the prompt but both stay in the raw
  // metadata. Split comment segments form one text: "a cat" and "Steps: 4" are recognised only
  // together. XMP uses the same 0xE1 marker as EXIF, so the walk must look at the header and go
  // on. The three-byte "odd" chunk is followed by a pad byte that RIFF requires and the chunk walk
  // must step over. A comment after the start of scan must not be found, since those bytes belong
  // to the image.
  const std::vector<CarrierCase> cases{
      {"JPEG UserComment, big-endian", exif::jpeg({exif::app1Exif(exifWithComment(kA1111, true))}), "a1111_parameters",
       "a cat", {"exif:UserComment"}},
      {"JPEG UserComment, little-endian", exif::jpeg({exif::app1Exif(exifWithComment(kA1111, false))}),
       "a1111_parameters", "a cat", {"exif:UserComment"}},
      {"JPEG UserComment with a graph and a workflow",
       exif::jpeg({exif::app1Exif(exifWithComment(R"({"prompt": )" + kGraph + R"(, "workflow": )" + kWorkflow + "}"))}),
       "comfyui_metadata", "from graph", {"exif:UserComment"}},
      {"JPEG UserComment with the graph as JSON text",
       exif::jpeg({exif::app1Exif(exifWithComment(Json{{"prompt", kGraph}}.dump()))}), "comfyui_metadata",
       "from graph", {"exif:UserComment"}},
      {"JPEG comment segment", exif::jpeg({exif::comment(kA1111)}), "a1111_parameters", "a cat", {"jpeg:COM"}},
      {"JPEG comment split over two segments", exif::jpeg({exif::comment("a cat"), exif::comment("Steps: 4")}),
       "a1111_parameters", "a cat", {"jpeg:COM"}},
      {"UserComment wins over the comment segment",
       exif::jpeg({exif::app1Exif(exifWithComment(kA1111)), exif::comment("a dog\nSteps: 1")}), "a1111_parameters",
       "a cat", {"exif:UserComment", "jpeg:COM"}},
      {"XMP segment before the EXIF one",
       exif::jpeg({exif::segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>"), exif::app1Exif(exifWithComment(kA1111))}),
       "a1111_parameters", "a cat", {"exif:UserComment"}},
      {"fill bytes before a marker", exif::jpeg({std::string("\xFF\xFF\xFF", 3) + exif::comment(kA1111)}),
       "a1111_parameters", "a cat", {"jpeg:COM"}},
      {"camera comment and editor name are no generation data",
       exif::jpeg({exif::app1Exif(exif::tiff({.ifd0 = {exif::ascii(exif::kMake, "Canon"),
                                                       exif::ascii(exif::kSoftware, "GIMP 2.10")},
                                              .exifIfd = std::vector{exif::undefined(
                                                  exif::kUserComment, exif::asciiComment("Screenshot"))}})),
                   exif::comment("CREATOR: gd-jpeg v1.0")}),
       "none", "", {}},
      {"comment after the start of scan is image data",
       exif::jpeg({}, "\x11\x22" + exif::comment(kA1111)), "none", "", {}},
      {"WebP EXIF chunk with its Exif header", exif::webp({exif::riffChunk("EXIF", "Exif\0\0"s + exifWithComment(kA1111))}),
       "a1111_parameters", "a cat", {"exif:UserComment"}},
      {"WebP EXIF chunk, bare TIFF after an odd-length chunk",
       exif::webp({exif::riffChunk("ICCP", "odd"), exif::riffChunk("EXIF", exifWithComment(kA1111, false))}),
       "a1111_parameters", "a cat", {"exif:UserComment"}},
      {"WebP with ComfyUI's prompt: and workflow: entries", exif::webp({exif::riffChunk("EXIF", comfyMakeModel)}),
       "comfyui_metadata", "from graph", {"exif:Make", "exif:Model"}},
      {"WebP without EXIF", exif::webp({exif::riffChunk("XMP ", "<x/>")}), "none", "", {}},
      {"RIFF that is not WebP", "RIFF\x20\0\0\0WAVEfmt "s + std::string(24, '\0'), "none", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // There is no file name here, so the type can only be told from the bytes.
    const ExtractionResult r = readImageMetadataFromBytes(c.file, kNow);
    EXPECT_EQ(r.metadataSource, c.metadataSource);
    EXPECT_EQ(r.positivePrompt, c.positive);
    std::vector<std::string> keywords;
    for (const auto& [keyword, value] : r.rawMetadata) keywords.push_back(keyword);
    EXPECT_EQ(keywords, c.rawKeywords);
    // Finding nothing is not a failure: the status is None, with exactly one warning.
    if (c.metadataSource == "none") {
      EXPECT_EQ(r.status, ExtractionStatus::None);
      EXPECT_EQ(r.warnings, std::vector<std::string>{std::string(warnings::kNoMetadata)});
    }
  }
}

// The values of the map are text, so a member that is itself an object, like Comment in the hidden
// NovelAI text, comes back as compact JSON.
TEST(GeneratorKeywords, MapsCarriersOntoPngKeywords) {
  // Returns the entries by value, so they outlive the temporary map and can be compared together
  // with their order.
  const auto map = [](Entries entries) {
    TextChunkMap raw;
    for (auto& [k, v] : entries) raw.set(k, v);
    return generatorKeywords(raw).entries();
  };
  // The prefix is matched whatever its case, and the blanks around it and the document are
  // trimmed. The workflow comes out first although its entry was added second.
  EXPECT_EQ(map({{"exif:Make", "  Prompt: {\"1\": {}} "}, {"exif:ImageDescription", "WORKFLOW:{}"}}),
            (Entries{{"workflow", "{}"}, {"prompt", "{\"1\": {}}"}}));
  // A JSON document that is not ComfyUI's goes under "parameters" for the
  // JSON readers; the program name comes along for them.
  EXPECT_EQ(map({{"exif:UserComment", R"({"sui_image_params": {}})"}, {"exif:Software", "SwarmUI"}}),
            (Entries{{"parameters", R"({"sui_image_params": {}})"}, {"Software", "SwarmUI"}}));
  // A program name without a document gives nothing, and neither does a camera model without a
  // prefix.
  EXPECT_EQ(map({{"exif:Software", "NovelAI"}, {"exif:Model", "a camera"}}), Entries{});
  // Hidden text holding a JSON object gives its members, as NovelAI writes them.
  EXPECT_EQ(map({{"stealth_pngcomp", R"({"Software": "NovelAI", "Comment": {"uc": "x"}})"}}),
            (Entries{{"Software", "NovelAI"}, {"Comment", R"({"uc":"x"})"}}));
  // Hidden text that is no JSON object is passed on whole as "parameters".
  EXPECT_EQ(map({{"stealth_pnginfo", "just a prompt"}}), (Entries{{"parameters", "just a prompt"}}));
}

// Reading the metadata of a 10 MB JPEG costs a bounded part of it: the
// walk stops at the start of scan, skips segments it does not need, and
// gives up once it has read its limit.
TEST(MetadataCarriers, JpegReadsStayBounded) {
  testing::TempDir dir;
  // The filler byte is not 0xFF, so nothing in the scan can look like a marker.
  const std::string scan(10u * 1024u * 1024u, '\x5A');
  const auto big = dir.write("big.jpg", exif::jpeg({exif::segment(0xE2, std::string(60000, 'i')),  // ICC profile
                                                    exif::app1Exif(exifWithComment(kA1111))},
                                                   scan));
  MetadataReadStats stats;
  const ExtractionResult r = readImageMetadata(big, kNow, &stats);
  EXPECT_EQ(r.metadataSource, "a1111_parameters");
  EXPECT_LT(stats.bytesRead, 256u * 1024u);
  // The profile alone has 60,000 bytes, more than the 32,768 allowed here, so reading it instead
  // of seeking past it would fail this check but not the looser one above.
  EXPECT_LT(stats.bytesRead, 32u * 1024u) << "the ICC profile and the scan are skipped";

  // Thousands of comment segments before the image: a limit, not the file.
  std::vector<std::string> comments(150000, exif::comment("x"));
  // A filler segment takes at least five bytes: two of marker, two of length and one of text. That
  // puts some 750,000 bytes before this comment, well past the 262,144 a read may use, so its text
  // must not turn up.
  comments.push_back(exif::comment(kA1111));
  const auto many = dir.write("many.jpg", exif::jpeg(comments, scan));
  const ExtractionResult m = readImageMetadata(many, kNow, &stats);
  EXPECT_LT(stats.bytesRead, 256u * 1024u);
  EXPECT_EQ(m.status, ExtractionStatus::None);
  // The limit has to hold for bytes in memory too; a walk without it would reach the last comment
  // and give a different result.
  EXPECT_EQ(toJson(m), toJson(readImageMetadataFromBytes(*io::readWholeFile(many), kNow)));
}

// One JPEG and one WebP, in different byte orders, go through both ways of reading under a PNG
// name. Whole results are compared, so a difference in any member that toJson writes shows up.
TEST(MetadataCarriers, FileAndBytesAgree) {
  testing::TempDir dir;
  for (const std::string& bytes :
       {exif::jpeg({exif::app1Exif(exifWithComment(kA1111, false)), exif::comment("c")}),
        exif::webp({exif::riffChunk("EXIF", exifWithComment(kA1111))})}) {
    const auto path = dir.write("image.png", bytes);  // the name says nothing
    EXPECT_EQ(toJson(readImageMetadata(path, kNow)), toJson(readImageMetadataFromBytes(bytes, kNow)));
  }
}

}  // namespace
}  // namespace varnook::frontend
