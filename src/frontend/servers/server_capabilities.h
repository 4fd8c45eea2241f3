#pragma once

// What one ComfyUI server can run, read from its /object_info catalogue, and
// the union over a pool with the servers that have each name.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// The kinds of model file a built graph names, each read from its loader's
// choice list in the catalogue.
enum class ServerModelKind { Checkpoint, DiffusionModel, TextEncoder, Vae, Lora };

// "チェックポイント", "拡散モデル", "テキストエンコーダー", "VAE", "LoRA".
const char* modelKindLabel(ServerModelKind kind);

// A catalogue's node classes past this many are not kept (real ones have a
// few thousand).
inline constexpr std::size_t kMaxCatalogueClasses = 20000;

struct ServerCapabilities {
  bool known = false;  // false until a catalogue was read
  std::set<std::string> nodeClasses;
  std::map<ServerModelKind, std::set<std::string>> models;

  bool hasModel(ServerModelKind kind, const std::string& name) const;
};

// The catalogue's classes (its top-level members) and the model lists the
// connection test reads from the loaders. A value that is not an object
// gives an unknown set.
ServerCapabilities capabilitiesFromObjectInfo(const Json& catalogue);

// For each name, the indexes of the servers that have it, in server order.
struct PoolCatalogue {
  std::map<std::string, std::vector<std::size_t>> nodeClasses;
  std::map<ServerModelKind, std::map<std::string, std::vector<std::size_t>>> models;
};

// The union of the servers' capabilities (servers with an unknown set add nothing).
PoolCatalogue poolCatalogue(const std::vector<ServerCapabilities>& servers);

}  // namespace varnook::frontend
