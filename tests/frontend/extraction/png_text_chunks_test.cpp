/*
 * Checks how text chunks in PNG bytes become an ordered map of keywords to values, from the
 * payload of one chunk up to a walk over a whole image. The tests build their input with the png
 * helpers, pass it to decodeTextChunk or to one of the two readers, and compare lists of entries,
 * so order counts as well as content. The walk over bytes in memory is the reference for the walk
 * that reads from disk: both get the same image, cut at each possible length. The limit tests use
 * really compressed data and hold tens of megabytes in memory while they run.
 */
#include "frontend/extraction/png_text_chunks.h"

#include <gtest/gtest.h>

#include "base/text/unicode_text.h"
#include "png_builder.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;
using Entry = std::pair<std::string, std::string>;

// Returns the entries by value, so a temporary map can be passed and EXPECT_EQ compares keywords,
// values and order in one go.
std::vector<Entry> entriesOf(const TextChunkMap& map) { return map.entries(); }

struct DecodeCase {
  const char* name;
  std::string type;
  std::string data;
  // nullopt means that the chunk gives no entry at all. That differs from an entry with an empty
  // value: "k\0" expects {"k", ""}, while "prompt" without a zero byte expects nullopt.
  std::optional<Entry> expected;
};

// Builds an iTXt payload up to the compression method and appends rest unchanged. The caller has
// to start rest with the language and the translated keyword, each closed by a zero byte: "\0\0v"
// leaves both empty and makes "v" the text.
std::string itxtData(std::string_view keyword, char flag, char method, std::string_view rest) {
  std::string data(keyword);
  data += '\0';
  data += flag;
  data += method;
  data += rest;
  return data;
}

TEST(DecodeTextChunk, DecodesEachChunkKindAsItsTableSays) {
  using namespace std::string_literals;
  // Also used cut short in the table below. A zlib stream ends in a four-byte checksum, so taking
  // off six bytes removes the last two bytes of the deflate data as well.
  const std::string compressed = png::zlibCompress("masterpiece, テスト");
  // The s suffix matters in these rows: a plain literal turned into a std::string ends at its
  // first zero byte, so "prompt\0{}" would arrive as "prompt" and test another case. For tEXt and
  // zTXt the rows expect UTF-8 where the bytes form it and windows-1252 otherwise: a lone \xE9
  // becomes é.
  const std::vector<DecodeCase> cases{
      {"tEXt keyword and value", "tEXt", "prompt\0{}"s, Entry{"prompt", "{}"}},
      {"tEXt value keeps later zero bytes", "tEXt", "k\0a\0b"s, Entry{"k", "a\0b"s}},
      {"tEXt empty value", "tEXt", "k\0"s, Entry{"k", ""}},
      {"tEXt without zero byte", "tEXt", "prompt"s, std::nullopt},
      {"tEXt with empty keyword", "tEXt", "\0value"s, std::nullopt},
      {"tEXt Latin-1 letters", "tEXt", "k\0caf\xE9 \xA0\xFF"s, Entry{"k", "café \u00A0ÿ"}},
      {"tEXt windows-1252 range", "tEXt", "k\0\x80\x81\x8A\x9F"s, Entry{"k", "€\u0081ŠŸ"}},
      {"tEXt holding UTF-8 bytes", "tEXt", "parameters\0#\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"s,
       Entry{"parameters", "#テスト"}},
      {"tEXt Latin-1 keyword", "tEXt", "Comment\xE9\0x"s, Entry{"Commenté", "x"}},
      {"iTXt plain", "iTXt", itxtData("parameters", 0, 0, "\0\0テスト"s), Entry{"parameters", "テスト"}},
      {"iTXt language and translated keyword skipped", "iTXt", itxtData("k", 0, 0, "ja\0キー\0value"s),
       Entry{"k", "value"}},
      {"iTXt flag bytes not examined when zero-flagged", "iTXt", itxtData("k", 0, 7, "\0\0v"s), Entry{"k", "v"}},
      {"iTXt invalid UTF-8 replaced", "iTXt", itxtData("k", 0, 0, "\0\0a\xFF" "b"s), Entry{"k", "a\uFFFDb"}},
      {"iTXt leading BOM dropped once", "iTXt", itxtData("k", 0, 0, "\0\0\xEF\xBB\xBF\xEF\xBB\xBFx"s),
       Entry{"k", "\uFEFFx"}},
      {"iTXt missing language terminator", "iTXt", itxtData("k", 0, 0, "en"s), std::nullopt},
      {"iTXt missing translated terminator", "iTXt", itxtData("k", 0, 0, "en\0key"s), std::nullopt},
      {"iTXt ends after keyword", "iTXt", "k\0"s, std::nullopt},
      {"iTXt ends after flag", "iTXt", "k\0\0"s, std::nullopt},
      {"iTXt without zero byte", "iTXt", "keyword"s, std::nullopt},
      {"iTXt empty keyword", "iTXt", itxtData("", 0, 0, "\0\0v"s), std::nullopt},
      {"iTXt compressed is inflated", "iTXt", itxtData("prompt", 1, 0, "\0\0"s + compressed),
       Entry{"prompt", "masterpiece, テスト"}},
      {"iTXt compressed garbage skipped", "iTXt", itxtData("prompt", 1, 0, "\0\0not deflate"s), std::nullopt},
      {"iTXt compressed stream cut short skipped", "iTXt",
       itxtData("prompt", 1, 0, "\0\0"s + compressed.substr(0, compressed.size() - 6)), std::nullopt},
      {"iTXt compressed with unknown method skipped", "iTXt", itxtData("prompt", 1, 1, "\0\0"s + compressed),
       std::nullopt},
      {"zTXt is inflated as Latin-1", "zTXt", "k\0\0"s + png::zlibCompress("caf\xE9"), Entry{"k", "café"}},
      {"zTXt holding UTF-8", "zTXt", "prompt\0\0"s + compressed, Entry{"prompt", "masterpiece, テスト"}},
      {"zTXt with unknown method skipped", "zTXt", "prompt\0\1"s + compressed, std::nullopt},
      {"zTXt garbage skipped", "zTXt", "prompt\0\0not deflate"s, std::nullopt},
      {"zTXt without method byte skipped", "zTXt", "prompt\0"s, std::nullopt},
      {"other chunk ignored", "IDAT", "prompt\0value"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeTextChunk(c.type, c.data), c.expected) << c.name;
  }
}

