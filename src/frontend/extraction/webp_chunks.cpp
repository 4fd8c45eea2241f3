#include "frontend/extraction/webp_chunks.h"

#include <algorithm>
#include <cstdint>

#include "frontend/extraction/exif_text.h"

namespace varnook::frontend {

namespace {

constexpr std::uint64_t kFileHeaderLength = 12;  // "RIFF", size, "WEBP"
constexpr std::uint64_t kChunkHeadLength = 8;    // fourcc, little-endian size
// No real EXIF block comes near this; a chunk that claims more is skipped
// rather than read into memory.
constexpr std::uint64_t kMaxExifLength = 16u * 1024u * 1024u;

std::uint32_t readLittleEndian32(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

}  // namespace

bool hasWebpSignature(std::string_view firstBytes) {
  return firstBytes.size() >= kFileHeaderLength && firstBytes.starts_with("RIFF") && firstBytes.substr(8, 4) == "WEBP";
}

bool readWebpText(ByteSource& source, TextChunkMap& out) {
  const std::uint64_t size = source.size();
  std::uint64_t offset = kFileHeaderLength;
  while (offset <= size && size - offset >= kChunkHeadLength) {
    std::string_view head;
    if (!source.read(offset, kChunkHeadLength, head, ReadPurpose::head)) return false;
    const std::string_view fourcc = head.substr(0, 4);
    const std::uint64_t length = readLittleEndian32(head.substr(4));
    const std::uint64_t dataStart = offset + kChunkHeadLength;
    // A chunk that claims more than the file holds keeps what is there.
    const std::uint64_t dataLength = std::min(length, size - dataStart);
    if (fourcc == "EXIF" && dataLength <= kMaxExifLength) {
      std::string_view data;
      if (!source.read(dataStart, dataLength, data, ReadPurpose::payload)) return false;
      if (data.starts_with(std::string_view("Exif\0\0", 6))) data.remove_prefix(6);
      const TextChunkMap entries = readExifTextEntries(data);
      for (const auto& [keyword, value] : entries) out.set(keyword, value);
      return true;
    }
    // Chunks are padded to an even length.
    offset = dataStart + dataLength + (dataLength & 1);
  }
  return true;
}

}  // namespace varnook::frontend
