/*
 * Builds PNG files in memory whose lowest alpha bits spell a signature, a length and a payload,
 * then checks what the metadata reader makes of them. The payload may first go through gzip,
 * hiddenBits turns it into a bit sequence, and imageWithHiddenBits spreads that over the pixels
 * before png::imageFile encodes the picture. The tests cover the readable forms, images whose
 * pixels must be ignored, damaged data that has to end as no metadata, and how little of an
 * ordinary file is read.
 */
#include "frontend/extraction/stealth_pnginfo.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "frontend/extraction/metadata_reader.h"
#include "png_builder.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace png = testing::png;
const auto kNow = std::chrono::system_clock::time_point{};
const std::string kParameters = "a circle\nNegative prompt: a square\nSteps: 20, Seed: 5, Size: 64x64";

std::string gzip(std::string_view text) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own zlib
  // wrapper.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer holds the worst case plus some spare, so one deflate call with Z_FINISH can write
  // the whole stream; total_out then gives the real length for the resize.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Signature, 32-bit length in bits, payload: MSB first.
std::vector<bool> hiddenBits(std::string_view signature, std::string_view payload,
                             std::optional<std::uint32_t> claimedBits = std::nullopt) {
  std::vector<bool> bits;
  const auto push = [&](std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  };
  for (const char c : signature) push(static_cast<unsigned char>(c), 8);
  // The length counts bits, not bytes: a payload of 3 bytes is announced as 24. claimedBits
  // replaces that number without touching the payload, which lets a test announce more than the
  // image can hold.
  push(claimedBits ? *claimedBits : static_cast<std::uint32_t>(payload.size() * 8), 32);
  for (const char c : payload) push(static_cast<unsigned char>(c), 8);
  return bits;
}

// An image whose alpha channel's lowest bits carry `bits` column by column;
// colour samples are a pattern so that every filter has work to do.
png::Image imageWithHiddenBits(std::uint32_t width, std::uint32_t height, int samples, const std::vector<bool>& bits) {
  png::Image image{width, height, samples, {}};
  // Pixels are stored row by row with their samples side by side, although the hidden bits run
  // down the columns.
  image.pixels.resize(std::size_t{width} * height * samples);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &image.pixels[(std::size_t{y} * width + x) * samples];
      for (int s = 0; s < samples - 1; ++s) pixel[s] = static_cast<std::uint8_t>(x * 7 + y * 13 + s * 31);
      // Bit index of this pixel in column order: with a height of 64, the pixel at x = 1, y = 0
      // carries bit 64, not bit 1.
      const std::size_t n = std::size_t{x} * height + y;
      // Alpha becomes 254 for a 0 bit and 255 for a 1 bit. Pixels beyond the last bit stay at 255,
      // so whatever follows the payload reads as ones.
      pixel[samples - 1] = static_cast<std::uint8_t>(n < bits.size() ? 0xFE | bits[n] : 0xFF);
    }
  }
  return image;
}

struct HiddenCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  int samples;
  std::string signature;
  std::string payload;
  int filter;
};

