#pragma once

// Presets: named snapshots of the model selection, the workflow settings,
// the typed prompts, the add-on ticks and the refinement blocklist, tagged
// with the generation mode they were made for. Stored in the local store,
// exported to and imported from a JSON file. No widgets, no I/O beyond the
// store handed in.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/comfy/comfy_options.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/generation/prompt_addons.h"
#include "frontend/generation/workflow_settings.h"
#include "frontend/generation/workflow_validation.h"
#include "frontend/services/clock.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

inline constexpr const char* kPresetsKey = "varnook.presets.v1";
inline constexpr const char* kPresetsExportFileName = "varnook_presets.json";

struct PresetLoraSlot {
  bool enabled = true;
  std::string selected;
  double strength = 0.7;

  bool operator==(const PresetLoraSlot&) const = default;
};

// The model library as a preset keeps it (camelCase, unlike the configuration).
struct PresetModel {
  std::string selectedCheckpoint;
  PresetLoraSlot detailLora{true, "", 0.7};
  PresetLoraSlot characterLora{true, "", 0.8};
  std::string selectedVae;
  std::string animaModel = "anima_baseV10.safetensors";
  std::string animaTextEncoder = "qwen_3_06b_base.safetensors";
  std::string animaVae = "qwen_image_vae.safetensors";

  bool operator==(const PresetModel&) const = default;
};

struct Preset {
  std::string id;
  std::string name;
  GenerationMode generationMode = GenerationMode::Standard;
  std::string workflowTemplate = "basic_txt2img";  // always workflow.template_id
  std::string createdAt;
  std::string updatedAt;
  PresetModel model;
  WorkflowSettings workflow;
  std::string positivePrompt;
  std::string negativePrompt;
  std::map<std::string, bool> enabledOverrides;  // add-on id → tick
  std::vector<std::string> blocklist;

  bool operator==(const Preset&) const = default;
};

void to_json(Json& j, const Preset& preset);

// A random UUID, else "preset-{ms}-{base36}".
std::string newPresetId(Random& random, std::int64_t nowMs);

// Every stored or imported list goes through here: non-objects are dropped,
// each field is checked, a repeated id gets a new one.
std::vector<Preset> sanitizePresetList(const Json& list, const std::string& nowIso, std::int64_t nowMs, Random& random);

// "Basic txt2img", "Fast Test", "LoRA Standard", "Anima Qwen 1024".
std::vector<Preset> builtInPresets(const std::string& nowIso, std::int64_t nowMs, Random& random);

// The stored list; built-in presets when there is none or it is damaged
// (stored only when the key was absent). Presets stored before modes existed
// get the Anima preset appended, and the list is written back.
std::vector<Preset> loadPresets(LocalStore& store, const std::string& nowIso, std::int64_t nowMs, Random& random);

// {version 1, presets, updatedAt}; compact in the store, indented in the export file.
std::string presetsDocumentText(const std::vector<Preset>& presets, const std::string& nowIso, int indent = -1);
Status savePresets(LocalStore& store, const std::vector<Preset>& presets, const std::string& nowIso);

// What "現在設定を保存" keeps.
struct PresetSource {
  Json modelLibrary = Json::object();  // the configuration's model_library
  WorkflowSettings workflow;
  GenerationMode mode = GenerationMode::Standard;
  std::string positivePrompt;  // typed, without add-ons
  std::string negativePrompt;
  std::map<std::string, bool> tickStates;
  std::vector<std::string> blocklist;
};
Preset presetFromCurrent(const std::string& name, const PresetSource& source, const std::string& nowIso,
                         std::int64_t nowMs, Random& random);

// "Standard", "Pony", "Anima", "Advanced".
std::string presetModeLabel(GenerationMode mode);
bool presetFitsMode(const Preset& preset, GenerationMode mode);
// Empty when the preset fits the active mode.
std::string presetModeMismatch(const Preset& preset, GenerationMode active);

// The configuration's model_library with the preset's model fields laid over it.
// A preset without a checkpoint keeps the library's checkpoint.
Json modelLibraryWithPreset(const Json& modelLibrary, const Preset& preset);

// What the card's verdict is checked against, besides the preset.
struct PresetValidationContext {
  Json modelLibrary = Json::object();
  GenerationMode activeMode = GenerationMode::Standard;
  ModelNameOptions modelNameOptions;
  std::vector<std::string> availableNodes;
  std::vector<std::string> clipMissingKeys;
  LoraAddonOverrides loraAddonOverrides;
};
WorkflowValidation validatePreset(const Preset& preset, const PresetValidationContext& context);

// The selection rules: the current one while it exists; else the first
// preset that fits the mode, else the first; none for an empty list.
std::string pickPresetSelection(const std::vector<Preset>& presets, const std::string& selectedId, GenerationMode mode);
// After a mode change: the first preset that fits the new mode, else the current selection.
std::string presetSelectionForMode(const std::vector<Preset>& presets, const std::string& selectedId,
                                   GenerationMode mode);

// List edits. Each returns the new list; nothing changes for an unknown id.
std::vector<Preset> renamePreset(const std::vector<Preset>& presets, const std::string& id, const std::string& name,
                                 const std::string& nowIso);
// The copy goes right after the original; `copyId` receives its id.
std::vector<Preset> duplicatePreset(const std::vector<Preset>& presets, const std::string& id, const std::string& nowIso,
                                    std::int64_t nowMs, Random& random, std::string* copyId = nullptr);
std::vector<Preset> deletePreset(const std::vector<Preset>& presets, const std::string& id);

// An import file's text: a list, or an object with a `presets` list. The
// imported presets, sanitised, with ids already used (by `existing` or an
// earlier imported one) replaced; an error text when there is nothing to take.
Result<std::vector<Preset>> parsePresetImport(const std::string& text, const std::vector<Preset>& existing,
                                              const std::string& nowIso, std::int64_t nowMs, Random& random);

const Preset* findPreset(const std::vector<Preset>& presets, const std::string& id);

}  // namespace varnook::frontend
