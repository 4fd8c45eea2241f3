/*
 * Runs the four generation history commands against a temporary app folder and checks both their
 * replies and the files on disk. bridgeAt fixes the folder and the clock for a bridge, while
 * writeRecords and read go straight to the disk, so a test can plant damaged text or compare exact
 * bytes. The commands treat the records as plain text and do not require JSON. The last test
 * covers compactUtcTime, whose format also appears in the names of preserved copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/bridge/command_bridge.h"
#include "core/stores/generation_records_commands.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::TempDir;

// Starting rfind at 0 allows a match at the very beginning and nowhere else, so the rest of the
// text is not searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

const system_clock::time_point kNow{seconds{1797419730}};  // 2026-12-16 11:15:30 UTC

class GenerationRecordsCommands : public ::testing::Test {
 protected:
  // Each call makes a new bridge with a context of its own. Its clock never moves, so two preserve
  // calls in one test fall in the same second.
  CommandBridge bridgeAt(const fs::path& base) {
    CommandContext ctx;
    ctx.appData = platform::fixedAppDataLocator(base);
    ctx.now = [] { return kNow; };
    return CommandBridge(std::move(ctx));
  }
  CommandBridge bridge() { return bridgeAt(dir_.path() / "roaming"); }
  // This builds the path and creates nothing, which lets a test see whether a command made the
  // folder.
  fs::path appFolder() const { return dir_.path() / "roaming" / "com.varnook.comfyui-link"; }
  fs::path recordsFile() const { return appFolder() / "generation_history.json"; }
  // TempDir reads by a path relative to its own folder, so the absolute path is converted first.
  std::string read(const fs::path& p) const { return dir_.read(fs::relative(p, dir_.path()).string()); }
  void writeRecords(const std::string& text) const {
    dir_.write("roaming/com.varnook.comfyui-link/generation_history.json", text);
  }
  // A directory iterator gives names in no set order; sorting lets tests compare the whole list.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(appFolder())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
};

TEST_F(GenerationRecordsCommands, aFreshMachineReadsEmptyTextAndGetsTheFolder) {
  auto b = bridge();
  // A missing file is not an error: the read answers empty text, the same as for an empty file. It
  // creates the folder but not the file.
  EXPECT_EQ(b.dispatch("read_generation_history_records", Json::object()), CommandReply::text(""));
  EXPECT_TRUE(fs::is_directory(appFolder()));
  EXPECT_FALSE(fs::exists(recordsFile()));
  EXPECT_EQ(b.dispatch("generation_history_records_path", Json::object()),
            CommandReply::text(recordsFile().string()));
}

TEST_F(GenerationRecordsCommands, writeStoresTheTextUnchangedAndLeavesNoTemporaryFile) {
  auto b = bridge();
  // Text that is not JSON and empty text must also come back as they were written.
  for (const std::string& text : {std::string("{\"version\":1,\"records\":[]}"), std::string("not json ✓"),
                                  std::string()}) {
    EXPECT_EQ(b.dispatch("write_generation_history_records", Json{{"json", text}}), CommandReply::null());
    EXPECT_EQ(b.dispatch("read_generation_history_records", Json::object()), CommandReply::text(text));
  }
  // After three writes the records file stands alone, so each temporary file was renamed or
  // removed.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"generation_history.json"});
}

// A second name for the old file still shows the old bytes after a write:
// the new text went to a new file that was renamed over the name, so a crash
// during the write could never have left the old records half overwritten.
TEST_F(GenerationRecordsCommands, writeReplacesTheFileInsteadOfWritingIntoIt) {
  auto b = bridge();
  fs::create_directories(appFolder());
  writeRecords("old records");
  // The link has to be made before the write, while both names can still share the old bytes.
  fs::create_hard_link(recordsFile(), dir_.path() / "old-link");

  ASSERT_EQ(b.dispatch("write_generation_history_records", Json{{"json", "new records"}}), CommandReply::null());
  EXPECT_EQ(read(recordsFile()), "new records");
  EXPECT_EQ(read(dir_.path() / "old-link"), "old records");
}

TEST_F(GenerationRecordsCommands, aFailingWriteReportsTheSaveMessageAndKeepsWhatWasThere) {
  auto b = bridge();
  // A folder that is not empty, placed under the file's name, cannot be replaced by a file. This
  // fails for root as well, where permission bits would not stop the write.
  fs::create_directories(recordsFile() / "inside");
  const CommandReply reply = b.dispatch("write_generation_history_records", Json{{"json", "[]"}});
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(startsWith(reply.errorMessage(), "generation_history.jsonを保存できませんでした: "))
      << reply.errorMessage();
  EXPECT_TRUE(fs::is_directory(recordsFile() / "inside"));
  // The failed write must clean up its temporary file too.
  EXPECT_EQ(folderEntries(), std::vector<std::string>{"generation_history.json"});

  // A folder in the file's place is a read error, unlike a missing file, which reads as empty.
  const CommandReply readReply = b.dispatch("read_generation_history_records", Json::object());
  ASSERT_TRUE(readReply.isError());
  EXPECT_TRUE(startsWith(readReply.errorMessage(), "generation_history.jsonを読み込めませんでした: "))
      << readReply.errorMessage();
}

TEST_F(GenerationRecordsCommands, textThatIsNotUtf8IsAReadError) {
  auto b = bridge();
  fs::create_directories(appFolder());
  // The bytes 0xFF and 0xFE never occur in UTF-8. They are planted on disk directly because the
  // read is what must refuse them.
  writeRecords(std::string("{\"records\":\"\xff\xfe\"}"));
  const CommandReply reply = b.dispatch("read_generation_history_records", Json::object());
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(startsWith(reply.errorMessage(), "generation_history.jsonを読み込めませんでした: "));
}

TEST_F(GenerationRecordsCommands, preserveCopiesTheFileBesideItselfWithoutTouchingIt) {
  auto b = bridge();
  // Without a records file there is nothing to copy, and the answer is null, neither a path nor an
  // error.
  EXPECT_EQ(b.dispatch("preserve_generation_history_records", Json::object()), CommandReply::null());

  // The zero byte and 0xFF make this text that the read command would refuse, so the copy has to
  // work on raw bytes. The zero is added as a char because a C string would end at it.
  const std::string damaged = std::string("{\"version\":1,\"records\":[{\"id\":\"a\"") + '\0' + "\xff truncated";
  writeRecords(damaged);
  const CommandReply first = b.dispatch("preserve_generation_history_records", Json::object());
  ASSERT_TRUE(first.isText()) << first.errorMessage();
  // The suffix is kNow in UTC, 11:15:30 on 16 December 2026, without separators.
  EXPECT_EQ(first.value(), recordsFile().string() + ".damaged-20261216T111530Z");
  EXPECT_EQ(read(fs::path(first.value())), damaged);
  EXPECT_EQ(read(recordsFile()), damaged);

  // Same second again: a second copy, never over the first.
  const CommandReply second = b.dispatch("preserve_generation_history_records", Json::object());
  ASSERT_TRUE(second.isText()) << second.errorMessage();
  // Just the difference matters here; the test leaves the form of the second name open.
  EXPECT_NE(second.value(), first.value());
  EXPECT_EQ(read(fs::path(second.value())), damaged);
  // The records file and its two copies.
  EXPECT_EQ(folderEntries().size(), 3u);
}

TEST_F(GenerationRecordsCommands, folderFailuresUseTheRecordsFolderMessages) {
  // In this first kind of failure the app data folder cannot even be located.
  CommandContext noFolder;
  noFolder.appData = platform::fixedAppDataLocator(Result<fs::path>::failure("no known folder"));
  CommandBridge unknown(std::move(noFolder));

  dir_.write("blocker", "a file where the folder should go");
  // In the second kind the base folder is a plain file, so no folder can be created below it.
  auto blocked = bridgeAt(dir_.path() / "blocker");

  const Json args{{"json", "{}"}};
  for (const char* command : {"generation_history_records_path", "read_generation_history_records",
                              "write_generation_history_records", "preserve_generation_history_records"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(unknown.dispatch(command, args),
              CommandReply::error("生成履歴フォルダを取得できませんでした: no known folder"));
    const CommandReply reply = blocked.dispatch(command, args);
    ASSERT_TRUE(reply.isError());
    const std::string prefix = "生成履歴フォルダを作成できませんでした: ";
    EXPECT_TRUE(startsWith(reply.errorMessage(), prefix)) << reply.errorMessage();
    // The system's reason differs between platforms, so the test asks just that some text follows
    // the prefix.
    EXPECT_GT(reply.errorMessage().size(), prefix.size());
  }
}

TEST(CompactUtcTime, isUtcWithoutSeparators) {
  struct Case {
    std::int64_t secondsSinceEpoch;
    const char* expected;
  };
  // 951782399 is the last second of 28 February 2000. One second later must be the 29th, since
  // 2000 is divisible by 400 and so a leap year.
  for (const Case& c : {Case{0, "19700101T000000Z"}, Case{1797419730, "20261216T111530Z"},
                        Case{951782399, "20000228T235959Z"}, Case{951782400, "20000229T000000Z"}}) {
    EXPECT_EQ(compactUtcTime(system_clock::time_point{seconds{c.secondsSinceEpoch}}), c.expected);
  }
}

}  // namespace
}  // namespace varnook::core
