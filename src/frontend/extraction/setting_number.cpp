/*
 * Accepts a metadata value as a number only if it is numeric or readable as such.
 */
#include "frontend/extraction/setting_number.h"

#include <cmath>

#include "base/text/number_text.h"

namespace varnook::frontend {

SettingNumber readSettingNumber(const Json& value) {
  if (value.is_number()) {
    // NaN and infinity are dropped; integers need no such test.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::nullopt;
    return value;
  }
  if (value.is_string()) return text::readNumberText(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace varnook::frontend
