#pragma once

// Reading a number from metadata: graph inputs and A1111 values may hold
// numbers as JSON numbers or as text.

#include <string_view>

#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// A JSON number is taken unchanged; a string goes through readNumberText;
// anything else gives no number.
SettingNumber readSettingNumber(const Json& value);

// Ordinary numeric-literal rules: surrounding white space ignored, blank
// reads as 0, optional sign, digits, fraction and exponent, or a 0x / 0o /
// 0b integer (no sign). Non-finite results give no number. Integers that fit
// 64 bits are kept exact.
SettingNumber readNumberText(std::string_view text);

}  // namespace varnook::frontend
