#pragma once

// The trigger words of the catalogued LoRAs, found by what a LoRA slot holds:
// the full path, the name ComfyUI lists, or a file name only one LoRA has.
// The window keeps one for the prompt add-ons; the command line reads one
// from the catalogue file when a run has a LoRA on.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frontend/models/model_catalog.h"

namespace varnook::frontend {

// How many LoRAs the index reads at most.
inline constexpr int kTriggerWordIndexLimit = 50000;

class LoraTriggerWords {
 public:
  LoraTriggerWords() = default;
  // Reads the LoRAs of `catalog` that have trigger words (a search: call it off the UI thread).
  static LoraTriggerWords fromCatalog(const ModelCatalog& catalog);

  // The words of the LoRA `selected` names (a path or a name), none when unknown.
  std::vector<std::string> find(std::string_view selected) const;
  bool empty() const { return byName_.empty(); }

  bool operator==(const LoraTriggerWords&) const = default;

 private:
  std::unordered_map<std::string, std::vector<std::string>> byName_;
};

}  // namespace varnook::frontend
