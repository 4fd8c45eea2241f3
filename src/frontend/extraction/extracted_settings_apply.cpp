/*
 * Merges the settings read from an image into the current workflow settings and model library.
 * Numbers are copied wherever they can be read, while sampler, scheduler and model names first
 * pass through a helper that maps or resolves them against the server's lists. That helper returns
 * the name to store, or nothing, and writes the log, warnings and skipped entries into the shared
 * output. The workflow settings are edited as JSON and turned back into their type by one
 * sanitizing step at the end. The notice is then built from the skipped entries alone.
 */
#include "frontend/extraction/extracted_settings_apply.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/text/number_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/extraction/prompt_style_rules.h"
#include "frontend/extraction/sampler_names.h"
#include "frontend/generation/model_name_resolution.h"

namespace varnook::frontend {

namespace {

// A number as the settings read it: a JSON number, or a text holding one.
std::optional<double> numberOf(const SettingNumber& value) {
  if (!value) return std::nullopt;
  if (const auto n = jsonFiniteNumber(*value)) return n;
  // The whole text must be the number ("12abc" is none), and blank is none.
  if (!value->is_string() || text::trim(value->get_ref<const std::string&>()).empty()) return std::nullopt;
  const auto read = text::readNumberText(value->get_ref<const std::string&>());
  // A number read from text passes the same finite check as a JSON number, so both forms obey one
  // rule.
  return read ? jsonFiniteNumber(*read) : std::nullopt;
}

// The comparison is exact, including case; the name must already have ComfyUI's spelling.
bool listed(const std::vector<std::string>& options, const std::string& name) {
  return std::find(options.begin(), options.end(), name) != options.end();
}

// The extensions model files carry; tools that write a model's name without
// one (A1111's "Model: name", "<lora:name:1>") mean one of these files.
constexpr std::string_view kModelExtensions[] = {".safetensors", ".ckpt", ".pt", ".pth", ".bin", ".sft", ".gguf"};

// Only the listed endings count, so "style_v1.5" is still a name without an extension and gets
// each of them tried.
bool hasModelExtension(const std::string& name) {
  const std::string lower = text::toLower(name);
  return std::any_of(std::begin(kModelExtensions), std::end(kModelExtensions),
                     [&](std::string_view ext) { return lower.ends_with(ext); });
}

// The name in ComfyUI's spelling, when the list holds it: as written, else
// with one of the model extensions (only when exactly one file fits).
std::optional<std::string> resolveOnServer(const std::string& name, const std::vector<std::string>& list) {
  // The name as written has priority, and extensions are tried only if it fails and carries none
  // itself. If "foo" fits both "foo.safetensors" and "foo.ckpt" the result is nothing, because the
  // choice would be a guess; two extensions that resolve to the same entry are no conflict.
  const ModelNameResolution r = resolveComfyModelName(name, list);
  if (r.matched) return r.value;
  if (hasModelExtension(name)) return std::nullopt;
  std::optional<std::string> found;
  for (const std::string_view ext : kModelExtensions) {
    const ModelNameResolution withExt = resolveComfyModelName(name + std::string(ext), list);
    if (!withExt.matched) continue;
    if (found && *found != withExt.value) return std::nullopt;
    found = withExt.value;
  }
  return found;
}

// Keeps references to the output and the server lists, so both must outlive it. It records what
// happened to a name but never changes a setting; storing the returned name is left to the caller.
class Applier {
 public:
  Applier(ExtractedSettingsApplied& out, const ServerLists& server) : out_(out), server_(server) {}

  void skip(const char* label, const std::string& value, std::string reason) {
    out_.logLines.push_back(std::string("設定反映をスキップ: ") + label + "「" + value + "」: " + reason);
    out_.warnings.push_back(std::string(label) + "「" + value + "」を反映しませんでした: " + reason);
    // The reason is moved here, so the two lines above, which still read it, have to come first.
    out_.skipped.push_back({label, value, std::move(reason)});
  }

  void taken(const char* label, const std::string& value, const std::string& comfy) {
    out_.logLines.push_back(std::string("設定反映: ") + label + "「" + value + "」" +
                            (comfy != value ? " → " + comfy : std::string()));
  }

  void unverified(const char* label, const std::string& value) {
    out_.logLines.push_back(std::string("設定反映: ") + label + "「" + value +
                            "」はComfyUIの一覧が未取得のため照合せずに反映しました");
  }

  // A sampler or scheduler name: mapped, then tested against ComfyUI's list.
  std::optional<std::string> samplerSetting(const char* label, const MappedName& m,
                                            const std::vector<std::string>& options, bool reported,
                                            const char* listName) {
    // An empty mapping means there is no ComfyUI name to test, and the mapper's own reason is
    // passed on.
    if (!m.comfy) {
      skip(label, m.original, m.reason);
      return std::nullopt;
    }
    // Without a reported list the mapped name is taken untested, and the log shows that mapped
    // name, not the one in the image.
    if (!reported) {
      unverified(label, *m.comfy);
      return m.comfy;
    }
    if (!listed(options, *m.comfy)) {
      std::string reason = std::string("ComfyUIの") + listName + "一覧にありません";
      // The mapped name is added only if it differs from the original, so that the reader sees
      // which name was looked up.
      if (*m.comfy != m.original) reason += "（" + *m.comfy + "）";
      skip(label, m.original, std::move(reason));
      return std::nullopt;
    }
    taken(label, m.original, *m.comfy);
    return m.comfy;
  }