TEST(StealthPngInfo, ReadsTheHiddenTextOfEachForm) {
  const std::vector<HiddenCase> cases{
      {"plain text, RGBA", 64, 64, 4, "stealth_pnginfo", kParameters, 0},
      {"gzip, RGBA", 64, 64, 4, "stealth_pngcomp", gzip(kParameters), 0},
      {"grey and alpha", 64, 64, 2, "stealth_pnginfo", kParameters, 0},
      // Fewer rows than the head's 152 bits: the head runs over several columns.
      {"wide and short", 400, 40, 4, "stealth_pngcomp", gzip(kParameters), 0},
      {"sub filter", 64, 64, 4, "stealth_pnginfo", kParameters, 1},
      {"up filter", 64, 64, 4, "stealth_pnginfo", kParameters, 2},
      {"average filter", 64, 64, 4, "stealth_pnginfo", kParameters, 3},
      {"paeth filter", 64, 64, 4, "stealth_pnginfo", kParameters, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const png::Image image =
        imageWithHiddenBits(c.width, c.height, c.samples, hiddenBits(c.signature, c.payload));
    // The filter changes with each row, so every case passes through all five PNG filters;
    // c.filter only decides which one the first row gets. With 3, rows 0 to 4 use filters 3, 4, 0,
    // 1 and 2.
    const ExtractionResult r =
        readImageMetadataFromBytes(png::imageFile(image, {}, [&](std::uint32_t y) { return (c.filter + y) % 5; }), kNow);
    EXPECT_EQ(r.metadataSource, "a1111_parameters");
    EXPECT_EQ(r.positivePrompt, "a circle");
    EXPECT_EQ(r.negativePrompt, "a square");
    ASSERT_EQ(r.rawMetadata.size(), 1u);
    // The signature becomes the entry's key, and the value is the readable text even where the
    // payload was gzipped.
    EXPECT_EQ(r.rawMetadata.entries()[0], (std::pair{c.signature, kParameters}));
  }
}

TEST(StealthPngInfo, NovelAiJsonInTheAlphaChannel) {
  // Comment is itself JSON kept as a string, so it needs a second parse: steps, seed and the
  // negative prompt (uc) come from there, while the checkpoint comes from Source.
  const std::string hidden = Json{{"Description", "a fox"},
                                  {"Software", "NovelAI"},
                                  {"Source", "NovelAI Diffusion V4.5 1229B44F"},
                                  {"Comment", R"({"prompt": "a fox", "uc": "lowres", "steps": 23, "seed": 8})"}}
                                 .dump();
  const png::Image image = imageWithHiddenBits(100, 100, 4, hiddenBits("stealth_pngcomp", gzip(hidden)));
  const ExtractionResult r = readImageMetadataFromBytes(png::imageFile(image), kNow);
  EXPECT_EQ(r.metadataSource, "novelai");
  EXPECT_EQ(r.positivePrompt, "a fox");
  EXPECT_EQ(r.negativePrompt, "lowres");
  EXPECT_EQ(toJson(r.extractedSettings),
            Json::parse(R"({"checkpoint": "NovelAI Diffusion V4.5 1229B44F", "seed": 8, "steps": 23})"));
}

TEST(StealthPngInfo, ReadOnlyFromAlphaImagesWithoutTextChunks) {
  const std::vector<bool> bits = hiddenBits("stealth_pnginfo", kParameters);
  // A text chunk wins: the pixels are not looked at.
  const ExtractionResult withText =
      readImageMetadataFromBytes(png::imageFile(imageWithHiddenBits(64, 64, 4, bits), {png::tEXt("Title", "x")}), kNow);
  EXPECT_EQ(withText.metadataSource, "generic_metadata");
  // The same bits in the last sample of an RGB or grey image are no alpha channel.
  for (const int samples : {3, 1}) {
    EXPECT_EQ(readImageMetadataFromBytes(png::imageFile(imageWithHiddenBits(64, 64, samples, bits)), kNow).status,
              ExtractionStatus::None)
        << samples;
  }
  png::Image interlaced = imageWithHiddenBits(64, 64, 4, bits);
  // Only this field differs from an image that reads well, so the expected None is down to
  // interlacing.
  interlaced.interlace = 1;
  EXPECT_EQ(readImageMetadataFromBytes(png::imageFile(interlaced), kNow).status, ExtractionStatus::None);
}

TEST(StealthPngInfo, BrokenHiddenTextIsNoMetadata) {
  using namespace std::string_literals;
  const auto file = [](std::vector<bool> bits) { return png::imageFile(imageWithHiddenBits(64, 64, 4, bits)); };
  const std::string good = file(hiddenBits("stealth_pnginfo", kParameters));
  // The file ends with the IDAT data, its 4-byte CRC and the IEND chunk, so taking off the last
  // two leaves the offset where the compressed data stops.
  const std::size_t idatEnd = good.size() - png::iend().size() - 4;  // before the IDAT's CRC
  std::string cutStream = good;
  cutStream.erase(idatEnd - 40, 40);  // the IDAT now claims 40 bytes more than it has before IEND
  // Filter types end at 4, so 7 is invalid. Row 40 matters because the 152-bit head fills two
  // columns of 64 and 24 pixels of a third, so it can't be complete without that row.
  std::string badFilter = png::imageFile(imageWithHiddenBits(64, 64, 4, hiddenBits("stealth_pnginfo", kParameters)),
                                         {}, [](std::uint32_t y) { return y == 40 ? 7 : 0; });
  // The false length of 4096 bits equals the whole 64x64 image, which leaves no room for the 152
  // bits of the head. The 10x10 image has 100 pixels, fewer than the head alone.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"other signature", file(hiddenBits("stealth_rgbinfo", kParameters))},
      {"length past the pixels", file(hiddenBits("stealth_pnginfo", kParameters, 64u * 64u))},
      {"gzip that is not gzip", file(hiddenBits("stealth_pngcomp", "not gzip at all"))},
      {"image data cut short", cutStream},
      {"unknown row filter", badFilter},
      {"too few pixels for a head", png::imageFile(imageWithHiddenBits(10, 10, 4, {}))},
  };
  for (const auto& [name, bytes] : cases) {
    const ExtractionResult r = readImageMetadataFromBytes(bytes, kNow);
    EXPECT_EQ(r.status, ExtractionStatus::None) << name;
    EXPECT_TRUE(r.rawMetadata.empty()) << name;
  }
}

// An ordinary image with an alpha channel is given up after its first row.
TEST(StealthPngInfo, OrdinaryImagesCostTheirFirstRowsOnly) {
  png::Image image{600, 600, 4, {}};
  image.pixels.resize(600u * 600u * 4u);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    // Noisy colours hardly compress, which keeps the file above the size asserted below. Alpha is
    // 255 throughout, so its lowest bit is 1, while both signatures start with "s" (0x73), whose
    // first bit is 0: the first pixel already rules them out.
    image.pixels[i] = i % 4 == 3 ? 0xFF : static_cast<std::uint8_t>(noise >> 24);
  }
  testing::TempDir dir;
  const auto path = dir.write("photo.png", png::imageFile(image));
  MetadataReadStats stats;
  EXPECT_EQ(readImageMetadata(path, kNow, &stats).status, ExtractionStatus::None);
  ASSERT_GT(std::filesystem::file_size(path), 1'000'000u);
  EXPECT_LT(stats.bytesRead, 64u * 1024u);
}

}  // namespace
}  // namespace varnook::frontend
