#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/command_args.h"
#include "core/bridge/command_context.h"
#include "core/bridge/command_reply.h"

namespace varnook::core {

using CommandHandler = std::function<CommandReply(CommandContext&, const CommandArgs&)>;

// Which of the executor's lanes a command runs in (see CommandExecutor):
// Comfy for everything that talks HTTP to ComfyUI, ChildProcess for what
// waits for a child process, Store for the rest.
enum class CommandLane { Store, Comfy, ChildProcess };

struct CommandDefinition {
  CommandDefinition(std::string name, std::vector<ArgSpec> args, CommandHandler handler,
                    CommandLane lane = CommandLane::Store)
      : name(std::move(name)), args(std::move(args)), handler(std::move(handler)), lane(lane) {}

  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler handler;
  CommandLane lane = CommandLane::Store;
};

// The commands in registration order.
std::vector<CommandDefinition> commandTable();

// The lane of a command of the table; Store for any other name.
CommandLane commandLane(const std::string& name);

// Looks a command up, decodes its arguments and runs its body. Synchronous;
// callers that must not block use CommandExecutor.
class CommandBridge {
 public:
  explicit CommandBridge(CommandContext context, std::vector<CommandDefinition> table = commandTable());

  // `bytes`, when given, reach the command beside its arguments (CommandArgs::bytes).
  CommandReply dispatch(const std::string& name, const Json& args, SharedBytes bytes = {});

  const std::vector<CommandDefinition>& table() const { return table_; }
  CommandContext& context() { return context_; }

 private:
  CommandContext context_;
  std::vector<CommandDefinition> table_;
};

}  // namespace varnook::core
