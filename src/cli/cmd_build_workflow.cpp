/*
 * Turns one JSON object into a workflow graph and writes the graph's text followed by a newline.
 * Wrong usage leaves as a UsageError before anything is built.
 */
#include <ostream>

#include "cli/cli.h"
#include "frontend/generation/workflow_builder.h"

namespace varnook::cli {

namespace {

int runBuildWorkflow(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"expected <input.json | ->"};
  const Json input = readJsonArgument(args[0]);
  if (!input.is_object()) throw UsageError{"input must be a JSON object"};
  const frontend::WorkflowBuildInput buildInput = frontend::workflowBuildInputFromJson(input);
  // The builder takes the random source by reference, so it is held in a local that outlives the
  // call.
  const auto random = frontend::systemRandom();
  env.out() << frontend::workflowGraphToText(frontend::buildWorkflowGraph(buildInput, *random)) << "\n";
  return kExitOk;
}

const CliRegistration registration{
    {"build-workflow", "build-workflow <input.json | ->",
     "Builds the ComfyUI prompt graph from {settings, modelLibrary, modelNameOptions, positivePrompt, "
     "negativePrompt}.",
     runBuildWorkflow}};

}  // namespace

}  // namespace varnook::cli
