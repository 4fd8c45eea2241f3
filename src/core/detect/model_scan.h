#pragma once

#include <string>
#include <vector>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"
#include "base/json.h"

namespace varnook::core {

struct ModelScanRequest {
  std::vector<std::string> checkpoints, loras, vae;  // folder lists
  std::vector<std::string> checkpointExtensions, loraExtensions, vaeExtensions;
};

// The model library scan document: the model files directly inside the
// folders, per kind, sorted by name, with the three count lines.
Json scanModelLibrary(const ModelScanRequest& request);

// scan_model_library: the scan document as JSON text.
CommandReply scanModelLibraryCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