TEST(DecodeTextChunk, InflatedTextHasALimit) {
  // About 80 MB of blanks deflate to a few dozen kilobytes.
  const std::string bomb = png::zlibCompress(std::string(80u * 1024u * 1024u, ' '));
  // Shows that the input itself is small, so the refusal below is due to the size of the inflated
  // text.
  ASSERT_LT(bomb.size(), 200u * 1024u);
  // The whole text is dropped, not shortened to the limit. The explicit length 2 is needed because
  // "\0\0" alone would convert to an empty string.
  EXPECT_EQ(decodeTextChunk("iTXt", itxtData("prompt", 1, 0, std::string("\0\0", 2) + bomb)), std::nullopt);
}

// Hostile files: many chunks that each inflate to a lot, or simply very many
// chunks. What one file's text may cost is bounded in bytes and in count.
TEST(ReadPngTextChunks, OneFileHasOneInflateBudgetAndAChunkCap) {
  // 20 MB of blanks deflate to about 20 KB; three fit in the file's 64 MB, a fourth does not.
  const std::string twentyMegabytes(20u * 1024u * 1024u, ' ');
  const std::string packed = png::zlibCompress(twentyMegabytes);
  ASSERT_LT(packed.size(), 64u * 1024u);
  // The first zero byte ends the keyword and the second is the compression method.
  const auto zTXt = [&](const std::string& keyword) {
    return png::chunk("zTXt", keyword + std::string("\0\0", 2) + packed);
  };
  const auto compressedITXt = [&](const std::string& keyword) { return png::iTXt(keyword, twentyMegabytes, true); };
  struct Row {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> keywords;  // the keywords read, in order
  };
  std::vector<std::string> manyTiny;
  std::vector<std::string> firstTiny;
  for (std::size_t i = 0; i < kMaxTextChunks + 500; ++i) {
    // Each keyword is different because a repeated one would replace the earlier entry, and the
    // number of entries would no longer show how many chunks were read.
    manyTiny.push_back(png::tEXt("k" + std::to_string(i), "v"));
    if (i < kMaxTextChunks) firstTiny.push_back("k" + std::to_string(i));
  }
  const Row rows[] = {
      {"24 zTXt chunks", [&] {
         // After z2 the file has used 60 MB, so each of z3 to z23 would go past 64 MB and is left
         // out.
         std::vector<std::string> c;
         for (int i = 0; i < 24; ++i) c.push_back(zTXt("z" + std::to_string(i)));
         return c;
       }(), {"z0", "z1", "z2"}},
      {"iTXt and zTXt share the budget", {compressedITXt("a"), zTXt("b"), compressedITXt("c"), zTXt("d")},
       {"a", "b", "c"}},
      {"plain text still read after the budget is spent",
       {zTXt("a"), zTXt("b"), zTXt("c"), zTXt("d"), png::tEXt("parameters", "a cat")},
       {"a", "b", "c", "parameters"}},
      {"text chunks past the cap", manyTiny, firstTiny},
  };
  for (const Row& row : rows) {
    const TextChunkMap map = readPngTextChunks(png::file(row.chunks));
    std::vector<std::string> keywords;
    std::size_t bytes = 0;
    for (const auto& [keyword, value] : map.entries()) {
      keywords.push_back(keyword);
      // Counts bytes of values from plain chunks too. In the third row this gives 3 * 20971520 + 5
      // = 62914565, below the limit of 67108864.
      bytes += value.size();
    }
    EXPECT_EQ(keywords, row.keywords) << row.name;
    EXPECT_LE(bytes, kMaxInflatedTextPerFile) << row.name;
  }
}

