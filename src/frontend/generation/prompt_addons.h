#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "frontend/generation/generation_mode.h"
#include "frontend/services/local_store.h"

namespace varnook::frontend {

// Tags merged into the typed prompts: the quality tags of the active mode and
// the trigger words of the selected LoRAs.
struct PromptAddon {
  std::string id;      // "mode:<mode id>" or "lora:<slot>:<key name>"
  std::string source;  // "mode" or "lora"
  std::string label;
  std::optional<std::string> positive;  // comma-separated tags
  std::optional<std::string> negative;
  bool enabled = true;
  // LoRA add-ons only.
  std::optional<std::string> slot;  // "detail" or "character"
  std::optional<std::string> loraFileName;
  std::optional<std::string> triggerWord;
  std::vector<std::string> triggerWords;
  std::optional<std::string> note;
  std::optional<std::string> memo;
  bool hasManualOverride = false;

  bool isLora() const { return source == "lora"; }
  bool operator==(const PromptAddon&) const = default;
};

void to_json(Json& j, const PromptAddon& addon);
// Lenient: wrong types read as absent; an entry without an id gives nothing.
std::optional<PromptAddon> promptAddonFromJson(const Json& j);
std::vector<PromptAddon> promptAddonListFromJson(const Json& j);

// A user's replacement for the automatic guess of one LoRA file.
struct LoraAddonOverride {
  std::string loraFileName;  // trimmed, never empty
  std::optional<std::string> displayLabel;
  std::vector<std::string> triggerWords;
  std::optional<std::string> positiveAddon;
  std::optional<std::string> negativeAddon;
  std::optional<std::string> memo;
  std::optional<bool> enabled;
  std::string updatedAt;

