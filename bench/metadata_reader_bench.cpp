// Metadata of a large PNG and of the real sample images: time per file and
// bytes read per file. The reader should read chunk heads and text chunks
// only, whatever the size of the image data.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/extraction/metadata_reader.h"

namespace {

namespace fs = std::filesystem;
using varnook::frontend::MetadataReadStats;

// Shifts rather than a memory copy, so the order does not depend on the host: 65536 becomes 00 01
// 00 00. The braces build the string from four chars, which keeps zero bytes.
std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length covers the data alone, so a chunk takes data.size() + 12 bytes. "CRC!" fills the four
// checksum bytes without being a checksum; the file suits readers that do not verify it.
std::string chunk(std::string_view type, std::string_view data) {
  return bigEndian32(static_cast<std::uint32_t>(data.size())) + std::string(type) + std::string(data) + "CRC!";
}

// A ComfyUI-like graph of about 2 KB.
std::string sampleGraph() {
  // Links are pairs of node id and output index: sampler 3 takes its model from LoRA node 10,
  // which takes it from checkpoint node 4. The raw literals join into one string, so a break may
  // fall anywhere in the JSON.
  return R"({"3": {"inputs": {"seed": 851616030078638, "steps": 20, "cfg": 8.0, "sampler_name": "euler",)"
         R"( "scheduler": "normal", "denoise": 1.0, "model": ["10", 0], "positive": ["6", 0], "negative": ["7", 0],)"
         R"( "latent_image": ["5", 0]}, "class_type": "KSampler"}, "4": {"inputs": {"ckpt_name":)"
         R"( "ponyDiffusionV6XL.safetensors"}, "class_type": "CheckpointLoaderSimple"}, "5": {"inputs": {"width":)"
         R"( 832, "height": 1216, "batch_size": 1}, "class_type": "EmptyLatentImage"}, "6": {"inputs": {"text":)"
         R"( "score_9, score_8_up, 1girl, solo, long hair, smile, looking at viewer, outdoors, sky, cloud,)"
         R"( cherry blossoms, school uniform, pleated skirt, standing, cowboy shot", "clip": ["10", 1]},)"
         R"( "class_type": "CLIPTextEncode"}, "7": {"inputs": {"text": "score_4, lowres, bad anatomy, bad hands,)"
         R"( text, watermark", "clip": ["10", 1]}, "class_type": "CLIPTextEncode"}, "8": {"inputs": {"samples":)"
         R"( ["3", 0], "vae": ["4", 2]}, "class_type": "VAEDecode"}, "9": {"inputs": {"filename_prefix": "ComfyUI",)"
         R"( "images": ["8", 0]}, "class_type": "SaveImage"}, "10": {"inputs": {"lora_name": "style.safetensors",)"
         R"( "strength_model": 0.8, "strength_clip": 1.0, "model": ["4", 0], "clip": ["4", 1]}, "class_type":)"
         R"( "LoraLoader"}})";
}

// About 40 MB: text chunks, image data split into chunks of `idatChunk`
// bytes, and a text chunk after the image data.
fs::path writeLargePng(std::size_t idatChunk) {
  // The chunk size in the name keeps the two large files from overwriting each other.
  const fs::path path = fs::temp_directory_path() / ("varnook_bench_40mb_" + std::to_string(idatChunk) + ".png");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The explicit 13 is needed because the header contains zero bytes, at which a plain literal
  // would end. It declares 4096 x 3072 pixels, 8 bits per channel, RGBA.
  out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", std::string("\0\0\x10\0\0\0\x0c\0\x08\x06\0\0\0", 13));
  // A tEXt chunk is keyword, zero byte, text. The zero is built with std::string(1, '\0') because
  // appending the literal "\0" would add nothing.
  out << chunk("tEXt", "prompt" + std::string(1, '\0') + sampleGraph());
  out << chunk("tEXt", "workflow" + std::string(1, '\0') + R"({"nodes": [], "links": []})");
  // Filler, not a compressed stream: the file serves for reading metadata, not for decoding
  // pixels.
  const std::string data(idatChunk, '\x5a');
  const std::size_t total = 40u * 1000u * 1000u;
  // Writes whole chunks until the total is reached: 611 at 64 KiB, 4,883 at 8 KiB. The second file
  // thus has about eight times as many chunk heads for nearly the same size. A chunk size of zero
  // would not terminate.
  for (std::size_t written = 0; written < total; written += idatChunk) out << chunk("IDAT", data);
  // Placed behind the image data, so finding it means getting past all the IDAT chunks.
  out << chunk("tEXt", "parameters" + std::string(1, '\0') + "a cat\nSteps: 20, Seed: 1");
  out << chunk("IEND", "");
  return path;
}

