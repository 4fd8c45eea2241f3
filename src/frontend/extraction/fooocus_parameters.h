#pragma once

// Fooocus: a JSON document under "parameters" (PNG) or in the EXIF
// UserComment, marked by a "fooocus_scheme" keyword or its own
// "metadata_scheme" member.

#include <chrono>

#include "base/json.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

bool isFooocusParameters(const Json& document, const TextChunkMap& keywords);

// prompt, negative_prompt, base_model, seed, steps, guidance_scale, sampler,
// scheduler, resolution "(width, height)" and loras [[name, weight, ...]].
ExtractionResult parseFooocusParameters(const Json& document, std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
