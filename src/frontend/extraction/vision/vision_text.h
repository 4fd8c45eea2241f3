#pragma once

// The text tests of the vision node scan. Every catalogue entry is turned
// into a bounded JSON preview and tested against a few dozen short
// case-insensitive patterns; with catalogues of thousands of entries that
// has to be one pass over each text, not one regular expression per pattern.

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace varnook::frontend {

// The JSON text of `value` with two-space indentation; when that is longer
// than `limit` characters, its first `limit` characters, a line feed and
// "... truncated ...". Writes no more of the value than it needs, so a huge
// value costs no more than a small one.
std::string previewJson(const Json& value, std::size_t limit = 6000);

// The same for an object made of these members (absent ones already left
// out), without building it.
std::string previewJsonObject(const std::vector<std::pair<std::string_view, const Json*>>& members, std::size_t limit);

// A pattern of the scan, written as the usual expression syntax restricted
// to what the scan needs: literal text, ".*" (anything but a line break),
// "\s*" (white space, line breaks included), and an optional last character
// ("x?" at the very end, which a search "anywhere" can ignore). Matching is
// ASCII case-insensitive, anywhere in the text.
class TextPattern {
 public:
  explicit TextPattern(std::string_view source);
  const std::string& source() const { return source_; }
  // The literal pieces, lower-cased, in order.
  const std::vector<std::string>& pieces() const { return pieces_; }
  // `lowered` must be ASCII lower-cased already.
  bool matchesLowered(std::string_view lowered) const;
  bool matches(std::string_view text) const;

 private:
  bool matchFrom(std::string_view text, std::size_t piece, std::size_t at) const;
  std::string source_;
  std::vector<std::string> pieces_;
  std::vector<bool> spaceGap_;  // gap before piece i+1: "\s*" (true) or ".*" (false)
};

// A fixed set of patterns tested together: one pass finds which of their
// literal pieces a text holds, and only patterns whose pieces are all there
// are matched in full.
class PatternSet {
 public:
  static constexpr std::size_t kMaxPieces = 256;
  using PieceSet = std::bitset<kMaxPieces>;

  PatternSet() = default;
  // Returns the index of the new pattern.
  std::size_t add(std::string_view source);
  // Builds the search automaton; call once after the last add.
  void finish();

  // The pieces a lower-cased text holds.
  PieceSet scan(std::string_view lowered) const;
  bool matches(std::size_t pattern, std::string_view lowered, const PieceSet& present) const;
  // Whether any of the patterns matches.
  bool anyMatches(const std::vector<std::size_t>& patterns, std::string_view lowered, const PieceSet& present) const;

 private:
  std::size_t pieceIndex(const std::string& piece);
  std::vector<TextPattern> patterns_;
  std::vector<PieceSet> needs_;
  std::vector<std::string> pieces_;
  // Aho-Corasick automaton over bytes.
  std::vector<int> next_;         // state * 256 + byte
  std::vector<PieceSet> output_;  // pieces ending in each state
};

// ASCII lower-casing (the patterns are ASCII; the few non-ASCII letters
// whose lower case is ASCII are not worth a Unicode pass over megabytes).
std::string asciiLower(std::string_view text);

}  // namespace varnook::frontend
