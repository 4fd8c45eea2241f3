#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// The sampler and scheduler lists the panels offer. A source of "fallback"
// tells the generation side to use its built-in lists instead.
struct SamplerSchedulerOptions {
  std::vector<std::string> samplerOptions;
  std::vector<std::string> schedulerOptions;
  std::string samplerOptionsSource = "fallback";
  std::string schedulerOptionsSource = "fallback";

  bool operator==(const SamplerSchedulerOptions&) const = default;
};

// The model file names ComfyUI offered at the last connection test, per loader.
struct ModelNameOptions {
  std::vector<std::string> checkpointNames;
  std::vector<std::string> diffusionModelNames;
  std::vector<std::string> textEncoderNames;
  std::vector<std::string> vaeNames;
  std::vector<std::string> loraNames;
  // UpscaleModelLoader's model_name and ControlNetLoader's control_net_name.
  std::vector<std::string> upscaleModelNames;
  std::vector<std::string> controlNetNames;

  bool operator==(const ModelNameOptions&) const = default;
};

void to_json(Json& j, const SamplerSchedulerOptions& o);
void to_json(Json& j, const ModelNameOptions& o);

// Lenient readers: missing or mistyped members read as empty, non-text list
// entries are dropped. Used for the CLI and for stored documents.
SamplerSchedulerOptions samplerSchedulerOptionsFromJson(const Json& j);
ModelNameOptions modelNameOptionsFromJson(const Json& j);

}  // namespace varnook::frontend