void reportStats(benchmark::State& state, const MetadataReadStats& stats, std::uintmax_t fileSize) {
  state.counters["bytes_read"] = static_cast<double>(stats.bytesRead);
  state.counters["non_payload_bytes_read"] = static_cast<double>(stats.bytesRead - stats.payloadBytes);
  state.counters["heads"] = static_cast<double>(stats.headCount);
  state.counters["file_size"] = static_cast<double>(fileSize);
}

void readOneFile(benchmark::State& state, const fs::path& path) {
  // A fixed time, so each pass gets the same input whatever the clock says.
  const auto now = std::chrono::system_clock::time_point{};
  MetadataReadStats last;
  for (auto _ : state) {
    // Fresh in each pass, so the counters describe one read and not a sum over the iterations.
    MetadataReadStats stats;
    benchmark::DoNotOptimize(varnook::frontend::readImageMetadata(path, now, &stats));
    last = stats;
  }
  std::error_code ec;
  reportStats(state, last, fs::file_size(path, ec));
}

fs::path fixturesDir() {
  // The environment variable takes precedence over the shared folder of the build.
  if (const char* dir = std::getenv("VARNOOK_FIXTURES_DIR")) return dir;
  return fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";
}

std::vector<fs::path> fixtureFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  // Without the folder the list stays empty, and main then runs the two large files alone.
  if (!fs::is_directory(fixturesDir(), ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(fixturesDir(), ec)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the benchmarks stable
  // between runs.
  std::sort(files.begin(), files.end());
  return files;
}

// Needs at least one file, since the counters divide by files.size(); main registers it under that
// condition.
void readFolder(benchmark::State& state, const std::vector<fs::path>& files) {
  const auto now = std::chrono::system_clock::time_point{};
  std::uint64_t bytesRead = 0;
  for (auto _ : state) {
    bytesRead = 0;
    for (const auto& file : files) {
      MetadataReadStats stats;
      benchmark::DoNotOptimize(varnook::frontend::readImageMetadata(file, now, &stats));
      bytesRead += stats.bytesRead;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["bytes_read_per_file"] = static_cast<double>(bytesRead) / static_cast<double>(files.size());
  // The rate is files per second, and inverting it gives seconds per file: 10 passes over 50 files
  // in one second are 500 per second, shown as 2 ms.
  state.counters["time_per_file"] = benchmark::Counter(static_cast<double>(state.iterations() * files.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // 64 KiB image-data chunks are what ComfyUI's image writer produces;
  // 8 KiB is libpng's default and the worst common case.
  const fs::path big64 = writeLargePng(64 * 1024);
  const fs::path big8 = writeLargePng(8 * 1024);
  benchmark::RegisterBenchmark("Metadata/40MB_png_64KiB_idat_chunks", readOneFile, big64)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Metadata/40MB_png_8KiB_idat_chunks", readOneFile, big8)->Unit(benchmark::kMicrosecond);

  const std::vector<fs::path> files = fixtureFiles();
  for (const auto& file : files) {
    // The path relative to the fixtures folder tells apart files of the same name in different
    // subfolders.
    const std::string name = "Metadata/fixture/" + fs::relative(file, fixturesDir()).generic_string();
    benchmark::RegisterBenchmark(name.c_str(), readOneFile, file)->Unit(benchmark::kMicrosecond);
  }
  if (!files.empty()) {
    benchmark::RegisterBenchmark("Metadata/fixture_folder", readFolder, files)->Unit(benchmark::kMicrosecond);
  }
  // The registered benchmarks open their files here, so the two large PNGs may be removed only
  // afterwards.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With an error code, a failed removal does not throw and the run still ends normally.
  fs::remove(big64, ec);
  fs::remove(big8, ec);
  return 0;
}
