#pragma once

// The textual chunks of a PNG file (tEXt and iTXt), read without touching
// the image data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// What a file walk cost; the benchmark reports it.
struct PngReadStats {
  std::uint64_t bytesRead = 0;   // bytes requested from the file
  std::uint64_t chunkCount = 0;  // chunk heads visited
  std::uint64_t textBytes = 0;   // of bytesRead, the data of tEXt and iTXt chunks
};

// Signature test (first four bytes only), then the chunk walk from offset 8
// until fewer than 8 bytes remain or a chunk's data runs past the end. The
// walk goes on past IEND; CRCs are not verified.
TextChunkMap readPngTextChunks(std::string_view bytes);

// The same walk over a file: reads each chunk's 8-byte head and the data of
// text chunks only, seeking past everything else. Fails only when the file
// cannot be opened or read.
Result<TextChunkMap> readPngTextChunksFromFile(const std::filesystem::path& path, PngReadStats* stats = nullptr);

// Decodes one chunk; nothing for chunk types other than tEXt and iTXt and
// for chunks that are malformed (no keyword, missing separators, a
// compressed iTXt that does not inflate).
std::optional<std::pair<std::string, std::string>> decodeTextChunk(std::string_view type, std::string_view data);

// The windows-1252 table of the WHATWG Encoding Standard (what PNG calls
// Latin-1 text in practice).
std::string decodeWindows1252(std::string_view bytes);

// tEXt text: windows-1252, except that text which is valid UTF-8 and not
// plain ASCII is taken as UTF-8 (several generators write UTF-8 into tEXt,
// and real Latin-1 prose practically never forms valid UTF-8 sequences).
std::string decodeLatin1ChunkText(std::string_view bytes);

}  // namespace varnook::frontend