TEST(DecodeWindows1252, MapsEveryByteLikeTheEncodingStandard) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // In UTF-8 one input byte can become two or three, so the result is compared as code points,
  // where index b belongs to input byte b.
  const std::u32string cps = text::toCodePoints(decodeWindows1252(all));
  ASSERT_EQ(cps.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // Outside 0x80 to 0x9F the encoding agrees with Latin-1 and the byte is the code point. Inside
    // that range most bytes map elsewhere, as 0x80 does to U+20AC, while an unassigned one such as
    // 0x8D keeps its own number.
    if (b < 0x80 || b >= 0xA0) {
      EXPECT_EQ(cps[b], static_cast<char32_t>(b)) << b;
    }
  }
  EXPECT_EQ(cps[0x80], U'€');
  EXPECT_EQ(cps[0x8D], U'\u008D');
  EXPECT_EQ(cps[0x96], U'–');
  EXPECT_EQ(cps[0x9F], U'Ÿ');
}

TEST(ReadPngTextChunks, SignatureTestLooksAtTheFirstFourBytesOnly) {
  const std::string body = png::ihdr() + png::tEXt("prompt", "x") + png::iend();
  EXPECT_EQ(readPngTextChunks(png::kSignature + body).size(), 1u);
  // The damaged signature is still eight bytes long, so the first chunk head stays at offset 8,
  // where the walk starts.
  EXPECT_EQ(readPngTextChunks(std::string("\x89PNGxxxx", 8) + body).size(), 1u) << "bytes 5 to 8 damaged";
  EXPECT_TRUE(readPngTextChunks(std::string("\x89PNx\r\n\x1a\n", 8) + body).empty());
  EXPECT_TRUE(readPngTextChunks("GIF89a" + body).empty());
  EXPECT_TRUE(readPngTextChunks("").empty());
  EXPECT_TRUE(readPngTextChunks(png::kSignature).empty()) << "8 bytes are not enough";
}

TEST(ReadPngTextChunks, LaterKeywordWinsAndKeepsItsFirstPlace) {
  const auto map = readPngTextChunks(png::file({png::tEXt("prompt", "first"), png::tEXt("workflow", "w"),
                                                png::iTXt("prompt", "second")}));
  // If the second "prompt" removed the old entry and was added anew, "workflow" would come first.
  EXPECT_EQ(entriesOf(map), (std::vector<Entry>{{"prompt", "second"}, {"workflow", "w"}}));
}

