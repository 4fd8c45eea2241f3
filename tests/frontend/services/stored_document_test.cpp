// Local-store documents after a failed read: a value that is there but not
// usable is kept aside before the write, and a value that cannot be read is
// not written over at all. The UI settings, the presets and the LoRA add-on
// overrides all save this way.

#include "frontend/services/stored_document.h"

#include <gtest/gtest.h>

#include "frontend/config/settings_store.h"
#include "frontend/generation/presets.h"
#include "frontend/generation/prompt_addons.h"
#include "support/fake_clock.h"

namespace varnook::frontend {
namespace {

// A fixed time makes the name of the set-aside key predictable, so a test can compute it with
// damagedValueKey.
constexpr const char* kNow = "2026-12-16T10:00:00.000Z";

// The check handed to setStoredDocument: an old value that passes it may be overwritten, and one
// that fails it must be kept aside first.
bool isJsonObject(const std::string& text) { return parseJsonOrDiscarded(text).is_object(); }

// Each row stores an old value, saves a new document over it and looks for the old value under
// another key. Absent and usable values leave no copy. For unusable ones the copy goes under the
// damaged key, or under the first free numbered name: with that key and its "-2" taken, "oops"
// ends up under "-3".
TEST(StoredDocument, KeepsWhatItCannotUseAndWritesNothingOverWhatItCannotRead) {
  struct Row {
    std::string name;
    std::optional<std::string> stored;  // before the write
    std::vector<std::string> takenDamagedKeys;
    std::optional<std::string> keptUnder;  // the key the old value must be found under afterwards
  };
  const std::string damaged = damagedValueKey("doc", kNow);
  const Row rows[] = {
      {"absent", std::nullopt, {}, std::nullopt},
      {"usable", R"({"a": 1})", {}, std::nullopt},
      {"not JSON", "{not json", {}, damaged},
      {"not an object", "[1, 2]", {}, damaged},
      {"an earlier copy in the same millisecond", "{not json", {damaged}, damaged + "-2"},
      {"two earlier copies", "oops", {damaged, damaged + "-2"}, damaged + "-3"},
  };
  for (const Row& row : rows) {
    // A fresh store for every row, so that copies from one row cannot occupy the damaged keys of
    // the next.
    MemoryLocalStore store;
    if (row.stored) {
      ASSERT_TRUE(store.set("doc", *row.stored));
    }
    for (const std::string& key : row.takenDamagedKeys) ASSERT_TRUE(store.set(key, "earlier"));
    ASSERT_TRUE(setStoredDocument(store, "doc", R"({"new": true})", isJsonObject, kNow)) << row.name;
    EXPECT_EQ(store.value("doc"), R"({"new": true})") << row.name;
    if (row.keptUnder) {
      EXPECT_EQ(store.value(*row.keptUnder), row.stored) << row.name;
    }
    // Earlier copies must keep their content, since each may be the only trace of a value the user
    // once had.
    for (const std::string& key : row.takenDamagedKeys) EXPECT_EQ(store.value(key), "earlier") << row.name;
    if (!row.keptUnder) {
      EXPECT_EQ(store.value(damaged), std::nullopt) << row.name;
    }
  }
}

TEST(StoredDocument, AReadErrorOrAFailedCopyWritesNothing) {
  MemoryLocalStore unreadable;
  ASSERT_TRUE(unreadable.set("doc", R"({"mine": 1})"));
  unreadable.setFailReads(true);
  const Status refused = setStoredDocument(unreadable, "doc", "{}", isJsonObject, kNow);
  ASSERT_FALSE(refused);
  // The message is meant for the user, and the part searched for says that the value was kept
  // without being overwritten.
  EXPECT_NE(refused.error().find("上書きせずに残しました"), std::string::npos) << refused.error();
  // Reads are switched back on only so that the test can look at the stored value.
  unreadable.setFailReads(false);
  EXPECT_EQ(unreadable.value("doc"), R"({"mine": 1})");

  MemoryLocalStore full;
  ASSERT_TRUE(full.set("doc", "{damaged"));
  // The old value is damaged, so a copy has to be written before the document. With writes
  // failing, the save reports the failure and the damaged text stays in place.
  full.setFailWrites(true);
  EXPECT_FALSE(setStoredDocument(full, "doc", "{}", isJsonObject, kNow));
  EXPECT_EQ(full.value("doc"), "{damaged");
}

// Each document's own save, over a damaged and over an unreadable value.
TEST(StoredDocument, SettingsPresetsAndLoraOverridesKeepTheOldValue) {
  struct Document {
    std::string name;
    // A plain C string, which is why the comparison further down wraps one side in std::string:
    // otherwise it would compare pointers instead of text.
    const char* key;
    std::function<Status(LocalStore&)> save;
  };
  const Document documents[] = {
      {"UI settings", kSettingsStoreKey,
       [](LocalStore& store) {
         return savePersistedSettings(store, Json{{"comfyuiApiUrl", "http://127.0.0.1:8188"}}, kNow, nullptr);
       }},
      {"presets", kPresetsKey,
       [](LocalStore& store) {
         testing::FakeRandom random({0.25});
         return savePresets(store, builtInPresets(kNow, 0, random), kNow);
       }},
      {"LoRA add-on overrides", kLoraAddonOverridesKey,
       [](LocalStore& store) {
         LoraAddonOverride o;
         o.loraFileName = "alice.safetensors";
         o.updatedAt = kNow;
         return saveLoraAddonOverride(store, {}, o).stored;
       }},
  };
  // Four ways to be unusable: cut-off JSON, bytes that are not valid UTF-8, an object with a
  // version the settings and presets do not accept, and valid JSON that is not an object.
  const std::string damagedValues[] = {"{\"version\": 1, \"presets\": [", "\xFF\xFE{}", R"({"version": 99})", "42"};
  for (const Document& doc : documents) {
    for (const std::string& old : damagedValues) {
      MemoryLocalStore store;
      ASSERT_TRUE(store.set(doc.key, old));
      const Status saved = doc.save(store);
      // The LoRA overrides are any JSON object, so {"version": 99} is usable there.
      const bool usableHere = doc.key == std::string(kLoraAddonOverridesKey) && isJsonObject(old);
      ASSERT_TRUE(saved) << doc.name << " " << old << ": " << saved.error();
      // Guards against a save that reports success but leaves the old value in place.
      EXPECT_NE(store.value(doc.key), old) << doc.name;
      // For {"version": 99} the settings and the presets must leave a copy, while the LoRA
      // overrides must leave none, because they can use that object.
      EXPECT_EQ(store.value(damagedValueKey(doc.key, kNow)), usableHere ? std::nullopt : std::optional(old))
          << doc.name << " " << old;
    }
    // An unreadable value may be perfectly good, so here the save has to fail instead of setting
    // anything aside.
    MemoryLocalStore unreadable;
    ASSERT_TRUE(unreadable.set(doc.key, "user's value"));
    unreadable.setFailReads(true);
    EXPECT_FALSE(doc.save(unreadable)) << doc.name;
    unreadable.setFailReads(false);
    EXPECT_EQ(unreadable.value(doc.key), "user's value") << doc.name;
  }
}

// Follows the whole path of a failed start: loadPresets cannot read the key but still returns a
// list to show, and saving that list has to be refused while reads fail. Otherwise one edit would
// replace the user's presets with the built-in ones.
TEST(StoredDocument, PresetsThatCannotBeReadAreNotReplacedByTheBuiltInOnes) {
  MemoryLocalStore store;
  const std::string mine = R"({"version": 1, "presets": [{"id": "mine", "name": "Mine"}]})";
  ASSERT_TRUE(store.set(kPresetsKey, mine));
  store.setFailReads(true);
  testing::FakeRandom random({0.25});
  const std::vector<Preset> shown = loadPresets(store, kNow, 0, random);
  EXPECT_FALSE(savePresets(store, shown, kNow)) << "the next edit must not write the built-in list over the user's";
  store.setFailReads(false);
  EXPECT_EQ(store.value(kPresetsKey), mine);
}

}  // namespace
}  // namespace varnook::frontend
