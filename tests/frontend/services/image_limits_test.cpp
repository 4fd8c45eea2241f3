/*
 * Checks that an image size passes the decode limit only when both sides are positive and their
 * product stays within kMaxDecodedPixels.
 */
#include "frontend/services/image_limits.h"

#include <gtest/gtest.h>

namespace varnook::frontend {
namespace {

TEST(ImageLimits, aDecodeMayGiveAtMost128Megapixels) {
  struct Row {
    std::int64_t width;
    std::int64_t height;
    bool decodable;
  };
  // 16384 x 8192 is 134217728 pixels, or 128 x 1024 x 1024, and passes; one more row fails.
  const Row rows[] = {
      {3840, 2160, true},          {16384, 8192, true},  {16384, 8193, false}, {8192, 16385, false},
      {0x7FFFFFFF, 0x7FFFFFFF, false}, {1, kMaxDecodedPixels, true}, {1, kMaxDecodedPixels + 1, false},
      {0, 100, false},             {100, -1, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(withinDecodeLimit(row.width, row.height), row.decodable) << row.width << " x " << row.height;
  }
}

}  // namespace
}  // namespace varnook::frontend