  // A model file name, resolved onto ComfyUI's list.
  std::optional<std::string> model(const char* label, const std::string& name, const std::vector<std::string>& list,
                                   const char* listName) {
    // Names go untested only when the server reported no models and the list is empty. A reported
    // empty list rejects every name, and a filled list is used for testing even without a report.
    if (!server_.modelsReported && list.empty()) {
      unverified(label, name);
      return name;
    }
    if (const std::optional<std::string> resolved = resolveOnServer(name, list)) {
      taken(label, name, *resolved);
      return resolved;
    }
    skip(label, name, std::string("ComfyUIの") + listName + "一覧にありません");
    return std::nullopt;
  }

 private:
  ExtractedSettingsApplied& out_;
  const ServerLists& server_;
};

}  // namespace

ExtractedSettingsApplied applyExtractedSettingsTo(const ExtractedSettings& extracted, const WorkflowSettings& current,
                                                  const Json& modelLibrary, const ServerLists& server) {
  ExtractedSettingsApplied out;
  Applier apply(out, server);
  // Starts from the current settings, so whatever the image lacks, or whatever is skipped, keeps
  // its present value.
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
  // The seed and its fixed flag change together; without a readable seed the user's own choice of
  // a fixed seed stays as it is.
  if (const auto seed = numberOf(extracted.seed)) {
    settings["seed"] = *seed;
    settings["fixed_seed"] = true;
  }
  if (extracted.filenamePrefix) settings["filename_prefix"] = *extracted.filenamePrefix;

  const SamplerSchedulerOptions& samplers = server.samplers;
  // For samplers and schedulers an empty list counts as unknown, unlike a reported model list;
  // tested against it, every name would be skipped.
  const bool samplersKnown = samplers.samplerOptionsSource != "fallback" && !samplers.samplerOptions.empty();
  const bool schedulersKnown = samplers.schedulerOptionsSource != "fallback" && !samplers.schedulerOptions.empty();
  // Both names are mapped in one call because a sampler name can hold the schedule too, as "DPM++
  // 2M Karras" does.
  const MappedSampler names = mapSamplerNames(extracted.samplerName, extracted.scheduler);
  if (names.sampler) {
    if (const auto name = apply.samplerSetting("Sampler", *names.sampler, samplers.samplerOptions, samplersKnown,
                                               "sampler")) {
      settings["sampler_name"] = *name;
    }
  }
  if (names.scheduler) {
    if (const auto name = apply.samplerSetting("Scheduler", *names.scheduler, samplers.schedulerOptions,
                                               schedulersKnown, "scheduler")) {
      settings["scheduler"] = *name;
    }
  }

  const ModelNameOptions& models = server.models;
  ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  // The graph reader stores an empty string for a name it cannot read; such blanks are passed over
  // without a log line or a warning.
  if (extracted.checkpoint && !text::isBlank(*extracted.checkpoint)) {
    if (const auto name = apply.model("Checkpoint", *extracted.checkpoint, models.checkpointNames, "checkpoint")) {
      library.selectedCheckpoint = *name;
      // The style follows the resolved file name and is set only once the checkpoint was accepted,
      // so a skipped checkpoint leaves model type and prompt style alone.
      const StyleSettings style = styleSettingsForCheckpoint(*name);
      settings["model_type"] = std::string(modelTypeId(style.modelType));
      settings["prompt_style"] = std::string(promptStyleId(style.promptStyle));
      out.logLines.push_back("model type inferred: " + std::string(modelTypeId(style.modelType)));
    }
  }
  if (extracted.vae && !text::isBlank(*extracted.vae)) {
    if (const auto name = apply.model("VAE", *extracted.vae, models.vaeNames, "VAE")) library.selectedVae = *name;
  }
  if (extracted.loras) {
    // The LoRAs ComfyUI has fill the slots in order; the rest are named.
    std::size_t slotIndex = 0;
    for (const ExtractedLora& lora : *extracted.loras) {
      if (text::isBlank(lora.name)) continue;
      // Once the slots are full, further LoRAs are reported as skipped without being looked up.
      if (slotIndex >= std::size(kLoraSlots)) {
        apply.skip("LoRA", lora.name, "LoRA枠（" + std::to_string(std::size(kLoraSlots)) + "つ）が埋まっています");
        continue;
      }
      const auto name = apply.model("LoRA", lora.name, models.loraNames, "LoRA");
      if (!name) continue;
      // The index advances only for a resolved LoRA. With A and C on the server and B missing, A
      // takes the first slot and C the second, leaving no gap.
      const LoraSlotDefinition& slot = kLoraSlots[slotIndex++];
      LoraSlotSelection& stored = library.lora(slot);
      stored.enabled = true;
      stored.selected = *name;
      const auto strength = numberOf(lora.strengthModel);
      // A strength given as the text "0.8" becomes 0.8. With none readable, the slot's stored
      // strength is kept, and the slot's default applies only if nothing is stored.
      stored.strength = strength ? *strength : stored.strength.value_or(slot.defaultStrength);
    }
  }
  // Has to follow all the edits above, since the values were written into the JSON without range
  // checks.
  out.settings = sanitizeWorkflowSettings(settings);
  out.modelLibrary = library.toJson();
  return out;
}

// Skipped entries appear in the order they were tested: sampler, scheduler, checkpoint, VAE, then
// LoRAs. If none was skipped, the first sentence is the whole notice.
std::string appliedSettingsNotice(const ExtractedSettingsApplied& applied) {
  std::string notice = "抽出設定を反映しました。";
  if (applied.skipped.empty()) return notice;
  notice += "反映しなかった項目: ";
  for (std::size_t i = 0; i < applied.skipped.size(); ++i) {
    const SkippedSetting& s = applied.skipped[i];
    if (i > 0) notice += "、";
    notice += s.label + "「" + s.value + "」（" + s.reason + "）";
  }
  return notice;
}

}  // namespace varnook::frontend
