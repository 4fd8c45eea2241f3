#include "base/text/base64.h"

#include <gtest/gtest.h>

namespace varnook::text {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe>?", 5), "AP/+Pj8="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    const auto decoded = base64DecodeStrict(encoded);
    ASSERT_TRUE(decoded.ok()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all.substr(cut);
    const auto decoded = base64DecodeStrict(base64Encode(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64, StrictDecodingRefusesAnythingButCanonicalPaddedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zg", "length"},                 // padding missing
      {"Zm9vY", "length"},              // truncated
      {"Zg=", "length"},                // short padding
      {"Zm9v\n", "length"},             // no white space skipped
      {"Zm 9", "byte 0x20"},            // ... anywhere
      {"Zm-v", "symbol '-'"},           // URL-safe alphabet is not standard
      {"Zm_v", "symbol '_'"},
      {"Z===", "padding"},              // too much padding
      {"Zg=a", "padding"},              // padding in the middle
      {"====", "padding"},
      {"Zh==", "unused bits"},          // "Zg==" is the only encoding of "f"
      {"Zm9=", "unused bits"},
      {std::string("Zm9\xc3", 4), "byte 0xC3"},
  };
  for (const auto& [text, hint] : cases) {
    const auto decoded = base64DecodeStrict(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_NE(decoded.error().find(hint), std::string::npos) << text << " -> " << decoded.error();
  }
}

}  // namespace
}  // namespace varnook::text
