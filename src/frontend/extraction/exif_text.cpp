/*
 * Collects the text entries of a TIFF block into a TextChunkMap. The entry point checks the
 * byte-order mark and the number 42, then ExifWalk goes through the first directory and any Exif
 * directory it points to, reading numbers through TiffBlock. Each wanted value is cut out by
 * entryValue and turned into UTF-8, UserComment by its charset header and the rest as 8-bit text.
 * TiffBlock does no bounds checks of its own, so every offset has to be tested against the block
 * size before it is read.
 */
#include "frontend/extraction/exif_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/text/unicode_text.h"
#include "frontend/extraction/png_text_chunks.h"

namespace varnook::frontend {

namespace {

constexpr std::uint16_t kTagImageDescription = 0x010E;
constexpr std::uint16_t kTagMake = 0x010F;
constexpr std::uint16_t kTagModel = 0x0110;
constexpr std::uint16_t kTagSoftware = 0x0131;
constexpr std::uint16_t kTagExifIfd = 0x8769;
constexpr std::uint16_t kTagUserComment = 0x9286;

constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint16_t kTypeIfd = 13;

// An entry holds its tag at byte 0, type at 2, value count at 4, and the value or its offset at 8.
constexpr std::uint64_t kEntrySize = 12;
// IFD0 and the Exif IFD; a pointer chain any deeper is not EXIF any more.
constexpr int kMaxIfdDepth = 2;

// A view of the block that reads numbers in its byte order. It owns no bytes, so the caller's
// buffer must outlive it. Positions are 64-bit so that adding to a 32-bit file offset cannot wrap.
class TiffBlock {
 public:
  TiffBlock(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

  std::uint64_t size() const { return bytes_.size(); }
  bool bigEndian() const { return bigEndian_; }
  // Callers check that the bytes are inside the block.
  std::uint16_t u16(std::uint64_t at) const {
    const auto a = byte(at);
    const auto b = byte(at + 1);
    return static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
  }
  // The names fit big-endian only. In little-endian, 08 00 00 00 gives hi = 8 and lo = 0, and
  // swapping the halves yields 8.
  std::uint32_t u32(std::uint64_t at) const {
    const std::uint32_t hi = u16(at);
    const std::uint32_t lo = u16(at + 2);
    return bigEndian_ ? (hi << 16) | lo : (lo << 16) | hi;
  }
  // A start past the end makes substr throw, while a length past the end is merely cut.
  std::string_view bytes(std::uint64_t at, std::uint64_t length) const {
    return bytes_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }

 private:
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
  std::uint32_t byte(std::uint64_t at) const { return static_cast<unsigned char>(bytes_[static_cast<std::size_t>(at)]); }

  std::string_view bytes_;
  bool bigEndian_;
};

// Bytes per value of a TIFF type. An unknown type gives 0, which makes entryValue return an empty
// value instead of following an offset.
std::uint64_t typeSize(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// The value bytes of the entry at `entry`: inline when they fit in four
// bytes, else at the offset the entry names. A count that runs past the
// block keeps what is inside; an offset outside the block gives nothing.
std::optional<std::string_view> entryValue(const TiffBlock& block, std::uint64_t entry) {
  const std::uint16_t type = block.u16(entry + 2);
  const std::uint64_t count = block.u32(entry + 4);
  const std::uint64_t length = count * typeSize(type);  // at most 8 * (2^32 - 1): no overflow
  if (length <= 4) return block.bytes(entry + 8, length);
  const std::uint64_t offset = block.u32(entry + 8);
  if (offset >= block.size()) return std::nullopt;
  // With a block of 100 bytes, offset 90 and 20 ASCII bytes, this returns the last 10. The offset
  // test above keeps the subtraction from wrapping.
  return block.bytes(offset, std::min(length, block.size() - offset));
}

std::string_view withoutTrailingNuls(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return bytes;
}

// 8-bit text: UTF-8 when it is valid UTF-8, else windows-1252.
std::string eightBitText(std::string_view bytes) { return decodeLatin1ChunkText(withoutTrailingNuls(bytes)); }

// Without a zero byte, find gives npos and the whole field is kept.
std::string asciiFieldText(std::string_view bytes) {
  // An ASCII field ends at its first zero byte.
  return eightBitText(bytes.substr(0, bytes.find('\0')));
}

bool isTextType(std::uint16_t type) { return type == kTypeAscii || type == kTypeUndefined || type == kTypeByte; }

std::string_view textKeyword(std::uint16_t tag) {
  switch (tag) {
    case kTagImageDescription: return kExifImageDescription;
    case kTagMake: return kExifMake;
    case kTagModel: return kExifModel;
    case kTagSoftware: return kExifSoftware;
    case kTagUserComment: return kExifUserComment;
    default: return {};
  }
}

// Holds references to the block and the output map, so both must outlive the walk. The list of
// visited offsets is shared by all levels of the recursion.
class ExifWalk {
 public:
  ExifWalk(const TiffBlock& block, TextChunkMap& out) : block_(block), out_(out) {}

  void readIfd(std::uint64_t offset, int depth) {
    // IFD0 is depth 1 and the Exif IFD depth 2, so a pointer found at depth 2 ends here. An offset
    // below 8 would lie inside the header. The order matters: size minus offset is only taken once
    // offset is known not to exceed size.
    if (depth > kMaxIfdDepth || offset < 8 || offset > block_.size() || block_.size() - offset < 2) return;
    // Stops a pointer that leads back to a directory already read.
    if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) return;
    visited_.push_back(offset);
    // A count larger than the block holds reads the entries that fit.
    const std::uint64_t fits = (block_.size() - offset - 2) / kEntrySize;
    // With 50 bytes and offset 8, (50 - 8 - 2) / 12 = 3 entries fit, so a stated count of 200
    // becomes 3. This bound is what makes the unchecked reads in the loop valid.
    const std::uint64_t count = std::min<std::uint64_t>(block_.u16(offset), fits);
    // Pointers are followed after the loop, so this directory's own texts reach the map first.
    std::vector<std::uint64_t> subIfds;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = offset + 2 + i * kEntrySize;
      const std::uint16_t tag = block_.u16(entry);
      const std::uint16_t type = block_.u16(entry + 2);
      if (tag == kTagExifIfd) {
        if ((type == kTypeLong || type == kTypeIfd) && block_.u32(entry + 4) >= 1) {
          subIfds.push_back(block_.u32(entry + 8));
        }
        continue;
      }
      const std::string_view keyword = textKeyword(tag);
      if (keyword.empty() || !isTextType(type)) continue;
      const auto value = entryValue(block_, entry);
      if (!value) continue;
      // UserComment is decoded by its header whatever its type says. It must not be cut at the
      // first zero byte, since the charset header and UTF-16 text contain zeros.
      std::string text = tag == kTagUserComment  ? decodeUserComment(*value, block_.bigEndian())
                         : type == kTypeAscii ? asciiFieldText(*value)
                                              : eightBitText(*value);
      // Trimming only decides whether the text is blank; what is stored keeps its spaces.
      if (!text::trim(text).empty()) out_.set(std::string(keyword), std::move(text));
    }
    for (const std::uint64_t sub : subIfds) readIfd(sub, depth + 1);
  }

