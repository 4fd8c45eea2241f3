#include "base/api_url.h"

#include "base/text/unicode_text.h"

namespace varnook {

namespace {

// "http" or "https" when `url` starts with one of them and "://", in any case.
std::size_t httpSchemeLength(std::string_view url) {
  const auto startsWithIgnoringCase = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] + 32) : url[i];
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (startsWithIgnoringCase("http://")) return 4;
  if (startsWithIgnoringCase("https://")) return 5;
  return 0;
}

}  // namespace

std::string normalizeApiUrl(std::string_view url) {
  std::string out = text::trim(url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  // Schemes are case-insensitive; "HTTP://" is written the usual way.
  for (std::size_t i = 0; i < httpSchemeLength(out); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  }
  return out;
}

bool isAcceptedApiUrl(std::string_view normalizedUrl) { return httpSchemeLength(normalizedUrl) > 0; }

}  // namespace varnook
