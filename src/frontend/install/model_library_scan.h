#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/config/app_config.h"
#include "frontend/services/core_client.h"

namespace varnook::frontend {

// The folders a model library scan looks in, per kind, in priority order.
struct ModelScanFolders {
  std::vector<std::string> checkpoints;
  std::vector<std::string> loras;
  std::vector<std::string> vae;
  bool operator==(const ModelScanFolders&) const = default;
};

// The stored detected folder, the user's own folders (";"-separated), then
// the standard folders below the Stability Matrix root.
ModelScanFolders modelScanFolders(const AppConfig& config);

// Scans through the core and answers the record
// kept as model_library.last_scan. Never fails: failures become status
// "error" with the reason as log line.
Json scanModelLibrary(CoreClient& core, const AppConfig& config);

}  // namespace varnook::frontend
