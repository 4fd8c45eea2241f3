#pragma once

// The library benchmarks' folder of images: `count` hard links to the real
// fixtures (../shared/fixtures/real), 1,000 to a sub-folder, made afresh
// below `work`. Returns the folder and the fixtures linked, or nothing (and
// says why) without fixtures.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/io/file_io.h"
#include "frontend/library/library_scan.h"

namespace varnook::bench {

struct LibraryFolder {
  std::filesystem::path images;
  std::vector<std::filesystem::path> sources;
};

inline std::optional<LibraryFolder> makeLibraryFolder(std::size_t count, const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  const fs::path fixtures = fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";
  std::vector<fs::path> sources;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fixtures, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && frontend::isLibraryImageName(io::pathToUtf8(it->path().filename()))) {
      sources.push_back(it->path());
    }
  }
  if (sources.empty()) {
    std::cerr << "no fixtures in " << fixtures << "\n";
    return std::nullopt;
  }
  std::sort(sources.begin(), sources.end());
  fs::remove_all(work);
  const fs::path images = work / "images";
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path& source = sources[i % sources.size()];
    const fs::path folder = images / ("f" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(folder);
    fs::create_hard_link(source, folder / (std::to_string(i) + "_" + source.filename().string()));
  }
  return LibraryFolder{images, sources};
}

}  // namespace varnook::bench
