/*
 * Turns the stored configuration into the lists, captions and notes that the model library panel
 * and the current-model card display. The functions keep no state: each reads its arguments and
 * returns a new value. Scan records become file entries, which are filtered and counted by the
 * checkpoint family classifyModel gives them. For selectors, withComfyModels first joins scanned
 * files with ComfyUI's names, and its two lists then feed fileFieldOptions. currentModelTexts
 * gathers the card from the model library, the last connection result and the prompt add-ons.
 */
#include "frontend/generation/model_library_view_model.h"

#include <algorithm>
#include <cstdio>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"
#include "frontend/comfy/connection_status.h"
#include "frontend/config/model_library.h"
#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

namespace {

// True when the path ends in the tail at a folder boundary. "m/a.pt" ends in "a.pt" because '/'
// stands before it; "ma.pt" does not, because 'm' does. Case and the kind of slash within the tail
// must agree.
bool endsWithPathSegment(const std::string& path, const std::string& tail) {
  if (tail.empty() || path.size() < tail.size()) return false;
  if (path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return false;
  if (path.size() == tail.size()) return true;
  // The index cannot wrap around, since the path is known to be longer than the tail here.
  const char before = path[path.size() - tail.size() - 1];
  return before == '/' || before == '\\';
}

std::string twoDecimals(double value) {
  char buffer[32];
  // Writes at most 31 characters and the terminator, so a huge number is cut off instead of
  // overrunning the buffer. 0.8 gives "0.80".
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

std::vector<ModelFileEntry> scannedFiles(const Json& lastScan, const char* kind) {
  std::vector<ModelFileEntry> files;
  const Json& list = jsonMember(lastScan, kind);
  // A scan record without a proper list reads as no files, and entries that are not objects are
  // skipped, so a damaged record shortens the list instead of failing.
  if (!list.is_array()) return files;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    files.push_back({jsonText(entry, "name"), jsonText(entry, "path")});
  }
  return files;
}

std::vector<ModelFileEntry> listedCheckpoints(const std::vector<ModelFileEntry>& scanned, GenerationMode mode,
                                              const std::string& search) {
  // Filters by mode first and without user overrides, so the list follows the file names and
  // folders alone.
  std::vector<ModelFileEntry> listed = filterCheckpointsForMode(scanned, mode);
  const std::string needle = text::toLower(text::trim(search));
  // A search of nothing but blanks lists every file of the mode.
  if (needle.empty()) return listed;
  std::vector<ModelFileEntry> kept;
  for (const ModelFileEntry& file : listed) {
    if (text::toLower(file.name + " " + file.path).find(needle) != std::string::npos) kept.push_back(file);
  }
  return kept;
}

// Each file goes into exactly one of the four counts, so together they equal the number of scanned
// files.
std::string checkpointFamilyCounts(const std::vector<ModelFileEntry>& scanned) {
  int standard = 0, pony = 0, anima = 0, other = 0;
  for (const ModelFileEntry& file : scanned) {
    const std::string family = classifyModel(file.name.empty() ? file.path : file.name, file.path).checkpointFamily;
    if (family == "standard") ++standard;
    else if (family == "pony") ++pony;
    else if (family == "anima") ++anima;
    else ++other;  // advanced and unknown
  }
  return "Standard " + std::to_string(standard) + " / Pony " + std::to_string(pony) + " / Anima " +
         std::to_string(anima) + " / Adv+Unknown " + std::to_string(other);
}

std::vector<FileOption> fileFieldOptions(const std::vector<ModelFileEntry>& files, const std::string& stored,
                                         const std::string& placeholder, const std::vector<std::string>& comfyOnly) {
  std::vector<FileOption> options{{"", placeholder}};
  // Options carry the path as their value, so the stored value is looked up by path and not by
  // name.
  const bool listed =
      std::any_of(files.begin(), files.end(), [&](const ModelFileEntry& f) { return f.path == stored; });
  // Keeps a stored file that is gone from the scan selectable; without its own option the selector
  // would have no entry for the current value.
  if (!stored.empty() && !listed) options.push_back({stored, stored});
  for (const ModelFileEntry& f : files) {
    std::string caption = f.name.empty() ? f.path : f.name;
    // Names known just to ComfyUI are recognised by path, because withComfyModels stores the full
    // name there. The caption shows that full name, so two files with the same last segment in
    // different folders stay distinguishable.
    if (std::find(comfyOnly.begin(), comfyOnly.end(), f.path) != comfyOnly.end()) caption = f.path + kComfyModelMark;
    options.push_back({f.path, caption});
  }
  return options;
}

ModelChoices withComfyModels(const std::vector<ModelFileEntry>& scanned, const std::vector<std::string>& comfyNames) {
  ModelChoices choices;
  choices.files = scanned;
  // Holds scanned names alone and is not extended in the loop, so ComfyUI's names are matched
  // loosely against the scan but exactly among themselves: "a/x.pt" and "b/x.pt" both stay when no
  // scanned file is called "x.pt".
  std::vector<std::string> scannedNames;
  scannedNames.reserve(scanned.size());
  for (const ModelFileEntry& f : scanned) scannedNames.push_back(f.name.empty() ? f.path : f.name);
  for (const std::string& name : comfyNames) {
    if (name.empty() || name == "pixel_space") continue;
    if (!findModelName(name, scannedNames).empty()) continue;
    if (std::find(choices.comfyOnly.begin(), choices.comfyOnly.end(), name) != choices.comfyOnly.end()) continue;
    choices.comfyOnly.push_back(name);
    // The name falls back to the whole text when it has no last segment; the path keeps ComfyUI's
    // own spelling, which becomes the value stored on selection.
    choices.files.push_back({text::lastPathSegment(name).empty() ? name : std::string(text::lastPathSegment(name)), name});
  }
  return choices;
}

std::string fileFieldSelectionText(const std::vector<ModelFileEntry>& files, const std::string& stored) {
  if (stored.empty()) return {};
  for (const ModelFileEntry& f : files) {
    if (f.path == stored) return "選択中: " + (f.name.empty() ? f.path : f.name);
  }
  return "選択中: " + stored;
}

CandidateField candidateField(const std::vector<std::string>& candidates, const std::string& stored, bool manual) {
  CandidateField field;
  // A selector without candidates would offer nothing, so an empty list forces the text field even
  // when manual input is off.
  if (manual || candidates.empty()) {
    field.typed = true;
    if (candidates.empty()) field.note = kNoCandidatesNote;
    return field;
  }
  field.options = candidates;
  // findModelName ignores case and folder, so a stored "X.pt" counts as present when ComfyUI lists
  // "sub/x.pt", and neither the extra option nor the note is added.
  if (!stored.empty() && findModelName(stored, candidates).empty()) {
    field.options.insert(field.options.begin(), stored);
    field.note = "候補外の保存値を使用中: " + stored;
  }
  return field;
}

std::optional<ModelInfo> classifySelectedCheckpoint(const Json& modelLibrary) {
  const ModelLibrary library = ModelLibrary::fromJson(modelLibrary);
  const std::string& selected = library.selectedCheckpoint;
  if (selected.empty()) return std::nullopt;
  for (const ModelFileEntry& file : scannedFiles(library.lastScan, "checkpoints")) {
    // The first scan entry that passes any of the three tests wins. The path ending covers a
    // selection such as "pony/a.pt" whose scan entry holds a longer path.
    if (file.path == selected || file.name == selected || endsWithPathSegment(file.path, selected)) {
      return classifyModel(file.name, file.path);
    }
  }
  // Not in the scan: the selection serves as name and path, so folders within it still take part
  // in the classification.
  return classifyModel(selected, selected);
}

// The negation of the test the checkpoint filter uses, so both judge a given classification alike.
bool checkpointModeMismatch(const ModelInfo& info, GenerationMode mode) {
  return !checkpointFamilyMatchesMode(info.checkpointFamily, mode);
}

// Works on a copy. A library that is no object starts out empty, and a patch that is no object
// changes nothing else.
Json withModelLibraryEdit(const Json& modelLibrary, const Json& patch) {
  Json next = modelLibrary.is_object() ? modelLibrary : Json::object();
  if (!patch.is_object()) return next;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::vector<const char*> records = modelLibrarySections();
    const bool nested =
        std::any_of(records.begin(), records.end(), [&](const char* key) { return it.key() == key; });
    // A section is merged just when the patch brings an object for it; any other value replaces
    // the whole section.
    if (nested && it.value().is_object()) {
      // Merges one level deep: {"a":1,"b":2} patched with {"b":3} becomes {"a":1,"b":3}. Fields
      // that are objects themselves are replaced whole.
      Json merged = jsonMember(next, it.key().c_str()).is_object() ? next[it.key()] : Json::object();
      for (auto field = it.value().begin(); field != it.value().end(); ++field) merged[field.key()] = field.value();
      next[it.key()] = merged;
    } else {
      next[it.key()] = it.value();
    }
  }
  return next;
}

std::string modelFileName(const std::string& path, const std::string& empty) {
  if (text::trim(path).empty()) return empty;
  const std::string_view last = text::lastPathSegment(path);
  // A path without a last segment is shown in full instead of as an empty text.
  return last.empty() ? path : std::string(last);
}

namespace {

LoraSlotTexts loraSlotTexts(const ModelLibrary& library, const LoraSlotDefinition& slot,
                            const std::vector<PromptAddon>& addons) {
  const LoraSlotSelection& selection = library.lora(slot);
  // Worked out before the enabled check, because the OFF line shows the strength as well.
  const double strength = selection.strength.value_or(slot.defaultStrength);
  LoraSlotTexts t;
  // A disabled slot returns before the add-ons are searched, so editAddonId stays unset.
  if (!selection.enabled) {
    t.line = "OFF / " + twoDecimals(strength);
    t.badge = "Prompt addon removed";
    return t;
  }
  t.line = modelFileName(selection.selected) + " / " + twoDecimals(strength);
  const PromptAddon* addon = nullptr;
  for (const PromptAddon& a : addons) {
    // The loop does not stop at a hit, so the last add-on of the slot is used. The pointer refers
    // into the caller's vector.
    if (a.isLora() && a.slot == slot.id) addon = &a;
  }
  const bool isCharacter = std::string(slot.id) == kCharacterLoraSlot.id;
  // The character slot is judged by its trigger word, the other by its positive text. A missing,
  // disabled or empty add-on gives the same note in both.
  if (isCharacter) {
    const bool hasTrigger = addon && addon->enabled && addon->triggerWord && !addon->triggerWord->empty();
    t.badge = hasTrigger ? "Trigger: " + *addon->triggerWord : std::string(kNoTriggerWordNote);
  } else {
    const bool hasPositive = addon && addon->enabled && addon->positive && !addon->positive->empty();
    t.badge = hasPositive ? "Prompt addon: enabled" : std::string(kNoTriggerWordNote);
  }
  // Set for a disabled add-on too, so it can still be opened for editing.
  if (addon) t.editAddonId = addon->id;
  return t;
}

}  // namespace

CurrentModelTexts currentModelTexts(const Json& config, bool clipMissing, const std::vector<PromptAddon>& addons) {
  const Json& library = jsonMember(config, "model_library");
  const ConnectionStatus connection = connectionStatusFromJson(jsonMember(config, "connection"));
  CurrentModelTexts t;
  t.connectionStatus = connection.last_status;
  t.connectionBadge = connectionStateWord(connection.last_status);
  const ModelLibrary models = ModelLibrary::fromJson(library);
  t.checkpoint = modelFileName(models.selectedCheckpoint);
  // Empty when no checkpoint is selected; the family badge, classification and warnings then stay
  // unset.
  const std::optional<ModelInfo> info = classifySelectedCheckpoint(library);
  if (info) {
    t.familyBadge = info->checkpointFamily;
    if (info->checkpointFamily == "anima") t.checkpointNotes.push_back("Basic非対応の可能性");
    if (info->checkpointFamily == "unknown") t.checkpointNotes.push_back("要確認");
  }
  if (clipMissing) t.checkpointNotes.push_back("CLIPなし / Basic txt2img非対応の可能性");
  t.detail = loraSlotTexts(models, kDetailLoraSlot, addons);
  t.character = loraSlotTexts(models, kCharacterLoraSlot, addons);
  t.vae = modelFileName(models.selectedVae);

  const std::string& model = models.animaModel;
  const std::string& encoder = models.animaTextEncoder;
  const std::string& vae = models.animaVae;
  t.animaLines = {"Model: " + modelFileName(model), "Text Encoder: " + modelFileName(encoder),
                  "VAE: " + modelFileName(vae), "Prompt: Power Prompt (rgthree)", "LoRA: Power Lora Loader (rgthree)"};
  // Pairs each Anima field with the option list it is checked against. The members are references
  // into models and connection, so the array must not outlive them.
  const struct {
    const std::string& value;
    const std::vector<std::string>& candidates;
    const char* label;
  } animaFields[] = {{model, connection.diffusion_model_options, "Anima Model"},
                     {encoder, connection.text_encoder_options, "Text Encoder"},
                     {vae, connection.vae_options, "VAE"}};
  for (const auto& field : animaFields) {
    // With no option list there is nothing to compare with, so the field is not reported as
    // missing.
    if (field.value.empty() || field.candidates.empty()) continue;
    if (findModelName(field.value, field.candidates).empty()) {
      t.missing.push_back("Missing: " + field.value + " (" + field.label + ")");
    }
  }
  // Node names are compared exactly. An empty node list reports every required node.
  for (const std::string& node : animaRequiredNodes()) {
    if (std::find(connection.available_nodes.begin(), connection.available_nodes.end(), node) ==
        connection.available_nodes.end()) {
      t.missing.push_back("Missing node: " + node);
    }
  }
  if (info) {
    // The entry "family" holds the checkpoint family, not the finer one: an anime_sdxl model
    // appears as "standard".
    t.classification = {{"family", info->checkpointFamily},
                        {"mode", generationModeId(info->generationMode)},
                        {"loader", info->loaderType},
                        {"confidence", info->confidence}};
    t.warnings = info->warnings;
  }
  return t;
}

}  // namespace varnook::frontend
