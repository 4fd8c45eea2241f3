/*
 * Reduces a filename prefix to ASCII letters, digits, "_" and "-", with a gentle form for typing
 * and a stricter one that also collapses underscores.
 */
#include "frontend/generation/filename_prefix.h"

#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

std::string replaceOtherCharacters(std::string_view text, bool collapseUnderscores) {
  std::string out;
  for (const char32_t c : text::toCodePoints(text)) {
    // Works by code point, so "é" becomes one underscore, not two; the cast is lossless because
    // only ASCII passes the test.
    const char kept = isFilenamePrefixCharacter(c) ? static_cast<char>(c) : '_';
    if (collapseUnderscores && kept == '_' && !out.empty() && out.back() == '_') continue;
    out.push_back(kept);
  }
  return out;
}

}  // namespace

bool isFilenamePrefixCharacter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string filenamePrefixWhileTyping(std::string_view typed) {
  return replaceOtherCharacters(typed, /*collapseUnderscores=*/false);
}

std::string normalizeFilenamePrefix(std::string_view typed) {
  std::string out = text::trim(filenamePrefixWhileTyping(typed));
  return out.empty() ? std::string(kDefaultFilenamePrefix) : out;
}

std::string sanitizeFilenamePrefix(std::string_view prefix, std::string_view fallback) {
  // Trimming comes first, so outer blanks leave no underscores: " a  b//c " gives "a_b_c".
  std::string out = replaceOtherCharacters(text::trim(prefix), /*collapseUnderscores=*/true);
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace varnook::frontend
