#pragma once

#include <string>
#include <string_view>

namespace varnook {

// The ComfyUI base URL as both halves use it: the front end before it calls,
// the core again before every request.

// The API URL trimmed and without trailing slashes.
std::string normalizeApiUrl(std::string_view url);

// Only http:// and https:// base URLs are used (compared case-sensitively,
// after normalising).
bool isAcceptedApiUrl(std::string_view normalizedUrl);

}  // namespace varnook
