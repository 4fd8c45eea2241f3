#pragma once

// The image library's search language, as typed in the search field and
// given to `varnook-cli library search`:
//
//   red fox "snowy forest" -blurry model:animagine lora:detail seed:42
//   sampler:euler steps:20-30 cfg:7 size:832x1216 source:comfyui
//   folder:outputs after:2026-11-01 before:2026-12-01 neg:lowres sort:oldest
//
// Words and "quoted phrases" are looked for in the prompts, the checkpoint,
// the LoRA names and the file name; -word (or -"phrase") leaves out images
// that have it; neg: looks in the negative prompt only. A word with a colon
// that is not one of the filters ("score_9:1.2") is an ordinary word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace varnook::frontend {

enum class LibrarySort { Newest, Oldest, Name };

// The generators `source:` names, as the library stores them.
inline constexpr const char* kLibrarySources[] = {"comfyui", "a1111", "novelai", "fooocus",
                                                  "invokeai", "swarmui", "none"};

template <typename T>
struct LibraryRange {
  T low;
  T high;  // inclusive; equal to low for a single value
  bool operator==(const LibraryRange&) const = default;
};

struct LibraryQuery {
  std::vector<std::string> words;     // words and phrases, all of which must be found
  std::vector<std::string> prefixes;  // word*: a word that starts so, e.g. while typing
  std::vector<std::string> excluded;  // none of which may be found
  std::vector<std::string> negative;  // neg:, in the negative prompt
  std::vector<std::string> models;    // model:, part of the checkpoint name (any case)
  std::vector<std::string> loras;     // lora:, part of a LoRA name (any case)
  std::vector<std::string> samplers;  // sampler:, the sampler's name (any case)
  std::optional<std::int64_t> seed;
  std::optional<LibraryRange<std::int64_t>> steps;
  std::optional<LibraryRange<double>> cfg;
  std::optional<std::pair<int, int>> size;  // width, height in pixels
  std::optional<std::string> source;        // one of kLibrarySources
  std::vector<std::string> folders;         // folder:, part of the folder's path
  std::optional<std::int64_t> afterMs;      // the file's time, from the start of that day (UTC)
  std::optional<std::int64_t> beforeMs;     // up to the start of that day (UTC), excluded
  LibrarySort sort = LibrarySort::Newest;

  bool empty() const;
  bool operator==(const LibraryQuery&) const = default;
};

// Reads the query text. Blank text is an empty query (every image, newest
// first). A malformed filter is an error whose message names it.
Result<LibraryQuery> parseLibraryQuery(std::string_view text);

// Whether the text holds a letter or digit (any non-ASCII byte counts):
// punctuation alone ("*", "--") is no word for the full-text index.
bool hasWordCharacter(std::string_view text);

// The query as the search field sends it while the user types: the last word,
// when it is a bare word still being typed (no space after it), also finds
// the words that start so ("red fo" finds "red fox"). Anything else (a
// filter, an exclusion, a phrase, a trailing space) is left as typed.
std::string asTypedQuery(std::string_view text);

// The text as an FTS5 phrase: in double quotes, quotes inside doubled. Every
// word the user typed reaches the full-text index only this way, so no text
// can be read as the index's own query syntax.
std::string ftsPhrase(std::string_view text);

}  // namespace varnook::frontend
