#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// A model name chosen by the user, mapped onto the spelling in ComfyUI's list.
struct ModelNameResolution {
  std::string original;  // the input as given
  std::string value;     // the name to send
  bool matched = false;
  // empty, exact, basename, path_suffix, allowed_basename, unmatched, basename_no_candidates
  std::string source;

  bool operator==(const ModelNameResolution&) const = default;
};

void to_json(Json& j, const ModelNameResolution& r);

// Case-sensitive throughout; several equally good candidates count as none.
ModelNameResolution resolveComfyModelName(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace varnook::frontend
