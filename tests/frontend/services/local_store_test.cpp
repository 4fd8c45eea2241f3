/*
 * Holds the in-memory and the SQLite key-value stores to one contract, then checks what only the
 * file-backed store can show. The contract tests take a bool parameter and get their store from
 * make(), so each test body runs once per store. The remaining tests open SQLite files directly:
 * one closes and reopens a store, and two give it a path it cannot use and expect errors from its
 * calls instead of a crash.
 */
#include <gtest/gtest.h>

#include <memory>

#include "frontend/services/local_store.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::TempDir;

// Both stores must behave alike; each test runs against each.
class LocalStoreContract : public ::testing::TestWithParam<bool> {
 protected:
  // The SQLite file lies in dir_, a fixture member, so the folder outlives the store that a test
  // body holds.
  std::unique_ptr<LocalStore> make() {
    if (GetParam()) return std::make_unique<SqliteLocalStore>(dir_.path() / "local_store.sqlite3");
    return std::make_unique<MemoryLocalStore>();
  }
  TempDir dir_;
};

TEST_P(LocalStoreContract, getSetRemove) {
  auto store = make();
  auto missing = store->get("varnook.settings.v1");
  // A key that was never set is a successful read holding no value. Callers rely on this to tell
  // "absent" from "could not be read".
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  const std::string value = "{\"日本語\": \"値\", \"nul\": \"a\\u0000b\"}";
  ASSERT_TRUE(store->set("varnook.settings.v1", value).ok());
  // An empty string is a stored value, not an absence, and must still be there after the other key
  // is removed.
  ASSERT_TRUE(store->set("other", "").ok());
  EXPECT_EQ(store->value("varnook.settings.v1"), value);
  EXPECT_EQ(store->value("other"), std::string());

  ASSERT_TRUE(store->set("varnook.settings.v1", "second").ok());
  EXPECT_EQ(store->value("varnook.settings.v1"), "second");

  ASSERT_TRUE(store->remove("varnook.settings.v1").ok());
  ASSERT_TRUE(store->remove("never-set").ok());
  EXPECT_FALSE(store->value("varnook.settings.v1").has_value());
  EXPECT_EQ(store->value("other"), std::string());
}

// Keys are compared literally. If "a%" acted as an SQL LIKE pattern, it could match "ab", and a
// key containing a quote must not end the statement it is used in.
TEST_P(LocalStoreContract, keysAreNotPatterns) {
  auto store = make();
  ASSERT_TRUE(store->set("a%", "1").ok());
  ASSERT_TRUE(store->set("a'; DROP TABLE entries; --", "2").ok());
  EXPECT_FALSE(store->value("ab").has_value());
  EXPECT_EQ(store->value("a'; DROP TABLE entries; --"), "2");
  EXPECT_EQ(store->value("a%"), "1");
}

INSTANTIATE_TEST_SUITE_P(Stores, LocalStoreContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sqlite" : "Memory"; });

TEST(SqliteLocalStore, valuesSurviveReopening) {
  TempDir dir;
  {
    SqliteLocalStore store(dir / "local_store.sqlite3");
    ASSERT_TRUE(store.isOpen()) << store.openError();
    ASSERT_TRUE(store.set("varnook.presets.v1", "{\"version\":1}").ok());
  }
  SqliteLocalStore again(dir / "local_store.sqlite3");
  EXPECT_EQ(again.value("varnook.presets.v1"), "{\"version\":1}");
}

TEST(SqliteLocalStore, aCorruptFileIsReportedNotFatal) {
  TempDir dir;
  // The file is 4096 'x' bytes and some text, so it lacks the header that every SQLite database
  // starts with.
  std::string junk(4096, 'x');
  junk.append("definitely not a database");
  const auto file = dir.write("local_store.sqlite3", junk);
  SqliteLocalStore store(file);
  EXPECT_FALSE(store.isOpen());
  EXPECT_FALSE(store.openError().empty());
  const auto read = store.get("k");
  EXPECT_FALSE(read.ok());
  // value() turns a read error into "no value", so only get() shows that the read failed.
  EXPECT_FALSE(store.value("k").has_value());
  EXPECT_FALSE(store.set("k", "v").ok());
  EXPECT_FALSE(store.remove("k").ok());
}

TEST(SqliteLocalStore, aFolderThatCannotHoldTheFileIsReported) {
  TempDir dir;
  dir.write("blocker", "file");
  // "blocker" is a regular file used as the parent folder, so the path can be neither created nor
  // opened.
  SqliteLocalStore store(dir / "blocker" / "local_store.sqlite3");
  EXPECT_FALSE(store.isOpen());
  EXPECT_FALSE(store.set("k", "v").ok());
}

}  // namespace
}  // namespace varnook::frontend
