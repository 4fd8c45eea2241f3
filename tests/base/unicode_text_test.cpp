/*
 * Checks UTF-8 repair and validation, trimming, code point counting and lower-casing on text
 * beyond ASCII.
 */
#include <gtest/gtest.h>

#include "base/text/unicode_text.h"

namespace varnook::text {
namespace {

TEST(UnicodeText, lossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain ✓", "plain ✓"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x9C", r},                    // truncated 3-byte sequence: one replacement
      {"\xE2\x9C" "x", r + "x"},
      {"\xED\xA0\x80", r + r + r},        // surrogate: each byte is its own subpart
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},                // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Lossy(c.in), c.out);
    // Text is valid exactly when repair leaves it unchanged. This holds for the table because no
    // input contains U+FFFD itself.
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out);
  }
}

TEST(UnicodeText, trimsUnicodeWhiteSpaceAndCountsCodePoints) {
  EXPECT_EQ(trim("\u3000 \t abc \u00A0\n"), "abc");
  // A leading byte order mark is trimmed like white space.
  EXPECT_EQ(trim("\xEF\xBB\xBFx"), "x");
  EXPECT_EQ(trim("   "), "");
  // The characters take 1, 2, 3 and 4 bytes, ten in total, but count as four.
  EXPECT_EQ(codePointCount("aé日😀"), 4u);
  EXPECT_EQ(firstCodePoints("aé日😀", 3), "aé日");
}

TEST(UnicodeText, lowerCasesBeyondAscii) {
  EXPECT_EQ(toLower("ÀÉÎ ΣΑ Ä"), "àéî σα ä");
  EXPECT_EQ(toLower("MASTERPIECE"), "masterpiece");
}

}  // namespace
}  // namespace varnook::text
