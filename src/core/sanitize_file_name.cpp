/*
 * Turns a text into a file name by passes over its code points: reserved and control characters
 * become underscores, white space is joined, underscore pairs are thinned out, the edges are
 * stripped and the length is capped. A text that leaves nothing gives kShortProductName.
 */
#include "core/sanitize_file_name.h"

#include "base/app_identity.h"
#include "base/text/unicode_text.h"

namespace varnook {

namespace {

bool isReplaced(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool isEdgeTrimmed(char32_t c) { return c == U'_' || c == U'.' || c == U' '; }

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  const std::u32string trimmed = text::toCodePoints(text::trim(name));

  std::u32string replaced;
  replaced.reserve(trimmed.size());
  // This must precede the white-space pass: inner tabs are control characters and turn into
  // underscores here, so "a\t\tb" becomes "a__b" and later "a_b".
  for (char32_t c : trimmed) replaced.push_back(isReplaced(c) ? U'_' : c);

  // Runs of white space become one underscore; leading and trailing runs vanish.
  std::u32string joined;
  bool pendingGap = false;
  for (char32_t c : replaced) {
    if (text::isUnicodeWhiteSpace(c)) {
      // The gap is only noted; its underscore is written once another character follows.
      pendingGap = !joined.empty();
      continue;
    }
    if (pendingGap) joined.push_back(U'_');
    pendingGap = false;
    joined.push_back(c);
  }

  // One left-to-right pass: each pair of underscores becomes one ("___" → "__").
  std::u32string collapsed;
  collapsed.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    collapsed.push_back(joined[i]);
    if (joined[i] == U'_' && i + 1 < joined.size() && joined[i + 1] == U'_') ++i;
  }

  std::size_t begin = 0;
  std::size_t end = collapsed.size();
  while (begin < end && isEdgeTrimmed(collapsed[begin])) ++begin;
  while (end > begin && isEdgeTrimmed(collapsed[end - 1])) --end;
  std::u32string result = collapsed.substr(begin, end - begin);

  if (result.empty()) return kShortProductName;
  // The limit counts code points, not bytes, so no character is split: 80 kana still take 240
  // bytes in UTF-8.
  if (result.size() > 80) result.resize(80);
  return text::fromCodePoints(result);
}

}  // namespace varnook