 private:
  const TiffBlock& block_;
  TextChunkMap& out_;
  std::vector<std::uint64_t> visited_;
};

}  // namespace

TextChunkMap readExifTextEntries(std::string_view tiff) {
  TextChunkMap out;
  // The header takes 8 bytes, so this also covers the reads at offsets 2 and 4 below.
  if (tiff.size() < 8) return out;
  bool bigEndian = false;
  if (tiff.substr(0, 2) == "MM") {
    bigEndian = true;
  } else if (tiff.substr(0, 2) != "II") {
    return out;
  }
  const TiffBlock block(tiff, bigEndian);
  if (block.u16(2) != 42) return out;
  ExifWalk(block, out).readIfd(block.u32(4), 1);
  return out;
}

std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // A high surrogate is joined only with a low one right after it: D83D DE00 becomes 0x10000 +
    // 0xF400 + 0x200 = U+1F600. If the next unit is not a low surrogate it is not consumed, and
    // the next round decodes it by itself.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        text::appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    text::appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return out;
}

namespace {

// Latin text in UTF-16 has a zero byte in every other place: first in
// big-endian, second in little-endian. Writers disagree on the order (some
// always write big-endian, some follow the TIFF block), so look.
bool guessUtf16BigEndian(std::string_view bytes, bool fallback) {
  std::size_t zeroFirst = 0;
  std::size_t zeroSecond = 0;
  const std::size_t pairs = std::min<std::size_t>(bytes.size() / 2, 4096);
  for (std::size_t i = 0; i < pairs; ++i) {
    if (bytes[2 * i] == '\0') ++zeroFirst;
    if (bytes[2 * i + 1] == '\0') ++zeroSecond;
  }
  // "Hi" as 00 48 00 69 counts 2 zeros first and 0 second, so it is big-endian. A tie, such as
  // text without any zero bytes, takes the fallback.
  if (zeroFirst != zeroSecond) return zeroFirst > zeroSecond;
  return fallback;
}

// A byte-order mark outranks the guess and is cut off, so that it does not end up in the text.
std::string userCommentUtf16(std::string_view bytes, bool tiffBigEndian) {
  std::string text;
  if (bytes.starts_with("\xFE\xFF")) {
    text = decodeUtf16(bytes.substr(2), true);
  } else if (bytes.starts_with("\xFF\xFE")) {
    text = decodeUtf16(bytes.substr(2), false);
  } else {
    text = decodeUtf16(bytes, guessUtf16BigEndian(bytes, tiffBigEndian));
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::string decodeUserComment(std::string_view value, bool tiffBigEndian) {
  if (value.size() >= 8) {
    const std::string_view header = value.substr(0, 8);
    const std::string_view body = value.substr(8);
    // The length is given explicitly because the header contains a zero byte, where a plain
    // literal would end.
    if (header == std::string_view("UNICODE\0", 8)) return userCommentUtf16(body, tiffBigEndian);
    if (header == std::string_view("ASCII\0\0\0", 8) || header == std::string_view("JIS\0\0\0\0\0", 8) ||
        header == std::string_view("\0\0\0\0\0\0\0\0", 8)) {
      return eightBitText(body);
    }
  }
  // No charset header: some writers put the text (often JSON) in as it is.
  return eightBitText(value);
}

}  // namespace varnook::frontend
