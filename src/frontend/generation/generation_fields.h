#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/generation/workflow_settings.h"

namespace varnook::frontend {

// The size buttons of the generation panel, in display order.
struct SizePreset {
  std::string label;
  int width;
  int height;
};
const std::vector<SizePreset>& sizePresets();

// A typed number (text::readNumberText): blank reads as 0; anything that is
// not a finite number gives `current` back.
double readTypedNumber(std::string_view typed, double current);

// Rounded to the nearest integer (halves up), then clamped.
std::int64_t normalizeIntegerField(std::string_view typed, std::int64_t current, IntegerFieldRange range);
// Clamped to the cfg range, then rounded to one decimal (halves up).
double normalizeCfgField(std::string_view typed, double current);

// The settings after the user typed `typed` into the field named by its
// stored name (the integer fields, cfg, filename_prefix); other names leave
// the settings unchanged.
WorkflowSettings withTypedField(const WorkflowSettings& settings, std::string_view field, std::string_view typed);

}  // namespace varnook::frontend