  bool operator==(const LoraAddonOverride&) const = default;
};

void to_json(Json& j, const LoraAddonOverride& o);

// Keyed by loraOverrideKey of the file name.
using LoraAddonOverrides = std::map<std::string, LoraAddonOverride>;

// Applies the field rules to a stored or typed value; nothing when it is not
// an object or has no file name. `nowIso` fills a missing updatedAt.
std::optional<LoraAddonOverride> sanitizeLoraAddonOverride(const Json& value, std::string_view nowIso);
// Each value sanitised and filed under the key of its own file name.
LoraAddonOverrides loraAddonOverridesFromJson(const Json& value, std::string_view nowIso);
Json loraAddonOverridesToJson(const LoraAddonOverrides& overrides);

inline constexpr const char* kLoraAddonOverridesKey = "varnook.loraAddonOverrides.v1";

// Empty when the store cannot be read, the key is absent or the text is not
// JSON (the last with a diagnostic on the developer console).
LoraAddonOverrides loadLoraAddonOverrides(const LocalStore& store, std::string_view nowIso);
// Writes the whole map as compact JSON; a stored value that is not a map is
// kept aside (stamped with `nowIso`) first, and an unreadable one is not
// written over.
Status writeLoraAddonOverrides(LocalStore& store, const LoraAddonOverrides& overrides, std::string_view nowIso);

struct LoraAddonOverridesUpdate {
  LoraAddonOverrides overrides;
  Status stored = okStatus();
};

// Replace-or-add, then write the map (a damaged value kept aside is stamped
// with the override's updatedAt).
LoraAddonOverridesUpdate saveLoraAddonOverride(LocalStore& store, const LoraAddonOverrides& overrides,
                                               const LoraAddonOverride& override);
// Remove the entry of the file, then write the map.
LoraAddonOverridesUpdate deleteLoraAddonOverride(LocalStore& store, const LoraAddonOverrides& overrides,
                                                 std::string_view loraFileName, std::string_view nowIso);
LoraAddonOverrides withLoraAddonOverride(const LoraAddonOverrides& overrides, const LoraAddonOverride& override);
LoraAddonOverrides withoutLoraAddonOverride(const LoraAddonOverrides& overrides, std::string_view loraFileName);

// Names of a selected LoRA path.
struct LoraNames {
  std::string fileName;     // last segment, extension kept
  std::string displayName;  // without .safetensors/.ckpt/.pt
  std::string keyName;      // display name lower-cased
  std::string overrideKey;  // file name trimmed and lower-cased
};
LoraNames loraNames(std::string_view selectedPath);
std::string loraOverrideKey(std::string_view fileName);

inline constexpr const char* kNoTriggerWordNote = "No trigger word registered";

PromptAddon modePromptAddon(GenerationMode mode);
// The automatic guess from the file name; slot is "detail" or "character".
PromptAddon automaticLoraAddon(std::string_view slot, std::string_view selectedPath);
PromptAddon applyLoraAddonOverride(const PromptAddon& addon, std::string_view selectedPath,
                                   const LoraAddonOverrides& overrides);

// The trigger words the model catalogue holds for a selected LoRA (empty
// when it has none); given where the window is put together.
using LoraTriggerLookup = std::function<std::vector<std::string>(std::string_view selectedPath)>;
// The automatic add-on started from the catalogue's trigger words instead of
// the file name's guess, when the catalogue has any.
PromptAddon withCatalogueTriggerWords(const PromptAddon& addon, const std::vector<std::string>& triggerWords);

// Add-on id → the user's tick.
using PromptAddonTickStates = std::map<std::string, bool>;
PromptAddonTickStates tickStatesFromJson(const Json& j);

// The mode add-on, then the detail and character LoRA add-ons of the slots
// that are switched on with a selection; ticks replace `enabled` where set.
// A LoRA the user wrote no add-on for starts from the catalogue's trigger
// words when `catalogue` knows any.
std::vector<PromptAddon> buildPromptAddons(GenerationMode mode, const Json& modelLibrary,
                                           const LoraAddonOverrides& overrides,
                                           const PromptAddonTickStates& ticks = {},
                                           const LoraTriggerLookup& catalogue = {});
std::vector<PromptAddon> applyTickStates(std::vector<PromptAddon> addons, const PromptAddonTickStates& ticks);

struct ComposedPrompts {
  std::string positive;
  std::string negative;
  std::vector<PromptAddon> activeAddons;
};

// The typed text first, then each enabled add-on's tags, without repeats.
ComposedPrompts composePrompts(std::string_view typedPositive, std::string_view typedNegative,
                               const std::vector<PromptAddon>& addons);

// Kept with each generation so that ticks can be restored.
struct PromptAddonSnapshot {
  bool modePresetEnabled = true;
  std::map<std::string, bool> loraAddonStates;
  std::vector<PromptAddon> addons;  // only the fields a snapshot keeps
};
void to_json(Json& j, const PromptAddonSnapshot& s);
PromptAddonSnapshot snapshotPromptAddons(const std::vector<PromptAddon>& addons);

// The small text of a row in the add-on list.
std::string promptAddonSummary(const PromptAddon& addon);
std::size_t activePromptAddonCount(const std::vector<PromptAddon>& addons);
// Tag chips of a prompt card: the first 18 pieces, duplicates kept.
std::vector<std::string> promptTagChips(std::string_view text);

// The editor dialog's fields.
struct LoraAddonEditorFields {
  std::string displayLabel;
  std::string triggerWords;  // comma and line-feed separated
  std::string positiveAddon;
  std::string negativeAddon;
  std::string memo;
  bool enabled = true;
};
LoraAddonEditorFields editorFieldsFor(const PromptAddon& addon);
// Nothing when the add-on has no file name.
std::optional<LoraAddonOverride> overrideFromEditor(const PromptAddon& addon, const LoraAddonEditorFields& fields,
                                                    std::string_view nowIso);

// What Save or Reset to Auto in the editor changes. The caller writes the
// overrides when `overridesChanged`, closes the editor and shows the feedback.
struct LoraAddonEditorOutcome {
  LoraAddonOverrides overrides;
  PromptAddonTickStates ticks;
  bool overridesChanged = false;
  std::string logLine;     // empty when nothing happened
  std::string toast;       // empty when nothing happened
  std::string toastTone;   // "success" or "warning"
};
LoraAddonEditorOutcome saveLoraAddonEditor(const PromptAddon& addon, const LoraAddonEditorFields& fields,
                                           const LoraAddonOverrides& overrides, const PromptAddonTickStates& ticks,
                                           std::string_view nowIso);
LoraAddonEditorOutcome resetLoraAddonToAuto(const PromptAddon& addon, const LoraAddonOverrides& overrides,
                                            const PromptAddonTickStates& ticks);

}  // namespace varnook::frontend
