/*
 * Checks how a comma-separated prompt is split into pieces, rid of repeats and joined again.
 */
#include "frontend/prompts/prompt_list.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

using List = std::vector<std::string>;

TEST(SplitPromptList, SplitsAtCommasTrimsAndDropsEmptyPieces) {
  // Only commas split: a line break inside a piece stays, while one at its edge is trimmed, as is
  // the full-width space. Parentheses give no protection, so a weighted group is cut at its inner
  // comma.
  const std::vector<std::pair<std::string, List>> cases{
      {"a, b,c", {"a", "b", "c"}},
      {"", {}},
      {" , ,, ", {}},
      {"a\n, \r\nb \t", {"a", "b"}},
      {"line one\nline two, x", {"line one\nline two", "x"}},
      {"\u3000全角\u3000, 1girl", {"全角", "1girl"}},
      {"(a, b:1.2)", {"(a", "b:1.2)"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(splitPromptList(text), expected) << text;
}

TEST(DedupePromptList, KeepsTheFirstOfCaseInsensitiveEqualPieces) {
  EXPECT_EQ(dedupePromptList({"a", "B", "b", "a"}), (List{"a", "B"}));
  // Case is ignored beyond ASCII as well, and the first spelling wins.
  EXPECT_EQ(dedupePromptList({"Ärger", "äRGER", "ÉTÉ", "été"}), (List{"Ärger", "ÉTÉ"}));
  // Full lower-casing: "İ" becomes "i" with a combining dot, not plain "i".
  EXPECT_EQ(dedupePromptList({"İstanbul", "i\u0307stanbul", "istanbul"}), (List{"İstanbul", "istanbul"}));
  EXPECT_EQ(dedupePromptList({"a ", "a"}), (List{"a ", "a"})) << "pieces are compared as they are";
}

TEST(NormalizePromptList, SplitsDedupesAndJoins) {
  // Splitting trims the pieces before they are compared, so the later b and a are seen as repeats.
  EXPECT_EQ(normalizePromptList("a, B, b, a"), "a, B");
  EXPECT_EQ(normalizePromptList(" x ,, y\n"), "x, y");
  EXPECT_EQ(normalizePromptList(""), "");
}

}  // namespace
}  // namespace varnook::frontend
