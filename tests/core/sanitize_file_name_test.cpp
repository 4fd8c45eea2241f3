/*
 * Feeds sanitize_file_name with awkward text and checks that one usable file name comes out, with
 * separators replaced, the ends trimmed, the length limited and Varnook standing in for an empty
 * result.
 */
#include <gtest/gtest.h>

#include "core/sanitize_file_name.h"
#include "base/text/unicode_text.h"

namespace varnook {
namespace {

struct Case {
  const char* input;
  std::string expected;
};

TEST(SanitizeFileName, cleansNamesStepByStep) {
  // Three spaces give one underscore but three underscores give two, so a run of white space is
  // folded before the single pass over pairs. Some literals are split because a hex escape would
  // also swallow following letters such as d, e or c.
  const Case cases[] = {
      {"  render.png  ", "render.png"},
      {"a\"b*c/d:e<f>g?h\\i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"tab\there\nnew\x7f" "del", "tab_here_new_del"},
      {"C1\xC2\x85" "control", "C1_control"},  // U+0085 is a C1 control
      {"many   spaces\u3000ideo", "many_spaces_ideo"},
      {"a__b", "a_b"},
      {"a___b", "a__b"},  // one pass over pairs: three become two
      {"a____b", "a__b"},
      {"__.. name ..__", "name"},
      {"...", "Varnook"},
      {"", "Varnook"},
      {"   ", "Varnook"},
      {"///", "Varnook"},
      {"../../etc/passwd", "etc_passwd"},
      {"日本語 ファイル", "日本語_ファイル"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.input), c.expected) << "input: " << c.input;
}

TEST(SanitizeFileName, cutsAtEightyCharactersWithoutSplittingSequences) {
  std::string longJapanese;
  for (int i = 0; i < 100; ++i) longJapanese += "画";
  const std::string cut = sanitize_file_name(longJapanese);
  // The limit counts characters, not bytes. Each 画 takes three bytes, so 80 of them fill 240; a
  // cut at 80 bytes would fall inside the 27th.
  EXPECT_EQ(text::codePointCount(cut), 80u);
  EXPECT_TRUE(text::isValidUtf8(cut));
  EXPECT_EQ(cut.size(), 80u * 3);

  const std::string ascii(120, 'x');
  EXPECT_EQ(sanitize_file_name(ascii), std::string(80, 'x'));
}

TEST(SanitizeFileName, resultNeverHoldsASeparator) {
  // A lone slash leaves nothing after trimming, so it gets the fallback name and is not empty.
  for (const char* input : {"a/b", "a\\b", "..\\..\\x", "/", "C:\\Windows"}) {
    const std::string out = sanitize_file_name(input);
    EXPECT_EQ(out.find('/'), std::string::npos) << input;
    EXPECT_EQ(out.find('\\'), std::string::npos) << input;
    EXPECT_NE(out, "..");
    EXPECT_FALSE(out.empty());
  }
}

}  // namespace
}  // namespace varnook
