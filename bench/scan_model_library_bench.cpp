// scan_model_library over 10,000 files in three folders (checkpoints, LoRAs,
// VAEs), with a share of files that do not match. Goal: well under 50 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/detect/model_scan.h"
#include "base/io/file_io.h"

namespace {

namespace fs = std::filesystem;

// Owns a temporary tree of empty files for as long as the object lives.
class ModelFolders {
 public:
  ModelFolders() {
    // The random suffix keeps the two benchmarks apart, since each has its own static instance in
    // the same process.
    root_ = fs::temp_directory_path() / ("varnook-bench-" + std::to_string(std::random_device{}()));
    const char* kinds[] = {"checkpoints", "loras", "vae"};
    const char* extensions[] = {".safetensors", ".ckpt", ".pt", ".vae.pt", ".PT", ".txt", ".png"};
    for (int i = 0; i < 10000; ++i) {
      const fs::path folder = root_ / kinds[i % 3];
      fs::create_directories(folder);
      // 10007 is prime, so the products give a different number for each i, in scattered order: 1
      // becomes 7919, 2 becomes 5831. As 3 and 7 share no factor, every folder receives all seven
      // extensions.
      std::ofstream(folder / ("Model_" + std::to_string(i * 7919 % 10007) + extensions[i % 7]));
    }
    for (const char* kind : kinds) folders_.push_back(varnook::io::pathToUtf8(root_ / kind));
  }
  ~ModelFolders() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The fields are filled by position: the three folder lists in the order of kinds, then the
  // extensions for each kind.
  varnook::core::ModelScanRequest request() const {
    return {{folders_[0]}, {folders_[1]}, {folders_[2]},
            {".safetensors", ".ckpt", ".pt"}, {".safetensors", ".pt"}, {".safetensors", ".pt", ".vae.pt"}};
  }

 private:
  fs::path root_;
  std::vector<std::string> folders_;
};

void BM_ScanModelLibrary_10000Files(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. The
  // static builds the tree once, before the timed loop.
  static const ModelFolders folders;
  const auto request = folders.request();
  std::size_t found = 0;
  for (auto _ : state) {
    const auto scan = varnook::core::scanModelLibrary(request);
    found = scan["checkpoints"].size() + scan["loras"].size() + scan["vaes"].size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["models_found"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanModelLibrary_10000Files)->Unit(benchmark::kMillisecond);

// The command as the bridge runs it, including the JSON text of the answer.
void BM_ScanModelLibraryCommandText_10000Files(benchmark::State& state) {
  static const ModelFolders folders;
  const auto request = folders.request();
  for (auto _ : state) {
    // Serialising is inside the timed loop, so the difference from the benchmark above is the cost
    // of the JSON text.
    std::string text = varnook::dumpJson(varnook::core::scanModelLibrary(request));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ScanModelLibraryCommandText_10000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
