/*
 * Turns a model name the user chose into the name to send to ComfyUI. resolveComfyModelName trims
 * the name, builds a list of trimmed, distinct candidates and tries looser and looser comparisons,
 * stopping at the first that gives a single answer. When none does, the last path segment is used
 * and matched stays false.
 */
#include "frontend/generation/model_name_resolution.h"

#include <algorithm>
#include <set>

#include "base/text/path_text.h"
#include "base/text/unicode_text.h"

namespace varnook::frontend {

void to_json(Json& j, const ModelNameResolution& r) {
  j = Json{{"original", r.original}, {"value", r.value}, {"matched", r.matched}, {"source", r.source}};
}

ModelNameResolution resolveComfyModelName(std::string_view name, const std::vector<std::string>& candidates) {
  ModelNameResolution r;
  r.original = std::string(name);
  const std::string trimmed = text::trim(name);
  if (trimmed.empty()) {
    r.source = "empty";
    return r;
  }

  std::vector<std::string> list;
  std::set<std::string> seen;
  for (const std::string& c : candidates) {
    std::string t = text::trim(c);
    if (t.empty() || !seen.insert(t).second) continue;
    list.push_back(std::move(t));
  }
  // A name ending in a separator has no last segment; sending the whole
  // name is then more useful than sending nothing.
  std::string base(text::lastPathSegment(trimmed));
  if (base.empty()) base = trimmed;

  auto matchedWith = [&](std::string value, const char* source) {
    r.value = std::move(value);
    r.matched = true;
    r.source = source;
    return r;
  };

  if (std::find(list.begin(), list.end(), trimmed) != list.end()) return matchedWith(trimmed, "exact");
  if (std::find(list.begin(), list.end(), base) != list.end()) return matchedWith(base, "basename");

  const std::string slashedName = text::withForwardSlashes(trimmed);
  std::vector<const std::string*> suffixHits;
  for (const std::string& c : list) {
    const std::string s = text::withForwardSlashes(c);
    // The character before the suffix must be a separator: "D:/loras/pony/x.safetensors" matches
    // "pony/x.safetensors", but "D:/loras/mypony/x.safetensors" does not.
    if (slashedName == s ||
        (slashedName.size() > s.size() && text::endsWith(slashedName, s) &&
         slashedName[slashedName.size() - s.size() - 1] == '/')) {
      suffixHits.push_back(&c);
    }
  }
  if (suffixHits.size() == 1) return matchedWith(*suffixHits.front(), "path_suffix");

  // Last try, for a file listed under another folder: "a/x.safetensors" finds "b/x.safetensors".
  // With "c/x.safetensors" listed too, there are two hits and the name stays unmatched.
  std::vector<const std::string*> baseHits;
  for (const std::string& c : list) {
    if (text::lastPathSegment(c) == base) baseHits.push_back(&c);
  }
  if (baseHits.size() == 1) return matchedWith(*baseHits.front(), "allowed_basename");

  r.value = base;
  r.matched = false;
  r.source = list.empty() ? "basename_no_candidates" : "unmatched";
  return r;
}

}  // namespace varnook::frontend
