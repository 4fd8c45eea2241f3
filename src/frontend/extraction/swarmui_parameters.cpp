/*
 * Turns the JSON settings of a SwarmUI image into an ExtractionResult. The prompts go in first,
 * through metadataPromptResult, and the remaining settings are then filled in one by one on that
 * same result. The model name and the LoRA list have helpers of their own, because each is put
 * together from two places in the JSON.
 */
#include "frontend/extraction/swarmui_parameters.h"

#include "frontend/extraction/generator_json.h"
#include "frontend/extraction/metadata_warnings.h"

namespace varnook::frontend {

namespace {

// The parameters name the model without its extension; the model list
// names the file ComfyUI knows it by.
std::optional<std::string> checkpointName(const Json& document, const Json& params) {
  // The list can hold entries for other parameters; only one whose param is "model" counts, and
  // one without a usable name leaves the search going.
  for (const Json& model : jsonMember(document, "sui_models")) {
    if (jsonText(model, "param") == "model") {
      if (auto name = textSetting(model, "name")) return name;
    }
  }
  return textSetting(params, "model");
}

// Names and weights are parallel arrays paired by index. With loras ["a", "", "b"] and weights [1,
// 0.5, 0.8], the empty name is skipped and "b" still gets 0.8, because i also counts skipped
// entries.
std::optional<std::vector<ExtractedLora>> loraList(const Json& params) {
  const Json& names = jsonMember(params, "loras");
  const Json& weights = jsonMember(params, "loraweights");
  if (!names.is_array()) return std::nullopt;
  std::vector<ExtractedLora> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string() || names[i].get_ref<const std::string&>().empty()) continue;
    SettingNumber weight;
    // A missing or shorter weight array leaves the default SettingNumber instead of dropping the
    // LoRA.
    if (weights.is_array() && i < weights.size()) weight = readSettingNumber(weights[i]);
    out.push_back({names[i].get<std::string>(), weight, std::nullopt});
  }
  // An array without one usable name gives the same answer as no array at all.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

ExtractionResult parseSwarmUiParameters(const Json& document, std::chrono::system_clock::time_point now) {
  const Json& params = jsonMember(document, "sui_image_params");
  ExtractionResult result = metadataPromptResult("swarmui", jsonText(params, "prompt"),
                                                 jsonText(params, "negativeprompt"), warnings::kSwarmUiWithoutPrompt, now);
  ExtractedSettings& settings = result.extractedSettings;
  settings.checkpoint = checkpointName(document, params);
  settings.vae = textSetting(params, "vae");
  settings.loras = loraList(params);
  settings.width = numberSetting(params, "width");
  settings.height = numberSetting(params, "height");
  settings.seed = numberSetting(params, "seed");
  settings.steps = numberSetting(params, "steps");
  settings.cfg = numberSetting(params, "cfgscale");
  settings.samplerName = textSetting(params, "sampler");
  settings.scheduler = textSetting(params, "scheduler");
  return result;
}

}  // namespace varnook::frontend
