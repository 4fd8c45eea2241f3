// Wildcard expansion at scale: a prompt with 20 wildcards, each over a file
// of 100,000 lines (one line in forty holds a choice of its own, so
// loading parses too). Measured: loading the 20 files (reading them from a folder on
// disk, warm cache, and from memory, which is the indexing and parsing
// alone), parsing the prompt once they are loaded, and expanding it for one
// item, the cost the generation run pays per image. The goal is under 1 ms
// per item.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "frontend/prompts/dynamic_prompt.h"

namespace {

namespace fs = std::filesystem;
using namespace varnook::frontend;
using varnook::Result;

constexpr int kFiles = 20;
constexpr int kLinesPerFile = 100'000;

std::string fileText(int file) {
  std::string text = "# wildcard file " + std::to_string(file) + "\n";
  for (int line = 0; line < kLinesPerFile; ++line) {
    text += "subject_" + std::to_string(file) + "_" + std::to_string(line);
    text += line % 40 == 0 ? ", {soft|hard|3::dramatic} light\n" : ", detailed background\n";
  }
  return text;
}

std::string promptText() {
  std::string text = "masterpiece, (best quality:1.2), <lora:detail:0.6>";
  for (int file = 0; file < kFiles; ++file) text += ", __set" + std::to_string(file % 4) + "/w" + std::to_string(file) + "__";
  return text;
}

std::string fileName(int file) { return "set" + std::to_string(file % 4) + "/w" + std::to_string(file); }

std::shared_ptr<MemoryWildcardSource> memoryFiles() {
  auto source = std::make_shared<MemoryWildcardSource>();
  for (int file = 0; file < kFiles; ++file) source->set(fileName(file), fileText(file));
  return source;
}

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("varnook-wildcard-bench-" + std::to_string(std::random_device{}()));
  TempFolder() {
    for (int file = 0; file < kFiles; ++file) {
      const fs::path target = path / (fileName(file) + ".txt");
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << fileText(file);
    }
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void loadAndParse(benchmark::State& state, const std::shared_ptr<const WildcardSource>& source) {
  const std::string text = promptText();
  for (auto _ : state) {
    WildcardLibrary library(source);
    Result<DynamicPrompt> prompt = DynamicPrompt::parse(text, &library);
    if (!prompt.ok()) state.SkipWithError(prompt.error().c_str());
    benchmark::DoNotOptimize(prompt);
  }
}

void BM_LoadFromFolder(benchmark::State& state) {
  const TempFolder folder;
  loadAndParse(state, std::make_shared<FolderWildcardSource>(folder.path.string()));
}
BENCHMARK(BM_LoadFromFolder)->Unit(benchmark::kMillisecond);

void BM_LoadFromMemory(benchmark::State& state) {
  loadAndParse(state, memoryFiles());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peakRssMiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);

// The files are loaded; only the prompt is parsed (the cache answers).
void BM_ParseLoaded(benchmark::State& state) {
  WildcardLibrary library(memoryFiles());
  const std::string text = promptText();
  if (!DynamicPrompt::parse(text, &library).ok()) state.SkipWithError("parse failed");
  for (auto _ : state) benchmark::DoNotOptimize(DynamicPrompt::parse(text, &library));
}
BENCHMARK(BM_ParseLoaded)->Unit(benchmark::kMicrosecond);

void BM_ExpandPerItem(benchmark::State& state) {
  WildcardLibrary library(memoryFiles());
  const Result<DynamicPrompt> prompt = DynamicPrompt::parse(promptText(), &library);
  if (!prompt.ok()) {
    state.SkipWithError(prompt.error().c_str());
    return;
  }
  std::int64_t seed = 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = prompt->expand(seed++);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["promptBytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["combinations"] = static_cast<double>(prompt->combinations());
}
BENCHMARK(BM_ExpandPerItem)->Unit(benchmark::kMicrosecond);

// Five different lines from each of four files: "{5$$__name__}".
void BM_ExpandLinePicks(benchmark::State& state) {
  WildcardLibrary library(memoryFiles());
  std::string text = "masterpiece";
  for (int file = 0; file < 4; ++file) text += ", {5$$__" + fileName(file) + "__}";
  const Result<DynamicPrompt> prompt = DynamicPrompt::parse(text, &library);
  if (!prompt.ok()) {
    state.SkipWithError(prompt.error().c_str());
    return;
  }
  std::int64_t seed = 1;
  for (auto _ : state) benchmark::DoNotOptimize(prompt->expand(seed++));
}
BENCHMARK(BM_ExpandLinePicks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
