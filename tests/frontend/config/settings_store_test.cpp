/*
 * Tests the life of the persisted window settings: validating what the local store holds, merging
 * new sections into it, clearing it, and laying it over the configuration document. Stored text is
 * parsed and checked field by field, so one bad value costs only itself, while a wrong version or
 * shape discards the whole document. Saving works on the earlier stored content, and applying
 * translates camelCase names into the configuration's snake_case ones. An in-memory store stands
 * in for the real one.
 */
#include <gtest/gtest.h>

#include "frontend/config/settings_store.h"
#include "frontend/shell/shell_controller.h"

namespace varnook::frontend {
namespace {

// The store functions receive the workflow check as an argument; these tests pass the shell
// controller's own, so the expected workflow fields depend on its rules.
const WorkflowFieldFilter kFilter = &ShellController::filterWorkflowFields;

// A stored text and the outcome of loading it. A null expectation means that nothing is loaded at
// all, which differs from a loaded document whose sections have lost their fields.
struct StoredCase {
  const char* name;
  const char* stored;    // text in the local store
  const char* expected;  // validated document, or nullptr for "absent"
};

// The first four cases are rejected whole: unparsable text, another version, a version given as
// text, and an array. The others lose or correct single values. A section can end up as an empty
// "ui" object, a width of 5000 is lowered to 2048, and steps given as "20" is dropped rather than
// converted.
TEST(SettingsStore, readsOnlyValidVersionOneFields) {
  const StoredCase cases[] = {
      {"not json", "{nope", nullptr},
      {"version 2", R"({"version":2,"comfyuiApiUrl":"http://x"})", nullptr},
      {"version as text", R"({"version":"1"})", nullptr},
      {"not an object", R"([1,2])", nullptr},
      {"wrong types dropped",
       R"({"version":1,"comfyuiApiUrl":5,"output":{"directory":"D:/out","autosave":"yes"},
           "ui":{"sidebarCollapsed":"no","comfySettingsTab":"secret"},"updatedAt":7})",
       R"({"version":1,"output":{"directory":"D:/out"},"ui":{}})"},
      {"blocklist trimmed, blanks and non-texts dropped",
       R"({"version":1,"promptRefinement":{"blocklist":["  watermark ","",3,"   ","text"]}})",
       R"({"version":1,"promptRefinement":{"blocklist":["watermark","text"]}})"},
      {"lora strength clamped, anima texts only",
       R"({"version":1,"modelLibrary":{"selectedCheckpoint":"a.safetensors","detailLora":{"enabled":true,"strength":9},
           "characterLora":{"strength":-1,"selected":7},"anima":{"model":"m","vae":false},"selectedVae":null}})",
       R"({"version":1,"modelLibrary":{"selectedCheckpoint":"a.safetensors","detailLora":{"enabled":true,"strength":1.5},
           "characterLora":{"strength":0.0},"anima":{"model":"m"}}})"},
      {"workflow fields checked one by one",
       R"({"version":1,"workflow":{"template_id":"nope","width":5000,"steps":"20","cfg":7.25,"fixed_seed":1,
           "model_type":"auto","sampler_name":"","use_optional_vae":true,"unknown":1}})",
       R"({"version":1,"workflow":{"width":2048,"cfg":7.25,"model_type":"auto","sampler_name":""}})"},
      {"known tab kept", R"({"version":1,"ui":{"comfySettingsTab":"logs","sidebarCollapsed":false},"updatedAt":"t"})",
       R"({"version":1,"ui":{"sidebarCollapsed":false,"comfySettingsTab":"logs"},"updatedAt":"t"})"},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so no earlier text can influence the next load.
    MemoryLocalStore store;
    ASSERT_TRUE(store.set(kSettingsStoreKey, c.stored).ok());
    const auto loaded = loadPersistedSettings(store, kFilter);
    if (!c.expected) {
      EXPECT_FALSE(loaded.has_value());
    } else {
      // Stops before the empty optional would be dereferenced below.
      ASSERT_TRUE(loaded.has_value());
      EXPECT_EQ(*loaded, Json::parse(c.expected));
    }
  }
}

