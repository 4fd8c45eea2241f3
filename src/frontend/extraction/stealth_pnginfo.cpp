#include "frontend/extraction/stealth_pnginfo.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

constexpr std::uint64_t kSignatureBits = 15 * 8;
constexpr std::uint64_t kLengthBits = 32;
constexpr std::uint64_t kHeaderBits = kSignatureBits + kLengthBits;
// Larger images are not decoded: text hidden in them is not worth 2^26
// pixels of work, the bit store stays at 8 MB and a row at 256 KB.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
constexpr std::uint32_t kMaxWidth = 1u << 16;
// Image data is read in pieces that grow from the first to the largest, so
// an image given up after its first rows costs one small read.
constexpr std::uint64_t kFirstReadPiece = 16u * 1024u;
constexpr std::uint64_t kMaxReadPiece = 256u * 1024u;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerPixel = 0;
  std::uint32_t alphaIndex = 0;
};

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
  const auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

// Only the layouts the hiding tools write: 8 bits per sample, an alpha
// sample, no interlacing.
std::optional<PngHeader> supportedHeader(std::string_view ihdr) {
  if (ihdr.size() < 13) return std::nullopt;
  PngHeader header;
  header.width = bigEndian32(ihdr, 0);
  header.height = bigEndian32(ihdr, 4);
  const auto depth = static_cast<unsigned char>(ihdr[8]);
  const auto colorType = static_cast<unsigned char>(ihdr[9]);
  const auto compression = static_cast<unsigned char>(ihdr[10]);
  const auto filter = static_cast<unsigned char>(ihdr[11]);
  const auto interlace = static_cast<unsigned char>(ihdr[12]);
  if (depth != 8 || compression != 0 || filter != 0 || interlace != 0) return std::nullopt;
  if (colorType == 6) {
    header.bytesPerPixel = 4;
    header.alphaIndex = 3;
  } else if (colorType == 4) {
    header.bytesPerPixel = 2;
    header.alphaIndex = 1;
  } else {
    return std::nullopt;
  }
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
  if (pixels == 0 || pixels > kMaxPixels || header.width > kMaxWidth) return std::nullopt;
  return header;
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The alpha bits of the rows decoded so far, and the bit reading of the
// hidden text over them.
class AlphaBits {
 public:
  explicit AlphaBits(const PngHeader& header)
      : width_(header.width), height_(header.height), bits_((std::uint64_t{width_} * height_ + 7) / 8, 0) {}

  void setRow(std::uint32_t y, const std::vector<std::uint8_t>& row, const PngHeader& header) {
    const std::uint64_t base = std::uint64_t{y} * width_;
    for (std::uint32_t x = 0; x < width_; ++x) {
      if (row[std::size_t{x} * header.bytesPerPixel + header.alphaIndex] & 1) {
        const std::uint64_t i = base + x;
        bits_[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
      }
    }
  }

  // Bit `n` of the hidden stream: column-major order.
  bool bit(std::uint64_t n) const {
    const std::uint64_t x = n / height_;
    const std::uint64_t y = n % height_;
    const std::uint64_t i = y * width_ + x;
    return (bits_[i / 8] >> (7 - i % 8)) & 1;
  }

  std::string bytes(std::uint64_t firstBit, std::uint64_t count) const {
    std::string out(count, '\0');
    for (std::uint64_t i = 0; i < count; ++i) {
      unsigned value = 0;
      for (std::uint64_t b = 0; b < 8; ++b) value = (value << 1) | (bit(firstBit + i * 8 + b) ? 1u : 0u);
      out[i] = static_cast<char>(value);
    }
    return out;
  }

  std::uint64_t pixels() const { return std::uint64_t{width_} * height_; }

  // Rows that must be decoded before bits [0, n) can be read.
  std::uint64_t rowsFor(std::uint64_t n) const { return n > height_ ? height_ : n; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> bits_;
};

// Inflates the image data and undoes the row filters, one row at a time.
class RowDecoder {
 public:
  explicit RowDecoder(const PngHeader& header)
      : header_(header),
        stride_(std::size_t{header.width} * header.bytesPerPixel),
        raw_(stride_ + 1),
        previous_(stride_, 0),
        current_(stride_, 0) {
    ok_ = inflateInit(&stream_) == Z_OK;
  }
  ~RowDecoder() {
    if (ok_) inflateEnd(&stream_);
  }
  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // Feeds compressed bytes; calls onRow(y, row) for each finished row until
  // it returns false. False when the data are broken or onRow said stop.
  template <typename OnRow>
  bool feed(std::string_view input, OnRow&& onRow) {
    if (!ok_ || finished_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream_.avail_in = static_cast<uInt>(input.size());
    while (stream_.avail_in > 0) {
      stream_.next_out = raw_.data() + filled_;
      stream_.avail_out = static_cast<uInt>(raw_.size() - filled_);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      filled_ = raw_.size() - stream_.avail_out;
      if (filled_ == raw_.size()) {
        if (!unfilter()) return false;
        filled_ = 0;
        if (!onRow(rows_++, current_)) return false;
        std::swap(previous_, current_);
        if (rows_ == header_.height) finished_ = true;
      }
      if (status == Z_STREAM_END || finished_) {
        finished_ = true;
        return true;
      }
      if (status != Z_OK) return false;
    }
    return true;
  }

  std::uint32_t rows() const { return rows_; }

 private:
  bool unfilter() {
    const std::size_t bpp = header_.bytesPerPixel;
    const std::uint8_t* in = raw_.data() + 1;
    std::uint8_t* out = current_.data();
    const std::uint8_t* up = previous_.data();
    // One loop per filter type: the filter is the row's, not the byte's.
    switch (raw_[0]) {
      case 0:
        std::copy(in, in + stride_, out);
        return true;
      case 1:
        for (std::size_t i = 0; i < stride_; ++i) out[i] = static_cast<std::uint8_t>(in[i] + (i >= bpp ? out[i - bpp] : 0));
        return true;
      case 2:
        for (std::size_t i = 0; i < stride_; ++i) out[i] = static_cast<std::uint8_t>(in[i] + up[i]);
        return true;
      case 3:
        for (std::size_t i = 0; i < stride_; ++i) {
          out[i] = static_cast<std::uint8_t>(in[i] + ((i >= bpp ? out[i - bpp] : 0) + up[i]) / 2);
        }
        return true;
      case 4:
        for (std::size_t i = 0; i < stride_; ++i) {
          const int a = i >= bpp ? out[i - bpp] : 0;
          const int c = i >= bpp ? up[i - bpp] : 0;
          out[i] = static_cast<std::uint8_t>(in[i] + paeth(a, up[i], c));
        }
        return true;
      default:
        return false;
    }
  }

  PngHeader header_;
  std::size_t stride_;
  std::vector<std::uint8_t> raw_;  // filter byte + filtered row
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> current_;
  std::size_t filled_ = 0;
  std::uint32_t rows_ = 0;
  z_stream stream_{};
  bool ok_ = false;
  bool finished_ = false;
};

std::optional<std::string> matchSignature(const AlphaBits& bits) {
  const std::string signature = bits.bytes(0, kSignatureBits / 8);
  if (signature == kStealthPngInfo || signature == kStealthPngComp) return signature;
  return std::nullopt;
}

std::uint64_t readLength(const AlphaBits& bits) {
  std::uint64_t length = 0;
  for (std::uint64_t i = 0; i < kLengthBits; ++i) length = (length << 1) | (bits.bit(kSignatureBits + i) ? 1 : 0);
  return length;
}

// Signature bit `n` of either signature, MSB first.
bool signatureBit(std::string_view signature, std::uint64_t n) {
  return (static_cast<unsigned char>(signature[n / 8]) >> (7 - n % 8)) & 1;
}

}  // namespace

std::optional<StealthText> readStealthPngText(ByteSource& source, const PngLayout& layout) {
  if (layout.headerOffset == 0 || layout.imageDataOffset == 0) return std::nullopt;
  std::string_view ihdr;
  if (!source.read(layout.headerOffset, std::min<std::uint64_t>(layout.headerLength, 13), ihdr, ReadPurpose::payload)) {
    return std::nullopt;
  }
  const auto header = supportedHeader(ihdr);
  if (!header || std::uint64_t{header->width} * header->height < kHeaderBits) return std::nullopt;

  std::optional<AlphaBits> bits;  // made once the first pixel fits: most images fail there
  RowDecoder decoder(*header);
  std::optional<std::string> signature;
  std::uint64_t rowsNeeded = std::min<std::uint64_t>(header->height, kHeaderBits);
  bool rejected = false;
  const auto onRow = [&](std::uint32_t y, const std::vector<std::uint8_t>& row) {
    // Row y brings bit y of the stream (column 0). Compare as rows arrive,
    // so an ordinary image is given up after its first rows.
    if (y < kSignatureBits) {
      const bool bit = row[header->alphaIndex] & 1;
      if (bit != signatureBit(kStealthPngInfo, y) && bit != signatureBit(kStealthPngComp, y)) {
        rejected = true;
        return false;
      }
    }
    if (!bits) bits.emplace(*header);
    bits->setRow(y, row, *header);
    if (y + 1 < rowsNeeded) return true;
    if (!signature) {
      signature = matchSignature(*bits);
      const std::uint64_t length = signature ? readLength(*bits) : 0;
      if (!signature || length > bits->pixels() - kHeaderBits) {
        rejected = true;
        return false;
      }
      rowsNeeded = bits->rowsFor(kHeaderBits + length);
      return y + 1 < rowsNeeded;
    }
    return false;  // every needed row is there
  };

  // The IDAT chunks follow one another; each is read in pieces.
  const std::uint64_t size = source.size();
  std::uint64_t chunk = layout.imageDataOffset;
  std::uint64_t pieceLength = kFirstReadPiece;
  bool more = true;
  while (more && chunk <= size && size - chunk >= 8) {
    std::string_view head;
    if (!source.read(chunk, 8, head, ReadPurpose::head)) return std::nullopt;
    if (head.substr(4, 4) != "IDAT") break;
    const std::uint64_t dataStart = chunk + 8;
    // A chunk cut short by the end of the file gives what is there.
    const std::uint64_t length = std::min<std::uint64_t>(bigEndian32(head, 0), size - dataStart);
    for (std::uint64_t done = 0; more && done < length;) {
      const std::uint64_t take = std::min(pieceLength, length - done);
      std::string_view piece;
      if (!source.read(dataStart + done, take, piece, ReadPurpose::payload)) return std::nullopt;
      more = decoder.feed(piece, onRow);
      done += take;
      pieceLength = std::min(pieceLength * 2, kMaxReadPiece);
    }
    chunk = dataStart + length + 4;  // past the CRC
  }
  if (rejected || !signature || !bits || decoder.rows() < rowsNeeded) return std::nullopt;

  const std::uint64_t length = readLength(*bits);
  std::string data = bits->bytes(kHeaderBits, length / 8);
  StealthText result;
  result.signature = *signature;
  if (*signature == kStealthPngComp) {
    auto inflated = inflateText(data, /*gzip=*/true);
    if (!inflated) return std::nullopt;
    data = std::move(*inflated);
  }
  result.text = text::utf8Lossy(data);
  return result;
}

}  // namespace varnook::frontend
