#pragma once

#include <string>
#include <string_view>

namespace varnook {

// The ComfyUI base URL as both halves use it: the front end before it calls,
// the core again before every request.

// The API URL trimmed, without trailing slashes, and with an http or https
// scheme in lower case.
std::string normalizeApiUrl(std::string_view url);

// Only http:// and https:// base URLs are used (in any case).
bool isAcceptedApiUrl(std::string_view normalizedUrl);

}  // namespace varnook
