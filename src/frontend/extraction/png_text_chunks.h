#pragma once

// The textual chunks of a PNG file (tEXt, iTXt and zTXt), read without
// touching the image data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "frontend/extraction/byte_source.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// Where a PNG's header and image data sit, noted during the chunk walk for
// the one reader that needs pixels (text hidden in the alpha channel).
struct PngLayout {
  std::uint64_t headerOffset = 0;  // data of the first IHDR; 0 when there is none
  std::uint64_t headerLength = 0;
  std::uint64_t imageDataOffset = 0;  // head of the first IDAT (the others follow it); 0 when there is none
};

// The first four bytes of a PNG signature, in a source longer than 8 bytes.
bool hasPngSignature(ByteSource& source);

// What one file's text chunks may cost. Compressed text may inflate to
// kMaxInflatedTextPerFile bytes in all, counted across every chunk (a few
// kilobytes of deflate data can claim gigabytes, and a file may hold many
// such chunks); no real prompt and workflow together come near it. Text
// chunks past kMaxTextChunks are not read: generators write one to twenty.
inline constexpr std::size_t kMaxInflatedTextPerFile = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxTextChunks = 1024;

// The chunk walk over a source whose signature was tested. False only when
// the source failed to read.
bool walkPngChunks(ByteSource& source, TextChunkMap& map, PngLayout* layout = nullptr);

// Signature test (first four bytes only), then the chunk walk from offset 8
// until fewer than 8 bytes remain or a chunk's data runs past the end. The
// walk goes on past IEND; CRCs are not verified.
TextChunkMap readPngTextChunks(std::string_view bytes);

// The same walk over a file: reads each chunk's 8-byte head and the data of
// text chunks only, seeking past everything else. Fails only when the file
// cannot be opened or read.
Result<TextChunkMap> readPngTextChunksFromFile(const std::filesystem::path& path,
                                               MetadataReadStats* stats = nullptr);

// Decodes one chunk; nothing for chunk types other than tEXt, iTXt and zTXt
// and for chunks that are malformed (no keyword, missing separators,
// compressed text that does not inflate). `inflateBudget`, when given, is
// what compressed text may still inflate to; every byte inflated, kept or
// not, is taken from it.
std::optional<std::pair<std::string, std::string>> decodeTextChunk(std::string_view type, std::string_view data,
                                                                   std::size_t* inflateBudget = nullptr);

// The windows-1252 table of the WHATWG Encoding Standard (what PNG calls
// Latin-1 text in practice).
std::string decodeWindows1252(std::string_view bytes);

// tEXt text: windows-1252, except that text which is valid UTF-8 and not
// plain ASCII is taken as UTF-8 (several generators write UTF-8 into tEXt,
// and real Latin-1 prose practically never forms valid UTF-8 sequences).
std::string decodeLatin1ChunkText(std::string_view bytes);

// Inflates a zlib stream (or, with `gzip`, a gzip member); nothing when it
// is broken or inflates beyond `limit` bytes. `inflated`, when given, is told
// how many bytes were inflated, also when the stream was given up.
std::optional<std::string> inflateText(std::string_view compressed, bool gzip = false,
                                       std::size_t limit = kMaxInflatedTextPerFile, std::size_t* inflated = nullptr);

}  // namespace varnook::frontend
