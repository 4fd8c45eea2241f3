#pragma once

// Numbers written as text: typed into a field, or found in image metadata.

#include <optional>
#include <string_view>

#include "base/json.h"

namespace varnook::text {

// Ordinary numeric-literal rules: surrounding white space ignored, blank
// reads as 0, one optional sign, digits, fraction and exponent, or a 0x / 0o /
// 0b integer (no sign). Non-finite results give no number; a result too small
// to represent is 0. Integers that fit 64 bits come back as exact JSON
// integers (seeds often do not fit a double), everything else as a double.
std::optional<Json> readNumberText(std::string_view text);

}  // namespace varnook::text
