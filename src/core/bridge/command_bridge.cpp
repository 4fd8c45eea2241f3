/*
 * Runs a command by name: finds its definition, decodes the arguments against its specs and calls
 * the handler with the shared context. An unknown name, a decoding failure or a std::exception
 * from the handler comes back as an error reply.
 */
#include "core/bridge/command_bridge.h"

#include <exception>

namespace varnook::core {

CommandBridge::CommandBridge(CommandContext context, std::vector<CommandDefinition> table)
    : context_(std::move(context)), table_(std::move(table)) {}

CommandReply CommandBridge::dispatch(const std::string& name, const Json& args, SharedBytes bytes) {
  for (const CommandDefinition& def : table_) {
    if (def.name != name) continue;
    CommandArgs decoded;
    if (auto failure = decodeCommandArgs(name, def.args, args, decoded)) return CommandReply::error(*failure);
    // Attached after decoding, since the bytes are not part of the JSON arguments.
    decoded.setBytes(std::move(bytes));
    try {
      return def.handler(context_, decoded);
    } catch (const std::exception& e) {
      // A failing command never ends the process.
      return CommandReply::error("command " + name + " failed: " + e.what());
    }
  }
  return CommandReply::error("command " + name + " not found");
}

}  // namespace varnook::core
