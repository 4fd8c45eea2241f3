/*
 * Reads one LoRA slot from a stored model_library, tolerating members of the wrong type, and
 * decides whether it takes part.
 */
#include "frontend/config/model_library.h"

#include "base/text/unicode_text.h"

namespace varnook::frontend {

bool LoraSlotSelection::active() const { return enabled && !text::isBlank(selected); }

LoraSlotSelection readLoraSlot(const Json& modelLibrary, const LoraSlotDefinition& slot) {
  const Json& stored = jsonMember(modelLibrary, slot.libraryKey);
  LoraSlotSelection selection;
  selection.enabled = jsonBool(stored, "enabled", false);
  selection.selected = jsonText(stored, "selected");
  const Json& strength = jsonMember(stored, "strength");
  // A missing or non-numeric strength stays nullopt, so callers can tell it from a stored 0.
  if (strength.is_number()) selection.strength = strength.get<double>();
  return selection;
}

}  // namespace varnook::frontend
