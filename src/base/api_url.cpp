#include "base/api_url.h"

#include <algorithm>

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

std::string maskUrlCredentials(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    // The authority ends at the path, query, fragment or anything that ends a URL in prose.
    const std::size_t end = std::min(text.find_first_of("/?#\"'<> \t\r\n", start), text.size());
    const std::size_t atSign = text.substr(start, end - start).rfind('@');
    if (atSign == std::string_view::npos) continue;
    out.append(text, copied, start - copied);
    out += "***";
    copied = start + atSign;
  }
  out.append(text, copied, text.size() - copied);
  return out;
}

}  // namespace varnook
