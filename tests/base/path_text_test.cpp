#include <gtest/gtest.h>

#include "base/text/path_text.h"

namespace varnook::text {
namespace {

TEST(PathText, lastSegmentSplitsOnEitherSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.safetensors", "a.safetensors"},
      {"sdxl/a.safetensors", "a.safetensors"},
      {"C:\\models\\sdxl\\a.safetensors", "a.safetensors"},
      {"mixed\\dir/a.safetensors", "a.safetensors"},
      {"folder/", ""},  // callers decide what a trailing separator means
      {"", ""},
  };
  for (const auto& [path, segment] : cases) EXPECT_EQ(lastPathSegment(path), segment) << path;
}

// Standard folders below a root the user typed: written with the separator
// the root already uses, whatever the system's own is.
TEST(PathText, joinsBelowARootWithItsOwnSeparator) {
  struct Case {
    const char* root;
    const char* relative;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\SM\\", "Data/Models/VAE", "C:\\SM\\Data\\Models\\VAE"},
      {"/sm//", "Data/Models/VAE", "/sm/Data/Models/VAE"},
      {"D:/SM", "Data", "D:/SM/Data"},
  };
  for (const Case& c : cases) {
    const std::string base = trimTrailingSeparators(c.root);
    EXPECT_EQ(joinRelativePath(base, separatorUsedBy(base), c.relative), c.joined) << c.root;
  }
  // The separator of a root whose only backslash is trailing depends on when
  // it is chosen: detection chooses before trimming, the model scan after.
  EXPECT_EQ(separatorUsedBy("D:/SM\\"), '\\');
  EXPECT_EQ(separatorUsedBy(trimTrailingSeparators("D:/SM\\")), '/');
}

TEST(PathText, forwardSlashesMakeBothSpellingsEqual) {
  EXPECT_EQ(withForwardSlashes("sdxl\\sub/a.safetensors"), "sdxl/sub/a.safetensors");
}

}  // namespace
}  // namespace varnook::text
