/*
 * Loads, saves or resets the configuration through the core and the store, chosen by the first
 * argument. Each action hands its result to one helper that prints it and picks the exit code.
 */
#include "cli/cli.h"
#include "frontend/config/app_config.h"

namespace varnook::cli {

namespace {

// A failure is printed as an error object on the normal output, so a caller reads JSON in both
// cases.
int printResult(CliEnvironment& env, const Result<frontend::AppConfig>& result) {
  if (!result) {
    printJson(env.out(), Json{{"error", result.error()}}, -1);
    return kExitFailed;
  }
  printJson(env.out(), *result);
  return kExitOk;
}

int runConfig(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError{"expected load, save <file | -> or reset"};
  const std::string& action = args[0];
  // The argument count is part of each match: "save" without a file falls through to the usage
  // error at the end.
  if (action == "load" && args.size() == 1) return printResult(env, frontend::loadConfig(env.core(), env.store()));
  if (action == "save" && args.size() == 2) {
    const Json document = readJsonArgument(args[1]);
    return printResult(env, frontend::saveConfig(env.core(), env.store(), document));
  }
  if (action == "reset" && args.size() == 1) return printResult(env, frontend::resetConfig(env.core(), env.store()));
  throw UsageError{"expected load, save <file | -> or reset"};
}

const CliRegistration registration{
    {"config", "config load | config save <file | -> | config reset",
     "Loads, saves or resets the configuration document (config.json and its local-store copy).", runConfig}};

}  // namespace

}  // namespace varnook::cli
