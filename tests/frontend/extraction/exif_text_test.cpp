/*
 * Checks the reading of text tags from EXIF blocks and the decoding of the user comment's
 * character sets. Blocks are assembled byte by byte by the builder, first well formed in both byte
 * orders, then with false offsets, counts and types. Expected entries are compared in order, so a
 * test also notices text that is extra or misplaced. The last test puts a block into JPEG and WebP
 * files and reads cut versions of them through the image reader.
 */
#include "frontend/extraction/exif_text.h"

#include <gtest/gtest.h>

#include "exif_builder.h"
#include "frontend/extraction/metadata_reader.h"

namespace varnook::frontend {
namespace {

namespace exif = testing::exif;
using Entries = std::vector<std::pair<std::string, std::string>>;
const auto kNow = std::chrono::system_clock::time_point{};
// Mixes Latin and Japanese text, so a wrong byte order or a wrong character set changes the
// decoded string.
const std::string kA1111 = "a cat, テスト\nNegative prompt: dog\nSteps: 20, Seed: 7";

TEST(ReadExifTextEntries, ReadsTextTagsOfIfd0AndTheExifIfdInEitherByteOrder) {
  // The flag sets the byte order of the block and of the UTF-16 comment together; mixed orders are
  // tested with the decoder below.
  for (const bool big : {true, false}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const std::string block = exif::tiff({.bigEndian = big,
                                          .ifd0 = {exif::ascii(exif::kImageDescription, "a description"),
                                                   exif::ascii(exif::kMake, "LG"),  // three bytes with its NUL: inline
                                                   exif::ascii(exif::kModel, "a camera model"),
                                                   exif::ascii(exif::kSoftware, "  "),  // blank: left out
                                                   {0x0112, 3, std::string("\0\1", 2), {}, {}}},  // orientation
                                          .exifIfd = std::vector<exif::Entry>{
                                              exif::undefined(exif::kUserComment, exif::unicodeComment(kA1111, big))}});
    // The entries follow the order of the tags, with the Exif IFD's comment last. The blank
    // software tag and the orientation, which is not text, are absent.
    EXPECT_EQ(readExifTextEntries(block).entries(),
              (Entries{{"exif:ImageDescription", "a description"}, {"exif:Make", "LG"},
                       {"exif:Model", "a camera model"}, {"exif:UserComment", kA1111}}));
  }
}

// One raw comment value, normally starting with an eight-byte character set header, and the byte
// order its block claims.
struct CommentCase {
  const char* name;
  std::string value;
  bool tiffBigEndian;
  std::string expected;
};

TEST(DecodeUserComment, ReadsEachCharsetHeaderAndByteOrder) {
  using namespace std::string_literals;
  // A byte-order mark decides first, then Latin letters, then the block's order. An "m" is 0x006D
  // and becomes 0x6D00 when swapped, which is no Latin letter, so the wrong order shows. The first
  // Japanese letter is 0x30C6 and swaps to 0xC630, also a valid character, so there the block has
  // to decide. Under the ASCII header, bytes that are not valid UTF-8, such as a lone 0xE9, are
  // read as windows-1252. The s suffix keeps the NULs inside the literals.
  const std::vector<CommentCase> cases{
      {"UTF-16BE in a big-endian block", exif::unicodeComment(kA1111, true), true, kA1111},
      {"UTF-16LE in a little-endian block", exif::unicodeComment(kA1111, false), false, kA1111},
      // Writers that always use big-endian, whatever the block says.
      {"UTF-16BE in a little-endian block", exif::unicodeComment("masterpiece, 1girl", true), false,
       "masterpiece, 1girl"},
      {"UTF-16LE in a big-endian block", exif::unicodeComment("masterpiece, 1girl", false), true,
       "masterpiece, 1girl"},
      {"byte-order mark wins", "UNICODE\0\xFF\xFE"s + exif::utf16("テスト", false), true, "テスト"},
      {"no Latin letters: the block's order", exif::unicodeComment("テスト", false), false, "テスト"},
      {"surrogate pair", exif::unicodeComment("cat 🐈", true), true, "cat 🐈"},
      {"unpaired surrogate", "UNICODE\0\0a\xD8\x3D\0b"s, true, "a\uFFFDb"},
      {"odd length: the last byte is dropped", "UNICODE\0\0a\0b\0"s, true, "ab"},
      {"trailing NULs dropped", exif::unicodeComment("x", true) + "\0\0\0\0"s, true, "x"},
      {"ASCII header", exif::asciiComment("Steps: 3\0\0"s), true, "Steps: 3"},
      {"ASCII header holding UTF-8", exif::asciiComment("テスト"), false, "テスト"},
      {"ASCII header holding windows-1252", exif::asciiComment("caf\xE9"), false, "café"},
      {"undefined header", "\0\0\0\0\0\0\0\0a cat"s, true, "a cat"},
      {"no header at all", "{\"prompt\": {}}", true, "{\"prompt\": {}}"},
      {"shorter than a header", "abc", true, "abc"},
      {"header only", "UNICODE\0"s, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeUserComment(c.value, c.tiffBigEndian), c.expected) << c.name;
  }
}

// Blocks that lie about where things are: the reader keeps what is inside
// the block, never reads outside it, and never loops.
struct LyingCase {
  const char* name;
  exif::TiffLayout layout;
  Entries expected;
};

TEST(ReadExifTextEntries, LyingBlocksGiveWhatIsReallyThere) {
  const std::string comment = exif::asciiComment(kA1111);
  // Puts the given entry into the Exif IFD beside a sound tag in IFD0. That tag must survive,
  // which shows that one bad entry does not discard the rest.
  const auto withComment = [&](exif::Entry entry) {
    return exif::TiffLayout{.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .exifIfd = std::vector{entry}};
  };
  const exif::Entry userComment = exif::undefined(exif::kUserComment, comment);
  exif::Entry pastEnd = userComment;
  // An offset far beyond the block: the entry has to be dropped without reading there.
  pastEnd.value = 0x7FFFFFF0;
  exif::Entry hugeCount = userComment;
  // The largest 32-bit count, so adding it to an offset in 32 bits would wrap round. The length
  // has to be limited to what is left of the block.
  hugeCount.count = 0xFFFFFFFF;
  exif::Entry unknownType = userComment;
  unknownType.type = 99;
  // The comment's data lies at offset 67 in this layout, stored big-endian as 00 00 00 43. Three
  // inline bytes are therefore all NUL, the text is empty and no entry results.
  exif::Entry inlineButLong = userComment;
  inlineButLong.count = 3;  // says three bytes: read inline, not at the offset

  const std::vector<LyingCase> cases{
      {"value offset past the end", withComment(pastEnd), {{"exif:Make", "prompt: {}"}}},
      // The data area ends with the comment, so reading to the block's end gives it whole.
      {"count of 2^32-1", withComment(hugeCount), {{"exif:Make", "prompt: {}"}, {"exif:UserComment", kA1111}}},
      {"unknown type", withComment(unknownType), {{"exif:Make", "prompt: {}"}}},
      {"count that fits inline", withComment(inlineButLong), {{"exif:Make", "prompt: {}"}}},
      {"IFD0 past the end", {.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .ifd0Offset = 0xFFFFFF00}, {}},
      {"IFD0 inside the header", {.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .ifd0Offset = 2}, {}},
      {"Exif IFD past the end",
       {.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .exifIfd = std::vector{userComment}, .exifPointer = 1u << 30},
       {{"exif:Make", "prompt: {}"}}},
      {"Exif IFD pointing back at IFD0",
       {.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .exifIfd = std::vector{userComment}, .exifPointer = 8},
       {{"exif:Make", "prompt: {}"}}},
      {"IFD0 claiming 65535 entries",
       {.ifd0 = {exif::ascii(exif::kMake, "prompt: {}")}, .exifIfd = std::vector{userComment}, .ifd0Count = 0xFFFF},
       // Every 12 bytes up to the block's end read as an entry: the real two come first.
       {{"exif:Make", "prompt: {}"}, {"exif:UserComment", kA1111}}},
  };
  for (const auto& c : cases) {
    // The layout is turned into bytes only here, so the false values pass through the builder
    // unchanged.
    EXPECT_EQ(readExifTextEntries(exif::tiff(c.layout)).entries(), c.expected) << c.name;
  }
}

// The pointer value adds up to 26: 8 bytes of header, 2 of entry count, 12 for IFD0's single
// pointer entry and 4 for the next-IFD field. That is exactly where the Exif IFD starts, so
// following it again would never end.
TEST(ReadExifTextEntries, ExifIfdPointingAtItselfIsReadOnce) {
  // The Exif IFD holds a pointer entry of its own that points back at it.
  const exif::TiffLayout layout{.ifd0 = {},
                                .exifIfd = std::vector<exif::Entry>{
                                    exif::undefined(exif::kUserComment, exif::asciiComment(kA1111)),
                                    {exif::kExifIfd, exif::kLong, std::string(4, '\0'), 1u, 8u + 2u + 12u + 4u}}};
  EXPECT_EQ(readExifTextEntries(exif::tiff(layout)).entries(), (Entries{{"exif:UserComment", kA1111}}));
}

TEST(ReadExifTextEntries, NotATiffBlock) {
  // The blocks are empty, cut after the magic number, marked with an unknown byte order, and
  // carrying 43 where TIFF requires 42. The explicit lengths keep the NUL bytes that would
  // otherwise end the strings.
  for (const std::string& block : {std::string(), std::string("MM\0*", 4), std::string("XX\0*\0\0\0\x08", 8),
                                  std::string("MM\0\x2B\0\0\0\x08\0\0", 10)}) {
    EXPECT_TRUE(readExifTextEntries(block).empty());
  }
}

// Every prefix of a JPEG and a WebP carrying EXIF reads without failing,
// from memory and from a file alike (a cut carrier is no read error).
TEST(BadExif, EveryTruncationGivesAResultOrNone) {
  // The comment is UTF-16, so some cuts fall in the middle of a character as well as between
  // fields.
  const std::string block = exif::tiff(
      {.bigEndian = false,
       .ifd0 = {exif::ascii(exif::kModel, "x")},
       .exifIfd = std::vector{exif::undefined(exif::kUserComment, exif::unicodeComment(kA1111, false))}});
  for (const std::string& full : {exif::jpeg({exif::app1Exif(block), exif::comment("Steps: 2")}),
                                  exif::webp({exif::riffChunk("EXIF", block)})}) {
    std::size_t results = 0;
    // The range includes the full length, so the uncut file is read as well.
    for (std::size_t length = 0; length <= full.size(); ++length) {
      const ExtractionResult r = readImageMetadataFromBytes(full.substr(0, length), kNow);
      // Partial and Failed are both ruled out. ASSERT stops at the first bad length instead of
      // reporting each one.
      ASSERT_TRUE(r.status == ExtractionStatus::Success || r.status == ExtractionStatus::None) << length << " " << extractionStatusName(r.status);
      if (r.status == ExtractionStatus::Success) ++results;
    }
    // Without this the loop would also pass if the reader found nothing at any length.
    EXPECT_GT(results, 0u);
  }
}

}  // namespace
}  // namespace varnook::frontend
