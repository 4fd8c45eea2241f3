/*
 * Checks a store that answers from memory and leaves the writing to a background writer. Changes
 * wait in a pending list, a writer is asked for when work appears, and writePending() or flush()
 * passes the list on to the inner store. Most tests put a recording store underneath and a writer
 * that only counts its starts, so the moment and order of each write can be checked without
 * threads. The last test joins the real task runner to a SQLite file.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "frontend/services/stored_document.h"
#include "frontend/services/task_runner.h"
#include "frontend/services/write_behind_store.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

// A memory store that records every write it receives and can refuse
// writes of one key.
class RecordingStore final : public LocalStore {
 public:
  Result<std::optional<std::string>> get(const std::string& key) const override {
    // Counted before the lookup, so reads that fail are included.
    ++reads;
    return memory.get(key);
  }
  Status set(const std::string& key, const std::string& value) override {
    // A refused write returns before it is recorded, so the list holds only writes that were
    // accepted.
    if (key == refusedKey) return Status::failure("disk full");
    writes.push_back(key + "=" + value);
    return memory.set(key, value);
  }
  Status remove(const std::string& key) override {
    // The leading minus marks a removal, which keeps removals and writes in one ordered list.
    writes.push_back("-" + key);
    return memory.remove(key);
  }
  // Tests fill this directly when a value should be there beforehand without showing up among the
  // recorded writes.
  MemoryLocalStore memory;
  std::vector<std::string> writes;
  std::string refusedKey;
  mutable int reads = 0;
};

// The writer as a queue the test empties by hand.
struct ManualWriter {
  int starts = 0;
  bool refuse = false;
  // The returned function only counts the request and says whether it was accepted. Nothing is
  // written until the test calls writePending() or flush().
  WriteBehindLocalStore::WriterStart start() {
    return [this] {
      ++starts;
      return !refuse;
    };
  }
};

TEST(WriteBehindLocalStore, writesLeaveTheCallerAndCoalesceUntilTheWriterRuns) {
  auto inner = std::make_shared<RecordingStore>();
  WriteBehindLocalStore store(inner);
  ManualWriter writer;
  store.setWriter(writer.start());

  // Three writes to one key wait as a single entry. With "ui" and the removal of "old" that makes
  // three pending keys from five calls, and only "abc" reaches the inner store.
  for (const char* text : {"a", "ab", "abc"}) ASSERT_TRUE(store.set("prompts", text).ok());
  ASSERT_TRUE(store.set("ui", "1").ok());
  ASSERT_TRUE(store.remove("old").ok());
  EXPECT_TRUE(inner->writes.empty()) << "nothing reaches the file on the caller's thread";
  EXPECT_EQ(writer.starts, 1) << "one writer for the whole burst";
  // Reads must see the waiting value, as the inner store does not have it yet.
  EXPECT_EQ(store.value("prompts"), "abc");
  EXPECT_EQ(store.pendingCount(), 3u);

  ASSERT_TRUE(store.writePending().ok());
  EXPECT_EQ(inner->writes, (std::vector<std::string>{"prompts=abc", "ui=1", "-old"}));
  EXPECT_EQ(store.pendingCount(), 0u);

  // Emptying the list also ends the burst, so the next change has to ask for a writer again or it
  // would wait unnoticed.
  ASSERT_TRUE(store.set("ui", "2").ok());
  EXPECT_EQ(writer.starts, 2) << "the next write starts a writer again";
}

// Both a found value and an absence are remembered after one read. Reads of the inner store are
// then made to fail, so later answers can only come from memory: four lookups of two keys cost two
// inner reads.
TEST(WriteBehindLocalStore, readsAfterTheFirstTouchNoFile) {
  auto inner = std::make_shared<RecordingStore>();
  ASSERT_TRUE(inner->memory.set("settings", "stored").ok());
  WriteBehindLocalStore store(inner);
  store.setWriter(ManualWriter{}.start());
  ASSERT_EQ(store.value("settings"), "stored");
  ASSERT_FALSE(store.value("absent").has_value());
  inner->memory.setFailReads(true);
  EXPECT_EQ(store.value("settings"), "stored");
  EXPECT_FALSE(store.value("absent").has_value());
  EXPECT_EQ(inner->reads, 2);
  // An unreadable key is not remembered as absent.
  EXPECT_FALSE(store.get("other").ok());
  inner->memory.setFailReads(false);
  ASSERT_TRUE(inner->memory.set("other", "x").ok());
  // Had the failed read been remembered as "absent", this value would stay hidden.
  EXPECT_EQ(store.value("other"), "x");
}

TEST(WriteBehindLocalStore, aFailedWriteStopsTheBatchAndIsKeptInOrderForTheNextAttempt) {
  auto inner = std::make_shared<RecordingStore>();
  ASSERT_TRUE(inner->memory.set("settings", "not json").ok());
  WriteBehindLocalStore store(inner);
  ManualWriter writer;
  store.setWriter(writer.start());

  // The damaged value is set aside before the key is overwritten; if the
  // copy cannot be written, the overwrite must not reach the file either.
  ASSERT_TRUE(setStoredDocument(store, "settings", "{}", [](const std::string& s) { return s == "{}"; },
                                "2026-12-18T10:00:00.000Z")
                  .ok());
  // Two writes are waiting: the copy under this key, then "{}" over "settings". Refusing the first
  // must hold back the second, or the old text would be lost from the file with no copy made.
  inner->refusedKey = "settings:damaged-2026-12-18T10:00:00.000Z";
  const Status first = store.writePending();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "disk full");
  EXPECT_EQ(inner->memory.value("settings"), "not json") << "the old value is still in the file";
  // The refused copy and the overwrite behind it both stay pending, in their order.
  EXPECT_EQ(store.pendingCount(), 2u);

  ASSERT_TRUE(store.set("ui", "1").ok());
  inner->refusedKey.clear();
  // "ui" was added after the failure and goes last, so the retry still writes the copy before the
  // overwrite.
  ASSERT_TRUE(store.flush().ok());
  EXPECT_EQ(inner->writes, (std::vector<std::string>{"settings:damaged-2026-12-18T10:00:00.000Z=not json",
                                                     "settings={}", "ui=1"}));
}

TEST(WriteBehindLocalStore, withoutAWriterOrWhenItIsRefusedNothingIsLost) {
  auto inner = std::make_shared<RecordingStore>();
  {
    WriteBehindLocalStore store(inner);
    // No writer yet: written at once, and its failure is the caller's.
    ASSERT_TRUE(store.set("a", "1").ok());
    EXPECT_EQ(inner->writes, std::vector<std::string>{"a=1"});
    inner->refusedKey = "b";
    // The caller learns of the failure at once, but the value also stays pending and is written
    // later.
    EXPECT_FALSE(store.set("b", "2").ok());
    inner->refusedKey.clear();

    ManualWriter writer;
    writer.refuse = true;  // the runner is shutting down
    store.setWriter(writer.start());
    ASSERT_TRUE(store.set("c", "3").ok());
    ASSERT_TRUE(store.set("d", "4").ok());
    // Neither start was accepted, so "d" has to ask again instead of assuming that the request for
    // "c" will be served.
    EXPECT_EQ(writer.starts, 2) << "a refused start is tried again by the next write";
  }
  // The destructor wrote what waited, the earlier failure included.
  EXPECT_EQ(inner->writes, (std::vector<std::string>{"a=1", "b=2", "c=3", "d=4"}));
}

TEST(WriteBehindLocalStore, onTheTaskRunnerEveryWriteReachesTheDatabase) {
  testing::TempDir dir;
  auto file = dir.path() / "local_store.sqlite3";
  {
    auto inner = std::make_shared<SqliteLocalStore>(file);
    ASSERT_TRUE(inner->isOpen());
    auto store = std::make_shared<WriteBehindLocalStore>(inner);
    TaskRunner runner(2);
    QObject context;
    std::atomic<int> failures{0};
    // The store holds this function, so a shared pointer to the store captured here would form a
    // cycle and keep it alive for good. The weak pointer avoids that, and a task that runs after
    // the store is gone does nothing.
    store->setWriter([&runner, &context, &failures, weak = std::weak_ptr(store)] {
      runner.run<bool>(&context, [weak, &failures](TaskControl&) {
        if (auto s = weak.lock(); s && !s->writePending()) ++failures;
        return true;
      });
      return true;
    });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store->set("prompts", std::to_string(i)).ok());
    ASSERT_TRUE(store->set("ui", "done").ok());
    // shutdown() waits for running tasks and refuses new ones, so flush() comes afterwards to
    // write whatever no task picked up.
    runner.shutdown();
    ASSERT_TRUE(store->flush().ok());
    EXPECT_EQ(failures.load(), 0);
  }
  // The first store is closed by now, so these values are read from the file. Of the 200 writes to
  // "prompts" only the last, "199", has to be there, since earlier ones may have been merged away.
  SqliteLocalStore reopened(file);
  EXPECT_EQ(reopened.value("prompts"), "199");
  EXPECT_EQ(reopened.value("ui"), "done");
}

}  // namespace
}  // namespace varnook::frontend
