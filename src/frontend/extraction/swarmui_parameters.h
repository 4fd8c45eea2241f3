#pragma once

// SwarmUI: a JSON document whose "sui_image_params" member holds the
// settings (prompt, negativeprompt, model, seed, steps, cfgscale, width,
// height, sampler, scheduler, vae, loras with loraweights), stored under
// "parameters" in PNG files and in the EXIF UserComment of JPEG and WebP.

#include <chrono>

#include "base/json.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// `document` is the whole object; "sui_models" gives the checkpoint's file
// name when it lists the model.
ExtractionResult parseSwarmUiParameters(const Json& document, std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
