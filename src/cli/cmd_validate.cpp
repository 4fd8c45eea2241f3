/*
 * Parses generation inputs from JSON, runs the workflow validation on them and prints its
 * findings. Input that cannot be parsed is a usage error and leaves through main with exit status
 * 2, while input that parses but does not pass is a normal result with exit status 1.
 */
#include "cli/cli.h"
#include "frontend/generation/workflow_validation.h"

namespace varnook::cli {

namespace {

int runValidate(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"expected <input.json | ->"};
  const Json input = readJsonArgument(args[0]);
  if (!input.is_object()) throw UsageError{"input must be a JSON object"};
  frontend::WorkflowValidationInputParse parse = frontend::workflowValidationInputFromJson(input);
  // The parse reports trouble as text instead of throwing, so this test has to come before
  // parse.input is used.
  if (!parse.error.empty()) throw UsageError{parse.error};
  // A bare template id is a convenience over settings.template_id.
  if (const auto templateId = jsonOptionalText(input, "template")) parse.input.settings.template_id = *templateId;
  const frontend::WorkflowValidation result = frontend::validateWorkflow(parse.input);
  // Printed whatever the outcome, so a caller that gets exit status 1 still finds the reasons on
  // standard output.
  printJson(env.out(), result);
  return result.ok() ? kExitOk : kExitFailed;
}

const CliRegistration registration{
    {"validate", "validate <input.json | ->",
     "Checks generation inputs; prints {errors, warnings, infos} and exits 1 when there are errors. Input: "
     "{settings (numbers as typed, not clamped), template (optional id, overrides settings.template_id), "
     "modelLibrary, modelNameOptions {checkpointNames, diffusionModelNames, textEncoderNames, vaeNames, loraNames}, "
     "positivePrompt, negativePrompt (final texts), activeGenerationMode, availableNodes, "
     "clipMissingCheckpointKeys, modelClassificationOverrides {key: {family, generationMode}}, promptAddons [..]}.",
     runValidate}};

}  // namespace

}  // namespace varnook::cli
