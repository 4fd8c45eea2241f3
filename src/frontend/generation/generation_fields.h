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

// A typed number: blank reads as 0; anything that is not a finite number
// gives `current` back.
double readTypedNumber(std::string_view typed, double current);

struct IntegerFieldRange {
  std::int64_t min;
  std::int64_t max;
};
inline constexpr IntegerFieldRange kWidthRange{64, 2048};
inline constexpr IntegerFieldRange kHeightRange{64, 2048};
inline constexpr IntegerFieldRange kStepsRange{1, 80};
inline constexpr IntegerFieldRange kBatchSizeRange{1, 4};
inline constexpr IntegerFieldRange kGenerateCountRange{1, 8};
inline constexpr IntegerFieldRange kSeedRange{-1, kMaxSafeInteger};

// Rounded to the nearest integer (halves up), then clamped.
std::int64_t normalizeIntegerField(std::string_view typed, std::int64_t current, IntegerFieldRange range);
// Clamped to 1..20, then rounded to one decimal (halves up).
double normalizeCfgField(std::string_view typed, double current);

// While typing: every character other than ASCII letters, digits, '_' and
// '-' becomes '_' (runs are kept).
std::string filenamePrefixWhileTyping(std::string_view typed);
// On leaving the field and wherever the prefix is used: the same, trimmed,
// and "Varnook" when empty.
std::string normalizeFilenamePrefix(std::string_view typed);

// The settings after the user typed `typed` into the field named by its
// stored name (width, height, steps, batch_size, generate_count, seed, cfg,
// filename_prefix); other names leave the settings unchanged.
WorkflowSettings withTypedField(const WorkflowSettings& settings, std::string_view field, std::string_view typed);

}  // namespace varnook::frontend
