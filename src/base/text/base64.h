#pragma once

// Standard Base64 (RFC 4648 alphabet, with padding). Images cross the command
// bridge as data URLs, so both directions are needed in the core.

#include <string>
#include <string_view>

#include "base/result.h"

namespace varnook::text {

std::string base64Encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, length a multiple of four,
// "=" only as the final one or two characters, and unused bits of the last
// symbol zero (so every byte string has exactly one accepted encoding). No
// white space is skipped. The error names the offending position.
Result<std::string> base64DecodeStrict(std::string_view text);

}  // namespace varnook::text