TEST(ReadPngTextChunks, WalkGoesPastIendAndReadsChunksAfterImageData) {
  const std::string bytes = png::kSignature + png::ihdr() + png::tEXt("a", "1") + png::idat(300) +
                            png::tEXt("b", "2") + png::iend() + png::tEXt("c", "3");
  EXPECT_EQ(entriesOf(readPngTextChunks(bytes)), (std::vector<Entry>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST(ReadPngTextChunks, StopsAtAChunkThatRunsPastTheEnd) {
  const std::string head = png::kSignature + png::ihdr() + png::tEXt("a", "1");
  // The head announces 1000 bytes, more than are left. Neither the partial "b" nor the intact "c"
  // is read, since the start of the next chunk follows from the length.
  EXPECT_EQ(entriesOf(readPngTextChunks(head + png::rawChunk(1000, "tEXt", std::string("b\0x", 3)) + png::tEXt("c", "3"))),
            (std::vector<Entry>{{"a", "1"}}));
  // Length 0xFFFFFFFF must not wrap around.
  EXPECT_EQ(entriesOf(readPngTextChunks(head + png::rawChunk(0xFFFFFFFFu, "IDAT", "") + png::tEXt("c", "3"))),
            (std::vector<Entry>{{"a", "1"}}));
}

TEST(ReadPngTextChunks, LastChunkWithoutCrcIsStillRead) {
  std::string bytes = png::kSignature + png::ihdr() + png::tEXt("a", "1");
  // Takes away just the CRC. What has to fit in the bytes is the chunk's data, not the four bytes
  // after it.
  bytes.resize(bytes.size() - 4);
  EXPECT_EQ(entriesOf(readPngTextChunks(bytes)), (std::vector<Entry>{{"a", "1"}}));
}

TEST(ReadPngTextChunks, CrcIsNeverChecked) {
  const std::string good = png::kSignature + png::chunk("tEXt", std::string("k\0v", 3), "\0\0\0\0");
  const std::string bad = png::kSignature + png::chunk("tEXt", std::string("k\0v", 3), "\xFF\xFF\xFF\xFF");
  EXPECT_EQ(entriesOf(readPngTextChunks(good)), entriesOf(readPngTextChunks(bad)));
  // Two empty maps would be equal as well, so this makes sure that the chunk was read.
  EXPECT_EQ(readPngTextChunks(bad).size(), 1u);
}

TEST(ReadPngTextChunks, SkipsBrokenTextChunksAndGoesOn) {
  // Both broken chunks have a correct length, so the walk can still find the next head, unlike
  // with a chunk that runs past the end.
  const auto map = readPngTextChunks(png::file({png::chunk("tEXt", "no zero byte"), png::chunk("tEXt", std::string("\0v", 2)),
                                                png::tEXt("ok", "yes")}));
  EXPECT_EQ(entriesOf(map), (std::vector<Entry>{{"ok", "yes"}}));
}

// The file walk reads only heads and text chunks; it must see exactly what
// the walk over the whole bytes sees, at every possible truncation.
TEST(ReadPngTextChunksFromFile, MatchesTheWholeFileWalkAtEveryLength) {
  const std::string full = png::kSignature + png::ihdr() + png::tEXt("prompt", "{\"1\": {}}") + png::idat(40) +
                           png::iTXt("parameters", "テスト", true) + png::idat(3) + png::iend() +
                           png::tEXt("after", "iend");
  testing::TempDir dir;
  // Runs from the empty file to the uncut one, so the cuts fall inside the signature, heads,
  // payloads and CRCs.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    const auto path = dir.write("cut.png", full.substr(0, length));
    const auto fromFile = readPngTextChunksFromFile(path);
    // A cut or even empty file counts as read, with fewer or no entries; it is not an error.
    ASSERT_TRUE(fromFile.ok()) << length;
    EXPECT_EQ(entriesOf(*fromFile), entriesOf(readPngTextChunks(full.substr(0, length)))) << length;
  }
}

TEST(ReadPngTextChunksFromFile, SeeksPastImageData) {
  const std::string bytes = png::kSignature + png::ihdr() + png::tEXt("a", "1") + png::idat(1 << 20) +
                            png::idat(1 << 20) + png::tEXt("b", "2") + png::iend();
  testing::TempDir dir;
  MetadataReadStats stats;
  const auto map = readPngTextChunksFromFile(dir.write("big.png", bytes), &stats);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  // Signature test and six chunk heads; two text chunks' data.
  EXPECT_EQ(stats.headCount, 7u);
  // "a", the zero byte and "1" make three bytes, and "b" adds three more. IHDR and IDAT data are
  // not counted.
  EXPECT_EQ(stats.payloadBytes, 6u);
  // The start of the file in one read, then only the heads and text past it.
  EXPECT_LT(stats.bytesRead, FileByteSource::kStartWindow + 64u);
}

TEST(ReadPngTextChunksFromFile, MissingFileIsAnError) {
  testing::TempDir dir;
  const auto result = readPngTextChunksFromFile(dir / "missing.png");
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace varnook::frontend
