#include "base/api_url.h"

#include "base/text/unicode_text.h"

namespace varnook {

std::string normalizeApiUrl(std::string_view url) {
  std::string out = text::trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool isAcceptedApiUrl(std::string_view normalizedUrl) {
  return text::startsWith(normalizedUrl, "http://") || text::startsWith(normalizedUrl, "https://");
}

}  // namespace varnook
