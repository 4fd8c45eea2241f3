// Feeds arbitrary bytes to the metadata reader, both from memory and from a
// file, and checks that the seeking file walk agrees with the in-memory walk;
// then reads the same file's header for its format and pixel size.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/io/random_access_file.h"
#include "frontend/extraction/metadata_reader.h"
#include "frontend/files/image_header.h"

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
  // The header reader the library scan and the image templates use, on the same file.
  if (auto file = varnook::io::RandomAccessFile::open(scratchFile())) {
    if (const auto header = readImageHeader(*file)) {
      if (header->width < 1 || header->height < 1 || header->width > 1'000'000 || header->height > 1'000'000 ||
          header->mediaType.empty()) {
        std::fprintf(stderr, "image header out of its range\n");
        std::abort();
      }
    }
  }
  return 0;
}
