#pragma once

// What a built API-format graph ({"<id>": {"class_type", "inputs"}}) needs
// from the server that runs it: its node classes and the model files its
// loaders name.

#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "frontend/servers/server_capabilities.h"

namespace varnook::frontend {

struct GraphRequirements {
  std::vector<std::string> nodeClasses;                     // sorted, each once
  std::vector<std::pair<ServerModelKind, std::string>> models;    // sorted, each once
  std::string checkpoint;  // the first checkpoint or diffusion model named, for "already loaded"

  bool operator==(const GraphRequirements&) const = default;
};

// Nodes that are not objects with a text class_type are skipped; links
// (lists) and empty names are not models. Bounded by the graph's own size.
GraphRequirements graphRequirements(const Json& graph);

}  // namespace varnook::frontend
