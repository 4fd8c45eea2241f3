#include "frontend/generation/filename_prefix.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace varnook::frontend {
namespace {

TEST(FilenamePrefix, SanitizingTable) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"my prefix!!", "Varnook", "my_prefix_"},
      {"!!!", "Varnook", "_"},
      {"", "Varnook", "Varnook"},
      {"   ", "Anima", "Anima"},
      {"  run-01_a  ", "Varnook", "run-01_a"},
      {"a__b", "Varnook", "a_b"},
      {"画像 テスト", "Varnook", "_"},
      {"éa", "Varnook", "_a"},
  };
  for (const auto& [prefix, fallback, expected] : cases) {
    EXPECT_EQ(sanitizeFilenamePrefix(prefix, fallback), expected) << prefix;
  }
}

// One input through the panel's two steps and the graph's rule: only the
// graph collapses runs of "_", and it trims before replacing.
TEST(FilenamePrefix, ThePanelKeepsRunsWhereTheGraphCollapsesThem) {
  struct Case {
    const char* typed;
    const char* whileTyping;
    const char* panel;
    const char* graph;
  };
  const Case cases[] = {
      {"run-01", "run-01", "run-01", "run-01"},
      {"a  b", "a__b", "a__b", "a_b"},
      {" x ", "_x_", "_x_", "x"},  // the graph trims before replacing, the panel after
      {"", "", "Varnook", "Varnook"},
      {"日本", "__", "__", "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filenamePrefixWhileTyping(c.typed), c.whileTyping) << c.typed;
    EXPECT_EQ(normalizeFilenamePrefix(c.typed), c.panel) << c.typed;
    EXPECT_EQ(sanitizeFilenamePrefix(c.typed), c.graph) << c.typed;
  }
}

}  // namespace
}  // namespace varnook::frontend
