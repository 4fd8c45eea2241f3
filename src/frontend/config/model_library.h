#pragma once

// The configuration's model_library section: the defaults and the slot
// reader that the configuration, the settings store, the add-ons, the
// validator and the workflow builder share.

#include <optional>
#include <string>

#include "base/json.h"

namespace varnook::frontend {

// The Anima files a fresh configuration names. The Anima graph falls back to
// the same names for a blank field, and they are the first defaults the
// Anima mode picks from ComfyUI's lists.
inline constexpr const char* kDefaultAnimaDiffusionModel = "anima_baseV10.safetensors";
inline constexpr const char* kDefaultAnimaTextEncoder = "qwen_3_06b_base.safetensors";
inline constexpr const char* kDefaultAnimaVae = "qwen_image_vae.safetensors";

// One of the two LoRA slots of the model library.
struct LoraSlotDefinition {
  const char* id;           // "detail" / "character": the prompt add-on's slot
  const char* libraryKey;   // its member of model_library
  const char* settingsKey;  // its member of the settings store's modelLibrary
  const char* label;        // node title and the name in messages
  double defaultStrength;   // a fresh configuration's, and the graph's when none is stored
};

inline constexpr LoraSlotDefinition kDetailLoraSlot{"detail", "detail_lora", "detailLora", "Detail LoRA", 0.7};
inline constexpr LoraSlotDefinition kCharacterLoraSlot{"character", "character_lora", "characterLora", "Character LoRA",
                                                       0.8};
// Detail first: the order of the LoRA chain, the checks and the add-on list.
inline constexpr LoraSlotDefinition kLoraSlots[] = {kDetailLoraSlot, kCharacterLoraSlot};

// A LoRA slot as stored; a member of the wrong type reads as off, empty or
// absent.
struct LoraSlotSelection {
  bool enabled = false;
  std::string selected;  // as stored, not trimmed
  std::optional<double> strength;

  // A slot takes part only when it is switched on and names a file.
  bool active() const;
};

LoraSlotSelection readLoraSlot(const Json& modelLibrary, const LoraSlotDefinition& slot);

}  // namespace varnook::frontend
