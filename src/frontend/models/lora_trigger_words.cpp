#include "frontend/models/lora_trigger_words.h"

#include <set>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

namespace {

// A name as two spellings of it compare: forward slashes, lower case (the
// users' file systems do not tell case apart).
std::string comparable(std::string_view name) { return text::toLower(text::withForwardSlashes(text::trim(name))); }

}  // namespace

LoraTriggerWords LoraTriggerWords::fromCatalog(const ModelCatalog& catalog) {
  ModelQuery query;
  query.kind = ModelKind::Lora;
  query.limit = kTriggerWordIndexLimit;
  LoraTriggerWords words;
  auto& index = words.byName_;
  std::set<std::string> sharedNames;
  for (ModelEntry& entry : catalog.search(query)) {
    if (entry.triggerWords.empty()) continue;
    index[comparable(entry.path)] = entry.triggerWords;
    if (!entry.comfyName.empty()) index[comparable(entry.comfyName)] = entry.triggerWords;
    const std::string file = comparable(entry.fileName);
    if (file.empty() || sharedNames.count(file)) continue;
    // Only a file name one LoRA has stands for it.
    if (index.count(file) && file != comparable(entry.comfyName)) {
      sharedNames.insert(file);
      index.erase(file);
    } else {
      index[file] = std::move(entry.triggerWords);
    }
  }
  return words;
}

std::vector<std::string> LoraTriggerWords::find(std::string_view selected) const {
  if (byName_.empty()) return {};
  const std::string key = comparable(selected);
  if (key.empty()) return {};
  if (const auto at = byName_.find(key); at != byName_.end()) return at->second;
  const std::string file = comparable(text::lastPathSegment(key));
  if (const auto at = byName_.find(file); at != byName_.end()) return at->second;
  return {};
}

}  // namespace varnook::frontend
