#include "core/detect/stability_paths.h"

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

const std::vector<StabilityPathKey>& stabilityPathKeys() {
  static const std::vector<StabilityPathKey> keys = {
      {"stability_matrix_exe", "Stability Matrix 本体", {"StabilityMatrix.exe"}},
      {"data_dir", "Dataフォルダ", {"Data"}},
      {"comfyui_root", "ComfyUIフォルダ",
       {"Data/Packages/ComfyUI", "Data/Packages/ComfyUI_windows_portable", "ComfyUI"}},
      {"comfyui_input", "ComfyUI input",
       {"Data/Packages/ComfyUI/input", "Data/Packages/ComfyUI_windows_portable/input", "ComfyUI/input", "input"}},
      {"comfyui_output", "ComfyUI output",
       {"Data/Packages/ComfyUI/output", "Data/Packages/ComfyUI_windows_portable/output", "ComfyUI/output", "output",
        "Outputs"}},
      {"checkpoints", "モデル（チェックポイント）",
       {"Data/Models/StableDiffusion", "Data/Models/checkpoints", "Data/Packages/ComfyUI/models/checkpoints",
        "ComfyUI/models/checkpoints", "models/checkpoints", "StableDiffusion", "checkpoints"}},
      {"loras", "LoRAフォルダ",
       {"Data/Models/Lora", "Data/Models/LoRA", "Data/Models/loras", "Data/Packages/ComfyUI/models/loras",
        "ComfyUI/models/loras", "models/loras"}},
      {"vae", "VAEフォルダ",
       {"Data/Models/VAE", "Data/Packages/ComfyUI/models/vae", "ComfyUI/models/vae", "models/vae"}},
      {"workflows", "Workflowフォルダ",
       {"Data/Packages/ComfyUI/user/default/workflows", "Data/Packages/ComfyUI_windows_portable/user/default/workflows",
        "ComfyUI/user/default/workflows", "ComfyUI/workflows", "workflows"}},
  };
  return keys;
}

std::string joinStabilityPath(std::string_view root, std::string_view candidate) {
  std::string joined(root);
#ifdef _WIN32
  const bool endsWithSeparator = !root.empty() && (root.back() == '\\' || root.back() == '/');
  if (!endsWithSeparator) joined += '\\';
#else
  // A backslash is an ordinary file-name character here.
  if (root.empty() || root.back() != '/') joined += '/';
#endif
  joined += candidate;
  return joined;
}

CommandReply detectStabilityPathsCommand(CommandContext&, const CommandArgs& args) {
  const std::string root = text::trim(args.text("root"));
  if (root.empty()) return CommandReply::error("Stability Matrixルートが未入力です。");
  std::error_code ec;
  if (!fs::exists(io::pathFromUtf8(root), ec)) {
    return CommandReply::error("指定されたStability Matrixルートが存在しません。");
  }
  Json found = Json::object();
  for (const StabilityPathKey& key : stabilityPathKeys()) {
    std::string value;
    for (const char* candidate : key.candidates) {
      std::string path = joinStabilityPath(root, candidate);
      if (fs::exists(io::pathFromUtf8(path), ec)) {
        value = std::move(path);
        break;
      }
    }
    found[key.key] = value;
  }
  return CommandReply::text(dumpJson(found));
}

}  // namespace varnook::core
