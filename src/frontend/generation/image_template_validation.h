#pragma once

// The checks of the templates that start from the image panel's picture:
// the picture itself, the node classes ComfyUI reported, the upscale and
// ControlNet models it offers, and the ranges of their settings.

#include <string>
#include <vector>

#include "frontend/generation/workflow_validation.h"

namespace varnook::frontend {

// The node classes a template's graph uses beyond the txt2img ones, for
// these settings (an upscale without a model uses no upscale nodes).
std::vector<std::string> imageTemplateNodeClasses(const WorkflowSettings& settings);

// Whether the graph loads a checkpoint: every template but an upscale
// without its second pass.
bool templateNeedsCheckpoint(const WorkflowSettings& settings);

void validateImageTemplate(const WorkflowValidationInput& in, const WorkflowTemplate& tpl, WorkflowValidation& out);

}  // namespace varnook::frontend
