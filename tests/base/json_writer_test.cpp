/*
 * Holds appendCompactJson to the bytes dumpJson writes, over scalars, number extremes, escapes,
 * broken UTF-8 and nested containers.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace varnook {
namespace {

TEST(AppendCompactJson, WritesWhatDumpJsonWrites) {
  using namespace std::string_literals;
  // Bytes 0x00 to 0x7F in one string, so the control characters, the quote and the backslash that
  // JSON must escape are all included.
  std::string everyAsciiByte;
  for (int c = 0; c < 0x80; ++c) everyAsciiByte += static_cast<char>(c);
  const std::vector<Json> values{
      Json(),
      Json(true),
      Json(false),
      Json(0),
      Json(-9223372036854775807LL - 1),
      Json(18446744073709551615ULL),
      Json(0.1),
      Json(8.0),
      Json(-0.0),
      Json(1e300),
      Json(0.8700000000000001),
      Json(""),
      Json(everyAsciiByte),
      Json("テスト, 色调艳丽 🐈 \u2028 \u007F"),
      Json("invalid \xFF\xFE UTF-8 \xE3\x83 cut"s),
      Json("nul \0 inside"s),
      Json::object(),
      Json::array(),
      Json::parse(R"({"b": 1, "a": [1, "x\"y", {"k\n": null}], "": {}, "c": [[], [2.5e-8]]})"),
      Json{{"key \xFF", "value \x01"}},
  };
  for (const Json& value : values) {
    // The string starts non-empty to show that the writer appends and leaves earlier text alone.
    std::string out = "prefix";
    appendCompactJson(out, value);
    EXPECT_EQ(out, "prefix" + dumpJson(value)) << dumpJson(value);
  }
}

}  // namespace
}  // namespace varnook
