// Text hidden in a PNG's alpha channel. The fuzzer's bytes either are the
// filtered rows of a small RGBA or grey+alpha image (the row decoder's
// work), or give the hidden text's signature, claimed length, payload and
// row filters, with the harness setting the alpha bits (the text reader's
// work, which random rows practically never reach).

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/extraction/metadata_reader.h"

namespace {

std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(std::string_view type, std::string_view data) {
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) + "CRC!";
}

std::string compress(std::string_view raw) {
  uLongf length = compressBound(static_cast<uLong>(raw.size()));
  std::string out(length, '\0');
  ::compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
  out.resize(length);
  return out;
}

std::string png(std::uint32_t width, std::uint32_t height, int samples, std::string_view rows) {
  std::string ihdr = bigEndian32(width) + bigEndian32(height);
  ihdr += '\x08';
  ihdr += samples == 4 ? '\x06' : '\x04';
  ihdr += std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", compress(rows)) + chunk("IEND", "");
}

// Rows whose alpha bits carry signature + length + payload, column by
// column; each row's filter byte comes from the input (the row is stored
// unfiltered, so a filter other than 0 garbles it as a broken file would).
std::string hiddenRows(std::uint32_t width, std::uint32_t height, int samples, const std::string& bits,
                       std::string_view filters) {
  std::string rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows += filters.empty() ? '\0' : static_cast<char>(filters[y % filters.size()] % 6);
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int s = 0; s < samples - 1; ++s) rows += static_cast<char>(x + y);
      const std::size_t n = std::size_t{x} * height + y;
      rows += static_cast<char>(n < bits.size() ? (0xFE | (bits[n] == '1')) : 0xFF);
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  if (size < 8) return 0;
  const auto now = std::chrono::system_clock::time_point{};
  const std::uint32_t width = 1 + data[1] % 64;
  const std::uint32_t height = 1 + data[2] % 200;
  const int samples = data[3] % 2 ? 4 : 2;
  const std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);

  std::string file;
  if (data[0] % 2 == 0) {
    file = png(width, height, samples, rest);
  } else {
    const std::string_view signature = data[4] % 2 ? "stealth_pngcomp" : "stealth_pnginfo";
    const std::size_t filterCount = data[5] % 4;
    const std::string_view filters = rest.substr(0, std::min(filterCount, rest.size()));
    const std::string_view payload = rest.substr(filters.size());
    // The claimed length is the payload's, or a lie taken from the input.
    const std::uint32_t claimed = data[6] % 4 == 0 ? static_cast<std::uint32_t>(data[7]) << (data[6] % 32)
                                                   : static_cast<std::uint32_t>(payload.size() * 8);
    std::string bits;
    const auto push = [&](std::uint32_t value, int count) {
      for (int i = count - 1; i >= 0; --i) bits += ((value >> i) & 1) ? '1' : '0';
    };
    for (const char c : signature) push(static_cast<unsigned char>(c), 8);
    push(claimed, 32);
    for (const char c : payload) push(static_cast<unsigned char>(c), 8);
    file = png(width, height, samples, hiddenRows(width, height, samples, bits, filters));
  }
  (void)varnook::dumpJson(toJson(readImageMetadataFromBytes(file, now)));
  return 0;
}
