#pragma once

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

// read_config: the whole of config.json, or empty text when there is none.
CommandReply readConfigCommand(CommandContext& ctx, const CommandArgs& args);
// write_config / reset_config: replace config.json with exactly `json`.
CommandReply writeConfigCommand(CommandContext& ctx, const CommandArgs& args);
CommandReply resetConfigCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
