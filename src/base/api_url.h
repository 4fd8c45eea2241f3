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

// `text` with the user name and password of every URL in it ("scheme://user:
// password@host") replaced by "***", for lines that go to a log.
std::string maskUrlCredentials(std::string_view text);

}  // namespace varnook
