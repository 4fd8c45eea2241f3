// The image library at scale: a library of N files (default 100,000) made of
// hard links to the real fixtures (../shared/fixtures/real), 1,000 to a
// folder, then
//   - the first index (every file read), and a re-index with nothing changed;
//   - searches: words with two filters, a filter alone, a common word and a
//     word found nowhere (medians of 51);
//   - the process's peak RSS.
// Prints one JSON line. Warm cache: the fixtures are read once before.
//   library_bench [N] [work-folder] [keep]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/io/file_io.h"
#include "frontend/library/library_index.h"
#include "frontend/library/library_query.h"
#include "frontend/library/library_scan.h"
#include "library_fixture_folder.h"

namespace fs = std::filesystem;
using namespace varnook;
using namespace varnook::frontend;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double medianMs(const std::string& text, LibraryIndex& index, std::size_t* found) {
  const auto query = parseLibraryQuery(text);
  if (!query) {
    std::cerr << "bad query " << text << ": " << query.error() << "\n";
    std::exit(1);
  }
  std::vector<double> times;
  for (int i = 0; i < 51; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = index.search(*query, 100);
    times.push_back(secondsSince(start) * 1000);
    if (!result) {
      std::cerr << result.error() << "\n";
      std::exit(1);
    }
    *found = result->size();
  }
  std::nth_element(times.begin(), times.begin() + 25, times.end());
  return times[25];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "varnook_library_bench";
  const auto made = bench::makeLibraryFolder(count, work);
  if (!made) return 1;
  const fs::path& images = made->images;
  const std::vector<fs::path>& sources = made->sources;
  for (const fs::path& source : sources) (void)readLibraryImage(source, "");  // warm the page cache

  auto opened = LibraryIndex::open(work / "library.sqlite3");
  if (!opened) {
    std::cerr << opened.error() << "\n";
    return 1;
  }
  LibraryIndex& index = **opened;
  (void)index.addFolder(io::pathToUtf8(images));

  auto start = std::chrono::steady_clock::now();
  const LibraryScanOutcome first = scanLibrary(index, {});
  const double firstSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  const LibraryScanOutcome again = scanLibrary(index, {});
  const double againSeconds = secondsSince(start);

  std::size_t wordsFound = 0;
  std::size_t filterFound = 0;
  const double wordsMs = medianMs("masterpiece quality source:comfyui steps:20-40", index, &wordsFound);
  const double filterMs = medianMs("source:a1111", index, &filterFound);
  std::size_t wordFound = 0;
  std::size_t rareFound = 0;
  const double wordMs = medianMs("masterpiece", index, &wordFound);
  const double rareMs = medianMs("zzzunheardof", index, &rareFound);

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"files\": %zu, \"added\": %zu, \"firstIndexSeconds\": %.2f, \"perFileMs\": %.4f, "
      "\"reindexSeconds\": %.2f, \"unchanged\": %zu, \"wordsAndFiltersMedianMs\": %.2f, \"wordsFound\": %zu, "
      "\"filterOnlyMedianMs\": %.2f, \"filterFound\": %zu, \"commonWordMedianMs\": %.2f, \"commonWordFound\": %zu, "
      "\"rareWordMedianMs\": %.2f, \"peakRssMiB\": %.0f, \"threads\": %u}\n",
      count, first.added, firstSeconds, firstSeconds * 1000 / static_cast<double>(count), againSeconds,
      again.unchanged, wordsMs, wordsFound, filterMs, filterFound, wordMs, wordFound, rareMs, usage.ru_maxrss / 1024.0,
      std::max(1u, std::thread::hardware_concurrency()));
  // A third argument "keep" leaves the library and its index for a look at the query plans.
  if (argc <= 3 || std::string(argv[3]) != "keep") fs::remove_all(work);
  return 0;
}
