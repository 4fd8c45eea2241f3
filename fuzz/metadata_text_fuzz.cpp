// Feeds arbitrary text to the metadata parsers directly, under a keyword
// or carrier chosen by the first byte, so the fuzzer spends its time inside
// the graph, A1111, Fooocus, NovelAI, InvokeAI and SwarmUI readers and the
// mapping of EXIF, comment and hidden text onto keywords.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_writer.h"
#include "frontend/extraction/metadata_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  if (size == 0) return 0;
  // PNG keywords first, then carriers whose text is mapped onto keywords.
  static const char* const kKeywords[] = {"prompt",     "workflow",          "parameters", "other",
                                          "invokeai_metadata", "sd-metadata", "Comment",    "parameters"};
  static const char* const kCarriers[] = {"exif:UserComment", "jpeg:COM", "exif:Make", "exif:ImageDescription",
                                          "stealth_pnginfo", "stealth_pngcomp"};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t choice = data[0] % (std::size(kKeywords) + std::size(kCarriers));
  MetadataText metadata;
  if (choice < std::size(kKeywords)) {
    metadata.raw.set(kKeywords[choice], text);
    if (choice == 6) metadata.raw.set("Software", "NovelAI");
    if (choice == 7) metadata.raw.set("fooocus_scheme", "fooocus");
  } else {
    metadata.raw.set(kCarriers[choice - std::size(kKeywords)], text);
    metadata.mapped = generatorKeywords(metadata.raw);
  }
  const ExtractionResult result = extractFromMetadataText(std::move(metadata), std::chrono::system_clock::time_point{});
  // The batch reader's fast writer must write what the serializer writes.
  const varnook::Json json = toJson(result);
  std::string compact;
  varnook::appendCompactJson(compact, json);
  if (compact != varnook::dumpJson(json)) {
    std::fprintf(stderr, "compact writer and serializer disagree\n");
    std::abort();
  }
  return 0;
}
