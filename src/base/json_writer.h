#pragma once

// Compact JSON text written faster than nlohmann's serializer, which
// escapes strings a byte at a time: a metadata result is mostly long prompt
// and workflow strings, and the batch reader writes thousands of them.

#include <string>
#include <string_view>

#include "base/json.h"

namespace varnook {

// Appends exactly the text dumpJson(value) gives (compact form).
void appendCompactJson(std::string& out, const Json& value);

// Appends `text` as a JSON string literal, as dumpJson would write it.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace varnook
