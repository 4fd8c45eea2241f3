#include "frontend/extraction/png_text_chunks.h"

#include <zlib.h>

#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

constexpr std::uint64_t kSignatureLength = 8;
constexpr std::uint64_t kChunkHeadLength = 8;  // length + type
constexpr std::uint64_t kCrcLength = 4;
// A compressed iTXt that inflates beyond this is treated as broken: no real
// prompt is that long, and a few kilobytes of deflate data can otherwise
// claim gigabytes of memory.
constexpr std::size_t kMaxInflatedText = 64u * 1024u * 1024u;

constexpr std::string_view kUnreadableFile = "画像ファイルを読み込めませんでした: ";

bool isTextChunkType(std::string_view type) { return type == "tEXt" || type == "iTXt"; }

std::uint32_t readBigEndian32(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The whole file already in memory.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  // Callers only ask for ranges inside size().
  bool read(std::uint64_t offset, std::uint64_t length, std::string_view& out) {
    out = bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    return true;
  }

 private:
  std::string_view bytes_;
};

// A file read at offsets, so that skipping a chunk costs nothing.
class FileSource {
 public:
  FileSource(const io::RandomAccessFile& file, PngReadStats& stats) : file_(file), stats_(stats) {}
  std::uint64_t size() const { return file_.size(); }
  bool read(std::uint64_t offset, std::uint64_t length, std::string_view& out) {
    buffer_.resize(static_cast<std::size_t>(length));
    const Status status = file_.readAt(offset, buffer_.data(), buffer_.size());
    if (!status) {
      error_ = status.error();
      return false;
    }
    stats_.bytesRead += length;
    out = buffer_;
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  const io::RandomAccessFile& file_;
  PngReadStats& stats_;
  std::string buffer_;
  std::string error_;
};

// One walk for both sources, so a file walk gives exactly what a walk over
// the whole file's bytes gives. Returns false when the source failed to read.
template <typename Source>
bool walkTextChunks(Source& source, TextChunkMap& map, PngReadStats& stats) {
  const std::uint64_t size = source.size();
  if (size <= kSignatureLength) return true;
  std::string_view signature;
  if (!source.read(0, 4, signature)) return false;
  if (signature != std::string_view("\x89PNG", 4)) return true;

  std::uint64_t offset = kSignatureLength;
  while (offset <= size && size - offset >= kChunkHeadLength) {
    std::string_view head;
    if (!source.read(offset, kChunkHeadLength, head)) return false;
    ++stats.chunkCount;
    const std::uint64_t length = readBigEndian32(head);
    const std::string type(head.substr(4, 4));
    const std::uint64_t dataStart = offset + kChunkHeadLength;
    if (length > size - dataStart) break;
    if (isTextChunkType(type)) {
      std::string_view data;
      if (!source.read(dataStart, length, data)) return false;
      stats.textBytes += length;
      if (auto entry = decodeTextChunk(type, data); entry && !entry->first.empty()) {
        map.set(std::move(entry->first), std::move(entry->second));
      }
    }
    offset = dataStart + length + kCrcLength;
  }
  return true;
}

std::optional<std::string> inflateZlib(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  // zlib takes non-const input; it never writes through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > kMaxInflatedText) {
      status = Z_MEM_ERROR;
      break;
    }
    // No progress possible: the input ended before the stream did.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> decodeTEXt(std::string_view data) {
  const std::size_t zero = data.find('\0');
  if (zero == std::string_view::npos || zero == 0) return std::nullopt;
  return std::pair{decodeLatin1ChunkText(data.substr(0, zero)), decodeLatin1ChunkText(data.substr(zero + 1))};
}

std::optional<std::pair<std::string, std::string>> decodeITXt(std::string_view data) {
  const std::size_t keywordEnd = data.find('\0');
  if (keywordEnd == std::string_view::npos || keywordEnd == 0) return std::nullopt;
  // Compression flag and method follow the keyword's zero byte.
  const std::size_t flagAt = keywordEnd + 1;
  const std::size_t languageStart = keywordEnd + 3;
  if (languageStart > data.size()) return std::nullopt;
  const std::size_t languageEnd = data.find('\0', languageStart);
  if (languageEnd == std::string_view::npos) return std::nullopt;
  const std::size_t translatedEnd = data.find('\0', languageEnd + 1);
  if (translatedEnd == std::string_view::npos) return std::nullopt;
  std::string_view text = data.substr(translatedEnd + 1);

  std::string inflated;
  if (data[flagAt] == 1) {
    if (data[flagAt + 1] != 0) return std::nullopt;  // only zlib's deflate is defined
    auto out = inflateZlib(text);
    if (!out) return std::nullopt;
    inflated = std::move(*out);
    text = inflated;
  }
  std::string value = text::utf8Lossy(text);
  if (text::startsWith(value, "\xEF\xBB\xBF")) value.erase(0, 3);
  return std::pair{decodeLatin1ChunkText(data.substr(0, keywordEnd)), std::move(value)};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> decodeTextChunk(std::string_view type, std::string_view data) {
  if (type == "tEXt") return decodeTEXt(data);
  if (type == "iTXt") return decodeITXt(data);
  return std::nullopt;
}

std::string decodeWindows1252(std::string_view bytes) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b < 0xA0) {
      text::appendUtf8(out, kHigh[b - 0x80]);
    } else {
      text::appendUtf8(out, b);
    }
  }
  return out;
}

std::string decodeLatin1ChunkText(std::string_view bytes) {
  bool ascii = true;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(bytes);
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  return decodeWindows1252(bytes);
}

TextChunkMap readPngTextChunks(std::string_view bytes) {
  TextChunkMap map;
  MemorySource source(bytes);
  PngReadStats stats;
  walkTextChunks(source, map, stats);
  return map;
}

Result<TextChunkMap> readPngTextChunksFromFile(const std::filesystem::path& path, PngReadStats* stats) {
  auto file = io::RandomAccessFile::open(path);
  if (!file) return Result<TextChunkMap>::failure(std::string(kUnreadableFile) + file.error());
  PngReadStats local;
  PngReadStats& counters = stats ? *stats : local;
  FileSource source(*file, counters);
  TextChunkMap map;
  if (!walkTextChunks(source, map, counters)) {
    return Result<TextChunkMap>::failure(std::string(kUnreadableFile) + source.error());
  }
  return map;
}

}  // namespace varnook::frontend