// Two saves touch the same sections with different fields. The second must add to or replace
// single fields, even two levels down: detailLora gains enabled and keeps the selected name and
// the 0.4 strength from the first save.
TEST(SettingsStore, saveMergesSectionsFieldByFieldAndStampsTheDocument) {
  MemoryLocalStore store;
  ASSERT_TRUE(savePersistedSettings(store,
                                    Json::parse(R"({"comfyuiApiUrl":"http://a","output":{"directory":"D:/x"},
                                      "modelLibrary":{"detailLora":{"selected":"d.safetensors","strength":0.4}},
                                      "ui":{"sidebarCollapsed":false}})"),
                                    "2026-01-01T00:00:00.000Z", kFilter)
                  .ok());
  // Neither save passes a version or updatedAt; both come from the save itself, and the timestamp
  // ends up as that of the second call.
  ASSERT_TRUE(savePersistedSettings(store,
                                    Json::parse(R"({"output":{"autosave":true},
                                      "modelLibrary":{"detailLora":{"enabled":false}},
                                      "ui":{"comfySettingsTab":"paths"},"comfyuiApiUrl":"http://b"})"),
                                    "2026-01-02T00:00:00.000Z", kFilter)
                  .ok());
  const std::string text = *store.value(kSettingsStoreKey);
  EXPECT_EQ(text.find('\n'), std::string::npos);  // written without indentation
  const Json doc = Json::parse(text);
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["updatedAt"], "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(doc["comfyuiApiUrl"], "http://b");
  EXPECT_EQ(doc["output"], Json::parse(R"({"directory":"D:/x","autosave":true})"));
  EXPECT_EQ(doc["modelLibrary"]["detailLora"],
            Json::parse(R"({"enabled":false,"selected":"d.safetensors","strength":0.4})"));
  EXPECT_EQ(doc["ui"], Json::parse(R"({"sidebarCollapsed":false,"comfySettingsTab":"paths"})"));

  // After clearing, loading reports absence, the same result as for an unusable document.
  ASSERT_TRUE(clearPersistedSettings(store).ok());
  EXPECT_FALSE(loadPersistedSettings(store, kFilter).has_value());
}

TEST(SettingsStore, storedValuesWinOverTheConfigurationDocument) {
  AppConfig config = defaultConfig();
  // These two values are set apart from the defaults so that the checks can tell a file value from
  // a default and from a stored one.
  config["comfyui_api_url"] = "http://from-file:8188";
  config["model_library"]["selected_vae"] = "file.vae";
  // Leaves out several fields on purpose, among them selectedVae, the character slot's switch and
  // anima's model, to show that sections are merged and not replaced.
  const Json stored = Json::parse(R"({"version":1,"comfyuiApiUrl":"http://from-store:8188",
    "modelLibrary":{"selectedCheckpoint":"c.safetensors","characterLora":{"strength":1.2},
                    "anima":{"textEncoder":"te.safetensors"}},
    "ui":{"sidebarCollapsed":false}})");
  const AppConfig applied = applyPersistedSettings(config, stored);
  EXPECT_EQ(applied["comfyui_api_url"], "http://from-store:8188");
  EXPECT_EQ(applied["model_library"]["selected_checkpoint"], "c.safetensors");
  EXPECT_EQ(applied["model_library"]["selected_vae"], "file.vae");  // not stored: the file's value stays
  EXPECT_EQ(applied["model_library"]["character_lora"]["strength"], 1.2);
  // Only the strength was stored, so the switch keeps the default configuration's value.
  EXPECT_EQ(applied["model_library"]["character_lora"]["enabled"], true);
  EXPECT_EQ(applied["model_library"]["anima"]["text_encoder"], "te.safetensors");
  EXPECT_EQ(applied["model_library"]["anima"]["model"], "anima_baseV10.safetensors");
  EXPECT_EQ(applied["ui"]["sidebar_collapsed"], false);
  // With nothing stored, the configuration passes through unchanged.
  EXPECT_EQ(applyPersistedSettings(config, std::nullopt), config);
}

// The further servers are stored like the API URL: kept through validation
// (objects only), laid over the file's list, and an empty list removes it.
TEST(SettingsStore, theStoredServerListReplacesTheFilesAndAnEmptyOneRemovesIt) {
  AppConfig config = defaultConfig();
  config["comfyui_servers"] = Json::parse(R"([{"url":"http://from-file:8188"}])");
  // The list holds one object, a text and a number; only the object survives, with its members
  // intact.
  const auto validated = validatePersistedSettings(
      Json::parse(R"({"version":1,"comfyuiServers":[{"url":"http://gpu2:8188","name":"GPU-2"},"junk",7]})"), kFilter);
  ASSERT_TRUE(validated.has_value());
  EXPECT_EQ((*validated)["comfyuiServers"], Json::parse(R"([{"url":"http://gpu2:8188","name":"GPU-2"}])"));
  EXPECT_EQ(applyPersistedSettings(config, validated)["comfyui_servers"],
            Json::parse(R"([{"url":"http://gpu2:8188","name":"GPU-2"}])"));
  // Validation has to keep the empty list: if it were dropped here, it would look like a list that
  // was never stored, and the file's servers would stay. Applying it removes the key instead of
  // writing an empty array.
  const auto emptied = validatePersistedSettings(Json::parse(R"({"version":1,"comfyuiServers":[]})"), kFilter);
  EXPECT_FALSE(applyPersistedSettings(config, emptied).contains("comfyui_servers"));
}

}  // namespace
}  // namespace varnook::frontend
