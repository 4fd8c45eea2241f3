#pragma once

// "設定も反映": the generation settings and model library with an extracted
// result's settings taken over, as far as ComfyUI's lists allow.

#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// A setting of the image that was not taken over, and why (Japanese).
struct SkippedSetting {
  std::string label;  // "Sampler", "Scheduler", "Checkpoint", "VAE", "LoRA"
  std::string value;  // as the image names it
  std::string reason;

  bool operator==(const SkippedSetting&) const = default;
};

struct ExtractedSettingsApplied {
  WorkflowSettings settings;
  Json modelLibrary;
  std::vector<SkippedSetting> skipped;  // in order
  std::vector<std::string> warnings;    // one line per skipped setting
  std::vector<std::string> logLines;    // what was mapped, taken and skipped
};

// What ComfyUI reported at the last connection test. A list ComfyUI
// reported is the whole truth, even when empty (a server without LoRAs has
// none to run); a list never reported cannot be tested against, and names
// are then taken as they are, which the log says.
struct ServerLists {
  SamplerSchedulerOptions samplers;
  ModelNameOptions models;
  bool modelsReported = false;  // the last connection test succeeded
};

// Samplers and schedules are mapped onto ComfyUI's names (A1111's "DPM++ 2M
// Karras" becomes dpmpp_2m with karras); models are resolved onto ComfyUI's
// spelling as the workflow builder resolves them, with the usual model file
// extensions tried for a name written without one (A1111 writes
// "Model: name"). Only what the server can run is taken over.
ExtractedSettingsApplied applyExtractedSettingsTo(const ExtractedSettings& extracted, const WorkflowSettings& current,
                                                  const Json& modelLibrary, const ServerLists& server);

// The notice after "設定も反映": what was taken over, and each skipped
// setting with its reason.
std::string appliedSettingsNotice(const ExtractedSettingsApplied& applied);

}  // namespace varnook::frontend
