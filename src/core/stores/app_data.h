#pragma once

#include <filesystem>

#include "core/bridge/command_context.h"
#include "base/result.h"

namespace varnook::core {

// The application's own folder below the roaming application-data folder,
// created (with missing parents) if needed. Errors carry the fixed messages
// shared by the configuration and records commands.
Result<std::filesystem::path> appDataFolder(const CommandContext& ctx);

}  // namespace varnook::core
