#pragma once

// Sampler and schedule names as other tools write them, mapped onto the
// names ComfyUI's KSampler takes. A1111 and its forks write "Euler a",
// "DPM++ 2M" with "Schedule type: Karras"; their older versions fold the
// schedule into the sampler ("DPM++ 2M Karras"). ComfyUI writes its own
// names ("euler_ancestral", "karras"), which pass through unchanged.

#include <optional>
#include <string>
#include <string_view>

namespace varnook::frontend {

// One name, mapped or not.
struct MappedName {
  std::string original;              // as written (trimmed)
  std::optional<std::string> comfy;  // ComfyUI's name; empty when there is none
  bool known = false;                // a name of the table (mapped, or known to have no counterpart)
  std::string reason;                // why there is no counterpart (Japanese), when known and unmapped
};

struct MappedSampler {
  std::optional<MappedName> sampler;
  std::optional<MappedName> scheduler;  // from the schedule type, else the sampler's suffix
};

// `sampler` and `schedule` as read from the image (either may be absent).
// "Automatic" (or an empty schedule) means the sampler's own default: no
// scheduler then, unless the sampler name carries one.
MappedSampler mapSamplerNames(const std::optional<std::string>& sampler, const std::optional<std::string>& schedule);

}  // namespace varnook::frontend
