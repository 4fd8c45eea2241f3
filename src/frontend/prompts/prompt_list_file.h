#pragma once

// Prompt list files: a queue of prompts read from a text file. Each line is
// one prompt as written (dynamic syntax in it is left to whoever expands the
// item), or a JSON object with that line's own settings:
//
//   1girl, {red|blue} hair, looking at viewer
//   {"prompt": "a castle", "negative": "blurry", "seed": 5, "count": 2, "steps": 30, "cfg": 7}
//
// "prompt" is needed; "negative", "seed", "count" (how many items the
// line makes, 1 to 100) and "checkpoint" (the checkpoint of that line's
// items, instead of the one selected) may follow, and every other member is a setting
// override whose name and value the caller's check accepts (the generation
// settings' own field table: width, height, steps, cfg, sampler_name, ...).
// A line is JSON when it starts with "{" and, after any spaces, a '"'; a
// dynamic prompt that starts the same way can be written as JSON.
// Blank lines and lines starting with "#" are skipped; a UTF-8 byte order
// mark and CRLF line ends are accepted. A problem refuses the whole file,
// naming its line ("3 行目: ..."), so nothing is queued from a list the user
// has to fix anyway; the reading goes on to find the next few, so that one
// look at the list shows what to fix.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace varnook::frontend {

// A list is read whole, so its size is checked first. 4 MB holds 10,000
// prompts of 400 bytes; the item bound keeps a queue something a person
// meant to run.
inline constexpr std::uint64_t kMaxPromptListFileBytes = 4ULL * 1024 * 1024;
inline constexpr std::size_t kMaxPromptListItems = 10'000;  // items of all lines, counts included
inline constexpr int kMaxPromptListCount = 100;
// A checkpoint name is a file name below ComfyUI's model folder.
inline constexpr std::size_t kMaxPromptListCheckpointBytes = 512;
// How many problems one reading keeps (the rest are only counted).
inline constexpr std::size_t kMaxPromptListProblems = 5;

struct PromptListItem {
  std::size_t line = 0;  // 1-based line of the file
  std::string prompt;
  std::optional<std::string> negative;
  std::optional<std::int64_t> seed;
  int count = 1;
  std::optional<std::string> checkpoint;
  Json settings = Json::object();  // the line's setting overrides, as written, each accepted by the check

  bool operator==(const PromptListItem&) const = default;
};

// Empty when a setting override is taken, otherwise why not (Japanese).
// "seed" is checked here too; the accepted value becomes the item's seed.
using PromptListSettingCheck = std::function<std::string(std::string_view name, const Json& value)>;

// All of a list's text: the items of its good lines and its problems.
struct PromptListReading {
  std::vector<PromptListItem> items;
  std::size_t lineCount = 0;  // lines that hold a prompt, good or not
  std::size_t itemCount = 0;  // the items the lines make, counts included
  // The first kMaxPromptListProblems problems in file order, each naming its
  // line (a problem of the whole file, such as its size, names none).
  std::vector<std::string> problems;
  std::vector<std::size_t> problemLines;  // the line of each kept problem, 0 for the whole file
  std::size_t problemCount = 0;  // all that were found

  bool ok() const { return problemCount == 0; }
};

// Reads every line; a null check refuses every override. Stops at the item
// bound: what follows would not be queued either.
PromptListReading readPromptList(std::string_view text, const PromptListSettingCheck& check);
// The same for a file, read off the UI thread after its size is checked.
PromptListReading readPromptListFileLines(const std::string& pathUtf8, const PromptListSettingCheck& check);

// The items of a list's text, or its first problem.
Result<std::vector<PromptListItem>> parsePromptList(std::string_view text, const PromptListSettingCheck& check);

// Reads the file (off the UI thread) after checking its size, then parses it.
Result<std::vector<PromptListItem>> readPromptListFile(const std::string& pathUtf8,
                                                       const PromptListSettingCheck& check);

}  // namespace varnook::frontend
