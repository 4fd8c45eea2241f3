/*
 * Works out what bringing back an earlier generation changes, without applying it.
 * restoreFromRecord and restoreFromHistoryEntry copy the current target, overwrite the parts the
 * scope selects and flag them in restored, next to the toast and log lines for the caller.
 * Settings from either source end in sanitizeWorkflowSettings, so old values obey the same limits
 * as current ones. The two sources differ in the model library: a record is laid over the current
 * one, while a snapshot replaces it whole. showHistoryEntry and useSeed are smaller siblings that
 * fill the preview or request a single seed. Nothing here keeps state between calls.
 */
#include "frontend/generation/history/history_restore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/text/number_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"

namespace varnook::frontend {

namespace {

constexpr const char* kBasicTemplateId = "basic_txt2img";

// Together these two split the scopes: Prompts touches only the prompts, Settings and Workflow
// only the settings side, and All both.
bool setsSettings(RestoreScope scope) { return scope != RestoreScope::Prompts; }
bool setsPrompts(RestoreScope scope) { return scope == RestoreScope::Prompts || scope == RestoreScope::All; }

// Settings laid over the current ones and cleaned the way every other path
// into the settings is, so ranges and the template's VAE flag hold.
WorkflowSettings settingsWith(const WorkflowSettings& current, const Json& changes) {
  Json merged = current;
  // Keys that are not in changes keep their current value, so a change of template_id alone leaves
  // width or seed as they were until the cleaning below.
  for (const auto& [key, value] : changes.items()) merged[key] = value;
  return sanitizeWorkflowSettings(merged);
}

// Makes sure the member is an object: a missing one is created, and one of another type is
// replaced by an empty object. An existing object keeps its other keys. The outer value must
// itself be an object.
Json& objectMember(Json& object, const char* key) {
  Json& member = object[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Sets three keys and leaves whatever else the slot holds.
void setLoraSlot(Json& library, const char* slotKey, const GenerationRecordLora& lora) {
  Json& slot = objectMember(library, slotKey);
  slot["enabled"] = lora.enabled;
  slot["selected"] = lora.name;
  slot["strength"] = numberJson(lora.strength);
}

Json libraryFromRecord(const Json& current, const GenerationRecord& record) {
  Json library = current.is_object() ? current : Json::object();
  // A name the record lacks is written as empty text, so the current selection is cleared and does
  // not mix with the recorded ones.
  library["selected_checkpoint"] = record.checkpoint.value_or("");
  library["selected_vae"] = record.optionalVae.value_or("");
  Json& anima = objectMember(library, "anima");
  anima["model"] = record.animaModel.value_or("");
  anima["text_encoder"] = record.textEncoder.value_or("");
  anima["vae"] = record.vae.value_or("");

  const auto& loras = record.loras;
  auto inCategory = [&](const char* category) {
    return std::find_if(loras.begin(), loras.end(), [&](const GenerationRecordLora& l) { return l.category == category; });
  };
  // Loras are matched to the slots by category, with the order as fallback. Two loras A and B
  // without a category give A to the detail slot and B to the character slot.
  auto detail = inCategory("detail");
  // With no loras begin() equals end(), so detail stays unset, the search below is skipped and
  // both slots keep their current content.
  if (detail == loras.end()) detail = loras.begin();
  auto character = inCategory("character");
  if (character == loras.end() && detail != loras.end()) {
    // Compares addresses, not contents, so a second lora with the same name and strength still
    // counts as another one.
    character = std::find_if(loras.begin(), loras.end(), [&](const GenerationRecordLora& l) { return &l != &*detail; });
  }
  if (detail != loras.end()) setLoraSlot(library, "detail_lora", *detail);
  if (character != loras.end()) setLoraSlot(library, "character_lora", *character);
  return library;
}

// Takes the states by value and returns the changed copy. The preset's switch lives in the same
// map under "mode:" plus the mode's id, so callers must settle the mode first. Without a known
// switch the states pass through as they are.
std::map<std::string, bool> addonStatesWithMode(std::map<std::string, bool> states, GenerationMode mode,
                                                std::optional<bool> modePresetEnabled) {
  if (modePresetEnabled) states["mode:" + generationModeId(mode)] = *modePresetEnabled;
  return states;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<RestoreScope> parseRestoreScope(std::string_view text) {
  if (text == "prompts") return RestoreScope::Prompts;
  if (text == "settings") return RestoreScope::Settings;
  if (text == "workflow") return RestoreScope::Workflow;
  if (text == "all") return RestoreScope::All;
  return std::nullopt;
}

const char* restoreScopeName(RestoreScope scope) {
  switch (scope) {
    case RestoreScope::Prompts: return "prompts";
    case RestoreScope::Settings: return "settings";
    case RestoreScope::Workflow: return "workflow";
    case RestoreScope::All: return "all";
  }
  // Reached only by a value outside the enum.
  return "all";
}

std::optional<std::int64_t> recordSeedValue(const Json& seed) {
  // Stays NAN for a seed that is neither number nor text, and the finite check at the end then
  // turns it into nothing.
  double value = NAN;
  if (seed.is_number()) {
    value = seed.get<double>();
  } else if (seed.is_string()) {
    const std::string digits = text::trim(seed.get<std::string>());
    if (digits.empty()) return std::nullopt;
    const auto read = text::readNumberText(digits);
    if (!read) return std::nullopt;
    // A seed written out in full keeps every digit.
    if (read->is_number_unsigned()) {
      const auto n = read->get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(n);
    }
    // is_number_integer also holds for unsigned values, so the range check above has to come
    // first. Integers return here because a double holds whole numbers exactly only up to 2^53.
    if (read->is_number_integer()) return read->get<std::int64_t>();
    value = read->get<double>();
  }
  // The limit lies just below 2^63, about 9.223e18, so the cast cannot overflow. A seed of 12.9
  // becomes 12, and -1 passes unchanged.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(std::trunc(value));
}

RestoreOutcome restoreFromRecord(RestoreScope scope, const GenerationRecord& record, const RestoreTarget& current) {
  RestoreOutcome out;
  out.target = current;
  RestoreTarget& t = out.target;

  if (setsPrompts(scope)) {
    // The template a dynamic prompt was expanded from, not one expansion.
    t.positivePrompt = record.positivePromptTemplate.value_or(record.positivePrompt);
    t.negativePrompt = record.negativePromptTemplate.value_or(record.negativePrompt);
    out.restored.prompts = true;
  }
  if (setsSettings(scope)) {
    // A record whose template is not known here falls back to the basic one, so the settings still
    // get a valid template.
    const std::string templateId =
        isWorkflowTemplateId(record.workflowTemplate) ? record.workflowTemplate : kBasicTemplateId;
    Json changes{{"template_id", templateId}};
    // The Workflow scope stops at the template; size, steps, seed and the rest stay as they are
    // now.
    if (scope != RestoreScope::Workflow) {
      changes["width"] = record.width;
      changes["height"] = record.height;
      changes["steps"] = record.steps;
      changes["cfg"] = record.cfg;
      changes["sampler_name"] = record.sampler;
      changes["scheduler"] = record.scheduler;
      // An unreadable seed keeps the current one instead of failing the restore.
      changes["seed"] = recordSeedValue(record.seed).value_or(current.workflowSettings.seed);
      changes["fixed_seed"] = !record.randomizeSeed;
      changes["batch_size"] = record.batchSize;
      changes["filename_prefix"] = record.filenamePrefix;
      // Applied last, so a key that image settings share with the values above takes the image
      // settings' value.
      if (record.imageSettings) changes.update(*record.imageSettings);
    }
    // Checks the template actually chosen, so after a fallback to the basic one that template
    // decides whether the image is offered.
    if (record.initImagePath && templateById(templateId).usesInitImage) {
      out.initImage = InitImageRef{*record.initImagePath, record.initImageSha256.value_or("")};
    }
    t.workflowSettings = settingsWith(current.workflowSettings, changes);
    t.modelLibrary = libraryFromRecord(current.modelLibrary, record);
    // Must come before the addon states, whose mode key is built from it. An unknown mode becomes
    // Standard.
    t.generationMode = parseGenerationMode(record.generationMode).value_or(GenerationMode::Standard);
    const GenerationRecordPromptAddons addons = record.promptAddons.value_or(GenerationRecordPromptAddons{});
    // The recorded states replace the current ones and are not merged with them; a record without
    // addons gives an empty map.
    t.loraAddonStates = addonStatesWithMode(addons.loraAddonStates.value_or(std::map<std::string, bool>{}),
                                            t.generationMode, addons.modePresetEnabled);
    out.restored.workflowSettings = out.restored.modelLibrary = out.restored.generationMode =
        out.restored.addonStates = true;
  }

  out.clearRestoreCandidate = true;
  out.logLines.push_back(std::string("generation metadata restored: ") + restoreScopeName(scope));
  switch (scope) {
    case RestoreScope::Prompts: out.toast = "生成履歴からPromptを復元しました。"; break;
    case RestoreScope::Workflow: out.toast = "生成履歴からWorkflowを復元しました。"; break;
    case RestoreScope::Settings: out.toast = "生成履歴からSettingsを復元しました。"; break;
    case RestoreScope::All: out.toast = "生成履歴からPrompt / Settings / Workflowを復元しました。"; break;
  }
  return out;
}

RestoreOutcome restoreFromHistoryEntry(const HistoryEntry& entry, RestoreScope scope, bool randomSeed,
                                       std::string_view logLabel, const RestoreTarget& current,
                                       const std::vector<std::string>& checkpointNames,
                                       const std::vector<std::string>& vaeNames) {
  RestoreOutcome out;
  out.target = current;
  // The target is still the unchanged copy of the current one here, so the caller gets a warning
  // and no changes.
  if (!entry.snapshot) {
    out.toast = "この履歴には復元できる設定スナップショットがありません。";
    out.toastTone = ToastTone::Warning;
    return out;
  }
  const GenerationSnapshot& snap = *entry.snapshot;
  RestoreTarget& t = out.target;

  if (setsPrompts(scope)) {
    t.positivePrompt = snap.positivePromptTemplate.value_or(snap.positivePrompt);
    t.negativePrompt = snap.negativePromptTemplate.value_or(snap.negativePrompt);
    out.restored.prompts = true;
  }
  if (setsSettings(scope)) {
    t.modelLibrary = snap.modelLibrary;
    // A snapshot without a mode keeps the current mode and leaves its flag unset, yet the addon
    // key below is then built from that current mode.
    if (snap.generationMode) {
      t.generationMode = *snap.generationMode;
      out.restored.generationMode = true;
    }
    t.loraAddonStates =
        addonStatesWithMode(snap.promptAddons.loraAddonStates, t.generationMode, snap.promptAddons.modePresetEnabled);
    if (scope == RestoreScope::Workflow) {
      t.workflowSettings = settingsWith(current.workflowSettings, Json{{"template_id", snap.workflow.template_id}});
    } else {
      WorkflowSettings ws = snap.workflow;
      // With a used seed of 42, a plain restore gives seed 42 with fixed_seed true, which repeats
      // the run; randomSeed gives -1 with fixed_seed false. Without a used seed the snapshot's own
      // seed stands in.
      ws.seed = randomSeed ? -1 : entry.usedSeed.value_or(snap.workflow.seed);
      ws.fixed_seed = !randomSeed;
      t.workflowSettings = sanitizeWorkflowSettings(Json(ws));
    }
    out.restored.workflowSettings = out.restored.modelLibrary = out.restored.addonStates = true;
    if (snap.initImage && templateById(snap.workflow.template_id).usesInitImage) out.initImage = snap.initImage;

    const ModelLibrary models = ModelLibrary::fromJson(snap.modelLibrary);
    const std::string& checkpoint = models.selectedCheckpoint;
    // An empty candidate list gives nothing to compare with, so it raises no warning. A missing
    // name is only logged; the library is restored with it all the same.
    if (!checkpoint.empty() && !checkpointNames.empty() && !listed(checkpointNames, checkpoint)) {
      out.logLines.push_back("history restore warning: Checkpointが現在のComfyUI候補にありません: " + checkpoint);
    }
    const std::string& vae = models.selectedVae;
    if (!vae.empty() && !vaeNames.empty() && !listed(vaeNames, vae)) {
      out.logLines.push_back("history restore warning: VAEが現在のComfyUI候補にありません: " + vae);
    }
  }
  // Stands outside the scope checks, so each scope brings the blocklist back when the snapshot has
  // one, even an empty one.
  if (snap.blocklist) {
    t.blocklist = *snap.blocklist;
    out.restored.blocklist = true;
  }

  // A caller's label replaces the standard log text completely.
  out.logLines.push_back(!logLabel.empty() ? std::string(logLabel)
                                           : std::string("history restored: ") + restoreScopeName(scope));
  if (scope == RestoreScope::Prompts) {
    out.toast = "履歴からPromptを復元しました。";
  } else if (scope == RestoreScope::Workflow) {
    out.toast = "履歴からWorkflowを復元しました。";
  } else if (randomSeed) {
    out.toast = "履歴設定を復元し、Seedを-1 randomにしました。";
  } else {
    out.toast = "履歴設定を復元しました。";
  }
  return out;
}

ShowHistoryOutcome showHistoryEntry(const HistoryEntry& entry) {
  ShowHistoryOutcome out;
  OutputFetchState& p = out.preview;
  p.status = entry.status;
  p.promptId = entry.promptId;
  p.submittedAt = entry.submittedAt;
  p.completedAt = entry.completedAt;
  p.message = entry.message;
  p.image = entry.image;
  p.usedSeed = entry.usedSeed;
  // An entry without a list shows its own image as a list of one.
  p.images = entry.images.value_or(std::vector<GeneratedImage>{entry.image});
  out.logLines.push_back("history restored");
  out.toast = "履歴からOutput Previewへ戻しました。";
  return out;
}

UseSeedOutcome useSeed(std::optional<double> seed, std::int64_t nowMs) {
  UseSeedOutcome out;
  // Seed 0 is accepted, but negative values are refused, among them the -1 that stands for a
  // random seed. The finite check also catches NaN, which the comparison with 0 would let through.
  if (!seed || !std::isfinite(*seed) || *seed < 0) {
    out.toast = "Seedを取得できませんでした。";
    out.toastTone = ToastTone::Warning;
    return out;
  }
  out.request = SeedRequest{*seed, nowMs};
  out.logLines.push_back("このSeedを使用: " + dumpJson(numberJson(*seed)));
  out.toast = "SeedをGeneration Settingsへ反映しました。";
  return out;
}

}  // namespace varnook::frontend
