// Feeds arbitrary text to the readers of prompt text that comes from files
// and from the user: dynamic prompt templates with their wildcard files, and
// prompt list files. The first byte picks the reader (modulo two).
//
// Templates: the rest of the input is split at NUL bytes into the template
// and up to four wildcard files, "a", "b", "c" and "d/e". A parsed template
// must expand to the same text twice for a seed, within the length bound, and
// count at least one combination. Prompt lists: every item has a prompt and
// a count within bounds, and the reading keeps a bounded number of problems,
// each with its line.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "frontend/generation/prompt_list_settings.h"
#include "frontend/prompts/dynamic_prompt.h"
#include "frontend/prompts/prompt_list_file.h"

namespace {

using namespace varnook;
using namespace varnook::frontend;

void readTemplate(std::string_view input) {
  static const char* const kNames[] = {"a", "b", "c", "d/e"};
  auto files = std::make_shared<MemoryWildcardSource>();
  std::size_t end = input.find('\0');
  const std::string_view text = input.substr(0, end);
  for (const char* name : kNames) {
    if (end == std::string_view::npos) break;
    const std::size_t start = end + 1;
    end = input.find('\0', start);
    files->set(name, std::string(input.substr(start, end == std::string_view::npos ? end : end - start)));
  }
  WildcardLibrary library(files);
  const Result<DynamicPrompt> prompt = DynamicPrompt::parse(text, &library);
  if (!prompt) {
    if (prompt.error().empty()) std::abort();
    return;
  }
  if (prompt->combinations() == 0 || prompt->combinations() > kMaxPromptCombinations) std::abort();
  for (std::int64_t seed : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{123456789}}) {
    const std::string expanded = prompt->expand(seed);
    if (expanded.size() > kMaxExpandedPromptBytes || expanded != prompt->expand(seed)) std::abort();
  }
}

void readList(std::string_view input) {
  // The whole reading: its kept problems bounded and each with its line.
  const PromptListReading reading = readPromptList(input, promptListSettingProblem);
  if (reading.problems.size() > kMaxPromptListProblems || reading.problems.size() != reading.problemLines.size() ||
      reading.problemCount < reading.problems.size() || reading.ok() != reading.problems.empty())
    std::abort();
  for (const PromptListItem& item : reading.items) {
    if (item.checkpoint && (item.checkpoint->empty() || item.checkpoint->size() > kMaxPromptListCheckpointBytes))
      std::abort();
  }
  const auto items = parsePromptList(input, promptListSettingProblem);
  if (items.ok() != reading.ok()) std::abort();
  if (!items) return;
  std::size_t total = 0;
  for (const PromptListItem& item : *items) {
    if (item.prompt.empty() || item.count < 1 || item.count > kMaxPromptListCount || item.line == 0) std::abort();
    total += static_cast<std::size_t>(item.count);
  }
  if (total > kMaxPromptListItems) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    readTemplate(input);
  else
    readList(input);
  return 0;
}
