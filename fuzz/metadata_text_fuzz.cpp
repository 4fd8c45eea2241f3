// Feeds arbitrary text to the metadata parsers directly, as the value of the
// "prompt", "workflow" or "parameters" keyword (chosen by the first byte),
// so the fuzzer spends its time inside the graph and A1111 parsers.

#include <cstdint>
#include <string>

#include "frontend/extraction/metadata_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  if (size == 0) return 0;
  static const char* const kKeywords[] = {"prompt", "workflow", "parameters", "other"};
  TextChunkMap chunks;
  chunks.set(kKeywords[data[0] % 4], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const ExtractionResult result = extractFromTextChunks(chunks, std::chrono::system_clock::time_point{});
  (void)varnook::dumpJson(toJson(result), 2);
  return 0;
}
