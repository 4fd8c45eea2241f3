/*
 * Builds the tag bundles that are merged into a typed prompt: one for the generation mode and one
 * for each active LoRA slot. A LoRA bundle starts as a guess from the file name, takes the
 * catalogue's trigger words if there are any, then the user's override, and last the user's tick,
 * so later layers win. composePrompts joins the enabled bundles behind the typed text. Overrides
 * and ticks come in as maps and go back as changed copies; only the load, write, save and delete
 * functions touch the LocalStore.
 */
#include "frontend/generation/prompt_addons.h"

#include <QtGlobal>
#include <algorithm>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/prompts/prompt_list.h"
#include "frontend/services/stored_document.h"

namespace varnook::frontend {

namespace {

// Trimmed, and absent when nothing is left.
std::optional<std::string> trimmedOrAbsent(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  std::string t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

bool hasText(const std::optional<std::string>& value) { return value && !text::isBlank(*value); }

// The extensions are ASCII; comparing only the tail bytes keeps the cut exact.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An absent value leaves the key out instead of writing null; a present but empty string is still
// written.
void putOptional(Json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

struct ModeAddonRow {
  GenerationMode mode;
  const char* label;
  const char* positive;
  const char* negative;
};

// A mode without a row here gets an add-on with an empty id and no tags from modePromptAddon, so a
// new mode needs its own row to contribute anything.
constexpr ModeAddonRow kModeAddons[] = {
    {GenerationMode::Standard, "Standard",
     "masterpiece, best quality, high quality, soft anime illustration, delicate lineart, soft lighting, detailed "
     "eyes, clean composition",
     "low quality, worst quality, bad anatomy, bad hands, blurry, jpeg artifacts, overexposed, underexposed"},
    {GenerationMode::Pony, "Pony", "score_9, score_8_up, score_7_up, source_anime",
     "score_4, score_5, score_6, low quality, bad anatomy, bad hands, blurry"},
    {GenerationMode::Anima, "Anima", "soft anime illustration, clean composition, detailed eyes, soft lighting",
     "low quality, blurry, deformed, bad anatomy, bad hands"},
    {GenerationMode::Advanced, "Advanced", "high quality", "low quality, error, broken, blurry"},
};

// The words are searched as substrings of the lower-cased LoRA name, so they must be lower case
// themselves, and one hit is enough. `positive` is the whole tag text added; `triggerWord` is the
// single tag listed as the trigger.
struct TriggerRule {
  std::vector<const char*> words;
  const char* positive;
  const char* triggerWord;
};

// First hit wins, so the person rule must stay ahead of the generic ones.
const std::vector<TriggerRule>& triggerRules() {
  static const std::vector<TriggerRule> rules{
      {{"tesvel_person"},
       "tesvel_person, 1 adult woman, lavender gray eyes, milk tea beige long hair, round glasses",
       "tesvel_person"},
      {{"detail", "detailed", "soft_anime"},
       "delicate details, refined lineart, soft anime detail, clean fabric texture",
       "delicate details"},
      {{"style"}, "consistent soft anime style, pastel color harmony, gentle shading", "consistent soft anime style"},
      {{"pose"}, "dynamic pose, natural body balance", "dynamic pose"},
  };
  return rules;
}

}  // namespace

void to_json(Json& j, const PromptAddon& a) {
  j = Json{{"id", a.id}, {"source", a.source}, {"label", a.label}};
  putOptional(j, "positive", a.positive);
  putOptional(j, "negative", a.negative);
  j["enabled"] = a.enabled;
  if (!a.isLora()) return;
  putOptional(j, "slot", a.slot);
  putOptional(j, "loraFileName", a.loraFileName);
  putOptional(j, "triggerWord", a.triggerWord);
  j["triggerWords"] = a.triggerWords;
  putOptional(j, "note", a.note);
  putOptional(j, "memo", a.memo);
  j["hasManualOverride"] = a.hasManualOverride;
}

std::optional<PromptAddon> promptAddonFromJson(const Json& j) {
  const std::optional<std::string> id = jsonOptionalText(j, "id");
  if (!id || id->empty()) return std::nullopt;
  PromptAddon a;
  a.id = *id;
  // The id prefix stands in for a missing source, because isLora depends on it: "lora:detail:foo"
  // reads as "lora", an id without that prefix as "mode".
  a.source = jsonOptionalText(j, "source").value_or(text::startsWith(*id, "lora:") ? "lora" : "mode");
  a.label = jsonOptionalText(j, "label").value_or(*id);
  a.positive = jsonOptionalText(j, "positive");
  a.negative = jsonOptionalText(j, "negative");
  const Json& enabled = jsonMember(j, "enabled");
  a.enabled = enabled.is_boolean() ? enabled.get<bool>() : true;
  a.slot = jsonOptionalText(j, "slot");
  a.loraFileName = jsonOptionalText(j, "loraFileName");
  a.triggerWord = jsonOptionalText(j, "triggerWord");
  for (const Json& w : jsonMember(j, "triggerWords")) {
    if (w.is_string()) a.triggerWords.push_back(w.get<std::string>());
  }
  a.note = jsonOptionalText(j, "note");
  a.memo = jsonOptionalText(j, "memo");
  const Json& manual = jsonMember(j, "hasManualOverride");
  a.hasManualOverride = manual.is_boolean() && manual.get<bool>();
  return a;
}

std::vector<PromptAddon> promptAddonListFromJson(const Json& j) {
  std::vector<PromptAddon> list;
  if (!j.is_array()) return list;
  for (const Json& item : j) {
    if (auto a = promptAddonFromJson(item)) list.push_back(std::move(*a));
  }
  return list;
}

void to_json(Json& j, const LoraAddonOverride& o) {
  j = Json{{"loraFileName", o.loraFileName}};
  putOptional(j, "displayLabel", o.displayLabel);
  j["triggerWords"] = o.triggerWords;
  putOptional(j, "positiveAddon", o.positiveAddon);
  putOptional(j, "negativeAddon", o.negativeAddon);
  putOptional(j, "memo", o.memo);
  // Three states matter: true or false replaces the add-on's own flag when the override is
  // applied, and a missing key leaves that flag alone.
  if (o.enabled) j["enabled"] = *o.enabled;
  j["updatedAt"] = o.updatedAt;
}

// Blank text fields turn into absent ones, which matters later: an absent positiveAddon makes
// applyLoraAddonOverride build the positive tags from the trigger words, while a present but empty
// one would leave the add-on without positive tags.
std::optional<LoraAddonOverride> sanitizeLoraAddonOverride(const Json& value, std::string_view nowIso) {
  if (!value.is_object()) return std::nullopt;
  LoraAddonOverride o;
  o.loraFileName = text::trim(jsonOptionalText(value, "loraFileName").value_or(""));
  if (o.loraFileName.empty()) return std::nullopt;
  o.displayLabel = trimmedOrAbsent(jsonOptionalText(value, "displayLabel"));
  for (const Json& w : jsonMember(value, "triggerWords")) {
    if (!w.is_string()) continue;
    std::string t = text::trim(w.get<std::string>());
    if (!t.empty()) o.triggerWords.push_back(std::move(t));
  }
  o.positiveAddon = trimmedOrAbsent(jsonOptionalText(value, "positiveAddon"));
  o.negativeAddon = trimmedOrAbsent(jsonOptionalText(value, "negativeAddon"));
  o.memo = trimmedOrAbsent(jsonOptionalText(value, "memo"));
  const Json& enabled = jsonMember(value, "enabled");
  if (enabled.is_boolean()) o.enabled = enabled.get<bool>();
  const std::optional<std::string> updatedAt = jsonOptionalText(value, "updatedAt");
  o.updatedAt = updatedAt ? *updatedAt : std::string(nowIso);
  return o;
}

LoraAddonOverrides loraAddonOverridesFromJson(const Json& value, std::string_view nowIso) {
  LoraAddonOverrides map;
  if (!value.is_object()) return map;
  for (const auto& [storedKey, entry] : value.items()) {
    (void)storedKey;  // entries are filed under their own file name, not the stored key
    if (auto o = sanitizeLoraAddonOverride(entry, nowIso)) {
      // The key folds case and outer spaces, so entries for "Foo.pt" and " foo.pt" land on one key
      // and the one visited last replaces the other. It is taken before the override is moved
      // from.
      const std::string key = loraOverrideKey(o->loraFileName);
      map.insert_or_assign(key, std::move(*o));
    }
  }
  return map;
}

Json loraAddonOverridesToJson(const LoraAddonOverrides& overrides) {
  Json j = Json::object();
  for (const auto& [key, o] : overrides) j[key] = o;
  return j;
}

LoraAddonOverrides loadLoraAddonOverrides(const LocalStore& store, std::string_view nowIso) {
  const std::optional<std::string> stored = store.value(kLoraAddonOverridesKey);
  if (!stored) return {};
  const Json parsed = parseJsonOrDiscarded(*stored);
  if (parsed.is_discarded()) {
    qWarning("LoRA addon override storage parse failed.");
    return {};
  }
  return loraAddonOverridesFromJson(parsed, nowIso);
}

Status writeLoraAddonOverrides(LocalStore& store, const LoraAddonOverrides& overrides, std::string_view nowIso) {
  const auto usable = [](const std::string& stored) { return parseJsonOrDiscarded(stored).is_object(); };
  return setStoredDocument(store, kLoraAddonOverridesKey, dumpJson(loraAddonOverridesToJson(overrides)), usable,
                           nowIso);
}

// Works on a copy, so the caller's map stays as it was. The whole entry is replaced: fields absent
// in the new override do not keep their old values.
LoraAddonOverrides withLoraAddonOverride(const LoraAddonOverrides& overrides, const LoraAddonOverride& override) {
  LoraAddonOverrides next = overrides;
  next.insert_or_assign(loraOverrideKey(override.loraFileName), override);
  return next;
}

LoraAddonOverrides withoutLoraAddonOverride(const LoraAddonOverrides& overrides, std::string_view loraFileName) {
  LoraAddonOverrides next = overrides;
  next.erase(loraOverrideKey(loraFileName));
  return next;
}

// The new map is returned even when the write fails; `stored` carries that result, so the caller
// has to check it before treating the change as persisted.
LoraAddonOverridesUpdate saveLoraAddonOverride(LocalStore& store, const LoraAddonOverrides& overrides,
                                               const LoraAddonOverride& override) {
  LoraAddonOverridesUpdate u;
  u.overrides = withLoraAddonOverride(overrides, override);
  u.stored = writeLoraAddonOverrides(store, u.overrides, override.updatedAt);
  return u;
}

LoraAddonOverridesUpdate deleteLoraAddonOverride(LocalStore& store, const LoraAddonOverrides& overrides,
                                                 std::string_view loraFileName, std::string_view nowIso) {
  LoraAddonOverridesUpdate u;
  u.overrides = withoutLoraAddonOverride(overrides, loraFileName);
  u.stored = writeLoraAddonOverrides(store, u.overrides, nowIso);
  return u;
}

// Saving, removing and looking up must all use this key or they miss each other. The extension
// stays in: " Foo.PT " gives "foo.pt", which is separate from "foo.ckpt".
std::string loraOverrideKey(std::string_view fileName) { return text::toLower(text::trim(fileName)); }

// A path ending in "Soft_Anime.SafeTensors" gives displayName "Soft_Anime", keyName "soft_anime"
// and overrideKey "soft_anime.safetensors". At most one extension is cut, so "a.ckpt.pt" is
// displayed as "a.ckpt".
LoraNames loraNames(std::string_view selectedPath) {
  LoraNames n;
  n.fileName = std::string(text::lastPathSegment(selectedPath));
  std::string display = n.fileName;
  for (const std::string_view ext : {".safetensors", ".ckpt", ".pt"}) {
    // The length test comes first because the unsigned subtraction would wrap for a name shorter
    // than the extension.
    if (n.fileName.size() >= ext.size() && asciiLower(n.fileName.substr(n.fileName.size() - ext.size())) == ext) {
      display = n.fileName.substr(0, n.fileName.size() - ext.size());
      break;
    }
  }
  // A file named just ".pt" would leave nothing to show, so the whole selected path stands in, and
  // the add-on id built from keyName still has text.
  n.displayName = display.empty() ? std::string(selectedPath) : display;
  n.keyName = text::toLower(n.displayName);
  n.overrideKey = loraOverrideKey(n.fileName);
  return n;
}

PromptAddon modePromptAddon(GenerationMode mode) {
  for (const ModeAddonRow& row : kModeAddons) {
    if (row.mode != mode) continue;
    PromptAddon a;
    a.id = "mode:" + generationModeId(mode);
    a.source = "mode";
    a.label = std::string("Mode: ") + row.label;
    a.positive = row.positive;
    a.negative = row.negative;
    a.enabled = true;
    return a;
  }
  return {};
}

PromptAddon automaticLoraAddon(std::string_view slot, std::string_view selectedPath) {
  const LoraNames names = loraNames(selectedPath);
  PromptAddon a;
  // Ticks are stored under this id, so it must stay the same from one build to the next. It has no
  // extension: "foo.pt" and "foo.ckpt" in the same slot share one tick, although their overrides
  // are separate.
  a.id = "lora:" + std::string(slot) + ":" + names.keyName;
  a.source = "lora";
  a.label = std::string(slot == "detail" ? "Detail LoRA: " : "Character LoRA: ") + names.displayName;
  a.enabled = true;
  a.slot = std::string(slot);
  a.loraFileName = names.fileName;
  // Rules are tried in table order and the first hit returns: the key name "pose_detail" takes the
  // detail tags and never reaches the pose rule. Word borders are ignored.
  for (const TriggerRule& rule : triggerRules()) {
    const bool hit = std::any_of(rule.words.begin(), rule.words.end(),
                                 [&](const char* w) { return names.keyName.find(w) != std::string::npos; });
    if (!hit) continue;
    a.positive = rule.positive;
    a.triggerWord = rule.triggerWord;
    a.triggerWords = {rule.triggerWord};
    return a;
  }
  // Without a hit the add-on has no tags, and stays that way unless the catalogue or an override
  // supplies some.
  a.note = kNoTriggerWordNote;
  return a;
}

// Returns the add-on unchanged when the file has no override. Otherwise tags, trigger words, note
// and memo are replaced, not merged: an override without negative text clears the add-on's
// negative tags. Of the fields an override can set, just the label and `enabled` keep their
// earlier values when it leaves them out.
PromptAddon applyLoraAddonOverride(const PromptAddon& addon, std::string_view selectedPath,
                                   const LoraAddonOverrides& overrides) {
  const auto it = overrides.find(loraNames(selectedPath).overrideKey);
  if (it == overrides.end()) return addon;
  const LoraAddonOverride& o = it->second;
  const std::string positive = o.positiveAddon ? *o.positiveAddon : joinPromptList(o.triggerWords);
  PromptAddon a = addon;
  if (o.displayLabel) a.label = *o.displayLabel;
  a.positive = positive.empty() ? std::nullopt : std::optional<std::string>(positive);
  a.negative = hasText(o.negativeAddon) ? o.negativeAddon : std::nullopt;
  if (o.enabled) a.enabled = *o.enabled;
  a.triggerWord = o.triggerWords.empty() ? std::nullopt : std::optional<std::string>(o.triggerWords.front());
  a.triggerWords = o.triggerWords;
  // promptAddonSummary shows the note before any tags, so a memo is placed there. Without a memo
  // the note has to be cleared once there are tags, or a leftover from the guess would hide them.
  if (o.memo) {
    a.note = o.memo;
  } else if (positive.empty()) {
    a.note = kNoTriggerWordNote;
  } else {
    a.note.reset();
  }
  a.memo = o.memo;
  a.hasManualOverride = true;
  return a;
}

// Blank words are dropped first, so a list of nothing but blanks counts as no catalogue entry and
// the guess from the file name stays.
PromptAddon withCatalogueTriggerWords(const PromptAddon& addon, const std::vector<std::string>& triggerWords) {
  std::vector<std::string> words;
  for (const std::string& word : triggerWords) {
    if (std::string t = text::trim(word); !t.empty()) words.push_back(std::move(t));
  }
  if (words.empty()) return addon;
  PromptAddon a = addon;
  a.positive = joinPromptList(words);
  // The first word has to be copied before the vector is moved into triggerWords.
  a.triggerWord = words.front();
  a.triggerWords = std::move(words);
  a.note.reset();
  return a;
}

PromptAddonTickStates tickStatesFromJson(const Json& j) {
  PromptAddonTickStates ticks;
  if (!j.is_object()) return ticks;
  for (const auto& [id, value] : j.items()) {
    if (value.is_boolean()) ticks[id] = value.get<bool>();
  }
  return ticks;
}

std::vector<PromptAddon> applyTickStates(std::vector<PromptAddon> addons, const PromptAddonTickStates& ticks) {
  for (PromptAddon& a : addons) {
    const auto it = ticks.find(a.id);
    // A tick overrules in both directions, even the `enabled` of a stored override.
    if (it != ticks.end()) a.enabled = it->second;
  }
  return addons;
}

std::vector<PromptAddon> buildPromptAddons(GenerationMode mode, const Json& modelLibrary,
                                           const LoraAddonOverrides& overrides, const PromptAddonTickStates& ticks,
                                           const LoraTriggerLookup& catalogue) {
  std::vector<PromptAddon> list{modePromptAddon(mode)};
  const ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  for (const LoraSlotDefinition& slot : kLoraSlots) {
    const LoraSlotSelection& selection = library.lora(slot);
    if (!selection.active()) continue;
    // One trimmed string feeds the guess, the catalogue and the override lookup, so all three work
    // from the same path.
    const std::string selected = text::trim(selection.selected);
    PromptAddon automatic = automaticLoraAddon(slot.id, selected);
    // The lookup is optional, and calling an empty std::function would throw. It runs before the
    // override so that what the user saved replaces the catalogue's words.
    if (catalogue) automatic = withCatalogueTriggerWords(automatic, catalogue(selected));
    list.push_back(applyLoraAddonOverride(automatic, selected, overrides));
  }
  return applyTickStates(std::move(list), ticks);
}

ComposedPrompts composePrompts(std::string_view typedPositive, std::string_view typedNegative,
                               const std::vector<PromptAddon>& addons) {
  ComposedPrompts c;
  std::vector<std::string> positives{std::string(typedPositive)};
  std::vector<std::string> negatives{std::string(typedNegative)};
  for (const PromptAddon& a : addons) {
    if (!a.enabled) continue;
    c.activeAddons.push_back(a);
    if (a.positive) positives.push_back(*a.positive);
    if (a.negative) negatives.push_back(*a.negative);
  }
  // One list: the typed tags come first, and a tag already typed (in any
  // case) is not added again.
  c.positive = normalizePromptList(joinPromptList(positives));
  c.negative = normalizePromptList(joinPromptList(negatives));
  return c;
}

// Writes a smaller form than PromptAddon's own to_json: note, memo and hasManualOverride are left
// out, though the snapshot in memory still holds them.
void to_json(Json& j, const PromptAddonSnapshot& s) {
  Json states = Json::object();
  for (const auto& [id, on] : s.loraAddonStates) states[id] = on;
  Json addons = Json::array();
  for (const PromptAddon& a : s.addons) {
    Json item{{"id", a.id}, {"source", a.source}, {"label", a.label}};
    putOptional(item, "positive", a.positive);
    putOptional(item, "negative", a.negative);
    item["enabled"] = a.enabled;
    putOptional(item, "slot", a.slot);
    putOptional(item, "triggerWord", a.triggerWord);
    if (a.isLora()) item["triggerWords"] = a.triggerWords;
    putOptional(item, "loraFileName", a.loraFileName);
    addons.push_back(std::move(item));
  }
  j = Json{{"modePresetEnabled", s.modePresetEnabled}, {"loraAddonStates", states}, {"addons", addons}};
}

// modePresetEnabled stays true when the list holds no mode add-on.
PromptAddonSnapshot snapshotPromptAddons(const std::vector<PromptAddon>& addons) {
  PromptAddonSnapshot s;
  for (const PromptAddon& a : addons) {
    if (a.isLora()) {
      s.loraAddonStates[a.id] = a.enabled;
    } else if (a.source == "mode") {
      s.modePresetEnabled = a.enabled;
    }
  }
  s.addons = addons;
  return s;
}

// A note hides the tags. Otherwise the first of positive and negative that yields any tags is
// shown, cut to five: the Standard mode's eight positive tags end at "delicate lineart".
std::string promptAddonSummary(const PromptAddon& addon) {
  if (addon.note) return *addon.note;
  for (const std::optional<std::string>* tags : {&addon.positive, &addon.negative}) {
    if (!*tags) continue;
    std::vector<std::string> pieces = splitPromptList(**tags);
    if (pieces.empty()) continue;
    if (pieces.size() > 5) pieces.resize(5);
    return joinPromptList(pieces);
  }
  return kNoTriggerWordNote;
}

std::size_t activePromptAddonCount(const std::vector<PromptAddon>& addons) {
  return static_cast<std::size_t>(
      std::count_if(addons.begin(), addons.end(), [](const PromptAddon& a) { return a.enabled; }));
}

std::vector<std::string> promptTagChips(std::string_view textIn) {
  std::vector<std::string> pieces = splitPromptList(textIn);
  if (pieces.size() > 18) pieces.resize(18);
  return pieces;
}

// Fills the dialog from the add-on as it is in effect, so an automatic guess appears as editable
// text. Absent values become empty strings, which overrideFromEditor turns back into absent ones.
LoraAddonEditorFields editorFieldsFor(const PromptAddon& addon) {
  LoraAddonEditorFields f;
  f.displayLabel = addon.label;
  f.triggerWords = joinPromptList(addon.triggerWords);
  f.positiveAddon = addon.positive.value_or("");
  f.negativeAddon = addon.negative.value_or("");
  f.memo = addon.memo.value_or("");
  f.enabled = addon.enabled;
  return f;
}

// Saving untouched fields still pins them: a guessed label or positive text becomes part of the
// override and no longer follows the rules or the catalogue. Clearing the positive field lets the
// trigger words supply the tags again.
std::optional<LoraAddonOverride> overrideFromEditor(const PromptAddon& addon, const LoraAddonEditorFields& fields,
                                                    std::string_view nowIso) {
  if (!hasText(addon.loraFileName)) return std::nullopt;
  LoraAddonOverride o;
  o.loraFileName = text::trim(*addon.loraFileName);
  o.displayLabel = trimmedOrAbsent(fields.displayLabel);
  std::string words = fields.triggerWords;
  // Line feeds become commas so that one split handles both separators: "a", a line feed and "b,
  // c" turn into "a,b, c", which gives three words.
  std::replace(words.begin(), words.end(), '\n', ',');
  o.triggerWords = splitPromptList(words);
  o.positiveAddon = trimmedOrAbsent(fields.positiveAddon);
  o.negativeAddon = trimmedOrAbsent(fields.negativeAddon);
  o.memo = trimmedOrAbsent(fields.memo);
  o.enabled = fields.enabled;
  o.updatedAt = std::string(nowIso);
  return o;
}

// The result starts as a copy of the caller's maps, so the early return without a file name hands
// back the same state with overridesChanged false.
LoraAddonEditorOutcome saveLoraAddonEditor(const PromptAddon& addon, const LoraAddonEditorFields& fields,
                                           const LoraAddonOverrides& overrides, const PromptAddonTickStates& ticks,
                                           std::string_view nowIso) {
  LoraAddonEditorOutcome out;
  out.overrides = overrides;
  out.ticks = ticks;
  const std::optional<LoraAddonOverride> o = overrideFromEditor(addon, fields, nowIso);
  if (!o) return out;
  out.overrides = withLoraAddonOverride(overrides, *o);
  out.overridesChanged = true;
  // Dropping the tick lets the saved `enabled` decide.
  out.ticks.erase(addon.id);
  out.logLine = "LoRA addon override saved: " + o->loraFileName;
  out.toast = "LoRA Prompt Addonを保存しました。";
  out.toastTone = "success";
  return out;
}

// The catalogue's words or the guess come back when the list is next built, and dropping the tick
// restores the automatic `enabled` of true. overridesChanged is set even when the file had no
// entry, so the caller writes and reports anyway.
LoraAddonEditorOutcome resetLoraAddonToAuto(const PromptAddon& addon, const LoraAddonOverrides& overrides,
                                            const PromptAddonTickStates& ticks) {
  LoraAddonEditorOutcome out;
  out.overrides = overrides;
  out.ticks = ticks;
  if (!hasText(addon.loraFileName)) return out;
  out.overrides = withoutLoraAddonOverride(overrides, *addon.loraFileName);
  out.overridesChanged = true;
  out.ticks.erase(addon.id);
  out.logLine = "LoRA addon override reset to auto: " + *addon.loraFileName;
  out.toast = "LoRA Prompt Addonを自動推定に戻しました。";
  out.toastTone = "warning";
  return out;
}

}  // namespace varnook::frontend
