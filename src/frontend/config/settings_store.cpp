/*
 * Keeps the window's settings as one JSON document in the local store and overlays them on the
 * configuration. Loading and saving both go through validatePersistedSettings, which builds a new
 * document from the members it knows, so a setting not copied there is lost at the next save.
 * Saving loads the current document, merges the partial one into it, validates the result and
 * writes it. applyPersistedSettings carries a few of the members into the configuration's spelling
 * and copies the API URL without a type check, so it expects a validated document.
 */
#include "frontend/config/settings_store.h"

#include <algorithm>

#include "base/text/unicode_text.h"
#include "frontend/config/model_library.h"
#include "frontend/services/stored_document.h"

namespace varnook::frontend {

namespace {

// Copies `key` from `from` to `to` when `ok` accepts the value.
template <typename Pred>
void keepIf(const Json& from, Json& to, const char* key, Pred ok) {
  if (!from.is_object()) return;
  const auto it = from.find(key);
  // A missing or refused value leaves `to` unchanged, so callers can tell unset from set.
  if (it != from.end() && ok(*it)) to[key] = *it;
}

bool isText(const Json& v) { return v.is_string(); }
bool isBool(const Json& v) { return v.is_boolean(); }

// Drops non-text and blank entries but keeps repeats: [" a ", 3, "  ", "a"] gives ["a", "a"].
Json validBlocklist(const Json& list) {
  Json out = Json::array();
  for (const Json& item : list) {
    if (!item.is_string()) continue;
    std::string t = text::trim(item.get<std::string>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

bool isKnownTab(const Json& v) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  return std::any_of(std::begin(kSettingsTabs), std::end(kSettingsTabs), [&](const char* t) { return s == t; });
}

// Lays `partial` over `base` one level deep for the listed members.
Json mergeSection(const Json& base, const Json& partial) {
  Json out = base.is_object() ? base : Json::object();
  if (!partial.is_object()) return out;
  // Nested objects and arrays are replaced whole, not merged.
  for (auto it = partial.begin(); it != partial.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace

std::optional<PersistedUiSettings> validatePersistedSettings(const Json& doc, const WorkflowFieldFilter& workflowFilter) {
  if (!doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  // The version must be the JSON integer 1; 1.0 and "1" are refused.
  if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != 1) return std::nullopt;

  Json out{{"version", 1}};
  keepIf(doc, out, "comfyuiApiUrl", isText);
  // Read entry by entry (bounded, repeats dropped) where the pool is made.
  if (const Json& servers = jsonMember(doc, "comfyuiServers"); servers.is_array()) {
    constexpr std::size_t kMaxStoredServers = 64;
    Json kept = Json::array();
    for (const Json& server : servers) {
      // The bound counts kept entries, so skipped non-objects use none of it. An empty list is
      // still stored, because applyPersistedSettings gives it a meaning of its own.
      if (kept.size() >= kMaxStoredServers) break;
      if (server.is_object()) kept.push_back(server);
    }
    out["comfyuiServers"] = std::move(kept);
  }
  keepIf(doc, out, "wildcardFolder", isText);
  if (const Json& stored = jsonMember(doc, "output"); stored.is_object()) {
    // A section stored as an object is kept even when each of its members is refused, so it may
    // come out empty.
    Json output = Json::object();
    keepIf(stored, output, "directory", isText);
    keepIf(stored, output, "autosave", isBool);
    out["output"] = output;
  }
  if (const Json& stored = jsonMember(doc, "promptRefinement"); stored.is_object()) {
    Json refinement = Json::object();
    const Json& blocklist = jsonMember(stored, "blocklist");
    if (blocklist.is_array()) refinement["blocklist"] = validBlocklist(blocklist);
    out["promptRefinement"] = refinement;
  }
  if (const Json& stored = jsonMember(doc, "modelLibrary"); stored.is_object()) {
    out["modelLibrary"] = validModelLibrarySettings(stored);
  }
  if (const Json& stored = jsonMember(doc, "workflow"); stored.is_object()) {
    // Without a filter the section passes through unchecked.
    out["workflow"] = workflowFilter ? workflowFilter(stored) : stored;
  }
  if (const Json& stored = jsonMember(doc, "prompts"); stored.is_object()) {
    // What the user last typed; a text past the bound is not the user's typing.
    const auto isPromptText = [](const Json& v) { return v.is_string() && v.get_ref<const std::string&>().size() <= kStoredPromptLimit; };
    Json prompts = Json::object();
    // A prompt of exactly 262144 bytes is kept; a longer one is dropped, not cut.
    keepIf(stored, prompts, "positive", isPromptText);
    keepIf(stored, prompts, "negative", isPromptText);
    out["prompts"] = prompts;
  }
  if (const Json& stored = jsonMember(doc, "ui"); stored.is_object()) {
    Json ui = Json::object();
    keepIf(stored, ui, "sidebarCollapsed", isBool);
    keepIf(stored, ui, "comfySettingsTab", isKnownTab);
    out["ui"] = ui;
  }
  keepIf(doc, out, "updatedAt", isText);
  return out;
}

std::optional<PersistedUiSettings> loadPersistedSettings(const LocalStore& store,
                                                         const WorkflowFieldFilter& workflowFilter) {
  const std::optional<std::string> text = store.value(kSettingsStoreKey);
  if (!text) return std::nullopt;
  const Json parsed = parseJsonOrDiscarded(*text);
  if (parsed.is_discarded()) return std::nullopt;
  return validatePersistedSettings(parsed, workflowFilter);
}

Status savePersistedSettings(LocalStore& store, const Json& partial, const std::string& updatedAtIso,
                             const WorkflowFieldFilter& workflowFilter) {
  // An unreadable or refused document starts the merge from nothing.
  Json current = loadPersistedSettings(store, workflowFilter).value_or(Json::object());
  if (partial.is_object()) {
    for (auto it = partial.begin(); it != partial.end(); ++it) {
      const std::string& key = it.key();
      if (key == "modelLibrary") {
        const Json& currentLib = jsonMember(current, "modelLibrary");
        Json lib = mergeSection(currentLib, it.value());
        // The merge above replaced each given section whole. Merging again from currentLib
        // restores the fields it lost: stored {"enabled": true, "strength": 0.7} with a partial
        // {"strength": 0.5} becomes {"enabled": true, "strength": 0.5}. A null part is skipped, so
        // it stays null and validation removes the section.
        for (const char* sub : modelLibrarySettingsSections()) {
          const Json& part = jsonMember(it.value(), sub);
          if (!part.is_null()) lib[sub] = mergeSection(jsonMember(currentLib, sub), part);
        }
        // currentLib refers into `current`, so this assignment has to come after its last use.
        current[key] = lib;
      } else if (key == "output" || key == "promptRefinement" || key == "workflow" || key == "ui" || key == "prompts") {
        current[key] = mergeSection(jsonMember(current, key.c_str()), it.value());
      } else {
        current[key] = it.value();
      }
    }
  }
  // Set after the merge, so a version or updatedAt in the partial cannot win. With version 1 in
  // place, validation also accepts the merged document.
  current["version"] = 1;
  current["updatedAt"] = updatedAtIso;
  // Stored as validated, so a bad partial never poisons the document. A
  // stored value that could not be read, or is not a settings document, is
  // never lost to this write.
  const auto validated = validatePersistedSettings(current, workflowFilter);
  // Accepts the same texts that loadPersistedSettings would return a document for.
  const auto usable = [&](const std::string& stored) {
    const Json parsed = parseJsonOrDiscarded(stored);
    return !parsed.is_discarded() && validatePersistedSettings(parsed, workflowFilter).has_value();
  };
  return setStoredDocument(store, kSettingsStoreKey, dumpJson(validated.value_or(Json::object())), usable,
                           updatedAtIso);
}

Status clearPersistedSettings(LocalStore& store) { return store.remove(kSettingsStoreKey); }

AppConfig applyPersistedSettings(const AppConfig& config, const std::optional<PersistedUiSettings>& settings) {
  if (!settings) return config;
  AppConfig next = config;
  const Json& s = *settings;
  if (s.contains("comfyuiApiUrl")) next["comfyui_api_url"] = s["comfyuiApiUrl"];
  if (const Json& servers = jsonMember(s, "comfyuiServers"); servers.is_array()) {
    // An empty stored list removes the configuration's servers, while a missing one leaves them as
    // they are.
    if (servers.empty()) {
      next.erase("comfyui_servers");
    } else {
      next["comfyui_servers"] = servers;
    }
  }
  if (s.contains("modelLibrary")) {
    next["model_library"] = modelLibraryWithSettings(jsonMember(next, "model_library"), s["modelLibrary"]);
  }
  if (s.contains("ui") && s["ui"].contains("sidebarCollapsed")) {
    next["ui"]["sidebar_collapsed"] = s["ui"]["sidebarCollapsed"];
  }
  return next;
}

// Drops the custom folders, the last scan and unknown members. Strengths are not clamped here;
// that happens when the section is saved.
Json modelLibrarySettingsFromConfig(const AppConfig& config) {
  return ModelLibrary::fromJson(jsonMember(config, "model_library")).toSettingsJson();
}

}  // namespace varnook::frontend
