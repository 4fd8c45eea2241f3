/*
 * Runs readNumberText over a table of texts and compares the JSON number it returns, or its
 * refusal, with the expected one. A second test looks at large integers, including one that no
 * longer fits 64 bits.
 */
#include "base/text/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace varnook::text {
namespace {

struct NumberCase {
  std::string text;
  // Empty when the text must be refused.
  std::optional<Json> expected;
};

TEST(ReadNumberText, FollowsNumericLiteralRules) {
  // Blank text reads as zero. Prefixed digits are converted by base, so 0x1F is 1 * 16 + 15 = 31,
  // but a sign before a prefix is refused. Too small a number becomes 0 (1e-400), while too large
  // a one is refused (1e999).
  const std::vector<NumberCase> cases{
      {"20", Json(20)},
      {"  7 ", Json(7)},
      {"\t\n42\r\n", Json(42)},
      {"", Json(0)},
      {"   ", Json(0)},
      {"+5", Json(5)},
      {"-3", Json(-3)},
      {"-0", Json(0)},
      {"7.5", Json(7.5)},
      {".5", Json(0.5)},
      {"5.", Json(5.0)},
      {"1e3", Json(1000.0)},
      {"1E-2", Json(0.01)},
      {"-2.5e+1", Json(-25.0)},
      {"1e-400", Json(0.0)},
      {"0x1F", Json(31)},
      {"0XfF", Json(255)},
      {"0o17", Json(15)},
      {"0b101", Json(5)},
      {"18446744073709551615", Json(18446744073709551615ull)},
      {"-9223372036854775808", Json(std::numeric_limits<std::int64_t>::min())},
      {"6952411511246973023", Json(6952411511246973023ull)},
      {"0xFFFFFFFFFFFFFFFF", Json(18446744073709551615ull)},
      {"abc", std::nullopt},
      {"1,5", std::nullopt},
      {"12px", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"0x", std::nullopt},
      {"-0x10", std::nullopt},
      {"0b102", std::nullopt},
      {"0o8", std::nullopt},
      {"Infinity", std::nullopt},
      {"-Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {std::string(400, '9'), std::nullopt},
      {"1_000", std::nullopt},
      {"٣", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<Json> got = readNumberText(c.text);
    // Fatal, so the first disagreement ends the test before either optional is dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(*got, *c.expected) << "'" << c.text << "'";
    }
  }
}

TEST(ReadNumberText, LargeIntegersStayExact) {
  const std::optional<Json> seed = readNumberText("1106257833005337");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->get<std::uint64_t>(), 1106257833005337u);
  const std::optional<Json> hex = readNumberText("0x10000000000000000");  // beyond 64 bits: approximate
  ASSERT_TRUE(hex);
  // One followed by sixteen hex zeros is 16^16 = 2^64, one past the largest unsigned 64-bit value;
  // a double holds this power of two exactly.
  EXPECT_DOUBLE_EQ(hex->get<double>(), 18446744073709551616.0);
}

}  // namespace
}  // namespace varnook::text
