/*
 * Reads one JSON object from a file or standard input, turns its members into a refinement request
 * and prints the result as JSON. The two member readers supply defaults for absent members and
 * throw UsageError on wrong types, so bad input ends with the usage exit status before
 * refinePrompt runs. The static registration at the end makes the command known to main.
 */
#include "cli/cli.h"
#include "frontend/prompts/prompt_refinement.h"
#include "frontend/services/clock.h"

namespace varnook::cli {

namespace {

// Absent and null both give the fallback, but an empty string is returned as it stands: a null
// source becomes "manual", while "" reaches the check in runRefine and is refused.
std::string textMember(const Json& input, const char* name, std::string fallback = {}) {
  const auto it = input.find(name);
  if (it == input.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw UsageError{std::string(name) + " must be a string"};
  return it->get<std::string>();
}

// One item that is not a string rejects the whole list; absent and null give an empty one.
std::vector<std::string> listMember(const Json& input, const char* name) {
  std::vector<std::string> items;
  const auto it = input.find(name);
  if (it == input.end() || it->is_null()) return items;
  if (!it->is_array()) throw UsageError{std::string(name) + " must be a list of strings"};
  for (const Json& item : *it) {
    if (!item.is_string()) throw UsageError{std::string(name) + " must be a list of strings"};
    items.push_back(item.get<std::string>());
  }
  return items;
}

int runRefine(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"expected <input.json | ->"};
  const Json input = readJsonArgument(args[0]);
  // A member lookup on an array or a number finds nothing, so without this check such input would
  // be refined as if its members were all absent.
  if (!input.is_object()) throw UsageError{"input must be a JSON object"};

  frontend::RefinementInput refinement;
  refinement.positivePrompt = textMember(input, "positivePrompt");
  refinement.negativePrompt = textMember(input, "negativePrompt");
  refinement.tags = listMember(input, "tags");
  refinement.caption = textMember(input, "caption");
  const std::string modelType = textMember(input, "modelType", "auto");
  const auto type = frontend::modelTypeFromId(modelType);
  if (!type) throw UsageError{"unknown modelType: " + modelType};
  refinement.modelType = *type;
  const std::string promptStyle = textMember(input, "promptStyle", "auto");
  const auto style = frontend::promptStyleFromId(promptStyle);
  if (!style) throw UsageError{"unknown promptStyle: " + promptStyle};
  refinement.promptStyle = *style;
  refinement.blocklist = listMember(input, "blocklist");
  refinement.source = textMember(input, "source", "manual");
  if (refinement.source != "vision" && refinement.source != "metadata" && refinement.source != "manual") {
    throw UsageError{"source must be vision, metadata or manual"};
  }

  printJson(env.out(), frontend::toJson(frontend::refinePrompt(refinement, frontend::systemClock()->now())));
  return kExitOk;
}

const CliRegistration registration{
    {"refine", "refine <input.json | ->",
     "Refines a prompt ({positivePrompt, negativePrompt, tags, caption, modelType, promptStyle, blocklist, source}) "
     "and prints the refinement result.",
     runRefine}};

}  // namespace

}  // namespace varnook::cli
