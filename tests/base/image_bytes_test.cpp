#include "base/image_bytes.h"

#include <gtest/gtest.h>

#include "base/text/base64.h"

namespace varnook {
namespace {

TEST(ImageBytes, aBase64DataUrlBecomesBytesThatEncodeBackToTheSameText) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
  const std::string url = "data:image/png;base64," + text::base64Encode(bytes);
  const ImageBytes image = ImageBytes::fromDataUrl(url);
  ASSERT_NE(image.bytes(), nullptr);
  EXPECT_EQ(*image.bytes(), bytes);
  EXPECT_EQ(image.header(), "data:image/png;base64");
  EXPECT_EQ(image.mimeType(), "image/png");
  EXPECT_EQ(image.dataUrl(), url);
  EXPECT_EQ(image, ImageBytes::fromFile("image/png", shareBytes(bytes)));
  EXPECT_EQ(ImageBytes::fromDataUrl("data:image/jpeg;name=a;base64,AA==").mimeType(), "image/jpeg");
}

// Anything else is kept as it came: no picture, the same text written back.
TEST(ImageBytes, anyOtherTextIsKeptAsItCame) {
  for (const char* other : {"data:text/plain,hello", "data:image/png;base64,AB", "data:image/png;base64,A B=",
                            "data:image/png,iVBO", "Zm9v", "http://example.invalid/a.png", " data:image/png;base64,AA=="}) {
    SCOPED_TRACE(other);
    const ImageBytes image = ImageBytes::fromDataUrl(other);
    EXPECT_EQ(image.bytes(), nullptr);
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image.dataUrl(), other);
    EXPECT_EQ(image.mimeType(), "");
  }
  EXPECT_TRUE(ImageBytes::fromDataUrl("").empty());
  EXPECT_TRUE(ImageBytes().empty());
  EXPECT_EQ(ImageBytes().dataUrl(), "");
}

// A row's header and bytes mean what the data URL they join into means.
TEST(ImageBytes, partsReadAsTheDataUrlTheyMake) {
  const SharedBytes bytes = shareBytes(std::string("\0\x01\xfe\xff", 4));
  for (const char* header : {"data:image/png;base64", "data:image/webp;base64", "data:text/plain", "image/png;base64",
                             "data:image/png;base64,x", ""}) {
    SCOPED_TRACE(header);
    const ImageBytes parts = ImageBytes::fromParts(header, bytes);
    EXPECT_EQ(parts, ImageBytes::fromDataUrl(std::string(header) + "," + text::base64Encode(*bytes)));
  }
  EXPECT_EQ(ImageBytes::fromParts("data:image/png;base64", bytes).bytes(), bytes) << "shared, not copied";
}

TEST(ImageBytes, equalByContentNotByBuffer) {
  const ImageBytes a = ImageBytes::fromFile("image/png", shareBytes("abc"));
  EXPECT_EQ(a, ImageBytes::fromFile("image/png", shareBytes("abc")));
  EXPECT_NE(a, ImageBytes::fromFile("image/png", shareBytes("abd")));
  EXPECT_NE(a, ImageBytes::fromFile("image/jpeg", shareBytes("abc")));
  EXPECT_NE(a, ImageBytes());
}

}  // namespace
}  // namespace varnook
