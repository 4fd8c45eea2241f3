#pragma once

// Which folders the model catalogue walks: the folders the install detection
// and the model library know (checkpoints, LoRAs, VAE), and, when the ComfyUI
// folder is known, ComfyUI's own model folders and the extra folders its
// extra_model_paths.yaml names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/config/app_config.h"
#include "frontend/models/model_catalog.h"

namespace varnook::frontend {

// An extra_model_paths.yaml larger than this is not read (real ones are a
// few hundred bytes), and at most this many folders are taken from one.
inline constexpr std::size_t kMaxExtraModelPathsBytes = 256 * 1024;
inline constexpr std::size_t kMaxExtraModelFolders = 256;

// The kind of model a ComfyUI folder name holds ("checkpoints", "loras",
// "unet", "diffusion_models", ...), nothing for the names we do not list.
std::optional<ModelKind> modelKindOfComfyFolder(std::string_view name);

struct ExtraModelPaths {
  std::vector<ModelFolder> folders;
  std::vector<std::string> notes;
};

// The folders of the small YAML that ComfyUI reads as extra_model_paths.yaml:
// sections with a base_path and one folder per kind, or a "|" block of one
// folder a line. Relative folders are below base_path; a relative base_path,
// or a folder without one, is below `yamlFolder` (the file's own folder), as
// ComfyUI takes them.
ExtraModelPaths parseExtraModelPaths(std::string_view yaml, const std::string& yamlFolder);

// Reads <comfyRoot>/extra_model_paths.yaml; nothing, without a note, when
// there is none.
ExtraModelPaths readExtraModelPaths(const std::string& comfyRoot);

// The folders that the configuration alone names, each (kind, folder) once:
// the detected and the model library's own checkpoint, LoRA and VAE folders,
// then, with a ComfyUI folder, all of its models/<kind> folders (a walk passes
// over those that do not exist). Reads no file: the window may call it on the
// UI thread.
std::vector<ModelFolder> configuredModelFolders(const AppConfig& config);

// Every folder to walk, each (kind, folder) once: the detected and the model
// library's own checkpoint, LoRA and VAE folders (as the model scan lists
// them), then, with a ComfyUI folder, its models/<kind> folders that exist and
// the folders of its extra_model_paths.yaml. Reads the file system (the
// ComfyUI folders and the YAML file): call it off the UI thread.
std::vector<ModelFolder> modelCatalogFolders(const AppConfig& config, std::vector<std::string>* notes = nullptr);

}  // namespace varnook::frontend
