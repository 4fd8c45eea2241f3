/*
 * Finds the media type and pixel size of a PNG, WebP or JPEG file from its header bytes, without
 * decoding the image. The first 30 bytes select the format by signature, and the size found there
 * goes through sized, which rejects implausible values. Only JPEG needs further reads, stepping
 * from segment to segment until a frame header turns up.
 */
#include "frontend/files/image_header.h"

#include <cstdint>
#include <cstring>

namespace varnook::frontend {

namespace {

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

std::uint32_t littleEndian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

using Size = std::optional<ImageHeader>;

// Whether the bytes at `p` are the literal's (without its terminating zero).
template <std::size_t N>
bool same(const unsigned char* p, const char (&literal)[N]) {
  return std::memcmp(p, literal, N - 1) == 0;
}

Size sized(const char* mediaType, std::uint32_t width, std::uint32_t height) {
  // The upper limit also keeps both casts to int in range.
  if (width == 0 || height == 0 || width > 1'000'000 || height > 1'000'000) return std::nullopt;
  return ImageHeader{mediaType, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

std::optional<ImageHeader> readImageHeader(const io::RandomAccessFile& file) {
  unsigned char head[30] = {};
  const std::uint64_t size = file.size();
  // The WebP size fields end at byte 30, so a shorter file of any format is refused.
  if (size < sizeof head || !file.readAt(0, reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  if (same(head, "\x89PNG\r\n\x1a\n") && same(head + 12, "IHDR")) {
    return sized("image/png", bigEndian(head + 16, 4), bigEndian(head + 20, 4));
  }
  if (same(head, "RIFF") && same(head + 8, "WEBP")) {
    const unsigned char* chunk = head + 12;
    const unsigned char* data = head + 20;
    // Stored minus one in 24 bits: 1023 means 1024 pixels.
    if (same(chunk, "VP8X")) return sized("image/webp", littleEndian(data + 4, 3) + 1, littleEndian(data + 7, 3) + 1);
    if (same(chunk, "VP8L") && data[0] == 0x2f) {
      // Two 14-bit fields, width lowest, each stored minus one.
      const std::uint32_t bits = littleEndian(data + 1, 4);
      return sized("image/webp", (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
    }
    if (same(chunk, "VP8 ") && data[3] == 0x9d && data[4] == 0x01 && data[5] == 0x2a) {
      // The top two bits of each field are scaling hints, not size.
      return sized("image/webp", littleEndian(data + 6, 2) & 0x3fff, littleEndian(data + 8, 2) & 0x3fff);
    }
    return std::nullopt;
  }
  if (head[0] == 0xff && head[1] == 0xd8) {
    std::uint64_t at = 2;
    // The segment limit bounds the number of reads on a long file.
    for (int segments = 0; segments < 512 && at + 9 <= size; ++segments) {
      unsigned char marker[9] = {};
      if (!file.readAt(at, reinterpret_cast<char*>(marker), sizeof marker) || marker[0] != 0xff) return std::nullopt;
      const unsigned char kind = marker[1];
      if (kind == 0xff) {  // fill byte
        ++at;
        continue;
      }
      const bool frame = kind >= 0xc0 && kind <= 0xcf && kind != 0xc4 && kind != 0xc8 && kind != 0xcc;
      if (frame) return sized("image/jpeg", bigEndian(marker + 7, 2), bigEndian(marker + 5, 2));
      if (kind == 0xd9 || kind == 0xda) return std::nullopt;  // end, or scan data without a frame header
      // The length includes its own two bytes but not the marker: 16 moves on by 18.
      at += 2 + bigEndian(marker + 2, 2);
    }
  }
  return std::nullopt;
}

}  // namespace varnook::frontend
