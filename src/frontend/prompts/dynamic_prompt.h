#pragma once

// Dynamic prompts: a prompt template whose choices are made from a seed, so
// that the same template, seed and wildcard files always give the same text,
// on every platform.
//
//   {a|b|c}        one of the options
//   {2$$a|b|c}     two different options, in the order they are written,
//                  joined with ", " (the separator of tag prompts)
//   {1-3$$a|b|c}   one to three of them (a range may start at 0: "maybe none")
//   {3::a|b}       weights: a weighs 3, b 1 (greater than 0, up to three decimals)
//   __name__       one line of name.txt in the wildcard folder,
//                  __folder/name__ one of folder/name.txt
//   {2$$__name__}  two different lines of name.txt (up to 100), in file order
//   \{  \}  \|     a literal brace or bar, and \_ an underscore, for a "__"
//                  that is not a wildcard ("<lora:my\__style__v2:0.8>"); every
//                  other backslash stays as written, so "\(" and "\)" reach
//                  ComfyUI unchanged
//
// Options nest, and hold wildcards; a wildcard line may hold this syntax too
// (weights belong to choices: every line of a file weighs the same, so a
// line written twice is picked twice as often).
// Options are taken exactly as written; only in a counted choice ($$) each
// pick is trimmed of spaces and empty picks are left out of the join, so
// "{0-2$$a|b}" gives "", "a", "b" or "a, b". Everything else passes through:
// "(word:1.2)", "[a|b]", "<lora:x:0.8>". "__" starts a wildcard only when a
// name (letters, digits, "_", "-", ".", "/", "\", any non-ASCII) and a closing
// "__" follow, so "^__^" stays text.
//
// A template with a problem is refused with the problem and its 1-based
// character position ("位置 12: 閉じていない { があります"), never read as
// text: an unbalanced brace, an empty {}, a count the options cannot give
// ("{5$$a|b}" is refused, not clamped to 2: fewer picks than written would
// go unnoticed, and is most often a forgotten option or a typo), a bad
// weight, an unknown or refused wildcard name, a wildcard file that is too
// large, too long or not UTF-8, a loop of wildcards, more than a million
// parsed pieces (choices, options, texts, wildcards) in a template and the
// files it reads, which bounds the memory that parsed wildcard lines take.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "frontend/prompts/wildcard_source.h"

namespace varnook::frontend {

// combinations() stops counting here (10^15); the panel shows "以上".
inline constexpr std::uint64_t kMaxPromptCombinations = 1'000'000'000'000'000ULL;
// The longest template, and the longest text an expansion may reach (a
// template whose longest expansion is longer is refused when parsed).
inline constexpr std::size_t kMaxPromptTemplateBytes = 256 * 1024;
inline constexpr std::size_t kMaxExpandedPromptBytes = 64 * 1024;
// Braces inside braces, and wildcards inside wildcard lines.
inline constexpr int kMaxChoiceNesting = 32;
inline constexpr int kMaxWildcardDepth = 16;

// The bounds of wildcard files. 500,000 lines: real collections hold up to
// tens of thousands per file, and the line table costs 12 bytes a line, so a
// file stays under 6 MB of table beside its 16 MB of text; a file of a
// million lines is refused with a message rather than indexed.
struct WildcardLimits {
  std::uint64_t maxFileBytes = 16ULL * 1024 * 1024;
  std::size_t maxLines = 500'000;
  std::size_t maxFiles = 512;                           // distinct files one library holds
  std::uint64_t maxTotalBytes = 256ULL * 1024 * 1024;  // all of them together
};

namespace dynamic_prompt_detail {
struct Sequence;
struct WildcardFile;
class Parser;
}  // namespace dynamic_prompt_detail

// The wildcard files of one folder, each read and parsed once and kept for
// later templates. Safe to share between threads; reads happen in the thread
// that parses. forget() (for instance when the user edited the files) makes
// the next parse read them again; templates parsed before keep their files.
class DynamicPrompt;

class WildcardLibrary {
 public:
  explicit WildcardLibrary(std::shared_ptr<const WildcardSource> source, WildcardLimits limits = {});
  ~WildcardLibrary();
  WildcardLibrary(const WildcardLibrary&) = delete;
  WildcardLibrary& operator=(const WildcardLibrary&) = delete;

  void forget();
  std::size_t fileCount() const;

 private:
  friend class DynamicPrompt;
  friend class dynamic_prompt_detail::Parser;
  struct State;
  std::shared_ptr<const WildcardSource> source_;
  WildcardLimits limits_;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

// A parsed template: parse once, expand for every item with its seed.
// Copies share the parsed form; expanding is safe from several threads.
class DynamicPrompt {
 public:
  // `library` may be null (no wildcard folder set): then a wildcard is an
  // error saying so. Wildcard files are read here, not later, so a template
  // that may hold wildcards is parsed in a task, never on the UI thread.
  static Result<DynamicPrompt> parse(std::string_view text, WildcardLibrary* library);

  // True when the template holds a choice or a wildcard. expand() is the
  // text to send either way: it has the escapes ("\{") resolved.
  bool isDynamic() const;
  // The number of different choices, saturating at kMaxPromptCombinations.
  // Choices count, not texts: "{a|a}" counts 2, a line written twice in a
  // wildcard file (a way to weigh it) counts twice.
  std::uint64_t combinations() const;
  // The text for one seed; the same seed gives the same text.
  std::string expand(std::int64_t seed) const;
  // The texts for seeds firstSeed, firstSeed + 1, ... (count of them).
  std::vector<std::string> preview(std::int64_t firstSeed, std::size_t count) const;

 private:
  std::shared_ptr<const dynamic_prompt_detail::Sequence> root_;
  bool dynamic_ = false;
  std::uint64_t combinations_ = 1;
};

}  // namespace varnook::frontend
