#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/services/local_store.h"

namespace varnook::frontend {

// The four groups under which checkpoints, presets, prompt add-ons and
// validation advice are arranged. Declaration order is the order of the tabs.
enum class GenerationMode { Standard, Pony, Anima, Advanced };

struct GenerationModeInfo {
  GenerationMode mode;
  std::string id;
  std::string label;
  std::string shortLabel;
  std::string description;  // tooltip of the tab, model library panel
  std::string summary;      // line under the tabs
};

// All four modes in tab order.
const std::vector<GenerationModeInfo>& generationModes();
const GenerationModeInfo& generationModeInfo(GenerationMode mode);
const std::string& generationModeId(GenerationMode mode);

// Only the exact ids are valid ("Pony" is not).
std::optional<GenerationMode> parseGenerationMode(std::string_view id);

inline constexpr const char* kActiveGenerationModeKey = "varnook.activeGenerationMode.v1";

// Falls back to `standard` when the store cannot be read, the key is absent
// or the stored text is not a mode id.
GenerationMode loadActiveGenerationMode(const LocalStore& store);
// Stores the bare id; a store that cannot be written is left as it is.
void saveActiveGenerationMode(LocalStore& store, GenerationMode mode);

}  // namespace varnook::frontend
