/*
 * Holds two fixed tables of relative paths at which parts of a Stability Matrix or ComfyUI
 * installation may lie. Each table is built on the first call and handed out by const reference
 * afterwards, so callers share one copy. Nothing here touches the disk; whether a path exists is
 * for the caller to find out.
 */
#include "base/stability_matrix_layout.h"

namespace varnook {

// Each entry has an identifier, a display label and its candidate paths. The candidates assume
// different starting folders: "Data/Packages/ComfyUI/models/vae" and "models/vae" can name the
// same place seen from two levels.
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

// The lists are matched to the struct's members by position, so their order matters. Spellings
// such as Lora and LoRA are separate folders only where the file system is case-sensitive;
// elsewhere several entries can lead to one folder.
const ModelScanStandardFolders& modelScanStandardFolders() {
  static const ModelScanStandardFolders folders{
      {"Data/Models/StableDiffusion", "Data/Models/Checkpoints", "Data/Models/checkpoints",
       "Data/Packages/ComfyUI/models/checkpoints"},
      {"Data/Models/Lora", "Data/Models/LoRA", "Data/Models/loras", "Data/Packages/ComfyUI/models/loras"},
      {"Data/Models/VAE", "Data/Models/vae", "Data/Packages/ComfyUI/models/vae"},
  };
  return folders;
}

}  // namespace varnook
