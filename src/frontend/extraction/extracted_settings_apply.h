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

struct ExtractedSettingsApplied {
  WorkflowSettings settings;
  Json modelLibrary;
  std::vector<std::string> warnings;  // names ComfyUI does not list, in order
  std::vector<std::string> logLines;
};

ExtractedSettingsApplied applyExtractedSettingsTo(const ExtractedSettings& extracted, const WorkflowSettings& current,
                                                  const Json& modelLibrary, const SamplerSchedulerOptions& samplers,
                                                  const ModelNameOptions& models);

}  // namespace varnook::frontend
