// Feeds arbitrary bytes to the EXIF reader as a TIFF block, as a
// UserComment value, and wrapped in a JPEG APP1 segment and a WebP EXIF
// chunk, so the fuzzer spends its time inside the IFD walk and the
// charset decoding. The block itself stays in the fuzzer's exact-size
// buffer, so a read past it is caught.

#include <cstdint>
#include <string>

#include "frontend/extraction/exif_text.h"
#include "frontend/extraction/metadata_reader.h"

namespace {

std::string bigEndian16(std::size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }

std::string littleEndian32(std::size_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  const std::string_view tiff(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point{};

  (void)readExifTextEntries(tiff);
  (void)decodeUserComment(tiff, size % 2 == 0);
  (void)decodeUtf16(tiff, size % 3 == 0);

  if (size + 8 <= 0xFFFF) {
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE1", 4) + bigEndian16(size + 8) + std::string("Exif\0\0", 6) +
                             std::string(tiff) + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
    (void)varnook::dumpJson(toJson(readImageMetadataFromBytes(jpeg, now)));
  }
  const std::string webp = "RIFF" + littleEndian32(size + 12) + "WEBPEXIF" + littleEndian32(size) + std::string(tiff);
  (void)varnook::dumpJson(toJson(readImageMetadataFromBytes(webp, now)));
  return 0;
}
