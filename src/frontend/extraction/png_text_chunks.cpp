/*
 * Walks a PNG chunk by chunk and collects the keyword and text pairs of its text chunks. The walk
 * starts behind the 8-byte signature, which the caller must have tested, and hands each text chunk
 * to a decoder picked by chunk type. Compressed text is inflated against one budget shared by the
 * whole walk, so a chunk can fail because of what earlier ones used up. A malformed text chunk is
 * skipped and the walk goes on, whereas a failed read ends it. The in-memory and file readers
 * differ only in their source and in how they report read errors.
 */
#include "frontend/extraction/png_text_chunks.h"

#include <zlib.h>

#include <algorithm>

#include "base/io/random_access_file.h"
#include "base/text/unicode_text.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {

namespace {

constexpr std::uint64_t kSignatureLength = 8;
constexpr std::uint64_t kChunkHeadLength = 8;  // length + type
constexpr std::uint64_t kCrcLength = 4;

bool isTextChunkType(std::string_view type) { return type == "tEXt" || type == "iTXt" || type == "zTXt"; }

std::uint32_t readBigEndian32(std::string_view bytes) {
  // The step through unsigned char keeps bytes from 0x80 up from being sign-extended and spilling
  // ones into the higher bytes.
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

}  // namespace

std::optional<std::string> inflateText(std::string_view compressed, bool gzip, std::size_t limit,
                                       std::size_t* inflated) {
  if (inflated) *inflated = 0;
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
  // ones.
  if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  // zlib takes non-const input; it never writes through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  // Each round inflates at most one buffer. Only Z_STREAM_END counts as success, so a stream that
  // merely stops early yields nothing, even if some text came out.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const std::size_t produced = sizeof buffer - stream.avail_out;
    // Counted before the limit test, so the piece that breaks the limit is charged to the caller
    // too.
    if (inflated) *inflated += produced;
    // Compressed text beyond the limit is treated as broken.
    if (produced > limit - out.size()) {
      status = Z_MEM_ERROR;
      break;
    }
    // Appending only after the test keeps out.size() at or below limit, which is why the
    // subtraction above cannot wrap.
    out.append(buffer, produced);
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

namespace {

std::optional<std::pair<std::string, std::string>> decodeTEXt(std::string_view data) {
  const std::size_t zero = data.find('\0');
  if (zero == std::string_view::npos || zero == 0) return std::nullopt;
  // Only the first zero byte separates; later ones stay in the text, and a chunk ending at the
  // separator gives an empty text.
  return std::pair{decodeLatin1ChunkText(data.substr(0, zero)), decodeLatin1ChunkText(data.substr(zero + 1))};
}

// Inflates within what is left of the file's budget, and takes what it used.
std::optional<std::string> inflateWithin(std::string_view compressed, std::size_t* budget) {
  if (!budget) return inflateText(compressed);
  std::size_t used = 0;
  // With 24 MiB left, a chunk that wants 30 MiB is given up one 16 KiB buffer past 24 MiB. The
  // used count then exceeds the budget, so the subtraction is clamped and leaves 0 for later
  // chunks.
  auto out = inflateText(compressed, /*gzip=*/false, *budget, &used);
  *budget -= std::min(used, *budget);
  return out;
}

std::optional<std::pair<std::string, std::string>> decodeITXt(std::string_view data, std::size_t* budget) {
  const std::size_t keywordEnd = data.find('\0');
  if (keywordEnd == std::string_view::npos || keywordEnd == 0) return std::nullopt;
  // Compression flag and method follow the keyword's zero byte.
  const std::size_t flagAt = keywordEnd + 1;
  // Zero byte, flag and method take three bytes. The test below therefore also guarantees that the
  // reads at flagAt and flagAt + 1 stay inside the data.
  const std::size_t languageStart = keywordEnd + 3;
  if (languageStart > data.size()) return std::nullopt;
  const std::size_t languageEnd = data.find('\0', languageStart);
  if (languageEnd == std::string_view::npos) return std::nullopt;
  const std::size_t translatedEnd = data.find('\0', languageEnd + 1);
  if (translatedEnd == std::string_view::npos) return std::nullopt;
  std::string_view text = data.substr(translatedEnd + 1);

  // Declared outside the branch because text becomes a view into it and is still read after the
  // branch ends.
  std::string inflated;
  // Any flag other than 1 is read as uncompressed, and the method byte is then ignored.
  if (data[flagAt] == 1) {
    if (data[flagAt + 1] != 0) return std::nullopt;  // only zlib's deflate is defined
    auto out = inflateWithin(text, budget);
    if (!out) return std::nullopt;
    inflated = std::move(*out);
    text = inflated;
  }
  std::string value = text::utf8Lossy(text);
  // A leading UTF-8 byte order mark would otherwise become part of the value and upset a parser
  // expecting JSON or a prompt at its start.
  if (text::startsWith(value, "\xEF\xBB\xBF")) value.erase(0, 3);
  return std::pair{decodeLatin1ChunkText(data.substr(0, keywordEnd)), std::move(value)};
}

std::optional<std::pair<std::string, std::string>> decodeZTXt(std::string_view data, std::size_t* budget) {
  const std::size_t zero = data.find('\0');
  // At least the method byte must follow the separator, since it is read next.
  if (zero == std::string_view::npos || zero == 0 || zero + 1 >= data.size()) return std::nullopt;
  if (data[zero + 1] != 0) return std::nullopt;  // only zlib's deflate is defined
  auto text = inflateWithin(data.substr(zero + 2), budget);
  if (!text) return std::nullopt;
  return std::pair{decodeLatin1ChunkText(data.substr(0, zero)), decodeLatin1ChunkText(*text)};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> decodeTextChunk(std::string_view type, std::string_view data,
                                                                   std::size_t* inflateBudget) {
  if (type == "tEXt") return decodeTEXt(data);
  if (type == "iTXt") return decodeITXt(data, inflateBudget);
  if (type == "zTXt") return decodeZTXt(data, inflateBudget);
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
    // Bytes below 0x80 are ASCII, 0x80 to 0x9F go through the table, and from 0xA0 up the byte
    // equals its code point: 0xE9 becomes U+00E9.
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
  // The order matters: the bytes C3 A9 are valid UTF-8 and stay one character, while a lone E9 is
  // not and falls through to windows-1252.
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  return decodeWindows1252(bytes);
}

bool hasPngSignature(ByteSource& source) {
  if (source.size() <= kSignatureLength) return false;
  std::string_view signature;
  // A failed read looks like a missing signature here; only the source's error tells the two
  // apart.
  if (!source.read(0, 4, signature, ReadPurpose::head)) return false;
  return signature == std::string_view("\x89PNG", 4);
}

bool walkPngChunks(ByteSource& source, TextChunkMap& map, PngLayout* layout) {
  const std::uint64_t size = source.size();
  std::uint64_t offset = kSignatureLength;
  std::size_t inflateBudget = kMaxInflatedTextPerFile;
  std::size_t textChunks = 0;
  // The first test guards the subtraction: if the file ends inside the last chunk's CRC, offset
  // lands past size. With size 30 and a chunk at 8 holding 12 data bytes, the next offset is 32
  // and the walk ends normally.
  while (offset <= size && size - offset >= kChunkHeadLength) {
    std::string_view head;
    if (!source.read(offset, kChunkHeadLength, head, ReadPurpose::head)) return false;
    const std::uint64_t length = readBigEndian32(head);
    const std::string type(head.substr(4, 4));
    const std::uint64_t dataStart = offset + kChunkHeadLength;
    // Noted before the length test: image data cut short still has its rows.
    if (layout && type == "IHDR" && layout->headerOffset == 0) {
      // Zero can mean "not seen" because the first possible chunk data starts at offset 16, and
      // the first chunk head at 8.
      layout->headerOffset = dataStart;
      layout->headerLength = std::min(length, size - dataStart);
    } else if (layout && type == "IDAT" && layout->imageDataOffset == 0) {
      layout->imageDataOffset = offset;
    }
    // Lengths are 32-bit values held in 64 bits, and dataStart is within size here, so neither
    // this test nor the advance below can overflow.
    if (length > size - dataStart) break;
    // The counter moves only for text chunks. Past the maximum they are stepped over, but the walk
    // continues, so the layout can still be filled.
    if (isTextChunkType(type) && textChunks++ < kMaxTextChunks) {
      std::string_view data;
      if (!source.read(dataStart, length, data, ReadPurpose::payload)) return false;
      if (auto entry = decodeTextChunk(type, data, &inflateBudget); entry && !entry->first.empty()) {
        map.set(std::move(entry->first), std::move(entry->second));
      }
    }
    offset = dataStart + length + kCrcLength;
  }
  return true;
}

TextChunkMap readPngTextChunks(std::string_view bytes) {
  TextChunkMap map;
  MemoryByteSource source(bytes);
  if (hasPngSignature(source)) walkPngChunks(source, map);
  return map;
}

Result<TextChunkMap> readPngTextChunksFromFile(const std::filesystem::path& path, MetadataReadStats* stats) {
  auto file = io::RandomAccessFile::open(path);
  if (!file) return Result<TextChunkMap>::failure(std::string(warnings::kUnreadableFile) + file.error());
  FileByteSource source(*file);
  TextChunkMap map;
  // A failed read sets the source's error; what was read before is dropped.
  if (hasPngSignature(source)) walkPngChunks(source, map);
  // Stats are handed out before the error test, so a caller gets them for a failed read too,
  // though not when the file could not be opened.
  if (stats) *stats = source.stats();
  // A readable file that is no PNG has no error and gives an empty map, not a failure.
  if (!source.error().empty()) {
    return Result<TextChunkMap>::failure(std::string(warnings::kUnreadableFile) + source.error());
  }
  return map;
}

}  // namespace varnook::frontend
