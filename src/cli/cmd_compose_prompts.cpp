/*
 * Builds the prompt add-ons from the mode, model library, overrides and tick states of one JSON
 * object, merges them into the typed prompts and prints both. The LoRA overrides come from that
 * object and not from the environment's store, so the result follows from the input and the
 * current time.
 */
#include "cli/cli.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/services/clock.h"

namespace varnook::cli {

namespace {

int runComposePrompts(CliEnvironment& env, const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError{"expected <input.json | ->"};
  const Json input = readJsonArgument(args[0]);
  if (!input.is_object()) throw UsageError{"input must be a JSON object"};

  // A missing activeGenerationMode means Standard, but one that is present has to parse: null, a
  // number or an unknown name is a usage error, not a silent fallback.
  frontend::GenerationMode mode = frontend::GenerationMode::Standard;
  if (const auto it = input.find("activeGenerationMode"); it != input.end()) {
    const auto parsed = it->is_string() ? frontend::parseGenerationMode(it->get<std::string>()) : std::nullopt;
    if (!parsed) throw UsageError{"activeGenerationMode must be standard, pony, anima or advanced"};
    mode = *parsed;
  }
  const std::string now = frontend::isoUtcMillis(frontend::systemClock()->now());
  const frontend::LoraAddonOverrides overrides =
      frontend::loraAddonOverridesFromJson(jsonMember(input, "loraAddonOverrides"), now);
  const std::vector<frontend::PromptAddon> addons =
      frontend::buildPromptAddons(mode, jsonMember(input, "modelLibrary"), overrides,
                                  frontend::tickStatesFromJson(jsonMember(input, "tickStates")));
  const frontend::ComposedPrompts composed =
      frontend::composePrompts(jsonText(input, "positivePrompt"), jsonText(input, "negativePrompt"), addons);

  // Only ids are listed, because the full add-ons are already printed under addons. Starting from
  // an array makes the result [] and not null when no add-on is active.
  Json active = Json::array();
  for (const frontend::PromptAddon& a : composed.activeAddons) active.push_back(a.id);
  printJson(env.out(), Json{{"addons", addons},
                            {"activeAddonIds", active},
                            {"positivePrompt", composed.positive},
                            {"negativePrompt", composed.negative}});
  return kExitOk;
}

const CliRegistration registration{
    {"compose-prompts", "compose-prompts <input.json | ->",
     "Builds the prompt add-ons and merges them into the typed prompts; prints {addons, activeAddonIds, "
     "positivePrompt, negativePrompt}. Input: {positivePrompt, negativePrompt (as typed), activeGenerationMode, "
     "modelLibrary {detail_lora, character_lora: {enabled, selected}}, loraAddonOverrides (the stored map), "
     "tickStates {addon id: bool}}.",
     runComposePrompts}};

}  // namespace

}  // namespace varnook::cli
