#pragma once

// InvokeAI: the "invokeai_metadata" JSON document (3.0 and later) and the
// older "sd-metadata" document, whose prompt keeps the negative prompt in
// square brackets.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// positive_prompt, negative_prompt, model, vae, loras, width, height, seed,
// steps, cfg_scale and scheduler (InvokeAI's name for the sampler).
ExtractionResult parseInvokeAiMetadata(const Json& document, std::chrono::system_clock::time_point now);

// model_weights and image {prompt, steps, cfg_scale, seed, width, height,
// sampler}; the prompt is a text or a list of {prompt, weight}.
ExtractionResult parseInvokeAiLegacyMetadata(const Json& document, std::chrono::system_clock::time_point now);

// "a cat [dog, blurry] sitting" → {"a cat  sitting", "dog, blurry"}: text
// in square brackets (outermost pairs) is the negative prompt.
std::pair<std::string, std::string> splitBracketedNegative(std::string_view prompt);

}  // namespace varnook::frontend
