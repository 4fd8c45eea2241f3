/*
 * Turns text typed into the generation panel into valid settings values. withTypedField() picks
 * the rule by the field's stored name and returns a changed copy: cfg and the file-name prefix
 * have their own rules, and integer fields share one that takes its limits from the settings field
 * table. Unreadable numbers fall back to the current value, which still passes through rounding
 * and clamping.
 */
#include "frontend/generation/generation_fields.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/rounding.h"
#include "base/text/number_text.h"
#include "frontend/generation/filename_prefix.h"

namespace varnook::frontend {

const std::vector<SizePreset>& sizePresets() {
  static const std::vector<SizePreset> presets{
      {"832 x 1216 縦長 SDXL", 832, 1216},          {"1024 x 1024 正方形 SDXL", 1024, 1024},
      {"1216 x 832 横長 SDXL", 1216, 832},          {"768 x 1344 縦長 高さ重視", 768, 1344},
      {"896 x 1152 縦長 バランス", 896, 1152},
  };
  return presets;
}

double readTypedNumber(std::string_view typed, double current) {
  const std::optional<Json> number = text::readNumberText(typed);
  return number ? number->get<double>() : current;
}

std::int64_t normalizeIntegerField(std::string_view typed, std::int64_t current, IntegerFieldRange range) {
  const std::optional<Json> number = text::readNumberText(typed);
  // Whole numbers are taken exactly so that a seed near 2^53 survives.
  if (number && number->is_number_unsigned()) {
    const auto value = number->get<std::uint64_t>();
    // Compared as unsigned before the cast, because a value above the signed range would turn
    // negative. This relies on range.max not being negative.
    return value > static_cast<std::uint64_t>(range.max) ? range.max
                                                         : std::max(range.min, static_cast<std::int64_t>(value));
  }
  if (number && number->is_number_integer()) return std::clamp(number->get<std::int64_t>(), range.min, range.max);
  const double rounded = roundHalfUp(number ? number->get<double>() : static_cast<double>(current));
  // The limits are checked while the value is still a double; casting one outside the integer's
  // range is undefined.
  if (rounded <= static_cast<double>(range.min)) return range.min;
  if (rounded >= static_cast<double>(range.max)) return range.max;
  return static_cast<std::int64_t>(rounded);
}

double normalizeCfgField(std::string_view typed, double current) {
  const double clamped = std::clamp(readTypedNumber(typed, current), kCfgRange.min, kCfgRange.max);
  // Scaled by ten to round at the first decimal: 6.54 gives 65.4, then 65, then 6.5.
  return roundHalfUp(clamped * 10.0) / 10.0;
}

WorkflowSettings withTypedField(const WorkflowSettings& settings, std::string_view field, std::string_view typed) {
  WorkflowSettings s = settings;
  if (field == "cfg") {
    s.cfg = normalizeCfgField(typed, s.cfg);
  } else if (field == "filename_prefix") {
    s.filename_prefix = filenamePrefixWhileTyping(typed);
  } else if (const WorkflowSettingsField* stored = findWorkflowSettingsField(field)) {
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(s.*member)>;
          // Fields of other types compile to nothing here and stay unchanged. For int members the
          // cast relies on the field's range fitting into an int.
          if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) {
            s.*member = static_cast<T>(normalizeIntegerField(typed, s.*member, stored->integerRange));
          }
        },
        stored->member);
  }
  return s;
}

}  // namespace varnook::frontend
