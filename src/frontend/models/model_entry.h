#pragma once

// One model file as the model browser knows it: where it is, what the files
// beside it and its own header say about it, and its hash once computed.
// The catalogue (scan, index, search) fills these; the browser and the
// command line read them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnook::frontend {

enum class ModelKind { Checkpoint, Lora, Vae, Unet, TextEncoder, Upscale, ControlNet };

struct ModelTag {
  std::string tag;
  int count = 0;
  bool operator==(const ModelTag&) const = default;
};

struct ModelEntry {
  ModelKind kind = ModelKind::Checkpoint;
  std::string path;            // absolute, UTF-8, '/' separators
  std::string root;            // the scanned folder it was found below
  std::string relativeFolder;  // "" directly in root, else e.g. "sdxl/characters"
  std::string fileName;        // with its extension
  std::string comfyName;       // as ComfyUI lists it: relativeFolder + '/' + fileName ("" folder: fileName)
  std::int64_t size = 0;
  std::int64_t modifiedMs = 0;

  std::string previewPath;  // the preview picture beside it, "" when none

  // From the information file beside it (download tools write these).
  std::string modelName;
  std::string versionName;
  std::string baseModel;  // e.g. "SDXL 1.0", "Pony", "SD 1.5"
  std::vector<std::string> triggerWords;
  std::string description;  // plain text, bounded
  std::string sourceUrl;

  // From the safetensors header's __metadata__.
  std::string trainingBaseModel;  // ss_base_model_version / modelspec.architecture
  std::string resolution;         // e.g. "1024,1024"
  std::vector<ModelTag> topTags;  // most frequent training tags first, bounded

  std::string family;  // from the model classification ("sdxl", "pony", ...)

  std::string sha256;  // lower-case hex, "" until computed
  std::string shortHash() const { return sha256.size() >= 10 ? sha256.substr(0, 10) : std::string(); }

  std::vector<std::string> notes;  // per-file notes: damaged sidecar, lying header, ...

  bool operator==(const ModelEntry&) const = default;
};

// A search of the catalogue: free text over name, folder, trigger words, base
// model and tags, narrowed by the filters that are set.
struct ModelQuery {
  std::string text;
  std::optional<ModelKind> kind;
  std::string baseModel;  // exact, "" any
  std::string folder;     // relativeFolder prefix, "" any
  std::optional<bool> hasPreview;
  std::string family;  // "" any
  int limit = 1000;
  bool operator==(const ModelQuery&) const = default;
};

}  // namespace varnook::frontend
