#pragma once

// Reading a number from metadata: graph inputs and A1111 values may hold
// numbers as JSON numbers or as text.

#include "frontend/extraction/extraction_result.h"

namespace varnook::frontend {

// A JSON number is taken unchanged; a string goes through text::readNumberText;
// anything else gives no number.
SettingNumber readSettingNumber(const Json& value);

}  // namespace varnook::frontend
