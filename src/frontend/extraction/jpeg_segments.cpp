/*
 * Walks a JPEG's segments from the one after SOI and collects their text into a TextChunkMap.
 * JpegWalk::run reads each segment's head, hands APP1 to readExif, gathers COM texts and jumps to
 * the next segment. Both kinds of read go through JpegWalk::read, which charges them to one shared
 * byte budget. Damage or a spent budget ends or thins the walk but keeps what was found; only an
 * error of the source makes it return false.
 */
#include "frontend/extraction/jpeg_segments.h"

#include <algorithm>
#include <string>

#include "base/text/unicode_text.h"
#include "frontend/extraction/exif_text.h"
#include "frontend/extraction/png_text_chunks.h"

namespace varnook::frontend {

namespace {

constexpr unsigned char kMarkerSos = 0xDA;
constexpr unsigned char kMarkerEoi = 0xD9;
constexpr unsigned char kMarkerApp1 = 0xE1;
constexpr unsigned char kMarkerCom = 0xFE;
// The explicit length keeps the zero byte; built from the pointer alone, the view would end after
// "Exif".
constexpr std::string_view kExifHeader("Exif\0", 5);  // the sixth byte is padding, zero or not
constexpr std::uint64_t kExifHeaderLength = 6;

// Markers without a length: TEM, RST0-7 and a repeated SOI.
bool isStandalone(unsigned char marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// Good for one walk: `spent_` is not reset, and the source is held by reference, so it must
// outlive the object.
class JpegWalk {
 public:
  explicit JpegWalk(ByteSource& source) : source_(source) {}

  bool run(TextChunkMap& out) {
    const std::uint64_t size = source_.size();
    std::uint64_t offset = 2;  // after SOI
    std::string comments;
    bool haveExif = false;
    while (offset < size && size - offset >= 2) {
      std::string_view head;
      // Two marker bytes and two length bytes; a marker at the very end of the file may have only
      // the first two.
      const std::uint64_t headLength = std::min<std::uint64_t>(4, size - offset);
      // Leaves the loop instead of returning, so comments already gathered are still stored below.
      if (!read(offset, headLength, head, ReadPurpose::head)) break;
      if (static_cast<unsigned char>(head[0]) != 0xFF) break;  // not a marker: damaged, stop
      const auto marker = static_cast<unsigned char>(head[1]);
      if (marker == 0xFF) {  // fill byte before the marker
        // Moves one byte only: in FF FF E1 the second FF starts the real marker.
        offset += 1;
        continue;
      }
      if (marker == kMarkerSos || marker == kMarkerEoi || marker == 0x00) break;
      if (isStandalone(marker)) {
        offset += 2;
        continue;
      }
      if (head.size() < 4) break;
      // Big-endian, and it counts its own two bytes: 01 0A is 266, so 264 bytes of data follow. A
      // value below 2 is therefore impossible.
      const std::uint64_t length =
          (static_cast<std::uint64_t>(static_cast<unsigned char>(head[2])) << 8) | static_cast<unsigned char>(head[3]);
      if (length < 2) break;
      const std::uint64_t dataStart = offset + 4;
      // A segment that claims more than the file holds keeps what is there.
      const std::uint64_t dataLength = std::min(length - 2, size - dataStart);
      if (marker == kMarkerApp1 && !haveExif) {
        // Stays false after an APP1 segment that is not EXIF, so a later one still gets its turn.
        haveExif = readExif(dataStart, dataLength, out);
      } else if (marker == kMarkerCom) {
        std::string_view data;
        if (read(dataStart, dataLength, data, ReadPurpose::payload)) {
          // For data that is all zeros find_last_not_of gives npos, and npos + 1 wraps to 0, which
          // leaves an empty text.
          std::string text = decodeLatin1ChunkText(data.substr(0, data.find_last_not_of('\0') + 1));
          if (!text::trim(text).empty()) {
            if (!comments.empty()) comments += '\n';
            comments += text;
          }
        }
      }
      if (!source_.error().empty()) return false;
      offset = dataStart + dataLength;
    }
    if (!comments.empty()) out.set(std::string(kJpegComment), std::move(comments));
    return source_.error().empty();
  }

 private:
  // Reads within the limit; a read that would pass it is not made.
  bool read(std::uint64_t offset, std::uint64_t length, std::string_view& out, ReadPurpose purpose) {
    // `spent_` never exceeds the limit, so the subtraction cannot wrap, as adding `length` to
    // `spent_` could.
    if (length > kJpegReadLimit - spent_) return false;
    spent_ += length;
    return source_.read(offset, length, out, purpose);
  }

  bool readExif(std::uint64_t dataStart, std::uint64_t dataLength, TextChunkMap& out) {
    // Also keeps the subtraction for the TIFF length below from wrapping.
    if (dataLength < kExifHeaderLength) return false;
    std::string_view header;
    if (!read(dataStart, kExifHeaderLength, header, ReadPurpose::payload)) return false;
    if (!header.starts_with(kExifHeader)) return false;  // XMP and other APP1 segments
    std::string_view tiff;
    if (!read(dataStart + kExifHeaderLength, dataLength - kExifHeaderLength, tiff, ReadPurpose::payload)) return false;
    const TextChunkMap entries = readExifTextEntries(tiff);
    for (const auto& [keyword, value] : entries) out.set(keyword, value);
    return true;
  }

  ByteSource& source_;
  std::uint64_t spent_ = 0;
};

}  // namespace

bool hasJpegSignature(std::string_view firstBytes) { return firstBytes.starts_with("\xFF\xD8\xFF"); }

bool readJpegText(ByteSource& source, TextChunkMap& out) { return JpegWalk(source).run(out); }

}  // namespace varnook::frontend
