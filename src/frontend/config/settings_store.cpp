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
  if (it != from.end() && ok(*it)) to[key] = *it;
}

bool isText(const Json& v) { return v.is_string(); }
bool isBool(const Json& v) { return v.is_boolean(); }

Json validLoraSlot(const Json& slot) {
  Json out = Json::object();
  keepIf(slot, out, "enabled", isBool);
  keepIf(slot, out, "selected", isText);
  if (const auto strength = jsonFiniteNumber(jsonMember(slot, "strength"))) {
    out["strength"] = std::clamp(*strength, 0.0, 1.5);
  }
  return out;
}

Json validModelLibrary(const Json& lib) {
  Json out = Json::object();
  keepIf(lib, out, "selectedCheckpoint", isText);
  for (const LoraSlotDefinition& slot : kLoraSlots) {
    const Json& stored = jsonMember(lib, slot.settingsKey);
    if (stored.is_object()) out[slot.settingsKey] = validLoraSlot(stored);
  }
  keepIf(lib, out, "selectedVae", isText);
  if (const Json& stored = jsonMember(lib, "anima"); stored.is_object()) {
    Json anima = Json::object();
    for (const char* k : {"model", "textEncoder", "vae"}) keepIf(stored, anima, k, isText);
    out["anima"] = anima;
  }
  return out;
}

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
  for (auto it = partial.begin(); it != partial.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace

std::optional<PersistedUiSettings> validatePersistedSettings(const Json& doc, const WorkflowFieldFilter& workflowFilter) {
  if (!doc.is_object()) return std::nullopt;
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != 1) return std::nullopt;

  Json out{{"version", 1}};
  keepIf(doc, out, "comfyuiApiUrl", isText);
  keepIf(doc, out, "wildcardFolder", isText);
  if (const Json& stored = jsonMember(doc, "output"); stored.is_object()) {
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
    out["modelLibrary"] = validModelLibrary(stored);
  }
  if (const Json& stored = jsonMember(doc, "workflow"); stored.is_object()) {
    out["workflow"] = workflowFilter ? workflowFilter(stored) : stored;
  }
  if (const Json& stored = jsonMember(doc, "prompts"); stored.is_object()) {
    // What the user last typed; a text past the bound is not the user's typing.
    const auto isPromptText = [](const Json& v) { return v.is_string() && v.get_ref<const std::string&>().size() <= kStoredPromptLimit; };
    Json prompts = Json::object();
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
  Json current = loadPersistedSettings(store, workflowFilter).value_or(Json::object());
  if (partial.is_object()) {
    for (auto it = partial.begin(); it != partial.end(); ++it) {
      const std::string& key = it.key();
      if (key == "modelLibrary") {
        const Json& currentLib = jsonMember(current, "modelLibrary");
        Json lib = mergeSection(currentLib, it.value());
        for (const char* sub : {kDetailLoraSlot.settingsKey, kCharacterLoraSlot.settingsKey, "anima"}) {
          const Json& part = jsonMember(it.value(), sub);
          if (!part.is_null()) lib[sub] = mergeSection(jsonMember(currentLib, sub), part);
        }
        current[key] = lib;
      } else if (key == "output" || key == "promptRefinement" || key == "workflow" || key == "ui" || key == "prompts") {
        current[key] = mergeSection(jsonMember(current, key.c_str()), it.value());
      } else {
        current[key] = it.value();
      }
    }
  }
  current["version"] = 1;
  current["updatedAt"] = updatedAtIso;
  // Stored as validated, so a bad partial never poisons the document. A
  // stored value that could not be read, or is not a settings document, is
  // never lost to this write.
  const auto validated = validatePersistedSettings(current, workflowFilter);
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
  if (s.contains("modelLibrary")) {
    const Json& lib = s["modelLibrary"];
    Json& target = next["model_library"];
    if (lib.contains("selectedCheckpoint")) target["selected_checkpoint"] = lib["selectedCheckpoint"];
    if (lib.contains("selectedVae")) target["selected_vae"] = lib["selectedVae"];
    if (lib.contains("anima")) {
      const Json& anima = lib["anima"];
      if (anima.contains("model")) target["anima"]["model"] = anima["model"];
      if (anima.contains("textEncoder")) target["anima"]["text_encoder"] = anima["textEncoder"];
      if (anima.contains("vae")) target["anima"]["vae"] = anima["vae"];
    }
    for (const LoraSlotDefinition& slot : kLoraSlots) {
      if (!lib.contains(slot.settingsKey)) continue;
      const Json& stored = lib[slot.settingsKey];
      for (const char* field : {"enabled", "selected", "strength"}) {
        if (stored.contains(field)) target[slot.libraryKey][field] = stored[field];
      }
    }
  }
  if (s.contains("ui") && s["ui"].contains("sidebarCollapsed")) {
    next["ui"]["sidebar_collapsed"] = s["ui"]["sidebarCollapsed"];
  }
  return next;
}

Json modelLibrarySettingsFromConfig(const AppConfig& config) {
  const Json& lib = jsonMember(config, "model_library");
  auto slot = [](const Json& s) {
    const Json& strength = jsonMember(s, "strength");
    return Json{{"enabled", jsonBool(s, "enabled", true)},
                {"selected", jsonText(s, "selected")},
                {"strength", strength.is_number() ? strength : Json(0.0)}};
  };
  const Json& anima = jsonMember(lib, "anima");
  return Json{{"selectedCheckpoint", jsonText(lib, "selected_checkpoint")},
              {kDetailLoraSlot.settingsKey, slot(jsonMember(lib, kDetailLoraSlot.libraryKey))},
              {kCharacterLoraSlot.settingsKey, slot(jsonMember(lib, kCharacterLoraSlot.libraryKey))},
              {"selectedVae", jsonText(lib, "selected_vae")},
              {"anima",
               {{"model", jsonText(anima, "model")},
                {"textEncoder", jsonText(anima, "text_encoder")},
                {"vae", jsonText(anima, "vae")}}}};
}

}  // namespace varnook::frontend
