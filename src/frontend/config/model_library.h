#pragma once

// The model library: the checkpoint, LoRA, VAE and Anima choices, the custom
// model folders and the last model scan. The configuration document keeps it
// as its model_library member (snake_case), the window's stored settings as
// modelLibrary (camelCase, the choices only). One field table spells both.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// The Anima files a fresh configuration names. The Anima graph falls back to
// the same names for a blank field, and they are the first defaults the
// Anima mode picks from ComfyUI's lists.
inline constexpr const char* kDefaultAnimaDiffusionModel = "anima_baseV10.safetensors";
inline constexpr const char* kDefaultAnimaTextEncoder = "qwen_3_06b_base.safetensors";
inline constexpr const char* kDefaultAnimaVae = "qwen_image_vae.safetensors";

// A LoRA slot as stored; a member of the wrong type reads as off, empty or
// absent.
struct LoraSlotSelection {
  bool enabled = false;
  std::string selected;  // as stored, not trimmed
  std::optional<double> strength;

  // A slot takes part only when it is switched on and names a file.
  bool active() const;
  bool operator==(const LoraSlotSelection&) const = default;
};

struct ModelLibrary;

// One of the two LoRA slots of the model library.
struct LoraSlotDefinition {
  const char* id;           // "detail" / "character": the prompt add-on's slot
  const char* libraryKey;   // its member of model_library
  const char* settingsKey;  // its member of the settings store's modelLibrary
  const char* label;        // node title and the name in messages
  double defaultStrength;   // a fresh configuration's, and the graph's when none is stored
  LoraSlotSelection ModelLibrary::* member;
};

// What a member reads as when it is absent or of the wrong type: off, empty
// or absent. A fresh configuration's values are freshModelLibrary().
struct ModelLibrary {
  std::string selectedCheckpoint;
  LoraSlotSelection detailLora;
  LoraSlotSelection characterLora;
  std::string selectedVae;
  std::string animaModel;
  std::string animaTextEncoder;
  std::string animaVae;
  std::string customCheckpointFolder;
  std::string customLoraFolder;
  std::string customVaeFolder;
  Json lastScan;  // the model scan's document, as the scan wrote it; null when none

  // The configuration's object this was read from: its unknown members, and
  // the order of all members, survive toJson.
  Json stored = Json::object();

  const LoraSlotSelection& lora(const LoraSlotDefinition& slot) const { return this->*slot.member; }
  LoraSlotSelection& lora(const LoraSlotDefinition& slot) { return this->*slot.member; }

  // The configuration's spelling (model_library). Only members that changed
  // since the read are written (in place, or after the document's own), so
  // read then write keeps a document byte for byte.
  static ModelLibrary fromJson(const Json& modelLibrary);
  Json toJson() const;

  // The window settings' spelling (modelLibrary): the choices only, every
  // member written.
  static ModelLibrary fromSettingsJson(const Json& modelLibrary);
  Json toSettingsJson() const;
};

inline constexpr LoraSlotDefinition kDetailLoraSlot{"detail",      "detail_lora", "detailLora",
                                                    "Detail LoRA", 0.7,           &ModelLibrary::detailLora};
inline constexpr LoraSlotDefinition kCharacterLoraSlot{"character",      "character_lora", "characterLora",
                                                       "Character LoRA", 0.8,              &ModelLibrary::characterLora};
// Detail first: the order of the LoRA chain, the checks and the add-on list.
inline constexpr LoraSlotDefinition kLoraSlots[] = {kDetailLoraSlot, kCharacterLoraSlot};

// The window settings keep a LoRA strength within this range.
inline constexpr double kStoredLoraStrengthMin = 0.0;
inline constexpr double kStoredLoraStrengthMax = 1.5;

// A member of a LoRA slot.
template <typename T>
struct LoraSlotMember {
  LoraSlotSelection ModelLibrary::* slot;
  T LoraSlotSelection::* field;
};

// One stored member of ModelLibrary. `section` names the object of
// model_library that holds it (null: model_library itself); the settings
// spelling likewise. A member without a settingsKey is not kept in the
// window settings.
struct ModelLibraryField {
  const char* section;
  const char* key;
  const char* settingsSection;
  const char* settingsKey;
  std::variant<std::string ModelLibrary::*, Json ModelLibrary::*, LoraSlotMember<bool>, LoraSlotMember<std::string>,
               LoraSlotMember<std::optional<double>>>
      member;
  Json freshValue;  // a fresh configuration's
};

// Every member once, in the order of the configuration document.
const std::vector<ModelLibraryField>& modelLibraryFields();

// The model library of a fresh configuration, and its document.
ModelLibrary freshModelLibrary();
Json defaultModelLibraryJson();

// A stored window-settings modelLibrary with every member of the wrong type
// dropped and strengths clamped; sections present as objects stay, unknown
// members go.
Json validModelLibrarySettings(const Json& modelLibrary);

// The configuration's model_library with every member present in the
// (validated) window settings laid over it.
Json modelLibraryWithSettings(const Json& modelLibrary, const Json& settings);

// The members of model_library, and of the settings spelling, that hold a
// record of fields.
std::vector<const char*> modelLibrarySections();
std::vector<const char*> modelLibrarySettingsSections();

LoraSlotSelection readLoraSlot(const Json& modelLibrary, const LoraSlotDefinition& slot);

}  // namespace varnook::frontend
