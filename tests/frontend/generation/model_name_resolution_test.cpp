/*
 * Checks how a requested model name is resolved against a list of candidate names. One
 * parameterised body runs a table of rows and compares the whole result: the chosen value, whether
 * a candidate matched, and the source that names the rule used. A separate test covers the JSON
 * form of that result. The rows also fix which rule wins when several could apply, so their
 * candidate lists matter as much as the names.
 */
#include "frontend/generation/model_name_resolution.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

// The label becomes part of the gtest name, so it must be unique in the table and use letters,
// digits and underscores.
struct ResolveCase {
  const char* label;
  std::string name;
  std::vector<std::string> candidates;
  std::string value;
  bool matched;
  std::string source;
};

class ResolveTable : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTable, ValueMatchedAndSource) {
  const ResolveCase& c = GetParam();
  const ModelNameResolution r = resolveComfyModelName(c.name, c.candidates);
  // The original is compared with the untrimmed input: trimming shows up in the value and never in
  // this field.
  EXPECT_EQ(r.original, c.name);
  EXPECT_EQ(r.value, c.value);
  EXPECT_EQ(r.matched, c.matched);
  EXPECT_EQ(r.source, c.source);
}

// Precedence shows where rules overlap. "a.safetensors" is both the base name and a path suffix of
// "C:\models\a.safetensors", and basename wins. "sdxl\a.safetensors" also shares the base name of
// "D:/m/sdxl/a.safetensors", yet path_suffix wins, and the value keeps the candidate's own
// backslash.
INSTANTIATE_TEST_SUITE_P(
    AllSources, ResolveTable,
    ::testing::Values(
        ResolveCase{"empty", "   ", {"a.safetensors"}, "", false, "empty"},
        ResolveCase{"exact_after_trimming_both_sides", "  sdxl/a.safetensors ", {" sdxl/a.safetensors"},
                    "sdxl/a.safetensors", true, "exact"},
        ResolveCase{"basename", "C:\\models\\a.safetensors", {"b.safetensors", "a.safetensors"}, "a.safetensors", true,
                    "basename"},
        ResolveCase{"path_suffix_with_backslashes", "C:\\models\\sdxl\\a.safetensors",
                    {"sdxl\\a.safetensors", "b.safetensors"}, "sdxl\\a.safetensors", true, "path_suffix"},
        ResolveCase{"path_suffix_mixed_separators", "D:/m/sdxl/a.safetensors", {"sdxl\\a.safetensors"},
                    "sdxl\\a.safetensors", true, "path_suffix"},
        ResolveCase{"path_suffix_needs_a_separator", "D:/m/xsdxl/a.safetensors", {"sdxl/a.safetensors"},
                    "sdxl/a.safetensors", true, "allowed_basename"},
        ResolveCase{"allowed_basename", "a.safetensors", {"x/a.safetensors", "b.safetensors"}, "x/a.safetensors", true,
                    "allowed_basename"},
        ResolveCase{"two_share_the_base_name", "a.safetensors", {"x/a.safetensors", "y/a.safetensors"},
                    "a.safetensors", false, "unmatched"},
        ResolveCase{"duplicates_count_once", "a.safetensors", {"x/a.safetensors", " x/a.safetensors", ""},
                    "x/a.safetensors", true, "allowed_basename"},
        ResolveCase{"case_sensitive", "A.safetensors", {"a.safetensors"}, "A.safetensors", false, "unmatched"},
        ResolveCase{"no_candidates", "C:\\m\\a.safetensors", {}, "a.safetensors", false, "basename_no_candidates"},
        ResolveCase{"only_blank_candidates", "dir//a.safetensors", {" ", ""}, "a.safetensors", false,
                    "basename_no_candidates"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.label); });

TEST(ResolveComfyModelName, JsonForm) {
  EXPECT_EQ(Json(resolveComfyModelName(" a ", {"a"})),
            (Json{{"original", " a "}, {"value", "a"}, {"matched", true}, {"source", "exact"}}));
}

}  // namespace
}  // namespace varnook::frontend
