/*
 * Turns a server's node catalogue into sets of class and model names, then merges several servers
 * into one lookup. Class names come from the catalogue's top-level keys and model names from
 * evaluateObjectInfo, so both views agree with the connection test. The known flag separates a
 * catalogue that was read from one that was not, and the merge skips the latter.
 */
#include "frontend/servers/server_capabilities.h"

#include "frontend/comfy/connection_check.h"

namespace varnook::frontend {

const char* modelKindLabel(ServerModelKind kind) {
  switch (kind) {
    case ServerModelKind::Checkpoint:
      return "チェックポイント";
    case ServerModelKind::DiffusionModel:
      return "拡散モデル";
    case ServerModelKind::TextEncoder:
      return "テキストエンコーダー";
    case ServerModelKind::Vae:
      return "VAE";
    case ServerModelKind::Lora:
      return "LoRA";
  }
  return "モデル";
}

bool ServerCapabilities::hasModel(ServerModelKind kind, const std::string& name) const {
  const auto found = models.find(kind);
  return found != models.end() && found->second.count(name) != 0;
}

ServerCapabilities capabilitiesFromObjectInfo(const Json& catalogue) {
  ServerCapabilities caps;
  if (!catalogue.is_object()) return caps;
  caps.known = true;
  // Past the limit the remaining classes are dropped silently, while the model lists below are
  // still read from the whole catalogue.
  for (auto it = catalogue.begin(); it != catalogue.end() && caps.nodeClasses.size() < kMaxCatalogueClasses; ++it) {
    caps.nodeClasses.insert(it.key());
  }
  // The same lists the connection test offers the panels.
  const ConnectionStatus status = evaluateObjectInfo(catalogue);
  const auto keep = [&](ServerModelKind kind, const std::vector<std::string>& names) {
    caps.models[kind] = std::set<std::string>(names.begin(), names.end());
  };
  keep(ServerModelKind::Checkpoint, status.checkpoint_options);
  keep(ServerModelKind::DiffusionModel, status.diffusion_model_options);
  keep(ServerModelKind::TextEncoder, status.text_encoder_options);
  keep(ServerModelKind::Vae, status.vae_options);
  keep(ServerModelKind::Lora, status.lora_options);
  return caps;
}

PoolCatalogue poolCatalogue(const std::vector<ServerCapabilities>& servers) {
  PoolCatalogue pool;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!servers[i].known) continue;
    // Servers are walked in ascending order and each set holds a name once, so an index list is
    // sorted without repeats: a node on servers 0 and 2 gives {0, 2}.
    for (const std::string& node : servers[i].nodeClasses) pool.nodeClasses[node].push_back(i);
    for (const auto& [kind, names] : servers[i].models) {
      for (const std::string& name : names) pool.models[kind][name].push_back(i);
    }
  }
  return pool;
}

}  // namespace varnook::frontend
