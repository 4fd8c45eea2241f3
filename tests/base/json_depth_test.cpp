// The one depth limit on outside JSON: where it lies, and what a refusal says.

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"

namespace varnook {
namespace {

std::string arraysOf(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}
std::string objectsOf(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(static_cast<std::size_t>(depth), '}');
}
// `depth` levels of objects and lists in turn, the innermost a list holding
// a scalar and an empty object.
std::string mixedOf(int depth) {
  std::string s;
  for (int i = 1; i <= depth - 2; ++i) s += i % 2 ? "{\"k\":" : "[1,";
  s += "[2,{}]";
  for (int i = depth - 2; i >= 1; --i) s += i % 2 ? "}" : "]";
  return s;
}

TEST(JsonDepth, SixtyFourLevelsAreReadAndSixtyFiveRefused) {
  ASSERT_EQ(kMaxJsonDepth, 64);
  struct Row {
    std::string name;
    std::function<std::string(int)> make;
  };
  const Row rows[] = {{"arrays", arraysOf}, {"objects", objectsOf}, {"mixed", mixedOf}};
  for (const Row& row : rows) {
    const std::string deepest = row.make(kMaxJsonDepth);
    const std::string tooDeep = row.make(kMaxJsonDepth + 1);
    EXPECT_FALSE(parseJsonOrDiscarded(deepest).is_discarded()) << row.name;
    EXPECT_EQ(dumpJson(parseJsonOrDiscarded(deepest)), dumpJson(Json::parse(deepest))) << row.name;
    EXPECT_TRUE(parseJsonOrDiscarded(tooDeep).is_discarded()) << row.name;
    EXPECT_TRUE(parseJsonOrDiscarded<nlohmann::json>(tooDeep).is_discarded()) << row.name;
    EXPECT_FALSE(parseJsonOrDiscarded<nlohmann::json>(deepest).is_discarded()) << row.name;

    const Result<Json> checked = parseJsonChecked(tooDeep);
    ASSERT_FALSE(checked) << row.name;
    EXPECT_EQ(checked.error(), kJsonTooDeepMessage) << row.name;
    EXPECT_TRUE(parseJsonChecked(deepest)) << row.name;
  }
}

TEST(JsonDepth, ACheckedParseNamesTheSyntaxErrorOrTheDepth) {
  struct Row {
    std::string text;
    std::string error;  // the start of the error text; empty when the text parses
  };
  const Row rows[] = {
      {"{\"a\": [1, 2}", "[json.exception.parse_error.101]"},
      {"", "[json.exception.parse_error.101]"},
      {"{} x", "[json.exception.parse_error.101]"},
      // Too deep first, broken later: the depth is what the reader is told.
      {arraysOf(100) + ",", kJsonTooDeepMessage},
      {"{\"a\": " + arraysOf(70) + "}", kJsonTooDeepMessage},
      {"[null, true, \"x\", 1.5, {\"k\": []}]", ""},
      {"\"just a text\"", ""},
  };
  for (const Row& row : rows) {
    const Result<Json> parsed = parseJsonChecked(row.text);
    if (row.error.empty()) {
      EXPECT_TRUE(parsed) << row.text << ": " << (parsed ? "" : parsed.error());
      if (parsed) {
        EXPECT_EQ(dumpJson(*parsed), dumpJson(Json::parse(row.text)));
      }
    } else {
      ASSERT_FALSE(parsed) << row.text;
      EXPECT_EQ(parsed.error().rfind(row.error, 0), 0u) << row.text << ": " << parsed.error();
      EXPECT_TRUE(parseJsonOrDiscarded(row.text).is_discarded()) << row.text;
    }
  }
}

}  // namespace
}  // namespace varnook
