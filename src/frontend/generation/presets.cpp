/*
 * Keeps the user's generation presets: reads them from the store or an import, repairs them, edits
 * lists of them and checks one against the current setup. Stored JSON passes through
 * sanitizePresetList, which drops or replaces unusable members and gives the presets distinct ids;
 * to_json writes the same layout back. The editing functions return a new list, so a change lasts
 * only once the caller passes the result to savePresets. To validate a preset, its models are
 * first laid over the model library, whose member names are spelled differently.
 */
#include "frontend/generation/presets.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text/unicode_text.h"
#include "frontend/prompts/prompt_styles.h"
#include "frontend/services/stored_document.h"

namespace varnook::frontend {

namespace {

// Upper bound for a LoRA strength read from JSON; readSlot applies it.
constexpr double kMaxLoraStrength = 1.5;

std::string base36(std::uint64_t value) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  // Digits come out lowest first, hence the insertion at the front: 71 gives "z" (35), then "1",
  // so "1z". The loop runs at least once, so 0 gives "0" and not an empty text.
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value > 0);
  return out;
}

// A member of the wrong type counts as absent. An empty string is a valid value and is kept, so
// the fallback does not replace it.
std::string textOr(const Json& object, const char* key, const std::string& fallback) {
  const Json& v = jsonMember(object, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}

bool boolOr(const Json& object, const char* key, bool fallback) {
  const Json& v = jsonMember(object, key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

// Each member falls back by itself, so one bad member does not lose the others. A strength of 2
// becomes 1.5 and -0.5 becomes 0; when no number can be read, the fallback's strength stays.
PresetLoraSlot readSlot(const Json& value, const PresetLoraSlot& fallback) {
  if (!value.is_object()) return fallback;
  PresetLoraSlot slot = fallback;
  slot.enabled = boolOr(value, "enabled", fallback.enabled);
  slot.selected = textOr(value, "selected", fallback.selected);
  if (const auto strength = jsonFiniteNumber(jsonMember(value, "strength"))) {
    slot.strength = std::clamp(*strength, 0.0, kMaxLoraStrength);
  }
  return slot;
}

// Expects the preset's camelCase names. Both readPreset and presetFromCurrent come through here,
// so stored and newly made presets get the same defaults and strength limits.
PresetModel readModel(const Json& value) {
  PresetModel model;
  if (!value.is_object()) return model;
  model.selectedCheckpoint = textOr(value, "selectedCheckpoint", model.selectedCheckpoint);
  model.detailLora = readSlot(jsonMember(value, "detailLora"), model.detailLora);
  model.characterLora = readSlot(jsonMember(value, "characterLora"), model.characterLora);
  model.selectedVae = textOr(value, "selectedVae", model.selectedVae);
  const Json& anima = jsonMember(value, "anima");
  if (anima.is_object()) {
    model.animaModel = textOr(anima, "model", model.animaModel);
    model.animaTextEncoder = textOr(anima, "textEncoder", model.animaTextEncoder);
    model.animaVae = textOr(anima, "vae", model.animaVae);
  }
  return model;
}

// Writes the slot both into a preset and, through modelLibraryWithPreset, into the model library.
// The two share these member names, so renaming one here changes both formats.
Json slotJson(const PresetLoraSlot& slot) {
  return Json{{"enabled", slot.enabled}, {"selected", slot.selected}, {"strength", numberJson(slot.strength)}};
}

// A guess for presets without a valid stored mode. Anima needs the exact template id, while "pony"
// may stand anywhere in the id in either case. Advanced is never the result.
GenerationMode modeFromTemplate(const std::string& templateId) {
  if (templateId == kAnimaTemplateId) return GenerationMode::Anima;
  if (text::toLower(templateId).find("pony") != std::string::npos) return GenerationMode::Pony;
  return GenerationMode::Standard;
}

// One stored preset; `generationMode` read as stored when valid.
Preset readPreset(const Json& value, const std::string& nowIso) {
  // The id stays empty here; sanitizePresetList sets it, because only there are the ids already
  // taken known.
  Preset p;
  p.name = text::trim(textOr(value, "name", ""));
  if (p.name.empty()) p.name = "Untitled Preset";
  p.createdAt = textOr(value, "createdAt", nowIso);
  // Falls back to createdAt, read just before, so a preset without either time gets nowIso for
  // both.
  p.updatedAt = textOr(value, "updatedAt", p.createdAt);
  const Json& settings = jsonMember(value, "settings");
  p.positivePrompt = std::string(defaultPositivePromptText());
  p.negativePrompt = std::string(defaultNegativePromptText());
  if (settings.is_object()) {
    p.model = readModel(jsonMember(settings, "model"));
    p.workflow = sanitizeWorkflowSettings(jsonMember(settings, "workflow"));
    p.positivePrompt = textOr(settings, "positivePrompt", p.positivePrompt);
    p.negativePrompt = textOr(settings, "negativePrompt", p.negativePrompt);
    const Json& overrides = jsonMember(jsonMember(settings, "promptAddons"), "enabledOverrides");
    if (overrides.is_object()) {
      for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        // Entries that are not booleans are dropped rather than read as false, which would be an
        // explicit choice to switch the add-on off.
        if (it.value().is_boolean()) p.enabledOverrides[it.key()] = it.value().get<bool>();
      }
    }
    const Json& blocklist = jsonMember(jsonMember(settings, "promptRefinement"), "blocklist");
    if (blocklist.is_array()) {
      for (const Json& item : blocklist) {
        if (item.is_string()) p.blocklist.push_back(item.get<std::string>());
      }
    }
  } else {
    // Even without settings the workflow goes through the sanitizer, as the template id is read
    // from it next.
    p.workflow = sanitizeWorkflowSettings(Json());
  }
  // Taken from the sanitized workflow, not from the stored workflowTemplate member, so that the
  // two agree. It must be set before the mode, which may be derived from it.
  p.workflowTemplate = p.workflow.template_id;
  const Json& mode = jsonMember(value, "generationMode");
  const auto parsed = mode.is_string() ? parseGenerationMode(mode.get<std::string>()) : std::nullopt;
  p.generationMode = parsed ? *parsed : modeFromTemplate(p.workflowTemplate);
  return p;
}

// The model part keeps its defaults, so a built-in preset names no checkpoint of its own. The id
// is left for builtInPresets to fill in.
Preset builtIn(const std::string& name, const std::string& templateId, int width, int height, int steps, double cfg,
               const std::string& sampler, const std::string& scheduler, const std::string& nowIso,
               GenerationMode mode = GenerationMode::Standard, const std::string& prefix = kDefaultFilenamePrefix) {
  Preset p;
  p.name = name;
  p.generationMode = mode;
  p.createdAt = nowIso;
  p.updatedAt = nowIso;
  p.positivePrompt = std::string(defaultPositivePromptText());
  p.negativePrompt = std::string(defaultNegativePromptText());
  p.workflow = sanitizeWorkflowSettings(Json{{"template_id", templateId},
                                             {"width", width},
                                             {"height", height},
                                             {"steps", steps},
                                             {"cfg", cfg},
                                             {"sampler_name", sampler},
                                             {"scheduler", scheduler},
                                             {"filename_prefix", prefix}});
  p.workflowTemplate = p.workflow.template_id;
  return p;
}

// A new id not in `used`. A random source that repeats itself (a test's)
// still ends with distinct ids.
std::string uniqueId(Random& random, std::int64_t nowMs, const std::set<std::string>& used) {
  std::string id = newPresetId(random, nowMs);
  // With a source that always returns "a" and "a" in use, the first round yields "a-2"; if that is
  // taken too, the next yields "a-3". The rising n ends the loop because the set is finite. The
  // caller must add the result to the set before asking again.
  for (int n = 2; used.count(id); ++n) {
    const std::string again = newPresetId(random, nowMs);
    id = used.count(again) ? again + "-" + std::to_string(n) : again;
  }
  return id;
}

std::set<std::string> idsOf(const std::vector<Preset>& presets) {
  std::set<std::string> ids;
  for (const Preset& p : presets) ids.insert(p.id);
  return ids;
}

}  // namespace

// The layout readPreset and sanitizePresetList read back: a member renamed here must be renamed
// there, or its stored value is replaced by the default on the next load.
void to_json(Json& j, const Preset& p) {
  // Starts as an object so that an empty map is written as {} and not as null.
  Json overrides = Json::object();
  for (const auto& [id, on] : p.enabledOverrides) overrides[id] = on;
  j = Json{{"id", p.id},
           {"name", p.name},
           {"generationMode", generationModeId(p.generationMode)},
           {"workflowTemplate", p.workflowTemplate},
           {"createdAt", p.createdAt},
           {"updatedAt", p.updatedAt},
           {"settings",
            {{"model",
              {{"selectedCheckpoint", p.model.selectedCheckpoint},
               {"detailLora", slotJson(p.model.detailLora)},
               {"characterLora", slotJson(p.model.characterLora)},
               {"selectedVae", p.model.selectedVae},
               {"anima",
                {{"model", p.model.animaModel}, {"textEncoder", p.model.animaTextEncoder}, {"vae", p.model.animaVae}}}}},
             {"workflow", Json(p.workflow)},
             {"positivePrompt", p.positivePrompt},
             {"negativePrompt", p.negativePrompt},
             {"promptAddons", {{"enabledOverrides", overrides}}},
             {"promptRefinement", {{"blocklist", p.blocklist}}}}}};
}

std::string newPresetId(Random& random, std::int64_t nowMs) {
  std::string uuid = random.uuid();
  // The rest is the fallback for a source that gives no UUID.
  if (!uuid.empty()) return uuid;
  // For a nextDouble below 1 this leaves at most six base-36 digits: 0.5 gives 1088391168, which
  // is "i00000".
  const auto r = static_cast<std::uint64_t>(random.nextDouble() * 2176782336.0);  // 36^6
  return "preset-" + std::to_string(nowMs) + "-" + base36(r);
}

std::vector<Preset> sanitizePresetList(const Json& list, const std::string& nowIso, std::int64_t nowMs, Random& random) {
  std::vector<Preset> out;
  if (!list.is_array()) return out;
  std::set<std::string> ids;
  for (const Json& value : list) {
    if (!value.is_object()) continue;
    Preset p = readPreset(value, nowIso);
    const Json& id = jsonMember(value, "id");
    // The first entry with an id keeps it; a later duplicate, or an entry whose id is not a
    // string, gets a new one. Of two entries with id "a", only the second changes.
    p.id = id.is_string() && !ids.count(id.get<std::string>()) ? id.get<std::string>() : uniqueId(random, nowMs, ids);
    ids.insert(p.id);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Preset> builtInPresets(const std::string& nowIso, std::int64_t nowMs, Random& random) {
  // The Anima preset must stay last: loadPresets takes it with back() when it adds it to an older
  // list.
  std::vector<Preset> presets{
      builtIn("Basic txt2img", "basic_txt2img", 832, 1216, 28, 6.5, "dpmpp_2m", "karras", nowIso),
      builtIn("Fast Test", "basic_txt2img", 768, 1024, 16, 5.5, "euler", "simple", nowIso),
      builtIn("LoRA Standard", "txt2img_lora", 832, 1216, 28, 6.5, "dpmpp_2m", "karras", nowIso),
      builtIn("Anima Qwen 1024", kAnimaTemplateId, 1024, 1024, 30, 4, "er_sde", "simple", nowIso,
              GenerationMode::Anima, kAnimaFilenamePrefix)};
  std::set<std::string> ids;
  for (Preset& p : presets) {
    p.id = uniqueId(random, nowMs, ids);
    ids.insert(p.id);
  }
  return presets;
}

std::string presetsDocumentText(const std::vector<Preset>& presets, const std::string& nowIso, int indent) {
  Json list = Json::array();
  for (const Preset& p : presets) list.push_back(Json(p));
  // The version must match the one isPresetsDocument and loadPresets test for, or a saved list
  // would not be read again.
  return dumpJson(Json{{"version", 1}, {"presets", list}, {"updatedAt", nowIso}}, indent);
}

namespace {

// A presets document this program reads: version 1 with a list of presets.
bool isPresetsDocument(const std::string& stored) {
  const Json doc = parseJsonOrDiscarded(stored);
  return doc.is_object() && jsonMember(doc, "version") == Json(1) && jsonMember(doc, "presets").is_array();
}

}  // namespace

Status savePresets(LocalStore& store, const std::vector<Preset>& presets, const std::string& nowIso) {
  // The user's presets are never replaced by the built-in ones because the
  // stored list could not be read: such a list is kept aside, an unreadable
  // store is not written.
  return setStoredDocument(store, kPresetsKey, presetsDocumentText(presets, nowIso), isPresetsDocument, nowIso);
}

std::vector<Preset> loadPresets(LocalStore& store, const std::string& nowIso, std::int64_t nowMs, Random& random) {
  const auto read = store.get(kPresetsKey);
  // The store could not be read: the built-in presets serve for now and nothing is written, since
  // a stored list may still exist.
  if (!read) return builtInPresets(nowIso, nowMs, random);
  // The read worked but nothing is stored yet. The built-in presets are saved at once so that
  // their new ids are the same on the next load.
  if (!*read) {
    std::vector<Preset> presets = builtInPresets(nowIso, nowMs, random);
    (void)savePresets(store, presets, nowIso);
    return presets;
  }
  const Json doc = parseJsonOrDiscarded(**read);
  // Unparsable text or another version also gives the built-in presets, again without writing over
  // what is stored.
  if (!doc.is_object() || jsonMember(doc, "version") != Json(1)) return builtInPresets(nowIso, nowMs, random);
  const Json& list = jsonMember(doc, "presets");
  std::vector<Preset> presets = sanitizePresetList(list.is_array() ? list : Json::array(), nowIso, nowMs, random);
  bool anyMode = false;
  if (list.is_array()) {
    for (const Json& item : list) anyMode = anyMode || jsonMember(item, "generationMode").is_string();
  }
  // Saving writes a generationMode into every preset, so a list handled here once does not come
  // back for the same reason. An empty list has no mode either and also gains the Anima preset.
  if (!anyMode) {
    // Written before modes existed: offer the Anima preset once.
    const bool hasAnima = std::any_of(presets.begin(), presets.end(),
                                      [](const Preset& p) { return presetFitsMode(p, GenerationMode::Anima); });
    if (!hasAnima) {
      Preset anima = builtInPresets(nowIso, nowMs, random).back();
      // The id from builtInPresets is distinct only among the built-in ones, so it is drawn again
      // against the whole list.
      anima.id = uniqueId(random, nowMs, idsOf(presets));
      presets.push_back(std::move(anima));
    }
    (void)savePresets(store, presets, nowIso);
  }
  return presets;
}

Preset presetFromCurrent(const std::string& name, const PresetSource& source, const std::string& nowIso,
                         std::int64_t nowMs, Random& random) {
  Preset p;
  p.id = newPresetId(random, nowMs);
  p.name = text::trim(name);
  if (p.name.empty()) p.name = "New Preset";
  p.generationMode = source.mode;
  // The library's own member names are snake_case; the preset's camelCase.
  const Json& lib = source.modelLibrary;
  // Renamed into the preset's spelling so that readModel can check it like a stored preset. The
  // LoRA records go in unchanged because their inner names are the same in both.
  Json model{{"selectedCheckpoint", jsonMember(lib, "selected_checkpoint")},
             {"detailLora", jsonMember(lib, "detail_lora")},
             {"characterLora", jsonMember(lib, "character_lora")},
             {"selectedVae", jsonMember(lib, "selected_vae")}};
  const Json& anima = jsonMember(lib, "anima");
  if (anima.is_object()) {
    model["anima"] = Json{{"model", jsonMember(anima, "model")},
                          {"textEncoder", jsonMember(anima, "text_encoder")},
                          {"vae", jsonMember(anima, "vae")}};
  }
  p.model = readModel(model);
  // Goes through JSON to reach the same sanitizer as stored settings; workflowTemplate is then
  // copied from the result.
  p.workflow = sanitizeWorkflowSettings(Json(source.workflow));
  p.workflowTemplate = p.workflow.template_id;
  p.positivePrompt = source.positivePrompt;
  p.negativePrompt = source.negativePrompt;
  p.enabledOverrides = source.tickStates;
  p.blocklist = source.blocklist;
  p.createdAt = nowIso;
  p.updatedAt = nowIso;
  return p;
}

std::string presetModeLabel(GenerationMode mode) {
  switch (mode) {
    case GenerationMode::Pony:
      return "Pony";
    case GenerationMode::Anima:
      return "Anima";
    case GenerationMode::Advanced:
      return "Advanced";
    case GenerationMode::Standard:
      // Leaves the switch for the shared return below, which also covers a value outside the enum.
      break;
  }
  return "Standard";
}

bool presetFitsMode(const Preset& preset, GenerationMode mode) {
  if (preset.generationMode != mode) return false;
  // For Anima the mode alone is not enough: an Anima preset with another template fits no mode at
  // all.
  return mode != GenerationMode::Anima || preset.workflowTemplate == kAnimaTemplateId;
}

std::string presetModeMismatch(const Preset& preset, GenerationMode active) {
  // An empty text means the preset fits; validatePreset relies on that.
  if (presetFitsMode(preset, active)) return {};
  const std::string presetLabel = presetModeLabel(preset.generationMode);
  const std::string activeLabel = presetModeLabel(active);
  if (active == GenerationMode::Anima && preset.generationMode != GenerationMode::Anima) {
    return "このPresetは" + presetLabel + "用です。Anima Modeで適用するとWorkflow設定が切り替わる可能性があります。";
  }
  if (active != GenerationMode::Anima && preset.generationMode == GenerationMode::Anima) {
    return "このPresetはAnima用です。" + activeLabel + " Modeで適用するとAnima専用Model / Text Encoder / VAE設定が含まれます。";
  }
  return "このPresetは" + presetLabel + "用です。現在の" + activeLabel + " Modeとは異なります。";
}

Json modelLibraryWithPreset(const Json& modelLibrary, const Preset& preset) {
  // Works on a copy, so library members the preset does not know are kept. A library that is not
  // an object starts out empty.
  Json lib = modelLibrary.is_object() ? modelLibrary : Json::object();
  const PresetModel& m = preset.model;
  // A preset saved without a checkpoint (the built-in ones) carries settings,
  // not a model: the checkpoint chosen stays.
  if (!text::isBlank(m.selectedCheckpoint)) lib["selected_checkpoint"] = m.selectedCheckpoint;
  // Unlike the checkpoint, the VAE, the Anima names and the LoRA slots are overwritten even when
  // the preset holds empty values.
  lib["selected_vae"] = m.selectedVae;
  // Starts from the existing record so that its other members survive; the two LoRA records below
  // are replaced whole.
  Json anima = jsonMember(lib, "anima").is_object() ? lib["anima"] : Json::object();
  anima["model"] = m.animaModel;
  anima["text_encoder"] = m.animaTextEncoder;
  anima["vae"] = m.animaVae;
  lib["anima"] = anima;
  lib["detail_lora"] = slotJson(m.detailLora);
  lib["character_lora"] = slotJson(m.characterLora);
  return lib;
}

WorkflowValidation validatePreset(const Preset& preset, const PresetValidationContext& context) {
  const std::string mismatch = presetModeMismatch(preset, context.activeMode);
  // A preset for another mode is not examined further; the mismatch text is the only finding.
  if (!mismatch.empty()) return WorkflowValidation{{}, {mismatch}, {}};
  WorkflowValidationInput in;
  in.settings = preset.workflow;
  // The order matters from here: the add-ons are built from the library with the preset's LoRAs in
  // it, and the prompts are composed from those add-ons after the preset's tick states are
  // applied.
  in.modelLibrary = modelLibraryWithPreset(context.modelLibrary, preset);
  in.modelNameOptions = context.modelNameOptions;
  in.promptAddons = applyTickStates(
      buildPromptAddons(preset.generationMode, in.modelLibrary, context.loraAddonOverrides), preset.enabledOverrides);
  const ComposedPrompts composed = composePrompts(preset.positivePrompt, preset.negativePrompt, in.promptAddons);
  in.positivePrompt = composed.positive;
  in.negativePrompt = composed.negative;
  in.activeGenerationMode = preset.generationMode;
  in.availableNodes = context.availableNodes;
  in.clipMissingCheckpointKeys = context.clipMissingKeys;
  WorkflowValidation v = validateWorkflow(in);
  if (preset.generationMode == GenerationMode::Anima && preset.workflowTemplate == kAnimaTemplateId &&
      v.errors.empty() && v.warnings.empty()) {
    // Put first because validationCardText shows the first info as headline. It is added only when
    // there are no errors or warnings.
    v.infos.insert(v.infos.begin(), "Anima preset ready. Model / Text Encoder / VAE are configured.");
  }
  return v;
}

std::string pickPresetSelection(const std::vector<Preset>& presets, const std::string& selectedId, GenerationMode mode) {
  // An existing selection is kept even if it belongs to another mode. Otherwise the first fitting
  // preset is taken, then the first of all; an empty list gives an empty id.
  if (findPreset(presets, selectedId)) return selectedId;
  if (presets.empty()) return {};
  for (const Preset& p : presets) {
    if (presetFitsMode(p, mode)) return p.id;
  }
  return presets.front().id;
}

std::string presetSelectionForMode(const std::vector<Preset>& presets, const std::string& selectedId,
                                   GenerationMode mode) {
  // Here the mode comes before the selection: the first fitting preset wins even over a selected
  // one. Only when none fits does pickPresetSelection decide, which can keep the old selection.
  for (const Preset& p : presets) {
    if (presetFitsMode(p, mode)) return p.id;
  }
  return pickPresetSelection(presets, selectedId, mode);
}

std::vector<Preset> renamePreset(const std::vector<Preset>& presets, const std::string& id, const std::string& name,
                                 const std::string& nowIso) {
  std::vector<Preset> out = presets;
  for (Preset& p : out) {
    if (p.id != id) continue;
    const std::string trimmed = text::trim(name);
    // A blank name keeps the old one.
    if (!trimmed.empty()) p.name = trimmed;
    p.updatedAt = nowIso;
  }
  return out;
}

std::vector<Preset> duplicatePreset(const std::vector<Preset>& presets, const std::string& id, const std::string& nowIso,
                                    std::int64_t nowMs, Random& random, std::string* copyId) {
  std::vector<Preset> out = presets;
  const auto it = std::find_if(out.begin(), out.end(), [&](const Preset& p) { return p.id == id; });
  // For an unknown id the list comes back unchanged and copyId is not written.
  if (it == out.end()) return out;
  Preset copy = *it;
  copy.id = uniqueId(random, nowMs, idsOf(out));
  copy.name += " Copy";
  copy.createdAt = nowIso;
  copy.updatedAt = nowIso;
  // Must come before the move below, which may leave copy.id empty. copyId may be null when the
  // caller does not need the new id.
  if (copyId) *copyId = copy.id;
  // Placed right after its original. The insertion invalidates the iterator, so the copy had to be
  // made beforehand.
  out.insert(it + 1, std::move(copy));
  return out;
}

// An unknown id gives back an equal list.
std::vector<Preset> deletePreset(const std::vector<Preset>& presets, const std::string& id) {
  std::vector<Preset> out;
  for (const Preset& p : presets) {
    if (p.id != id) out.push_back(p);
  }
  return out;
}

Result<std::vector<Preset>> parsePresetImport(const std::string& text, const std::vector<Preset>& existing,
                                              const std::string& nowIso, std::int64_t nowMs, Random& random) {
  Result<Json> parsed = parseJsonChecked(text);
  if (!parsed) return Result<std::vector<Preset>>::failure(parsed.error());
  Json value = std::move(parsed).value();
  // Points into value, which must therefore stay alive and unchanged until sanitizePresetList has
  // read the list.
  const Json* list = nullptr;
  // Takes a bare array of presets or an object with a presets array, such as the document
  // presetsDocumentText writes. The version is not looked at.
  if (value.is_array()) {
    list = &value;
  } else if (value.is_object() && jsonMember(value, "presets").is_array()) {
    list = &value["presets"];
  }
  if (!list) return Result<std::vector<Preset>>::failure("Preset JSONの形式が正しくありません。");
  std::vector<Preset> imported = sanitizePresetList(*list, nowIso, nowMs, random);
  if (imported.empty()) return Result<std::vector<Preset>>::failure("読み込めるPresetがありません。");
  // The imported ids are already distinct among themselves; this pass separates them from the
  // existing ones. With "a" existing, imported "a" and "b" become a new id and "b". Only the
  // imported presets are returned, so joining the lists is left to the caller.
  std::set<std::string> used = idsOf(existing);
  for (Preset& p : imported) {
    if (used.count(p.id)) {
      p.id = uniqueId(random, nowMs, used);
      p.updatedAt = nowIso;
    }
    used.insert(p.id);
  }
  return imported;
}

// The pointer leads into the given vector and is valid only while that vector lives and is not
// changed. An empty id stands for no selection and finds nothing.
const Preset* findPreset(const std::vector<Preset>& presets, const std::string& id) {
  if (id.empty()) return nullptr;
  for (const Preset& p : presets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace varnook::frontend
