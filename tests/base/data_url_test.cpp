#include <gtest/gtest.h>

#include "base/text/data_url.h"

namespace varnook::text {
namespace {

TEST(DataUrl, buildsTheOneFormBothHalvesSend) {
  EXPECT_EQ(makeDataUrl("image/webp", "abc"), "data:image/webp;base64,YWJj");
  EXPECT_EQ(makeDataUrl("image/png", ""), "data:image/png;base64,");
}

TEST(DataUrl, splitsAtTheFirstCommaOnly) {
  struct Case {
    const char* url;
    bool split;
    const char* header;
    const char* payload;
  };
  const Case cases[] = {
      {"data:image/png;base64,AAAA", true, "data:image/png;base64", "AAAA"},
      {"data:,", true, "data:", ""},
      {",AAAA", true, "", "AAAA"},
      {"data:a,b,c", true, "data:a", "b,c"},
      {"AAAA", false, "", ""},  // bare Base64: what it means is the caller's rule
  };
  for (const Case& c : cases) {
    const auto parts = splitDataUrl(c.url);
    ASSERT_EQ(parts.has_value(), c.split) << c.url;
    if (!parts) continue;
    EXPECT_EQ(parts->header, c.header) << c.url;
    EXPECT_EQ(parts->payload, c.payload) << c.url;
  }
}

}  // namespace
}  // namespace varnook::text
