#include "frontend/extraction/extracted_settings_apply.h"

#include <algorithm>
#include <cmath>

#include "frontend/config/model_library.h"
#include "frontend/generation/model_name_resolution.h"
#include "frontend/prompts/prompt_style_rules.h"

namespace varnook::frontend {

namespace {

// A number as the settings read it: a JSON number, or a text holding one.
std::optional<double> numberOf(const SettingNumber& value) {
  if (!value) return std::nullopt;
  if (const auto n = jsonFiniteNumber(*value)) return n;
  if (value->is_string()) {
    try {
      std::size_t used = 0;
      const double n = std::stod(value->get<std::string>(), &used);
      if (used > 0 && std::isfinite(n)) return n;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

bool listed(const std::vector<std::string>& options, const std::string& name) {
  return std::find(options.begin(), options.end(), name) != options.end();
}

// A name maps when ComfyUI lists it in some spelling, or lists nothing to test against.
std::optional<std::string> mapped(const std::string& name, const std::vector<std::string>& candidates) {
  if (candidates.empty()) return name;
  const ModelNameResolution r = resolveComfyModelName(name, candidates);
  if (r.matched) return r.value;
  return std::nullopt;
}

}  // namespace

ExtractedSettingsApplied applyExtractedSettingsTo(const ExtractedSettings& extracted, const WorkflowSettings& current,
                                                  const Json& modelLibrary, const SamplerSchedulerOptions& samplers,
                                                  const ModelNameOptions& models) {
  ExtractedSettingsApplied out;
  Json settings = Json(current);
  const auto putNumber = [&](const char* key, const SettingNumber& value) {
    if (const auto n = numberOf(value)) settings[key] = *n;
  };
  putNumber("width", extracted.width);
  putNumber("height", extracted.height);
  putNumber("batch_size", extracted.batchSize);
  putNumber("steps", extracted.steps);
  putNumber("cfg", extracted.cfg);
  putNumber("denoise", extracted.denoise);
  if (const auto seed = numberOf(extracted.seed)) {
    settings["seed"] = *seed;
    settings["fixed_seed"] = true;
  }
  if (extracted.filenamePrefix) settings["filename_prefix"] = *extracted.filenamePrefix;
  const bool samplersKnown = samplers.samplerOptionsSource != "fallback" && !samplers.samplerOptions.empty();
  const bool schedulersKnown = samplers.schedulerOptionsSource != "fallback" && !samplers.schedulerOptions.empty();
  if (extracted.samplerName) {
    if (!extracted.samplerName->empty() && samplersKnown && !listed(samplers.samplerOptions, *extracted.samplerName)) {
      out.warnings.push_back("Samplerが現在の候補にありません: " + *extracted.samplerName);
    } else {
      settings["sampler_name"] = *extracted.samplerName;
    }
  }
  if (extracted.scheduler) {
    if (!extracted.scheduler->empty() && schedulersKnown && !listed(samplers.schedulerOptions, *extracted.scheduler)) {
      out.warnings.push_back("Schedulerが現在の候補にありません: " + *extracted.scheduler);
    } else {
      settings["scheduler"] = *extracted.scheduler;
    }
  }

  Json library = modelLibrary.is_object() ? modelLibrary : Json::object();
  if (extracted.checkpoint && !extracted.checkpoint->empty()) {
    if (const auto name = mapped(*extracted.checkpoint, models.checkpointNames)) {
      library["selected_checkpoint"] = *name;
      const StyleSettings style = styleSettingsForCheckpoint(*name);
      settings["model_type"] = std::string(modelTypeId(style.modelType));
      settings["prompt_style"] = std::string(promptStyleId(style.promptStyle));
      out.logLines.push_back("model type inferred: " + std::string(modelTypeId(style.modelType)));
    } else {
      out.warnings.push_back("Checkpointが現在の候補にありません: " + *extracted.checkpoint);
    }
  }
  if (extracted.vae && !extracted.vae->empty()) {
    if (const auto name = mapped(*extracted.vae, models.vaeNames)) {
      library["selected_vae"] = *name;
    } else {
      out.warnings.push_back("VAEが現在の候補にありません: " + *extracted.vae);
    }
  }
  if (extracted.loras) {
    const std::size_t count = std::min<std::size_t>(extracted.loras->size(), std::size(kLoraSlots));
    for (std::size_t i = 0; i < count; ++i) {
      const ExtractedLora& lora = (*extracted.loras)[i];
      const LoraSlotDefinition& slot = kLoraSlots[i];
      const auto name = mapped(lora.name, models.loraNames);
      if (!name) {
        out.warnings.push_back("LoRAが現在の候補にありません: " + lora.name);
        continue;
      }
      const LoraSlotSelection before = readLoraSlot(library, slot);
      Json stored = jsonMember(library, slot.libraryKey).is_object() ? library[slot.libraryKey] : Json::object();
      stored["enabled"] = true;
      stored["selected"] = *name;
      if (const auto strength = numberOf(lora.strengthModel)) {
        stored["strength"] = *strength;
      } else {
        stored["strength"] = before.strength.value_or(slot.defaultStrength);
      }
      library[slot.libraryKey] = std::move(stored);
    }
  }
  out.settings = sanitizeWorkflowSettings(settings);
  out.modelLibrary = std::move(library);
  return out;
}

}  // namespace varnook::frontend
