/*
 * Checks Base64 encoding against known pairs and by a round trip, and checks that strict decoding
 * accepts just the canonical form. Refusals are compared by their full text, including the offset.
 */
#include <gtest/gtest.h>

#include "core/files/base64.h"

namespace varnook::core {
namespace {

TEST(Base64, encodesTheRfcVectors) {
  // The inputs grow by one byte to cover each padding length. For "f", 01100110 splits into 011001
  // (25, Z) and 100000 (32, g), then two padding signs.
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encodeBase64(plain), encoded);
    const auto decoded = decodeBase64Strict(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64, roundTripsEveryByteValue) {
  std::string bytes;
  // 256 bytes are 85 groups of three and one left over, so the padded ending is covered too. The
  // zero byte must not end the text.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const auto decoded = decodeBase64Strict(encodeBase64(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64, strictDecodingRefusesAnythingNotCanonical) {
  // "Zm9v\n" is reported for its length of 5, not for the line break, so length is checked before
  // content. In "Zh==" the h is 33, binary 100001, whose low four bits belong to no byte and must
  // be zero.
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "invalid length 2"},                     // padding missing
      {"Zm9v\n", "invalid length 5"},                 // white space
      {"Zm 9", "invalid byte 0x20 at offset 2"},       // white space inside
      {"Zm-v", "invalid byte 0x2d at offset 2"},       // URL-safe alphabet
      {"Zh==", "invalid last symbol at offset 1"},     // non-zero unused bits
      {"Zg==Zm9v", "invalid padding at offset 2"},     // padding in the middle
      {"====", "invalid padding at offset 0"},
      {"Z===", "invalid padding at offset 1"},
  };
  for (const auto& [input, why] : cases) {
    const auto decoded = decodeBase64Strict(input);
    ASSERT_FALSE(decoded) << input;
    EXPECT_EQ(decoded.error(), why) << input;
  }
}

}  // namespace
}  // namespace varnook::core
