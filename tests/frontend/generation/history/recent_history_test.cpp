/*
 * Checks how the list of recent generations is kept: newest first, at most 50, without repeats.
 * The same ordering tests run on the memory store and the SQLite store, and further tests cover
 * what SQLite alone must do, such as giving entries back after reopening and sharing a file or
 * connection with the settings store. Parsing and migration bring over the older form, a JSON list
 * under one settings key, which is removed only once its entries are stored. Adding goes through a
 * helper that keeps the new list in memory even when the store refuses the write.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/text/base64.h"
#include "frontend/generation/history/recent_history.h"
#include "frontend/services/sqlite_database.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

using testing::TempDir;

// The bytes are a repeatable pattern, not a real image. Seed 1 starts with 17, 48 and seed 2 with
// 34, 65. Because 17 is odd, seeds less than 256 apart give different bytes, so a mixed-up picture
// is noticed, and the same seed compares equal across calls.
std::string pngDataUrl(int seed, std::size_t size = 4096) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 17) % 256);
  return "data:image/png;base64," + text::base64Encode(bytes);
}

// The same n gives the same id on each call, because all parts of the id are fixed; this is what
// lets a test add an entry again. An empty dataUrl means the generated picture, not an entry
// without one.
HistoryEntry entry(int n, std::string dataUrl = {}) {
  HistoryEntry e;
  e.promptId = "p" + std::to_string(n);
  e.image.filename = "ComfyUI_" + std::to_string(n) + ".png";
  e.image.fetchedAt = "2026-12-16T11:00:00.000Z";
  e.image.picture = ImageBytes::fromDataUrl(dataUrl.empty() ? pngDataUrl(n) : dataUrl);
  e.id = historyEntryId(e.promptId, e.image.filename, e.image.fetchedAt, 1);
  e.message = "生成画像を取得しました。";
  e.images = std::vector<GeneratedImage>{e.image};
  e.usedSeed = 1000 + n;
  return e;
}

// Returns the prompt ids, not the entry ids, so expected orders can be written as p1, p2.
std::vector<std::string> idsOf(const std::vector<HistoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.promptId);
  return out;
}

// One store under test: the name becomes the suffix of the test's name, so it may hold only
// letters, digits and underscores, and the function opens a store in the given folder.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<RecentHistoryStore>(const TempDir&)> open;
};

// Each test gets a new fixture and so its own folder, which keeps SQLite rows from one test out of
// the next. The store is a local of the test body and is destroyed before dir_.
class RecentHistoryStores : public ::testing::TestWithParam<StoreKind> {
 protected:
  std::unique_ptr<RecentHistoryStore> open() const { return GetParam().open(dir_); }
  TempDir dir_;
};

// The entries are added one at a time, each going in front of the earlier ones, so the 51st pushes
// out p1 and leaves p51 to p2.
TEST_P(RecentHistoryStores, keepsThe50NewestOf51) {
  auto store = open();
  for (int n = 1; n <= 51; ++n) ASSERT_TRUE(store->add({entry(n)}));
  const auto loaded = store->load();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 50u);
  EXPECT_EQ(loaded->front().promptId, "p51");
  EXPECT_EQ(loaded->back().promptId, "p2");
}

// The list goes from p1, p2 to p4, p3, p1, p2 and then, when p1 is added again, to p1, p4, p3, p2.
// The old row has to go, or p1 would show up twice.
TEST_P(RecentHistoryStores, aBatchGoesFirstInItsOrderAndAnEntryAddedAgainMovesUp) {
  auto store = open();
  ASSERT_TRUE(store->add({entry(1), entry(2)}));
  ASSERT_TRUE(store->add({entry(4), entry(3)}));
  ASSERT_TRUE(store->add({entry(1)}));
  const auto loaded = store->load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(idsOf(*loaded), (std::vector<std::string>{"p1", "p4", "p3", "p2"}));
  ASSERT_TRUE(store->clear());
  EXPECT_TRUE(store->load()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RecentHistoryStores,
    ::testing::Values(StoreKind{"memory", [](const TempDir&) { return std::make_unique<MemoryRecentHistoryStore>(); }},
                      StoreKind{"sqlite",
                                [](const TempDir& dir) {
                                  return std::make_unique<SqliteRecentHistoryStore>(dir.path() / "local_store.sqlite3");
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the picture forms a row must carry: a large one, a second image that differs from the
// entry's own, a data URL without base64, and none at all.
TEST(SqliteRecentHistoryStore, givesBackEveryEntryExactlyAfterReopening) {
  TempDir dir;
  HistoryEntry full = entry(1, pngDataUrl(1, 300000));
  full.snapshot = GenerationSnapshot{};
  full.snapshot->positivePrompt = "1girl";
  full.snapshot->blocklist = std::vector<std::string>{"watermark"};
  full.workflowJson = "{}";
  full.generationRecordId = "rec-1";
  HistoryEntry twoImages = entry(2);
  twoImages.images->push_back(entry(3).image);  // a second, different image
  HistoryEntry notBase64 = entry(4, "data:text/plain,hello");
  HistoryEntry noImageData = entry(5, "");
  // entry() has filled in a generated picture for the empty argument, so both the picture and its
  // copy in images are cleared by hand.
  noImageData.image.picture = {};
  noImageData.images.reset();
  const std::vector<HistoryEntry> entries = {full, twoImages, notBase64, noImageData};
  {
    // The inner block closes this store before the file is opened again, so what is loaded next
    // can come only from disk.
    SqliteRecentHistoryStore store(dir.path() / "local_store.sqlite3");
    ASSERT_TRUE(store.isOpen()) << store.openError();
    ASSERT_TRUE(store.add(entries));
  }
  SqliteRecentHistoryStore reopened(dir.path() / "local_store.sqlite3");
  const auto loaded = reopened.load();
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].promptId);
    EXPECT_TRUE((*loaded)[i] == entries[i]);
    EXPECT_EQ((*loaded)[i].image.picture.dataUrl(), entries[i].image.picture.dataUrl());
  }
  // The row's picture is read once: the image and its copy in `images` share it.
  EXPECT_EQ((*loaded)[0].image.picture.bytes(), (*(*loaded)[0].images)[0].picture.bytes());
  // Two null pointers would be equal too, so the comparison above proves sharing only together
  // with this check.
  EXPECT_NE((*loaded)[0].image.picture.bytes(), nullptr);
}

TEST(SqliteRecentHistoryStore, sharesTheFileWithTheLocalStore) {
  TempDir dir;
  SqliteLocalStore local(dir.path() / "local_store.sqlite3");
  SqliteRecentHistoryStore history(dir.path() / "local_store.sqlite3");
  ASSERT_TRUE(local.set("varnook.settings.v1", "{}"));
  ASSERT_TRUE(history.add({entry(1)}));
  EXPECT_EQ(local.value("varnook.settings.v1"), "{}");
  EXPECT_EQ(history.load()->size(), 1u);

  // A file of 4096 x characters has no SQLite header. Adding and loading must report failure here;
  // an empty list from load() would look like a history without entries.
  SqliteRecentHistoryStore notADatabase(dir.write("garbage.sqlite3", std::string(4096, 'x')));
  EXPECT_FALSE(notADatabase.isOpen());
  EXPECT_FALSE(notADatabase.add({entry(1)}));
  EXPECT_FALSE(notADatabase.load());
}

// The window's stores share one connection: while a history write holds it
// (here, a write transaction held longer than SQLite's busy time-out), a
// settings write waits its turn instead of failing with "database is locked".
TEST(ApplicationStores, aSettingsWriteWaitsForAHistoryWriteInsteadOfFailing) {
  TempDir dir;
  auto opened = openApplicationDatabase(dir.path());
  ASSERT_TRUE(opened) << opened.error();
  const std::shared_ptr<SqliteConnection> connection = opened.value();
  SqliteLocalStore local(connection, "");
  SqliteRecentHistoryStore history(connection, "");
  ASSERT_TRUE(local.isOpen() && history.isOpen());

  // Tells the main thread that the lock is held. Without waiting for it, the settings write could
  // run first and the test would pass without any contention.
  std::atomic<bool> holding{false};
  std::thread writer([&] {
    // Held until the thread ends, so the connection is released only after COMMIT and the waiting
    // write does not land inside this transaction.
    auto held = connection->lock();
    EXPECT_EQ(sqlite3_exec(connection->handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    holding = true;
    // Lasts 300 ms longer than the busy time-out, so a write that relied on that time-out alone
    // would already have given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(kApplicationDatabaseBusyMs + 300));
    sqlite3_exec(connection->handle(), "COMMIT", nullptr, nullptr, nullptr);
  });
  while (!holding) std::this_thread::yield();
  const Status written = local.set("varnook.settings.v1", R"({"output":{"autosave":true}})");
  // The result is checked after the join: leaving the test with a thread still joinable would end
  // the whole process.
  writer.join();
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(local.value("varnook.settings.v1"), R"({"output":{"autosave":true}})");

  // The application's own pair works the same on its file.
  ApplicationStores stores = openApplicationStores(dir.path());
  ASSERT_TRUE(stores.history->add({entry(1)}));
  ASSERT_TRUE(stores.store->set("k", "v"));
  EXPECT_EQ(stores.history->load()->size(), 1u);
  EXPECT_EQ(stores.store->value("k"), "v");

  // Without a data folder both fail with the same reason.
  ApplicationStores none = openApplicationStores(std::nullopt);
  // Both stores still exist without a folder, so callers need no null check and learn the reason
  // from the failed call.
  EXPECT_EQ(none.store->set("k", "v").error(), "the application data folder is not available");
  EXPECT_EQ(none.history->load().error(), "the application data folder is not available");
}

// An entry needs a text id, a prompt id and an image object. One that lacks any of these is
// skipped without losing its neighbours, and text that is not a JSON list gives an empty history.
TEST(ParseRecentHistory, keepsOnlyUsableEntries) {
  const Json image{{"filename", "a.png"}, {"dataUrl", "data:image/png;base64,AA=="}};
  struct Case {
    const char* name;
    Json stored;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"not a list", Json{{"id", "x"}}, {}},
      {"usable", Json::array({Json{{"id", "a"}, {"promptId", "p"}, {"image", image}}}), {"a"}},
      {"id not text", Json::array({Json{{"id", 1}, {"promptId", "p"}, {"image", image}}}), {}},
      {"no prompt id", Json::array({Json{{"id", "a"}, {"image", image}}}), {}},
      {"image not an object", Json::array({Json{{"id", "a"}, {"promptId", "p"}, {"image", "a.png"}}}), {}},
      {"not an object", Json::array({"a", Json{{"id", "b"}, {"promptId", "p"}, {"image", image}}}), {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const auto& e : parseRecentHistory(c.stored.dump())) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids);
  }
  EXPECT_TRUE(parseRecentHistory("{not json").empty());

  // Wrong types deeper inside do not cost the entry. A dataUrl that is not text leaves an empty
  // picture; in images the number 1 is dropped while the object stays, giving one image; and
  // images that is no list is treated as absent.
  const auto forced = parseRecentHistory(
      Json::array({Json{{"id", "a"}, {"promptId", "p"}, {"image", {{"dataUrl", 5}}}, {"images", {1, {{"dataUrl", false}}}}},
                   Json{{"id", "b"}, {"promptId", "p"}, {"image", image}, {"images", "none"}}})
          .dump());
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_TRUE(forced[0].image.picture.empty());
  ASSERT_TRUE(forced[0].images);
  ASSERT_EQ(forced[0].images->size(), 1u);
  EXPECT_TRUE((*forced[0].images)[0].picture.empty());
  EXPECT_FALSE(forced[1].images);

  Json many = Json::array();
  for (int i = 0; i < 60; ++i) many.push_back(Json{{"id", std::to_string(i)}, {"promptId", "p"}, {"image", image}});
  const auto first50 = parseRecentHistory(many.dump());
  ASSERT_EQ(first50.size(), 50u);
  // The cut keeps the front of the stored list, so of ids 0 to 59 the last one left is 49.
  EXPECT_EQ(first50.back().id, "49");
}

TEST(MigrateRecentHistory, movesTheOldKeyOnceAndRemovesIt) {
  TempDir dir;
  SqliteLocalStore local(dir.path() / "local_store.sqlite3");
  SqliteRecentHistoryStore history(dir.path() / "local_store.sqlite3");
  // The list is stored newest first and must come out in that order, with the broken item dropped
  // and the others still moved.
  Json old = Json::array({Json(entry(3)), Json{{"id", "broken"}}, Json(entry(2)), Json(entry(1))});
  ASSERT_TRUE(local.set(kRecentHistoryLegacyKey, old.dump()));

  ASSERT_TRUE(migrateRecentHistory(local, history));
  EXPECT_EQ(local.value(kRecentHistoryLegacyKey), std::nullopt);
  const auto moved = history.load();
  ASSERT_TRUE(moved);
  EXPECT_EQ(idsOf(*moved), (std::vector<std::string>{"p3", "p2", "p1"}));
  EXPECT_TRUE(moved->front() == entry(3));

  // Nothing left to move; and a key left behind by an interrupted move is
  // removed without importing its entries a second time.
  ASSERT_TRUE(migrateRecentHistory(local, history));
  ASSERT_TRUE(local.set(kRecentHistoryLegacyKey, Json::array({Json(entry(9))}).dump()));
  ASSERT_TRUE(migrateRecentHistory(local, history));
  EXPECT_EQ(local.value(kRecentHistoryLegacyKey), std::nullopt);
  EXPECT_EQ(idsOf(*history.load()), (std::vector<std::string>{"p3", "p2", "p1"}));
}

// The old key holds the only copy until the store accepts the entries, so a refused write has to
// leave it in place for a later attempt.
TEST(MigrateRecentHistory, keepsTheKeyWhenTheEntriesCannotBeStored) {
  MemoryLocalStore local;
  MemoryRecentHistoryStore history;
  ASSERT_TRUE(local.set(kRecentHistoryLegacyKey, Json::array({Json(entry(1))}).dump()));
  history.setFailWrites(true);
  EXPECT_FALSE(migrateRecentHistory(local, history));
  EXPECT_TRUE(local.value(kRecentHistoryLegacyKey));
}

// A refused write still returns the new entry in the list for this session, in front of the
// earlier ones, and replaces both log lines with one warning. The store itself keeps p1 and p2, so
// p3 would not be there after a reload.
TEST(AddHistoryEntries, logsTheAddAndKeepsTheListInMemoryWhenTheWriteIsRefused) {
  MemoryRecentHistoryStore store;
  const auto first = addHistoryEntries(store, {}, {entry(1), entry(2)});
  EXPECT_TRUE(first.stored);
  EXPECT_EQ(idsOf(first.entries), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(first.logLines, (std::vector<std::string>{"history saved", "history entries added: 2"}));

  store.setFailWrites(true);
  const auto refused = addHistoryEntries(store, first.entries, {entry(3)});
  EXPECT_FALSE(refused.stored);
  EXPECT_EQ(idsOf(refused.entries), (std::vector<std::string>{"p3", "p1", "p2"}));
  ASSERT_EQ(refused.logLines.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // store's own error text open.
  EXPECT_EQ(refused.logLines[0].rfind("history save warning: ", 0), 0u);
  EXPECT_EQ(idsOf(loadRecentHistory(store)), (std::vector<std::string>{"p1", "p2"}));
}

}  // namespace
}  // namespace varnook::frontend
