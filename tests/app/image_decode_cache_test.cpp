// The output panel's decoded pictures: kept within a byte budget (least
// recently used first out), keys that two different images cannot share, and
// pictures whose header claims too many pixels never decoded.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <set>

#include "../frontend/extraction/png_builder.h"
#include "frontend/generation/history/history_entry.h"
#include "frontend/services/task_runner.h"
#include "frontend/ui/extraction/image_panel.h"
#include "frontend/ui/generation/output_panel.h"
#include "support/picture_bytes.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;

ImageBytes pngPicture(int width, int height, QColor color) {
  return ImageBytes::fromFile("image/png", shareBytes(testing::solidPngBytes(width, height, color)));
}

// The CRC of a PNG chunk (over its type and data): the decoder checks it.
std::string chunkCrc(std::string_view typeAndData) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : typeAndData) {
    // Without the cast, a byte of 0x80 or more could be sign-extended and flip the upper 24 bits
    // as well.
    crc ^= static_cast<unsigned char>(c);
    // 0u - (crc & 1u) is all ones when the bit about to be shifted out is 1 and zero otherwise, so
    // the polynomial is mixed in only for a 1 bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return png::bigEndian32(crc ^ 0xFFFFFFFFu);
}

// A PNG with a valid header claiming `width` x `height`, over a few bytes of
// pixel data: a decoder that trusted the header would allocate it all.
std::string claimedSizePng(std::uint32_t width, std::uint32_t height) {
  // The explicit length 5 matters: the literal holds zero bytes, and without a length the string
  // would stop after \x08\x06. Four bytes each for width and height plus these five make the 13
  // bytes an IHDR needs.
  const std::string data = png::bigEndian32(width) + png::bigEndian32(height) + std::string("\x08\x06\0\0\0", 5);
  return png::kSignature + png::chunk("IHDR", data, chunkCrc("IHDR" + data)) + png::idat(64) + png::iend();
}

class ImageDecodeCacheTest : public ::testing::Test {
 protected:
  bool decode(ImageDecodeCache& cache, const QString& key, const ImageBytes& picture) {
    cache.get(key, picture, QSize(4096, 4096));
    return testing::pumpUntil([&] { return cache.find(key) != nullptr; });
  }

  std::shared_ptr<TaskRunner> tasks_ = std::make_shared<TaskRunner>();
};

TEST_F(ImageDecodeCacheTest, keepsWithinItsByteBudgetDroppingTheLeastRecentlyUsed) {
  // Each 100 x 100 picture costs 40,000 bytes: three fit, a fourth does not.
  ImageDecodeCache cache(tasks_, nullptr, 130000);
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(decode(cache, QString::number(i), pngPicture(100, 100, colors[i])));
  EXPECT_EQ(cache.cachedBytes(), 120000);
  ASSERT_NE(cache.find("0"), nullptr);  // "0" is now the most recently used
  ASSERT_TRUE(decode(cache, "3", pngPicture(100, 100, colors[3])));
  EXPECT_LE(cache.cachedBytes(), 130000);
  EXPECT_NE(cache.find("0"), nullptr);
  EXPECT_EQ(cache.find("1"), nullptr) << "the least recently used goes first";
  EXPECT_NE(cache.find("2"), nullptr);
  ASSERT_NE(cache.find("3"), nullptr);
  EXPECT_EQ(cache.find("3")->toImage().pixelColor(5, 5), QColor(Qt::yellow));
  tasks_->shutdown();
}

TEST_F(ImageDecodeCacheTest, manyRequestsDecodeAFewAtATimeAndAllArrive) {
  ImageDecodeCache cache(tasks_);
  for (int i = 0; i < 12; ++i) cache.get(QString::number(i), pngPicture(20, 20, Qt::red), QSize(64, 64));
  EXPECT_EQ(cache.pendingCount(), 12);
  ASSERT_TRUE(testing::pumpUntil([&] { return cache.pendingCount() == 0; }));
  for (int i = 0; i < 12; ++i) EXPECT_NE(cache.find(QString::number(i)), nullptr) << i;
  tasks_->shutdown();
}

