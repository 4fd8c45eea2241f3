/*
 * Checks loading and saving of the generation records file and of its fallback copy in the local
 * store. Some tests run the real commands on a temporary folder, others feed in prepared replies
 * to reach errors that are hard to cause on disk. A load reports whether the file must be copied
 * aside before it is overwritten; that state goes into the save, and each save returns the state
 * for the next one. The last test covers the writer that puts overlapping saves in sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/generation/history/generation_records_store.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeCoreClient;
using testing::FakeRandom;
using testing::TempDir;

constexpr const char* kNow = "2026-12-16T11:15:30.000Z";

GenerationRecord record(const std::string& id, const std::string& file) {
  GenerationRecord r;
  r.id = id;
  r.createdAt = kNow;
  r.outputFilename = file;
  return r;
}

// Builds the same records either as a bare list or inside the object with version and update time,
// the two forms a load has to accept.
std::string storedRecords(const std::vector<std::string>& ids, bool bare) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(record(id, id + ".png"));
  return bare ? list.dump() : Json{{"version", 1}, {"records", list}, {"updatedAt", kNow}}.dump();
}

std::vector<std::string> idsOf(const std::vector<GenerationRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// The records commands of a real core, on files in a temporary folder.
class RecordsOnDisk : public ::testing::Test {
 protected:
  // Puts the real command executor behind the client, so these tests also cover what the commands
  // do to the files. App data points into the temporary folder, and the fixed clock value is kNow
  // in Unix seconds.
  RecordsOnDisk() {
    core::CommandContext ctx;
    ctx.appData = core::platform::fixedAppDataLocator(dir_.path());
    ctx.now = [] { return std::chrono::system_clock::time_point{std::chrono::seconds{1797419730}}; };
    core_ = std::make_shared<BridgeCoreClient>(std::make_shared<core::CommandExecutor>(core::CommandBridge(ctx)));
  }
  fs::path folder() const { return dir_.path() / "com.varnook.comfyui-link"; }
  fs::path file() const { return folder() / "generation_history.json"; }
  void writeFile(const std::string& text) const {
    dir_.write("com.varnook.comfyui-link/generation_history.json", text);
  }
  std::string readFile(const fs::path& p) const { return dir_.read(fs::relative(p, dir_.path()).string()); }
  // Finds the copies by the start of their name, because the rest varies. The check for the folder
  // comes first, as iterating over a missing directory throws.
  std::vector<fs::path> keptCopies() const {
    std::vector<fs::path> copies;
    if (!fs::exists(folder())) return copies;
    for (const auto& e : fs::directory_iterator(folder())) {
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // for the prefix.
      if (e.path().filename().string().rfind("generation_history.json.damaged-", 0) == 0) copies.push_back(e.path());
    }
    return copies;
  }
  Result<GenerationRecordsLoad> load() { return loadGenerationRecords(core_.get(), store_, kNow, random_); }

  // Declared before core_, so the folder is destroyed after the client that works in it.
  TempDir dir_;
  std::shared_ptr<CoreClient> core_;
  MemoryLocalStore store_;
  FakeRandom random_{{0.5}};
};

TEST_F(RecordsOnDisk, aFreshMachineLoadsNoRecordsAndGetsTheFolder) {
  const auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->records.empty());
  EXPECT_EQ(loaded->storageKind, "app_data_json");
  EXPECT_EQ(loaded->path, file().string());
  // A missing file is not a damaged one, so there is nothing to copy before the first save.
  EXPECT_FALSE(loaded->fileNeedsKeeping);
  EXPECT_TRUE(fs::is_directory(folder()));
}

// Whatever the file held, the next save keeps its records (merged in) or a
// byte-for-byte copy of it; nothing is lost.
TEST_F(RecordsOnDisk, everyKindOfFileSurvivesTheNextSave) {
  // The bytes repeat the same way on every run. They begin with 0 and 138 (7919 % 251), which is
  // neither JSON nor valid UTF-8, so the copy must be made from raw bytes and not from decoded
  // text.
  std::string garbage(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> loadedIds;  // read from the file
    // Also the value expected of fileNeedsKeeping after the load.
    bool keptCopy;
  };
  // Cutting the object form after 60 characters leaves its JSON unclosed. The row without records
  // is valid JSON, but it still needs a copy, since saving would overwrite content that was not
  // loaded.
  const std::vector<Case> cases = {
      {"bare list", storedRecords({"a", "b"}, true), {"a", "b"}, false},
      {"object form", storedRecords({"a", "b"}, false), {"a", "b"}, false},
      {"damaged JSON", storedRecords({"a", "b"}, false).substr(0, 60), {}, true},
      {"JSON without records", "{\"something\":\"else\"}", {}, true},
      {"10 MB of garbage", garbage, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copies of the previous row, so the count below belongs to this row alone.
    for (const fs::path& p : keptCopies()) fs::remove(p);
    writeFile(c.content);

    const auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error();
    // store_ is shared by all rows. The empty list for the damaged JSON therefore also shows that
    // the earlier saves through the core left no records there to fall back on.
    EXPECT_EQ(idsOf(loaded->records), c.loadedIds);
    EXPECT_EQ(loaded->fileNeedsKeeping, c.keptCopy);

    const auto merged = mergeGenerationRecords(loaded->records, {record("new", "new.png")});
    // Carries the file's path and the need for a copy from the load into the save.
    const RecordsSaveOutcome saved =
        saveGenerationRecords(core_.get(), store_, recordsFileStateOf(*loaded), merged, 1, kNow);
    ASSERT_TRUE(saved.status) << saved.status.error();

    const auto copies = keptCopies();
    ASSERT_EQ(copies.size(), c.keptCopy ? 1u : 0u);
    if (c.keptCopy) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 10 MB.
      EXPECT_TRUE(readFile(copies[0]) == c.content);
      EXPECT_EQ(saved.keptCopyPath, copies[0].string());
      // The copy is logged first and the path last.
      EXPECT_EQ(saved.logLines.front(), "generation metadata damaged file kept: " + copies[0].string());
    }
    const Json written = Json::parse(readFile(file()));
    std::vector<std::string> writtenIds;
    for (const Json& r : written["records"]) writtenIds.push_back(r["id"]);
    // The merge puts the added record in front of the loaded ones.
    std::vector<std::string> expected = {"new"};
    expected.insert(expected.end(), c.loadedIds.begin(), c.loadedIds.end());
    EXPECT_EQ(writtenIds, expected);
    EXPECT_EQ(saved.logLines.back(), "generation metadata path: " + file().string());
  }
}

TEST_F(RecordsOnDisk, aDamagedFileIsKeptOnceEvenWhenNobodyLoadedIt) {
  writeFile("{\"records\": [ broken");
  // With no load there is no knowledge of the file, so the save has to find the damage itself
  // before it writes.
  RecordsFileState state;  // no load in this run
  RecordsSaveOutcome first = saveGenerationRecords(core_.get(), store_, state, {record("a", "a.png")}, 1, kNow);
  ASSERT_TRUE(first.status) << first.status.error();
  EXPECT_EQ(first.logLines, (std::vector<std::string>{"generation metadata damaged file kept: " + *first.keptCopyPath,
                                                      "generation metadata records saved: 1",
                                                      "generation metadata path: " + file().string()}));
  // Passing on the state returned by the first save is what tells this one that the file has been
  // dealt with; no second copy appears.
  const RecordsSaveOutcome second =
      saveGenerationRecords(core_.get(), store_, first.fileState, {record("b", "b.png"), record("a", "a.png")}, 1, kNow);
  ASSERT_TRUE(second.status) << second.status.error();
  EXPECT_FALSE(second.keptCopyPath);
  ASSERT_EQ(keptCopies().size(), 1u);
  // The copy still holds the broken text, not the records of the first save.
  EXPECT_EQ(readFile(keptCopies()[0]), "{\"records\": [ broken");
}

TEST(GenerationRecordsLoad, fallsBackToTheLocalStoreWhenTheFileCannotBeUsed) {
  const std::string local = storedRecords({"local"}, false);
  struct Case {
    const char* name;
    CommandReply read;
    std::optional<std::string> localStore;
    bool ok;
    std::vector<std::string> ids;
    const char* kind;
    bool needsKeeping;
  };
  // A read error and text that is not JSON both turn to the local store and mark the file as
  // needing a copy. Valid JSON without a record list does not: the result is empty and of kind
  // app_data_json, although the local store holds a record. The load fails only in the row where
  // both sources are broken.
  const std::vector<Case> cases = {
      {"file read", CommandReply::text(storedRecords({"file"}, true)), local, true, {"file"}, "app_data_json", false},
      {"read error", CommandReply::error("generation_history.jsonを読み込めませんでした: x"), local, true, {"local"},
       "local_storage", true},
      {"not JSON", CommandReply::text("{oops"), local, true, {"local"}, "local_storage", true},
      {"not JSON, nothing local", CommandReply::text("{oops"), std::nullopt, true, {}, "local_storage", true},
      {"not JSON, local copy not JSON either", CommandReply::text("{oops"), "also broken", false, {}, "", true},
      {"JSON without a record list", CommandReply::text("{\"x\":1}"), local, true, {}, "app_data_json", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLocalStore store;
    // Without a value the key is never set, which is different from a stored text that is broken.
    if (c.localStore) {
      ASSERT_TRUE(store.set(kGenerationRecordsLocalStoreKey, *c.localStore));
    }
    FakeRandom random({0.5});
    // Takes replies that were already fetched, so no core is needed here.
    const auto loaded =
        generationRecordsFromReplies(c.read, CommandReply::text("/data/generation_history.json"), store, kNow, random);
    ASSERT_EQ(loaded.ok(), c.ok);
    // A failed load has no value, so the remaining columns of that row are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(idsOf(loaded->records), c.ids);
    EXPECT_EQ(loaded->storageKind, c.kind);
    // The path comes from the second reply and is reported even when the records came from the
    // local store.
    EXPECT_EQ(loaded->path, "/data/generation_history.json");
    EXPECT_EQ(loaded->fileNeedsKeeping, c.needsKeeping);
  }
}

TEST(GenerationRecordsSave, writesNothingWhenTheDamagedFileCannotBeKept) {
  FakeCoreClient core;
  core.reply("preserve_generation_history_records", CommandReply::error("generation_history.jsonを退避できませんでした: disk full"));
  // The write would succeed if it were asked for, so its absence from the calls shows that the
  // failed copy stopped the save.
  core.reply("write_generation_history_records", CommandReply::null());
  MemoryLocalStore store;
  RecordsFileState state{true, "/data/generation_history.json"};
  const RecordsSaveOutcome outcome = saveGenerationRecords(&core, store, state, {record("a", "a.png")}, 1, kNow);
  EXPECT_FALSE(outcome.status);
  EXPECT_EQ(outcome.logLines, std::vector<std::string>{
                                  "generation metadata save warning: generation_history.jsonを退避できませんでした: disk full"});
  EXPECT_EQ(outcome.fileState.needsKeeping, true);  // the next save tries again
  for (const auto& call : core.calls()) EXPECT_NE(call.name, "write_generation_history_records");
}

TEST(GenerationRecordsSave, withoutTheCoreWritesTheLocalStoreCopy) {
  MemoryLocalStore store;
  const RecordsSaveOutcome outcome =
      saveGenerationRecords(nullptr, store, RecordsFileState{}, {record("a", "a.png")}, 1, kNow);
  ASSERT_TRUE(outcome.status);
  // The local copy has the same text as the file would get, so either can be read by the same
  // parser.
  EXPECT_EQ(store.value(kGenerationRecordsLocalStoreKey), recordsDocumentText({record("a", "a.png")}, kNow));
  // No path line follows, since no file was written.
  EXPECT_EQ(outcome.logLines, std::vector<std::string>{"generation metadata records saved: 1"});

  // A refused write shows up as a failed status and one warning line, with no line claiming that
  // records were saved.
  store.setFailWrites(true);
  const RecordsSaveOutcome refused =
      saveGenerationRecords(nullptr, store, RecordsFileState{}, {record("a", "a.png")}, 1, kNow);
  EXPECT_FALSE(refused.status);
  EXPECT_EQ(refused.logLines, std::vector<std::string>{"generation metadata save warning: local store is full"});
}

// Saves asked for while one is being written wait; the latest list is the
// one written next, and the file never sees an older list after a newer one.
TEST(GenerationRecordsWriter, writesOneListAtATimeAndTheLatestLast) {
  auto core = std::make_shared<FakeCoreClient>();
  std::promise<void> gate;
  // Every write waits on this future. Once the gate is opened, later waits return at once, so just
  // the first write is held up.
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<bool> firstStarted{false};
  std::mutex mutex;
  std::vector<std::vector<std::string>> written;
  core->reply("read_generation_history_records", CommandReply::text(""));
  core->reply("generation_history_records_path", CommandReply::text("/data/generation_history.json"));
  core->on("write_generation_history_records", [&](const Json& args) {
    // Raised on entry and lowered on exit: if two writes overlapped, the second would see 2 and
    // leave that in maxInFlight.
    const int now = ++inFlight;
    maxInFlight = std::max(maxInFlight.load(), now);
    firstStarted = true;
    opened.wait();
    const Json document = Json::parse(args["json"].get<std::string>());
    std::vector<std::string> ids;
    for (const Json& r : document["records"]) ids.push_back(r["id"]);
    {
      // The handler does not run on the test's own thread, since the test goes on while a write
      // waits, so the list is filled under a lock.
      std::lock_guard lock(mutex);
      written.push_back(ids);
    }
    --inFlight;
    return CommandReply::null();
  });

  TaskRunner runner(2);
  GenerationRecordsWriter writer(runner, core, std::make_shared<MemoryLocalStore>(), std::make_shared<FakeClock>());
  std::vector<RecordsSaveOutcome> outcomes;
  writer.onSaved = [&](const RecordsSaveOutcome& o) { outcomes.push_back(o); };

  writer.save({record("a", "a.png")}, 1);
  // The first write must have begun before more saves are asked for. Otherwise a later list could
  // take the place of "a" before it was written, and the two expected writes would not happen.
  ASSERT_TRUE(testing::pumpUntil([&] { return firstStarted.load(); }));
  writer.save({record("b", "b.png"), record("a", "a.png")}, 1);
  // Takes the place of the waiting list with "b" and "a", which is never written on its own.
  writer.save({record("c", "c.png"), record("b", "b.png"), record("a", "a.png")}, 1);
  gate.set_value();
  ASSERT_TRUE(testing::pumpUntil([&] { return outcomes.size() == 2 && !writer.busy(); }));

  EXPECT_EQ(written, (std::vector<std::vector<std::string>>{{"a"}, {"c", "b", "a"}}));
  EXPECT_EQ(maxInFlight.load(), 1);
  EXPECT_EQ(outcomes[0].newRecordCount, 1u);
  // The count of the replaced save is carried over: 1 for "b" plus 1 for "c" gives 2, so the log
  // does not lose a record.
  EXPECT_EQ(outcomes[1].newRecordCount, 2u);
  EXPECT_EQ(outcomes[1].logLines, (std::vector<std::string>{"generation metadata records saved: 2",
                                                            "generation metadata path: /data/generation_history.json"}));
  // Stops the runner while the locals that the handlers hold by reference still exist.
  runner.shutdown();
}

}  // namespace
}  // namespace varnook::frontend
