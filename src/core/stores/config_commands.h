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
// preserve_config: moves a config.json the front end could not use aside, as
// "config.json.damaged-<UTC time>", so that nothing is ever saved over it and
// the next start does not meet it again. The new path, or null when there
// is no file.
CommandReply preserveConfigCommand(CommandContext& ctx, const CommandArgs& args);

}  // namespace varnook::core
