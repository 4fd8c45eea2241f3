// Parse and evaluation cost of the connection test on a catalogue the size
// of a real ComfyUI with many node packs (about 15 MB, 3,000 classes). The
// network is left out: a core stand-in answers with the catalogue text.
//
// The catalogue is made from the real /object_info answers beside the
// repository: their classes merged until there are 3,000, and every list of
// model files enlarged with generated names until the text is 15 MB.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/comfy/connection_check.h"

namespace {

using varnook::Json;
using namespace varnook::frontend;

constexpr std::size_t kTargetClasses = 3000;
// Counted in bytes of dumped JSON, where kTargetClasses counts top-level members. The class count
// is a hard cap, while the text may pass this size by up to one generated name.
constexpr std::size_t kTargetBytes = 15'000'000;

std::filesystem::path objectInfoDir() {
  return std::filesystem::path(VARNOOK_SHARED_DIR) / "comfy_object_info";
}

// A file that cannot be opened yields an empty string, not an error.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool looksLikeModelFile(const Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  for (const char* ext : {".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".gguf"}) {
    const std::string e(ext);
    // The length test comes first because the subtraction is unsigned and would wrap for a string
    // shorter than the extension. For "a.ckpt" the comparison starts at 6 - 5 = 1. Case matters,
    // so "A.CKPT" does not match.
    if (s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// The choice arrays of inputs that list model files, in both combo shapes.
void collectModelLists(Json& catalogue, std::vector<Json*>& lists) {
  for (auto& [name, node] : catalogue.items()) {
    // find, never operator[]: inserting a member would move its siblings and
    // leave the collected pointers dangling.
    if (!node.is_object()) continue;
    const auto input = node.find("input");
    if (input == node.end() || !input->is_object()) continue;
    for (const char* group : {"required", "optional"}) {
      const auto found = input->find(group);
      if (found == input->end() || !found->is_object()) continue;
      Json& inputs = *found;
      for (auto& [inputName, definition] : inputs.items()) {
        if (!definition.is_array() || definition.empty()) continue;
        Json* choices = nullptr;
        // The two shapes are [[names...], ...], with the choices in first place, and [type,
        // {"options": [names...]}], with them in the second element.
        if (definition[0].is_array()) {
          choices = &definition[0];
        } else if (definition.size() > 1 && definition[1].is_object()) {
          const auto options = definition[1].find("options");
          if (options != definition[1].end() && options->is_array()) choices = &*options;
        }
        if (choices == nullptr) continue;
        // These input names qualify by themselves, so their list is taken even when it is empty or
        // holds no name with a known extension.
        const bool knownLoader = inputName == "ckpt_name" || inputName == "lora_name" || inputName == "vae_name" ||
                                 inputName == "unet_name" || inputName == "clip_name";
        bool hasFile = false;
        for (const Json& c : *choices) hasFile = hasFile || looksLikeModelFile(c);
        if (knownLoader || hasFile) lists.push_back(choices);
      }
    }
  }
}

std::string buildCatalogue() {
  const char* files[] = {"real_Kiruthika-V-G_comfyui-nodes_object_info.json",
                         "real_MeshAiProtocol_Redlip-app_object_info.json",
                         "real_Hype3808_yuzuki-phone_object_info.json",
                         "real_mz20191223_ai-comfyui_cloud_object_info.json"};
  Json merged = Json::object();
  for (const char* file : files) {
    const Json answer = varnook::parseJsonOrDiscarded(readFile(objectInfoDir() / file));
    if (!answer.is_object()) continue;
    // The size is tested before each insertion, so the merge stops at exactly kTargetClasses,
    // possibly partway through a file. When files share a class name, the definition from the
    // earlier file stays.
    for (auto it = answer.begin(); it != answer.end() && merged.size() < kTargetClasses; ++it) {
      if (!merged.contains(it.key())) merged[it.key()] = it.value();
    }
  }
  // An empty result is the failure signal; the benchmark reports it as skipped.
  if (merged.size() < kTargetClasses) return {};

  std::vector<Json*> lists;
  // The pointers lead into merged, so from here on only the listed arrays may grow. Appending can
  // move an array's elements, but not the array value a pointer refers to.
  collectModelLists(merged, lists);
  // Also keeps the modulo by lists.size() below from dividing by zero.
  if (lists.empty()) return {};
  const char* families[] = {"ponyDiffusionV6XL", "illustriousXL", "sd_xl_base", "anima_base", "flux1-dev",
                            "qwen_image",        "v1-5-pruned",   "noobaiXL",   "animagineXL", "dreamshaper"};
  std::size_t size = varnook::dumpJson(merged).size();
  // Names go to the lists in turn, and n inside each name keeps them distinct: n = 12 gives
  // "library/enlarged/sd_xl_base_v12_merge_of_many_models_fp16.safetensors".
  for (std::size_t n = 0; size < kTargetBytes; ++n) {
    const std::string name = std::string("library/enlarged/") + families[n % 10] + "_v" + std::to_string(n) +
                             "_merge_of_many_models_fp16.safetensors";
    lists[n % lists.size()]->push_back(name);
    // The name plus two quotes and a comma; keeping a running total avoids dumping the whole
    // catalogue after each append.
    size += name.size() + 3;
  }
  return varnook::dumpJson(merged);
}

// The core as the connection test sees it: both answers are ready texts.
class CannedCore final : public CoreClient {
 public:
  explicit CannedCore(std::string catalogue) : catalogue_(std::move(catalogue)) {}
  std::future<CommandReply> invoke(const std::string& name, Json args) override {
    return invokeWithCompletion(name, std::move(args), {});
  }

 protected:
  std::future<CommandReply> invokeWithCompletion(const std::string& name, Json,
                                                 std::function<void(const CommandReply&)> onDone) override {
    // Any command other than get_comfy_object_info gets the small system answer.
    CommandReply reply = name == "get_comfy_object_info" ? CommandReply::text(catalogue_)
                                                         : CommandReply::text(R"({"system":{"os":"nt"}})");
    // Runs on the caller's thread before the future is returned, and has to precede the move of
    // reply into the promise.
    if (onDone) onDone(reply);
    std::promise<CommandReply> p;
    p.set_value(std::move(reply));
    return p.get_future();
  }

 private:
  std::string catalogue_;
};

void BM_TestComfyConnectionOnLargeCatalogue(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the catalogue is built once, outside the timed loop.
  static const std::string catalogue = buildCatalogue();
  if (catalogue.empty()) {
    state.SkipWithError("the real /object_info answers are not available beside the repository");
    return;
  }
  CannedCore core(catalogue);
  const auto clock = systemClock();
  std::size_t checkpoints = 0;
  for (auto _ : state) {
    // CannedCore ignores the arguments, so nothing has to listen at this address.
    ConnectionStatus status = testComfyConnection(core, *clock, "http://127.0.0.1:8188");
    if (status.last_status != ConnectionState::Success) {
      state.SkipWithError(("unexpected outcome: " + status.message).c_str());
      return;
    }
    checkpoints = status.checkpoint_options.size();
    benchmark::DoNotOptimize(status);
  }
  // Parsed again after the loop, so counting the classes adds nothing to the measured time.
  const Json parsed = varnook::parseJsonOrDiscarded(catalogue);
  state.counters["catalogue_MB"] = static_cast<double>(catalogue.size()) / 1e6;
  state.counters["classes"] = static_cast<double>(parsed.size());
  state.counters["checkpoints"] = static_cast<double>(checkpoints);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * catalogue.size()));
}
BENCHMARK(BM_TestComfyConnectionOnLargeCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
