#pragma once

// NovelAI: "Software" says "NovelAI" and "Comment" holds a JSON document of
// the request (prompt, uc, steps, scale, seed, sampler, size); newer images
// keep the prompts as caption objects (v4_prompt, v4_negative_prompt).
// Older images have no prompt in the comment but in "Description".

#include <chrono>

#include "base/json.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// "Software" starts with "NovelAI".
bool isNovelAiSoftware(const TextChunkMap& keywords);

// `comment` is the parsed "Comment"; "Description" and "Source" (the model)
// come from the keywords.
ExtractionResult parseNovelAiMetadata(const Json& comment, const TextChunkMap& keywords,
                                      std::chrono::system_clock::time_point now);

// A v4 caption object: the base caption followed by the character
// captions, joined with ", ". Empty when there is none.
std::string novelAiCaptionText(const Json& promptObject);

}  // namespace varnook::frontend
