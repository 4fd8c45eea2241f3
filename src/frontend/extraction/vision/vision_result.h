#pragma once

// Turning what a vision node wrote into /history into tags, a caption and a
// styled prompt, and the texts that explain a failed analysis.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "frontend/extraction/extraction_result.h"
#include "frontend/extraction/vision/vision_nodes.h"
#include "frontend/prompts/prompt_styles.h"

namespace varnook::frontend {

// Every text anywhere in `value` (depth first, member order), trimmed,
// blank ones dropped, repeats removed (the first kept).
std::vector<std::string> collectOutputStrings(const Json& value);

// A text that reads as tags: it holds a comma, or is at most 16 words of
// ASCII letters, digits, "_", "-", ":", "(" and ")".
bool looksLikeTagList(std::string_view text);

struct VisionOutputs {
  std::vector<std::string> strings;  // distinct output texts, in order
  std::vector<std::string> tags;
  std::string caption;
  std::string rawText;                  // strings joined with line feeds
  std::vector<std::string> outputKeys;  // every key path of the outputs object
};

// Reads the outputs object of one /history entry; key names do not matter.
VisionOutputs readVisionOutputs(const Json& historyEntry);

// The result of a finished analysis job (rawVisionResult is the caller's).
ExtractionResult buildVisionResult(const VisionNodeDescription& node, const std::vector<std::string>& candidates,
                                   const VisionOutputs& outputs, PromptStyle style,
                                   std::chrono::system_clock::time_point now);

// The diagnosis shown for a failure at `step` ("upload", "workflow", "prompt", "history").
std::string visionFailureMessage(std::string_view step, const std::string& message);

inline constexpr const char* kVisionFallbackWarning = "Negative: Vision fallback（自動補完）";

// A vision result with some content and a blank negative prompt gets the
// default negative of the model type and style; every other result passes
// unchanged. `modelType` is already resolved (never auto).
ExtractionResult applyVisionNegativeFallback(ExtractionResult result, PromptStyle style, ModelType modelType);

}  // namespace varnook::frontend
