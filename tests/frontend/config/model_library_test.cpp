/*
 * Runs readLoraSlot over a table of detail_lora values and checks what it reads and whether the
 * slot takes part. In this table a member of the wrong type is no error but reads as false, an
 * empty name or no strength.
 */
#include "frontend/config/model_library.h"

#include <gtest/gtest.h>

#include <optional>

namespace varnook::frontend {
namespace {

TEST(LoraSlots, aSlotTakesPartOnlyWhenSwitchedOnAndNamingAFile) {
  struct Case {
    const char* slot;  // the detail_lora member, as JSON
    bool enabled;
    const char* selected;
    // Absent when the member is missing or not a number; the text "1" is not converted.
    std::optional<double> strength;
    // Needs enabled to be true and a name with more than blanks. U+3000, the ideographic space,
    // counts as blank, so that name is kept as read but leaves the slot inactive.
    bool active;
  };
  const Case cases[] = {
      {R"({"enabled":true,"selected":"a.safetensors","strength":0.5})", true, "a.safetensors", 0.5, true},
      {R"({"enabled":true,"selected":" \u3000 "})", true, " \u3000 ", std::nullopt, false},
      {R"({"enabled":false,"selected":"a.safetensors"})", false, "a.safetensors", std::nullopt, false},
      {R"({"enabled":"yes","selected":"a.safetensors"})", false, "a.safetensors", std::nullopt, false},
      {R"({"enabled":true,"selected":7,"strength":"1"})", true, "", std::nullopt, false},
      {R"("not a slot")", false, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const Json library{{"detail_lora", Json::parse(c.slot)}};
    const LoraSlotSelection selection = readLoraSlot(library, kDetailLoraSlot);
    EXPECT_EQ(selection.enabled, c.enabled) << c.slot;
    EXPECT_EQ(selection.selected, c.selected) << c.slot;
    EXPECT_EQ(selection.strength, c.strength) << c.slot;
    EXPECT_EQ(selection.active(), c.active) << c.slot;
  }
}

}  // namespace
}  // namespace varnook::frontend