// The sizes one refresh asks of a new output (preview, grid card, history
// card) come from one decode of its bytes; another picture decodes apart.
TEST_F(ImageDecodeCacheTest, aPictureAskedForAtSeveralSizesAtOnceIsDecodedOnce) {
  ImageDecodeCache cache(tasks_);
  const ImageBytes picture = pngPicture(400, 200, Qt::blue);
  const ImageBytes copy = picture;  // the history entry's copy shares the bytes
  cache.get("preview", picture, QSize(840, 840));
  cache.get("card", copy, QSize(160, 160));
  cache.get("history", copy, QSize(72, 72));
  cache.get("other", pngPicture(400, 200, Qt::blue), QSize(72, 72));
  ASSERT_TRUE(testing::pumpUntil([&] { return cache.pendingCount() == 0; }));
  EXPECT_EQ(cache.decodesStarted(), 2);
  const std::pair<const char*, QSize> sizes[] = {
      {"preview", QSize(400, 200)}, {"card", QSize(160, 80)}, {"history", QSize(72, 36)}, {"other", QSize(72, 36)}};
  for (const auto& [key, size] : sizes) {
    ASSERT_NE(cache.find(key), nullptr) << key;
    EXPECT_EQ(cache.find(key)->size(), size) << key;
    EXPECT_EQ(cache.find(key)->toImage().pixelColor(5, 5), QColor(Qt::blue)) << key;
  }
  tasks_->shutdown();
}

TEST(ImageKey, differsForEveryPartOfTheImage) {
  GeneratedImage base;
  base.promptId = "p1";
  base.filename = "Varnook_00001_.png";
  base.fetchedAt = "2026-12-16T10:00:00.000Z";
  auto changed = [&](const std::function<void(GeneratedImage&)>& change) {
    GeneratedImage image = base;
    change(image);
    return image;
  };
  // The two rows with "|" inside a field guard against careless joining: simply appended, promptId
  // and filename give "p1|Varnook_00001_.png" in both.
  const std::vector<GeneratedImage> images = {
      base,
      changed([](GeneratedImage& i) { i.subfolder = "batch"; }),
      changed([](GeneratedImage& i) { i.type = "temp"; }),
      changed([](GeneratedImage& i) { i.promptId = "p1|Varnook_00001_.png"; i.filename = ""; }),
      changed([](GeneratedImage& i) { i.promptId = "p"; i.filename = "1|Varnook_00001_.png"; }),
      changed([](GeneratedImage& i) { i.fetchedAt = "2026-12-16T10:00:01.000Z"; }),
  };
  std::set<QString> keys;
  for (const GeneratedImage& image : images) {
    keys.insert(imageKey(image, 0));
    keys.insert(imageKey(image, 72));
  }
  // The set swallows duplicates, so a single collision among the 6 x 2 keys makes the count fall
  // short of 12.
  EXPECT_EQ(keys.size(), images.size() * 2);
}

TEST(ImagePanelLoad, refusesAFileWhoseHeaderClaimsTooManyPixels) {
  testing::TempDir dir;
  struct Row {
    std::uint32_t width;
    std::uint32_t height;
    bool refused;
  };
  // The limit is 128 x 1024 x 1024 = 134,217,728 pixels. 16384 x 8192 hits it exactly and passes,
  // one more row exceeds it, and 60000 x 60000 = 3,600,000,000 would overflow a signed 32-bit
  // product.
  const Row rows[] = {{60000, 60000, true}, {12000, 12000, true}, {16384, 8193, true}, {16384, 8192, false}};
  for (const Row& row : rows) {
    const auto path = dir.path() / "huge.png";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << claimedSizePng(row.width, row.height);
    }
    const ImageLoadOutcome outcome = loadImageFile(path.string());
    // Even the permitted size gives no image, because its pixel data is far too short. Only the
    // error text tells a refusal from a failed decode.
    EXPECT_FALSE(outcome.image.has_value()) << row.width << " x " << row.height;
    const bool refused = outcome.error == "画像が大きすぎるため表示できません（128メガピクセルまで）: huge.png";
    EXPECT_EQ(refused, row.refused) << row.width << " x " << row.height << ": " << outcome.error;
  }
}

}  // namespace
}  // namespace varnook::frontend
