// The model catalogue at scale: a ComfyUI folder of N models (default
// 10,000: 8,000 LoRAs and 2,000 checkpoints, three folder levels deep), each
// a small safetensors file with a real header (tensor table and
// __metadata__ with ss_tag_frequency), a .civitai.info as civitai writes it
// and a preview picture beside it; then
//   - the first scan (every model read) and a rescan with nothing changed;
//   - the bytes read for the header of a 20 GB (sparse) model and of one
//     whose header claims 2^63 bytes, from the process's own I/O count;
//   - searches over the entries: a common word, a rare word, words with a
//     kind and base-model filter, and a filter alone (medians of 101);
//   - the process's peak RSS.
// Prints one JSON line. Warm cache: the tree is made just before.
//   model_catalog_bench [N] [work-folder]
//   model_catalog_bench make <folder> [N]   only makes the tree (for bench/model_scan_vs_find.sh)
//   model_catalog_bench walk <folder>       times the walk alone over a made tree, per thread count

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/io/file_io.h"
#include "base/json.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/models/model_catalog_scan.h"
#include "frontend/models/model_sidecars.h"

namespace fs = std::filesystem;
using namespace varnook;
using namespace varnook::frontend;

namespace {

// Uses the steady clock, so a wall-clock adjustment during a run cannot distort the measured
// interval.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// makeTree picks from this list with (i / 5) % 5, so the modulus there must change with the number
// of entries. The names become folder names, and civitaiInfo compares them by text.
const char* kFamilies[] = {"sdxl", "pony", "illustrious", "sd15", "flux"};
// safetensorsBytes indexes this table modulo a literal 30, which has to stay equal to the number
// of entries.
const char* kTags[] = {"1girl",     "solo",    "long hair", "smile",   "looking at viewer", "blue eyes", "outdoors",
                       "city",      "night",   "neon lights", "jacket", "short hair",       "red eyes",  "sky",
                       "cloud",     "dress",   "flower",    "rain",    "umbrella",          "cat ears",  "glasses",
                       "school uniform", "sword", "armor", "beach",   "sunset",            "forest",    "snow",
                       "portrait",  "full body"};

// Builds the file as the safetensors format lays it out: an 8-byte little-endian header length,
// the JSON header, then tensorBytes of zeros as tensor data. With tensorBytes 0 the result ends
// right after the header, which main uses as the start of its sparse file.
std::string safetensorsBytes(int i, std::size_t tensorBytes) {
  Json frequency = Json::object();
  Json tags = Json::object();
  // Rotating by i still visits each of the 30 tags once, so every model carries the same words and
  // only the counts differ. Counts stay within 1 to 50. For i = 3 and t = 0 the tag is kTags[3],
  // "smile", with count 3 % 50 + 1 = 4.
  for (int t = 0; t < 30; ++t) tags[kTags[(t + i) % 30]] = (t * 7 + i) % 50 + 1;
  frequency["10_" + std::to_string(i)] = tags;
  // The tag table goes in as JSON text inside a string, because the values of __metadata__ are
  // strings in this format. A reader has to parse it a second time.
  const Json header{
      {"__metadata__",
       {{"ss_base_model_version", i % 5 == 3 ? "sd_v1" : "sdxl_base_v1-0"},
        {"ss_resolution", "(1024, 1024)"},
        {"ss_network_dim", "32"},
        {"ss_output_name", "model_" + std::to_string(i)},
        {"ss_tag_frequency", dumpJson(frequency)}}},
      {"lora_unet_input_blocks_4_1_proj_in.lora_down.weight",
       {{"dtype", "F16"}, {"shape", {32, 640}}, {"data_offsets", {0, tensorBytes}}}}};
  const std::string text = dumpJson(header);
  std::string bytes;
  // Lowest byte first: a 600-byte header (0x258) is written as 58 02 followed by six zero bytes.
  for (int b = 0; b < 8; ++b) bytes += static_cast<char>((text.size() >> (8 * b)) & 0xff);
  return bytes + text + std::string(tensorBytes, '\0');
}

// Builds the sidecar for model i. Its type field repeats the i % 5 == 0 rule of makeTree, so the
// sidecar and the folder agree on what is a checkpoint; change both together.
std::string civitaiInfo(int i, const char* family) {
  Json images = Json::array();
  // Since k stays below 6, i * 10 + k never repeats between models, and each picture gets its own
  // URL.
  for (int k = 0; k < 6; ++k) {
    images.push_back(Json{{"url", "https://image.civitai.com/xG1nkqKTMzGDvpLrqFT7WA/" + std::to_string(i * 10 + k) +
                                      "/width=832/preview.jpeg"},
                          {"nsfwLevel", 1},
                          {"width", 832},
                          {"height", 1216},
                          {"hash", "U8Fq]Z~q00IU00M{D%%M_3t7xuxu"},
                          {"type", "image"}});
  }
  // The family is wrapped in std::string so that == compares text, not pointers. Only pony and
  // sd15 get their own base model; sdxl, illustrious and flux all become "SDXL 1.0", which is the
  // value the filtered search in main asks for. The word "character" in trainedWords is there for
  // that search too.
  const Json info{{"id", 100000 + i},
                  {"modelId", 50000 + i},
                  {"name", "v1." + std::to_string(i % 4)},
                  {"createdAt", "2025-03-01T10:00:00.000Z"},
                  {"baseModel", std::string(family) == "pony" ? "Pony" : std::string(family) == "sd15" ? "SD 1.5" : "SDXL 1.0"},
                  {"trainedWords", {"trigger_" + std::to_string(i) + ", style", "character " + std::to_string(i % 97)}},
                  {"description", "<p>Version notes for <b>model " + std::to_string(i) + "</b>.</p><ul><li>better hands</li></ul>"},
                  {"model", {{"name", "Model " + std::to_string(i)}, {"type", i % 5 == 0 ? "Checkpoint" : "LORA"}, {"nsfw", false}}},
                  {"files", {{{"name", "model_" + std::to_string(i) + ".safetensors"}, {"sizeKB", 4.2},
                              {"hashes", {{"AutoV2", "ABCDEF0123"}, {"SHA256", "ABCDEF0123456789"}}}}}},
                  {"images", images}};
  return dumpJson(info, 2);
}

// Replaces an existing file. Binary mode keeps the length prefix and the picture bytes exactly as
// given.
void write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// The tree: <folder>/models/{loras,checkpoints}/<family>/<author>/.
void makeTree(const fs::path& folder, int count) {
  // The length is passed explicitly because the data contains zero bytes. Without it the string
  // would end at the first one, after the 8-byte signature.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);
  for (int i = 0; i < count; ++i) {
    // One model in five is a checkpoint, which gives 2,000 of the default 10,000.
    const bool checkpoint = i % 5 == 0;
    // Dividing by 5 first keeps the family independent of the kind: models 5 to 9 are all pony,
    // one checkpoint and four LoRAs. With i % 5 alone, every checkpoint would land in the same
    // family.
    const char* family = kFamilies[(i / 5) % 5];
    const fs::path dir = folder / "models" / (checkpoint ? "checkpoints" : "loras") / family /
                         ("author" + std::to_string(i % 40));
    // The folder depends on i % 25 (kind and family) and i % 40 (author), so the pattern repeats
    // every 200 models. By 400 every folder exists and the later calls can be left out. Raising
    // the number of families or authors lengthens the period, and this bound must still cover it.
    if (i < 400) fs::create_directories(dir);
    const std::string stem = "model_" + std::to_string(i);
    write(dir / (stem + ".safetensors"), safetensorsBytes(i, 4096));
    write(dir / (stem + ".civitai.info"), civitaiInfo(i, family));
    write(dir / (stem + ".preview.png"), png);
  }
}

// Takes rchar, which counts the bytes returned by read calls whether or not they came from the
// page cache, so a warm cache does not hide reads. The result is -1 where the file or the key is
// missing.
long long processReadBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Runs the same query 101 times and returns the middle time in milliseconds; the result count
// comes from the last run.
double medianMs(ModelCatalog& catalog, const ModelQuery& query, std::size_t* found) {
  std::vector<double> times;
  for (int i = 0; i < 101; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = catalog.search(query);
    times.push_back(secondsSince(start) * 1000);
    *found = result.size();
  }
  // With 101 samples, index 50 has 50 values on each side. nth_element puts the right value there
  // without sorting the rest.
  std::nth_element(times.begin(), times.begin() + 50, times.end());
  return times[50];
}

}  // namespace

