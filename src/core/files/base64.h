#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace varnook::core {

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string encodeBase64(std::string_view bytes);

// Strict decoding: canonical padding required, no white space, no other
// characters, and unused bits of the last symbol must be zero. The error
// describes the first problem found.
Result<std::string> decodeBase64Strict(std::string_view text);

}  // namespace varnook::core
