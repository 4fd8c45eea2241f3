/*
 * Runs one core command by name, waits for its reply and prints it under result or error, so the
 * outcome shows in the JSON as well as in the exit code. Without a second argument the command
 * gets an empty object.
 */
#include "cli/cli.h"

namespace varnook::cli {

namespace {

int runInvoke(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError{"expected <command> [<json-object> | -]"};
  Json commandArgs = Json::object();
  if (args.size() == 2) {
    if (args[1] == "-") {
      commandArgs = readJsonArgument("-");
    } else {
      // A parse failure comes back as a discarded value, not as an exception. It is tested before
      // the object check so that broken JSON gets its own message.
      commandArgs = parseJsonOrDiscarded(args[1]);
      if (commandArgs.is_discarded()) throw UsageError{"arguments are not valid JSON"};
    }
    if (!commandArgs.is_object()) throw UsageError{"arguments must be a JSON object"};
  }
  const frontend::CommandReply reply = env.core().invokeAndWait(args[0], std::move(commandArgs));
  if (reply.isError()) {
    printJson(env.out(), Json{{"error", reply.errorMessage()}}, -1);
    return kExitFailed;
  }
  printJson(env.out(), Json{{"result", reply.payload()}}, -1);
  return kExitOk;
}

const CliRegistration registration{{"invoke", "invoke <command> [<json-object> | -]",
                                    "Runs one core command and prints {\"result\": ...} or {\"error\": ...}.",
                                    runInvoke}};

}  // namespace

}  // namespace varnook::cli
