#pragma once

// ComfyUI metadata: the API prompt graph under "prompt", or only the
// workflow document under "workflow".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// The order in which nodes are visited: ids that are canonical integers
// below 2^32 - 1 in ascending order, then every other id in document order.
std::vector<std::string> graphVisitingOrder(const Json& graph);

// A link is a list whose first element is a string or a number; the result
// is the linked node id as text.
std::optional<std::string> linkedNodeId(const Json& input);

// The prompt text a node carries: its "text" input when that is a string.
// When "text" is itself a link (a text primitive feeding the encoder) or the
// node keeps its text under "prompt", "value" or "string", those are
// followed too, a few links deep at most; otherwise the empty string.
std::string nodePromptText(const Json& graph, const std::string& nodeId);

// Reads an API prompt graph (node id → {class_type, inputs, _meta}). Fails
// when the graph cannot be walked (a node entry that is null).
Result<ExtractionResult> parseComfyPromptGraph(const Json& graph, std::chrono::system_clock::time_point now);

// The same for the graph's JSON text; nothing when the text is not a JSON
// object. Node order is that of the text.
std::optional<Result<ExtractionResult>> parseComfyPromptGraphText(std::string_view text,
                                                                  std::chrono::system_clock::time_point now);

// The result for a workflow document without an API graph.
ExtractionResult workflowOnlyResult(std::chrono::system_clock::time_point now);

// The ComfyUI result for the chunk map, or nothing when neither "prompt"
// nor "workflow" holds a usable document.
std::optional<Result<ExtractionResult>> parseComfyMetadata(const TextChunkMap& chunks,
                                                           std::chrono::system_clock::time_point now);

}  // namespace varnook::frontend
