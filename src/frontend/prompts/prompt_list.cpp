/*
 * Turns comma-separated text into a list of trimmed pieces and back. Normalizing chains the steps:
 * split, drop repeats, join; so "Cat, dog,, cat" becomes "Cat, dog".
 */
#include "frontend/prompts/prompt_list.h"

#include <unordered_set>

#include "base/text/unicode_text.h"

namespace varnook::frontend {

std::vector<std::string> splitPromptList(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // After the last piece `start` is one past the size, which ends the loop; a text without commas
  // gives one piece, a blank text none.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = text::trim(text.substr(start, comma - start));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = comma + 1;
  }
  return pieces;
}

std::vector<std::string> dedupePromptList(const std::vector<std::string>& pieces) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& piece : pieces) {
    // The lower-case form serves only as the key; the piece is kept as written.
    if (seen.insert(text::toLower(piece)).second) kept.push_back(piece);
  }
  return kept;
}

std::string joinPromptList(const std::vector<std::string>& pieces) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += pieces[i];
  }
  return joined;
}

std::string normalizePromptList(std::string_view text) { return joinPromptList(dedupePromptList(splitPromptList(text))); }

}  // namespace varnook::frontend
