/*
 * Runs the config commands through the bridge against a real folder inside a temporary directory
 * and checks both the replies and what is left on disk. A test picks the base folder through
 * bridgeAt, dispatches commands by name, then looks at the application folder below that base. The
 * state that passes from one command to the next is the config.json file itself. The failure tests
 * put invalid bytes, a directory or a plain file in the way and check which message results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/bridge/command_bridge.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// rfind with start position 0 can match only at the beginning, so the rest of the string is not
// searched.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class ConfigCommands : public ::testing::Test {
 protected:
  // The locator is fixed to the given base, which keeps the commands away from the real user
  // profile. The context is moved into the bridge.
  CommandBridge bridgeAt(const fs::path& base) {
    CommandContext ctx;
    ctx.appData = platform::fixedAppDataLocator(base);
    return CommandBridge(std::move(ctx));
  }
  // Assumes the bridge was made with the "roaming" base; with another base this path does not
  // point at the folder the commands use.
  fs::path appFolder() const { return dir_.path() / "roaming" / "com.varnook.comfyui-link"; }

  TempDir dir_;
};

TEST_F(ConfigCommands, readOnAFreshMachineCreatesTheFolderAndAnswersEmptyText) {
  // The base does not exist yet either, so the read has to create both levels.
  auto bridge = bridgeAt(dir_.path() / "roaming");
  EXPECT_EQ(bridge.dispatch("read_config", Json::object()), CommandReply::text(""));
  EXPECT_TRUE(fs::is_directory(appFolder()));
  EXPECT_FALSE(fs::exists(appFolder() / "config.json"));
}

TEST_F(ConfigCommands, writeStoresTheTextUnchangedAndReadReturnsIt) {
  auto bridge = bridgeAt(dir_.path() / "roaming");
  // The text is opaque to these commands: JSON with a line break, plain text with a non-ASCII
  // character and an empty string all come back as given. The empty one comes last, so it must
  // also replace longer content.
  for (const std::string& text : {std::string("{\n  \"a\": 1\n}"), std::string("not json at all ✓"), std::string()}) {
    EXPECT_EQ(bridge.dispatch("write_config", Json{{"json", text}}), CommandReply::null());
    EXPECT_EQ(bridge.dispatch("read_config", Json::object()), CommandReply::text(text));
  }
  // The text to store comes from the caller here too, and it replaces the empty file left by the
  // loop.
  EXPECT_EQ(bridge.dispatch("reset_config", Json{{"json", "{}"}}), CommandReply::null());
  EXPECT_EQ(bridge.dispatch("read_config", Json::object()), CommandReply::text("{}"));
  // The write goes through a temporary file; none may be left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(appFolder())) ++entries;
  EXPECT_EQ(entries, 1);
}

// A config.json saved in a legacy code page is moved aside whole, under a
// name that no second copy in the same second can take, and the next read
// finds no file rather than the damaged one.
TEST_F(ConfigCommands, preserveMovesADamagedFileAsideByteForByte) {
  auto bridge = bridgeAt(dir_.path() / "roaming");
  // A null reply means nothing was moved; a text reply carries the path of the copy.
  EXPECT_EQ(bridge.dispatch("preserve_config", Json::object()), CommandReply::null()) << "no file, nothing to keep";
  // The bytes after the quote start with 0x83, which cannot begin a UTF-8 sequence, so this
  // content is not valid UTF-8.
  const std::string shiftJis("{\"comfyui_api_url\": \"\x83\x65\x83\x58\x83\x67\"}");
  std::vector<std::string> kept;
  // Two rounds run right after each other, so the names are likely to be made within one second
  // and a time stamp alone would not keep them apart.
  for (int i = 0; i < 2; ++i) {
    dir_.write("roaming/com.varnook.comfyui-link/config.json", shiftJis);
    const CommandReply reply = bridge.dispatch("preserve_config", Json::object());
    ASSERT_TRUE(reply.isText()) << reply.errorMessage();
    kept.push_back(reply.value());
    EXPECT_FALSE(fs::exists(appFolder() / "config.json"));
    EXPECT_EQ(bridge.dispatch("read_config", Json::object()), CommandReply::text(""));
  }
  ASSERT_NE(kept[0], kept[1]);
  for (const std::string& path : kept) {
    EXPECT_EQ(fs::path(path).parent_path(), appFolder());
    EXPECT_TRUE(startsWith(fs::path(path).filename().string(), "config.json.damaged-")) << path;
    // Binary mode keeps line ends and other bytes untranslated, so the comparison is exact.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), shiftJis);
  }
}

TEST_F(ConfigCommands, unreadableFilesAreReportedWithTheReadMessage) {
  auto bridge = bridgeAt(dir_.path() / "roaming");
  fs::create_directories(appFolder());
  // The bytes 0xff and 0xfe never occur in UTF-8, so the file can be opened but its text must be
  // refused.
  dir_.write("roaming/com.varnook.comfyui-link/config.json", std::string("{\"a\":\"\xff\xfe\"}"));
  CommandReply reply = bridge.dispatch("read_config", Json::object());
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(startsWith(reply.errorMessage(), "config.jsonを読み込めませんでした: ")) << reply.errorMessage();

  fs::remove(appFolder() / "config.json");
  // A directory now has the file's name: the path exists, which rules out the empty answer for a
  // missing file, but it cannot be read as one.
  fs::create_directories(appFolder() / "config.json");
  reply = bridge.dispatch("read_config", Json::object());
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(startsWith(reply.errorMessage(), "config.jsonを読み込めませんでした: ")) << reply.errorMessage();

  reply = bridge.dispatch("write_config", Json{{"json", "{}"}});
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(startsWith(reply.errorMessage(), "config.jsonを保存できませんでした: ")) << reply.errorMessage();
  // The failed write must leave what stood at the path in place.
  EXPECT_TRUE(fs::is_directory(appFolder() / "config.json"));
}

TEST_F(ConfigCommands, folderFailuresUseTheFolderMessagesForAllThreeCommands) {
  CommandContext noFolder;
  // Here the folder lookup itself fails, and its reason must follow the colon of the message
  // unchanged.
  noFolder.appData = platform::fixedAppDataLocator(Result<fs::path>::failure("no known folder"));
  CommandBridge unknown(std::move(noFolder));

  // The base is a plain file, so no folder can be created below it. The lookup succeeds and the
  // next step, creating the folder, fails.
  dir_.write("blocker", "a file where the folder should go");
  auto blocked = bridgeAt(dir_.path() / "blocker");

  const Json args{{"json", "{}"}};
  for (const char* command : {"read_config", "write_config", "reset_config"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(unknown.dispatch(command, args),
              CommandReply::error("設定フォルダを取得できませんでした: no known folder"));
    const CommandReply reply = blocked.dispatch(command, args);
    ASSERT_TRUE(reply.isError());
    EXPECT_TRUE(startsWith(reply.errorMessage(), "設定フォルダを作成できませんでした: ")) << reply.errorMessage();
    // The reason comes from the system and its wording varies, so the test asks only that
    // something follows the prefix.
    EXPECT_GT(reply.errorMessage().size(), std::string("設定フォルダを作成できませんでした: ").size());
  }
}

}  // namespace
}  // namespace varnook::core