int main(int argc, char** argv) {
  // This mode leaves the tree in place for a later walk run and does not clear the folder first.
  if (argc >= 3 && std::string(argv[1]) == "make") {
    makeTree(argv[2], argc > 3 ? std::stoi(argv[3]) : 10000);
    return 0;
  }
  // Times walkModelFolders by itself, with no catalogue file opened, on a tree that the make mode
  // has already written.
  if (argc >= 3 && std::string(argv[1]) == "walk") {
    const fs::path tree = argv[2];
    const std::vector<ModelFolder> folders{{ModelKind::Lora, io::pathToUtf8(tree / "models/loras")},
                                           {ModelKind::Checkpoint, io::pathToUtf8(tree / "models/checkpoints")}};
    StopSignal stop;
    std::printf("{");
    // The count of 1 has to stay first, because the separator below is left out only for it.
    for (unsigned threads : {1u, 2u, 4u, 8u, 15u}) {
      ModelWalkLimits limits;
      limits.threads = threads;
      std::vector<double> times;
      std::size_t found = 0;
      for (int i = 0; i < 21; ++i) {
        const auto start = std::chrono::steady_clock::now();
        found = walkModelFolders(folders, nullptr, stop, limits).models.size();
        times.push_back(secondsSince(start) * 1000);
      }
      // The middle of 21 samples is index 10, so this index and the loop bound change together.
      std::nth_element(times.begin(), times.begin() + 10, times.end());
      std::printf("%s\"walkMs%u\": %.2f, \"models%u\": %zu", threads == 1 ? "" : ", ", threads, times[10], threads,
                  found);
    }
    std::printf("}\n");
    return 0;
  }
  const int count = argc > 1 ? std::stoi(argv[1]) : 10000;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "varnook_model_catalog_bench";
  // The work folder is emptied here and deleted at the end, so a folder passed on the command line
  // must hold nothing else. Clearing it also drops an earlier database, without which the first
  // scan would not start from an empty catalogue.
  fs::remove_all(work);
  fs::create_directories(work);
  makeTree(work, count);

  auto opened = ModelCatalogFile::open(work / "models.sqlite3");
  if (!opened) {
    std::cerr << opened.error() << "\n";
    return 1;
  }
  ModelCatalogFile& catalog = **opened;
  const std::vector<ModelFolder> folders{{ModelKind::Lora, io::pathToUtf8(work / "models/loras")},
                                         {ModelKind::Checkpoint, io::pathToUtf8(work / "models/checkpoints")}};
  StopSignal stop;
  auto start = std::chrono::steady_clock::now();
  const ModelScanReport first = catalog.scan(folders, nullptr, stop);
  const double firstSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  // Same folders and same catalogue, with no file touched in between. In the output, "unchanged"
  // can be set against "added" from the first scan to see that the rescan really covered the same
  // models.
  const ModelScanReport again = catalog.scan(folders, nullptr, stop);
  const double againSeconds = secondsSince(start);

  // A 20 GB model (sparse: no disk used) and one whose header lies.
  const fs::path big = work / "big.safetensors";
  {
    // Both special files are made after the two scans and outside the models folder, so they do
    // not enter the scan times or the search results.
    write(big, safetensorsBytes(1, 0));
    // The ull suffix makes the product 64-bit; 20 * 1024 * 1024 * 1024 is 21,474,836,480 and does
    // not fit an int.
    fs::resize_file(big, 20ull * 1024 * 1024 * 1024);
  }
  const fs::path lying = work / "lying.safetensors";
  {
    // Eight 0xff bytes with the last one lowered to 0x7f read, lowest byte first, as 2^63 - 1.
    // That is the largest length that stays positive in a signed 64-bit integer, and far more than
    // the 4 GB file holds.
    std::string bytes(8, '\xff');
    bytes[7] = '\x7f';
    write(lying, bytes + "{}");
    fs::resize_file(lying, 4ull * 1024 * 1024 * 1024);
  }
  // Reading /proc/self/io counts too: its own share is taken off.
  long long before = processReadBytes();
  // With nothing between the two calls, the difference is what one reading of the counter adds to
  // it. It is subtracted from both measurements below.
  const long long ownShare = processReadBytes() - before;
  before = processReadBytes();
  const SafetensorsMetadata bigMeta = readSafetensorsHeader(big);
  const long long bigRead = processReadBytes() - before - ownShare;
  before = processReadBytes();
  const SafetensorsMetadata lyingMeta = readSafetensorsHeader(lying);
  const long long lyingRead = processReadBytes() - before - ownShare;

  std::size_t commonFound = 0, rareFound = 0, filteredFound = 0, filterOnlyFound = 0;
  ModelQuery common;
  // This tag is in the metadata of every generated LoRA and checkpoint.
  common.text = "1girl";
  ModelQuery commonAll = common;
  // Above the default model count, so the limit does not cut the matches short. The plain common
  // query keeps the default limit, and the pair shows what returning everything costs.
  commonAll.limit = 100000;
  std::size_t commonAllFound = 0;
  ModelQuery rare;
  // A word that the generated files do not contain.
  rare.text = "zzzunheardof";
  ModelQuery filtered;
  // The two words come from different sources: "character" from the sidecar's trained words,
  // "neon" from the "neon lights" tag in the safetensors header.
  filtered.text = "character neon";
  filtered.kind = ModelKind::Lora;
  filtered.baseModel = "SDXL 1.0";
  ModelQuery filterOnly;
  filterOnly.family = "pony";
  filterOnly.limit = 100000;
  const double commonMs = medianMs(catalog, common, &commonFound);
  const double commonAllMs = medianMs(catalog, commonAll, &commonAllFound);
  const double rareMs = medianMs(catalog, rare, &rareFound);
  const double filteredMs = medianMs(catalog, filtered, &filteredFound);
  const double filterOnlyMs = medianMs(catalog, filterOnly, &filterOnlyFound);

  rusage usage{};
  // On Linux ru_maxrss is in KiB, hence the division by 1024 below. It is the peak of the whole
  // process, so making the tree and scanning count as well as the searches.
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "{\"models\": %d, \"added\": %d, \"firstScanSeconds\": %.3f, \"rescanSeconds\": %.3f, \"unchanged\": %d, "
      "\"bigFileBytes\": %lld, \"bigHeaderBytesRead\": %lld, \"bigHeaderLength\": %llu, \"bigHeaderMeta\": \"%s\", \"lyingHeaderBytesRead\": %lld, \"lyingNote\": %zu, "
      "\"commonWordMedianMs\": %.3f, \"commonFound\": %zu, \"commonWordEveryMatchMedianMs\": %.3f, "
      "\"commonEveryMatchFound\": %zu, \"rareWordMedianMs\": %.3f, "
      "\"wordsAndFiltersMedianMs\": %.3f, \"wordsAndFiltersFound\": %zu, \"filterOnlyMedianMs\": %.3f, "
      "\"filterOnlyFound\": %zu, \"peakRssMiB\": %.0f}\n",
      count, first.added, firstSeconds, againSeconds, again.unchanged, static_cast<long long>(fs::file_size(big)), bigRead,
      static_cast<unsigned long long>(bigMeta.bytesRead), bigMeta.trainingBaseModel.c_str(),
      lyingRead, lyingMeta.notes.size(), commonMs, commonFound, commonAllMs, commonAllFound, rareMs, filteredMs, filteredFound, filterOnlyMs,
      filterOnlyFound, usage.ru_maxrss / 1024.0);
  fs::remove_all(work);
  return 0;
}
