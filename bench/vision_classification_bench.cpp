// The vision node scan over ComfyUI catalogues: classifying the largest
// real /object_info dump beside the repository (goal: under 40 ms), and a
// catalogue of about 15 MB made by merging every real dump (goal: under
// 150 ms). The catalogue is parsed once, outside the timing.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/io/file_io.h"
#include "frontend/extraction/vision/vision_nodes.h"

namespace {

namespace fs = std::filesystem;
using varnook::Json;

const fs::path kDir = fs::path(VARNOOK_SHARED_DIR) / "comfy_object_info";

Json load(const std::string& name) {
  const auto bytes = varnook::io::readWholeFile(kDir / name);
  return bytes ? varnook::parseJsonOrDiscarded(*bytes) : Json();
}

const Json& largest() {
  static const Json catalogue = load("real_Kiruthika-V-G_comfyui-nodes_object_info.json");
  return catalogue;
}

// Every real dump, each class under a name of its dump so none is lost,
// repeated until the catalogue's text is about 15 MB.
const Json& merged() {
  static const Json catalogue = [] {
    Json all = Json::object();
    std::size_t bytes = 0;
    for (int round = 0; bytes < 15'000'000; ++round) {
      for (const auto& entry : fs::directory_iterator(kDir)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("real_")) continue;
        const Json one = load(name);
        if (!one.is_object()) return Json();
        for (auto it = one.begin(); it != one.end(); ++it) {
          all[it.key() + " #" + std::to_string(round) + name.substr(5, 6)] = *it;
        }
        bytes += static_cast<std::size_t>(entry.file_size());
      }
    }
    return all;
  }();
  return catalogue;
}

void classify(benchmark::State& state, const Json& catalogue) {
  if (!catalogue.is_object()) {
    state.SkipWithError("no shared catalogues beside the repository");
    return;
  }
  std::size_t supported = 0;
  for (auto _ : state) {
    const auto result = varnook::frontend::classifyVisionNodes(catalogue);
    supported = result.supportedNodes.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["classes"] = static_cast<double>(catalogue.size());
  state.counters["supported"] = static_cast<double>(supported);
}

void BM_ClassifyLargestRealCatalogue(benchmark::State& state) { classify(state, largest()); }
void BM_ClassifyMerged15MbCatalogue(benchmark::State& state) { classify(state, merged()); }
void BM_KeywordMatchesLargestRealCatalogue(benchmark::State& state) {
  if (!largest().is_object()) {
    state.SkipWithError("no shared catalogues beside the repository");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(varnook::frontend::findVisionKeywordMatches(largest()));
}

BENCHMARK(BM_ClassifyLargestRealCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassifyMerged15MbCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeywordMatchesLargestRealCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
