// Feeds arbitrary bytes to the metadata reader, both from memory and from a
// file, and checks that the seeking file walk agrees with the in-memory walk.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "frontend/extraction/metadata_reader.h"

namespace {

const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("varnook_fuzz_" + std::to_string(::getpid()) + ".png");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point{};

  const ExtractionResult fromBytes = readImageMetadataFromBytes(bytes, now);
  {
    std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const ExtractionResult fromFile = readImageMetadata(scratchFile(), now);
  if (toJson(fromBytes) != toJson(fromFile)) {
    std::fprintf(stderr, "file walk and memory walk disagree\n");
    std::abort();
  }
  (void)varnook::dumpJson(toJson(fromBytes), 2);
  return 0;
}
