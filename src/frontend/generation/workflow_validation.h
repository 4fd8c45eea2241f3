#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/init_image.h"
#include "frontend/generation/model_classification.h"
#include "frontend/generation/model_name_resolution.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// Everything the verdict depends on; the prompts are the final texts with
// the add-ons already merged.
struct WorkflowValidationInput {
  WorkflowSettings settings;
  Json modelLibrary = Json::object();
  ModelNameOptions modelNameOptions;
  std::string positivePrompt;
  std::string negativePrompt;
  GenerationMode activeGenerationMode = GenerationMode::Standard;
  std::vector<std::string> availableNodes;  // empty: not known yet
  std::vector<std::string> clipMissingCheckpointKeys;
  ModelClassificationOverrides modelClassificationOverrides;
  std::vector<PromptAddon> promptAddons;
  // The image panel's picture, for the templates that start from one.
  std::optional<InitImageSource> initImage;
};

// Errors refuse generation; warnings and infos are shown. Each list is in the
// order in which the checks ran.
struct WorkflowValidation {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<std::string> infos;

  bool ok() const { return errors.empty(); }
  bool operator==(const WorkflowValidation&) const = default;
};

void to_json(Json& j, const WorkflowValidation& v);

WorkflowValidation validateWorkflow(const WorkflowValidationInput& input);

// Adds the findings of one name resolution ("Checkpoint", "Detail LoRA", …)
// to the result; nothing for an empty value.
void reportModelNameResolution(WorkflowValidation& result, std::string_view label,
                               const ModelNameResolution& resolution, const std::vector<std::string>& candidates);

// Reads a validation input from JSON with the callers' property names. The
// settings keep their numbers as given (unclamped), so that out-of-range
// values reach the checks; a non-integral number for an integer field is
// reported through `error`.
struct WorkflowValidationInputParse {
  WorkflowValidationInput input;
  std::string error;  // empty when the input was usable
};
WorkflowValidationInputParse workflowValidationInputFromJson(const Json& j);

}  // namespace varnook::frontend
