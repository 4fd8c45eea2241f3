#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/services/clock.h"

namespace varnook::frontend {

// A ComfyUI API prompt graph: node id text → {class_type, inputs, _meta}.
// A link is the array [source id text, output index].
using WorkflowGraph = Json;

// The picture an image template starts from, once ComfyUI has it.
struct InitImageUse {
  std::string uploadedName;  // the name in ComfyUI's input folder
  int width = 0;             // its pixel size
  int height = 0;

  bool operator==(const InitImageUse&) const = default;
};

struct WorkflowBuildInput {
  WorkflowSettings settings;
  std::optional<InitImageUse> initImage;  // the image templates only
  Json modelLibrary = Json::object();  // the configuration's model_library
  ModelNameOptions modelNameOptions;
  std::string positivePrompt;
  std::string negativePrompt;
};

// Reads {settings, modelLibrary, modelNameOptions, positivePrompt, negativePrompt};
// settings pass through sanitizeWorkflowSettings.
WorkflowBuildInput workflowBuildInputFromJson(const Json& j);

inline constexpr std::int64_t kRandomSeedLimit = 1'000'000'000'000'000;  // 10^15, excluded

// Uniform in [0, 10^15).
std::int64_t randomSeed(Random& random);
// The stored seed when it is fixed and not -1; a fresh random seed otherwise.
std::int64_t seedForWorkflow(std::int64_t seed, bool fixedSeed, Random& random);

// 1.5 times the size, on the 8-pixel grid, at least 64.
int upscaledSize(int size);

// Never fails; the validator reports problems before a build.
WorkflowGraph buildWorkflowGraph(const WorkflowBuildInput& input, Random& random);
WorkflowGraph buildAnimaWorkflowGraph(const WorkflowBuildInput& input, Random& random);

// Two-space JSON with the nodes in ascending numeric order of their ids.
std::string workflowGraphToText(const WorkflowGraph& graph, int indent = 2);

}  // namespace varnook::frontend
