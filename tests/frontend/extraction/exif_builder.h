#pragma once

// Builds EXIF blocks (TIFF structures of either byte order), JPEG files and
// WebP files byte by byte for the reader's tests. Entries can lie about
// their counts and offsets.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnook::testing::exif {

inline constexpr std::uint16_t kImageDescription = 0x010E;
inline constexpr std::uint16_t kMake = 0x010F;
inline constexpr std::uint16_t kModel = 0x0110;
inline constexpr std::uint16_t kSoftware = 0x0131;
inline constexpr std::uint16_t kExifIfd = 0x8769;
inline constexpr std::uint16_t kUserComment = 0x9286;

inline constexpr std::uint16_t kAscii = 2;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kUndefined = 7;

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::string data;                    // value bytes; placed after the IFDs when longer than four
  std::optional<std::uint32_t> count;  // default: data size in units of the type (1-byte types here)
  std::optional<std::uint32_t> value;  // written as the value/offset field instead of the real one
};

inline Entry ascii(std::uint16_t tag, std::string_view text) { return {tag, kAscii, std::string(text) + '\0', {}, {}}; }
inline Entry undefined(std::uint16_t tag, std::string_view bytes) { return {tag, kUndefined, std::string(bytes), {}, {}}; }

class Writer {
 public:
  explicit Writer(bool bigEndian) : big_(bigEndian) {}
  std::string u16(std::uint32_t v) const {
    const char a = static_cast<char>(v >> 8), b = static_cast<char>(v);
    return big_ ? std::string{a, b} : std::string{b, a};
  }
  std::string u32(std::uint32_t v) const { return big_ ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); }

 private:
  bool big_;
};

// Header, IFD0 (plus an Exif IFD pointer entry when `exifIfd` is given),
// the Exif IFD, then the data area. `exifPointer` overrides where the
// pointer points; `ifd0Offset` where the header says IFD0 is.
struct TiffLayout {
  bool bigEndian = true;
  std::vector<Entry> ifd0 = {};
  std::optional<std::vector<Entry>> exifIfd = std::nullopt;
  std::optional<std::uint32_t> exifPointer = std::nullopt;
  std::optional<std::uint32_t> ifd0Offset = std::nullopt;
  std::optional<std::uint16_t> ifd0Count = std::nullopt;  // the entry count IFD0 claims
};

inline std::string tiff(const TiffLayout& layout) {
  const Writer w(layout.bigEndian);
  const std::size_t ifd0Entries = layout.ifd0.size() + (layout.exifIfd ? 1 : 0);
  const auto exifOffset = static_cast<std::uint32_t>(8 + 2 + 12 * ifd0Entries + 4);
  const auto exifSize = static_cast<std::uint32_t>(layout.exifIfd ? 2 + 12 * layout.exifIfd->size() + 4 : 0);
  const std::uint32_t dataStart = exifOffset + exifSize;
  std::string data;

  const auto ifd = [&](const std::vector<Entry>& entries, std::size_t claimed, bool withPointer) {
    std::string out = w.u16(static_cast<std::uint32_t>(claimed));
    for (const Entry& e : entries) {
      out += w.u16(e.tag) + w.u16(e.type) + w.u32(e.count ? *e.count : static_cast<std::uint32_t>(e.data.size()));
      std::string field;
      if (e.data.size() <= 4) {
        field = e.data + std::string(4 - e.data.size(), '\0');
      } else {
        field = w.u32(dataStart + static_cast<std::uint32_t>(data.size()));
        data += e.data;
      }
      out += e.value ? w.u32(*e.value) : field;
    }
    if (withPointer) {
      out += w.u16(kExifIfd) + w.u16(kLong) + w.u32(1) + w.u32(layout.exifPointer ? *layout.exifPointer : exifOffset);
    }
    return out + w.u32(0);  // no next IFD
  };
  std::string body = ifd(layout.ifd0, layout.ifd0Count ? *layout.ifd0Count : ifd0Entries, layout.exifIfd.has_value());
  if (layout.exifIfd) body += ifd(*layout.exifIfd, layout.exifIfd->size(), false);
  return std::string(layout.bigEndian ? "MM" : "II") + w.u16(42) +
         w.u32(layout.ifd0Offset ? *layout.ifd0Offset : 8) + body + data;
}

// UserComment values.
inline std::string utf16(std::string_view utf8, bool bigEndian) {
  const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  std::string out;
  for (const QChar c : s) {
    const char hi = static_cast<char>(c.unicode() >> 8), lo = static_cast<char>(c.unicode() & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}
inline std::string unicodeComment(std::string_view utf8, bool bigEndian) {
  return std::string("UNICODE\0", 8) + utf16(utf8, bigEndian);
}
inline std::string asciiComment(std::string_view text) { return std::string("ASCII\0\0\0", 8) + std::string(text); }

// JPEG: SOI, the segments, a start of scan, scan data, EOI.
inline std::string segment(unsigned char marker, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size() + 2);
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} +
         std::string(payload);
}
inline std::string app1Exif(std::string_view tiffBlock) {
  return segment(0xE1, std::string("Exif\0\0", 6) + std::string(tiffBlock));
}
inline std::string comment(std::string_view text) { return segment(0xFE, text); }
inline std::string startOfScan() { return segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)); }
inline std::string jpeg(const std::vector<std::string>& segments, std::string_view scanData = "\x12\x34\x56") {
  std::string out("\xFF\xD8", 2);
  out += segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  for (const auto& s : segments) out += s;
  return out + startOfScan() + std::string(scanData) + "\xFF\xD9";
}

// WebP: RIFF container with the given chunks (padded to even lengths).
inline std::string littleEndian32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
inline std::string riffChunk(std::string_view fourcc, std::string_view data) {
  std::string out = std::string(fourcc) + littleEndian32(static_cast<std::uint32_t>(data.size())) + std::string(data);
  if (data.size() % 2) out += '\0';
  return out;
}
inline std::string webp(const std::vector<std::string>& chunks) {
  std::string body = "WEBP";
  body += riffChunk("VP8X", std::string(10, '\0'));
  for (const auto& c : chunks) body += c;
  body += riffChunk("VP8 ", std::string(33, '\x2A'));
  return "RIFF" + littleEndian32(static_cast<std::uint32_t>(body.size())) + body;
}

}  // namespace varnook::testing::exif
