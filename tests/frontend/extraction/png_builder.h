#pragma once

// Builds small PNG files byte by byte for the reader's tests. CRCs are dummy
// bytes: the reader never checks them.

#include <QByteArray>
#include <cstdint>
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

}  // namespace varnook::testing::png
