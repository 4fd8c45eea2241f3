// What adding one generated image to the recent history costs once the list
// is full: 50 entries of about 3 MB images are stored, then each iteration
// adds one more (the 51st, so the oldest goes). Reported per added entry, as
// bytes the process handed to the kernel for writing (Linux wchar): the add
// itself (its WAL frames; the WAL file's size after it is shown too), and
// the checkpoint that later copies those pages into the database file (run
// by hand after each add so that the two are measured apart). The goal is
// under 5 MB written by the add.
//
// For comparison, the old form of the list: one local-store row holding the
// whole list as JSON text with Base64 data URLs, rewritten on every add.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/image_bytes.h"
#include "frontend/generation/history/recent_history.h"

namespace {

namespace fs = std::filesystem;
using namespace varnook::frontend;

constexpr std::size_t kImageBytes = 3 * 1024 * 1024;

// Bytes this process has passed to write()/pwrite() so far; -1 elsewhere.
std::int64_t bytesWrittenByProcess() {
#ifdef __linux__
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
#endif
  return -1;
}

// Random bytes do not compress, like the deflate stream of a real PNG.
HistoryEntry entryWithImage(int n, std::mt19937_64& rng) {
  std::string bytes(kImageBytes, '\0');
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  HistoryEntry e;
  e.promptId = "prompt-" + std::to_string(n);
  e.image.filename = "ComfyUI_" + std::to_string(n) + "_.png";
  e.image.fetchedAt = "2026-12-16T11:15:30.000Z";
  e.image.picture = varnook::ImageBytes::fromFile("image/png", varnook::shareBytes(bytes));
  e.images = std::vector<GeneratedImage>{e.image};
  e.id = historyEntryId(e.promptId, e.image.filename, e.image.fetchedAt, 1);
  e.message = "生成画像を取得しました。";
  e.usedSeed = n;
  e.workflowJson = std::string(6000, ' ');
  return e;
}

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("varnook-bench-" + std::to_string(std::random_device{}()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::int64_t fileSize(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

void BM_RecentHistoryAdd51st(benchmark::State& state) {
  TempFolder folder;
  const fs::path file = folder.path / "local_store.sqlite3";
  SqliteRecentHistoryStore store(file);
  if (!store.isOpen()) {
    state.SkipWithError(store.openError().c_str());
    return;
  }
  // A second connection moves the WAL into the database file between adds,
  // so each add's own write and the copy that follows it are seen apart.
  sqlite3* checkpointer = nullptr;
  sqlite3_open(file.string().c_str(), &checkpointer);
  auto checkpoint = [&] { sqlite3_exec(checkpointer, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr); };

  std::mt19937_64 rng(42);
  int n = 0;
  for (; n < 50; ++n) {
    if (!store.add({entryWithImage(n, rng)})) {
      state.SkipWithError("could not fill the store");
      return;
    }
  }
  checkpoint();
  std::int64_t addBytes = 0;
  std::int64_t checkpointBytes = 0;
  std::int64_t walBytes = 0;
  std::int64_t adds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const HistoryEntry next = entryWithImage(n++, rng);
    const std::int64_t before = bytesWrittenByProcess();
    state.ResumeTiming();
    const auto stored = store.add({next});
    state.PauseTiming();
    const std::int64_t afterAdd = bytesWrittenByProcess();
    walBytes += fileSize(fs::path(file.string() + "-wal"));
    checkpoint();
    addBytes += afterAdd - before;
    checkpointBytes += bytesWrittenByProcess() - afterAdd;
    ++adds;
    if (!stored) state.SkipWithError(stored.error().c_str());
    state.ResumeTiming();
  }
  sqlite3_close(checkpointer);
  const double perAdd = 1e6 * static_cast<double>(adds);
  state.counters["add_written_MB"] = static_cast<double>(addBytes) / perAdd;
  state.counters["wal_MB"] = static_cast<double>(walBytes) / perAdd;
  state.counters["checkpoint_written_MB"] = static_cast<double>(checkpointBytes) / perAdd;
  state.counters["image_MB"] = static_cast<double>(kImageBytes) / 1e6;
  state.counters["db_MB"] = static_cast<double>(fileSize(file)) / 1e6;
  state.counters["entries"] = static_cast<double>(store.load()->size());
}
BENCHMARK(BM_RecentHistoryAdd51st)->Iterations(30)->Unit(benchmark::kMillisecond);

// The list as one JSON text in the local store, written whole on every add.
void BM_RecentHistoryWholeListRewrite(benchmark::State& state) {
  TempFolder folder;
  SqliteLocalStore store(folder.path / "local_store.sqlite3");
  std::mt19937_64 rng(42);
  std::vector<HistoryEntry> list;
  for (int n = 0; n < 50; ++n) list.push_back(entryWithImage(n, rng));
  std::int64_t written = 0;
  std::int64_t adds = 0;
  int n = 50;
  for (auto _ : state) {
    state.PauseTiming();
    const HistoryEntry next = entryWithImage(n++, rng);
    const std::int64_t before = bytesWrittenByProcess();
    state.ResumeTiming();
    list = withHistoryEntries(list, {next});
    varnook::Json text = varnook::Json::array();
    for (const HistoryEntry& e : list) text.push_back(e);
    const auto stored = store.set(kRecentHistoryLegacyKey, varnook::dumpJson(text));
    state.PauseTiming();
    written += bytesWrittenByProcess() - before;
    ++adds;
    if (!stored) state.SkipWithError(stored.error().c_str());
    state.ResumeTiming();
  }
  state.counters["written_MB_per_add"] = static_cast<double>(written) / static_cast<double>(adds) / 1e6;
}
BENCHMARK(BM_RecentHistoryWholeListRewrite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
