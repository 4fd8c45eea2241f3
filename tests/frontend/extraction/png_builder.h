#pragma once

// Builds small PNG files byte by byte for the reader's tests. CRCs are dummy
// bytes: the reader never checks them.

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace varnook::testing::png {

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

inline std::string bigEndian32(std::uint32_t v) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(v >> 24);
  out[1] = static_cast<char>(v >> 16);
  out[2] = static_cast<char>(v >> 8);
  out[3] = static_cast<char>(v);
  return out;
}

// One chunk: length, type, data, CRC.
inline std::string chunk(std::string_view type, std::string_view data, std::string_view crc = "CRC!") {
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) +
         std::string(crc);
}

// A chunk head that claims `length` bytes, followed by whatever is given.
inline std::string rawChunk(std::uint32_t length, std::string_view type, std::string_view rest) {
  return bigEndian32(length) + std::string(type) + std::string(rest);
}

inline std::string tEXt(std::string_view keyword, std::string_view value) {
  return chunk("tEXt", std::string(keyword) + '\0' + std::string(value));
}

// zlib stream of `text` (qCompress adds a four-byte length in front).
inline std::string zlibCompress(std::string_view text) {
  const QByteArray packed = qCompress(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  return std::string(packed.constData() + 4, static_cast<std::size_t>(packed.size() - 4));
}

inline std::string iTXt(std::string_view keyword, std::string_view value, bool compressed = false,
                        std::string_view language = "", std::string_view translated = "") {
  std::string data(keyword);
  data += '\0';
  data += compressed ? '\1' : '\0';
  data += '\0';  // compression method: zlib
  data += language;
  data += '\0';
  data += translated;
  data += '\0';
  data += compressed ? zlibCompress(value) : std::string(value);
  return chunk("iTXt", data);
}

inline std::string ihdr() { return chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13)); }
inline std::string idat(std::size_t size = 16) { return chunk("IDAT", std::string(size, '\x55')); }
inline std::string iend() { return chunk("IEND", ""); }

// Signature, IHDR, the given chunks, IDAT, IEND.
inline std::string file(const std::vector<std::string>& chunks) {
  std::string out = kSignature + ihdr();
  for (const auto& c : chunks) out += c;
  return out + idat() + iend();
}

// An 8-bit image: `samples` bytes per pixel (1 grey, 2 grey+alpha, 3 RGB,
// 4 RGBA), row y filtered with filter type `filterOf(y)` (0 to 4).
struct Image {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int samples = 4;
  std::vector<std::uint8_t> pixels;  // row-major, width * samples bytes per row
  std::uint8_t interlace = 0;
  std::uint8_t bitDepth = 8;
};

inline std::string ihdrOf(const Image& image) {
  static const std::uint8_t kColorType[] = {0, 0, 4, 2, 6};
  std::string data = bigEndian32(image.width) + bigEndian32(image.height);
  data += static_cast<char>(image.bitDepth);
  data += static_cast<char>(kColorType[image.samples]);
  data += std::string("\0\0", 2);
  data += static_cast<char>(image.interlace);
  return chunk("IHDR", data);
}

// The filtered rows, not yet compressed.
inline std::string filteredRows(const Image& image, const std::function<int(std::uint32_t)>& filterOf) {
  const std::size_t stride = std::size_t{image.width} * image.samples;
  const std::size_t bpp = image.samples;
  std::vector<std::uint8_t> previous(stride, 0);
  std::string out;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * stride;
    const int filter = filterOf(y);
    out += static_cast<char>(filter);
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = previous[i];
      const int c = i >= bpp ? previous[i - bpp] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out += static_cast<char>(static_cast<std::uint8_t>(row[i] - predictor));
    }
    previous.assign(row, row + stride);
  }
  return out;
}

// Signature, IHDR, the chunks before the image data, one IDAT, IEND.
inline std::string imageFile(const Image& image, const std::vector<std::string>& before = {},
                             const std::function<int(std::uint32_t)>& filterOf = [](std::uint32_t) { return 0; }) {
  std::string out = kSignature + ihdrOf(image);
  for (const auto& c : before) out += c;
  return out + chunk("IDAT", zlibCompress(filteredRows(image, filterOf))) + iend();
}

}  // namespace varnook::testing::png
