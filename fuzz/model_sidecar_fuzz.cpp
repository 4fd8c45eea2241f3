// Feeds arbitrary bytes to the readers of what lies beside a model: an
// information file (civitai's answer and its kin), the JSON of a
// safetensors header (its __metadata__ and the tag frequency inside it), and
// extra_model_paths.yaml. The first byte chooses the reader.

#include <cstdint>
#include <string_view>

#include "frontend/models/model_folders.h"
#include "frontend/models/model_sidecars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnook::frontend;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const ModelInfoSidecar info = parseModelInfo(text, "fuzz.civitai.info");
      if (info.description.size() > kMaxModelDescriptionBytes || info.triggerWords.size() > kMaxTriggerWords) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      const SafetensorsMetadata meta = parseSafetensorsHeader(text);
      if (meta.topTags.size() > kMaxTopTags) __builtin_trap();
      break;
    }
    default: {
      const ExtraModelPaths paths = parseExtraModelPaths(text, "/opt/ComfyUI");
      if (paths.folders.size() > kMaxExtraModelFolders) __builtin_trap();
      break;
    }
  }
  return 0;
}
