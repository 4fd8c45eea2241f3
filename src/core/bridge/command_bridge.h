#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

using CommandHandler = std::function<CommandReply(CommandContext&, const CommandArgs&)>;

struct CommandDefinition {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

// The commands in registration order: the 24 of the bridge, then the
// records file's keep-aside command.
std::vector<CommandDefinition> commandTable();

// Which of the executor's lanes a command runs in (see CommandExecutor).
enum class CommandLane { Store, Comfy, ChildProcess };
CommandLane commandLane(const std::string& name);

// Looks a command up, decodes its arguments and runs its body. Synchronous;
// callers that must not block use CommandExecutor.
class CommandBridge {
 public:
  explicit CommandBridge(CommandContext context, std::vector<CommandDefinition> table = commandTable());

  CommandReply dispatch(const std::string& name, const Json& args);

  const std::vector<CommandDefinition>& table() const { return table_; }
  CommandContext& context() { return context_; }

 private:
  CommandContext context_;
  std::vector<CommandDefinition> table_;
};

}  // namespace varnook::core
