/*
 * Classifies a model from its name and optional path and prints the info as JSON. A missing path
 * is passed on as an empty string; no arguments or more than two are a usage error.
 */
#include "cli/cli.h"
#include "frontend/generation/model_classification.h"

namespace varnook::cli {

namespace {

int runClassify(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) throw UsageError{"expected <name> [<path>]"};
  const frontend::ModelInfo info = frontend::classifyModel(args[0], args.size() == 2 ? args[1] : std::string());
  printJson(env.out(), info);
  return kExitOk;
}

const CliRegistration registration{{"classify", "classify <name> [<path>]",
                                    "Classifies a model file by its name and folders; prints the model info.",
                                    runClassify}};

}  // namespace

}  // namespace varnook::cli
