/*
 * Checks how select_output_directory_native and open_path answer and which programs they ask to
 * start. Most tests use RecordingBridge and read the requested launches from its launcher, whose
 * answers can be set beforehand to make a launch fail. The last test uses a plain CommandBridge
 * with a default context, so there the error comes from a real attempt to start the opener.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/io/file_io.h"
#include "core/bridge/command_bridge.h"
#include "support/recording_bridge.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::RecordingBridge;
using testing::RecordingLauncher;
using testing::ScopedEnv;
using testing::TempDir;

std::string utf8(const fs::path& p) { return io::pathToUtf8(p); }

// --- select_output_directory_native ---------------------------------------

// The window shows its own folder dialog: the command starts no program
// and answers the error on which the window falls back to it, at once.
TEST(FolderChoice, startsNoChildAndAnswersTheFallbackError) {
  RecordingBridge core;
  // An empty current folder and an existing one must get the same answer.
  for (const std::string& current : {std::string(), std::string("/tmp")}) {
    EXPECT_EQ(core.run("select_output_directory_native", Json{{"currentDirectory", current}}),
              CommandReply::error("フォルダ選択ダイアログを開けませんでした: アプリのフォルダ選択ダイアログを使用してください。"));
  }
  EXPECT_TRUE(core.processes->requests.empty());
  EXPECT_EQ(commandLane("select_output_directory_native"), CommandLane::Store);
}

// --- open_path --------------------------------------------------------------

class OpenPath : public ::testing::Test {
 protected:
  CommandReply open(const std::string& path) { return core.run("open_path", Json{{"path", path}}); }
  TempDir dir;
  RecordingBridge core;
};

TEST_F(OpenPath, opensFoldersAndFilesWithTheSystemOpener) {
  const std::string folder = utf8(dir.path());
  const std::string file = utf8(dir.write("image.png", "x"));
  // The blank and the line break around the folder are trimmed; the launch below holds the bare
  // path.
  EXPECT_EQ(open(" " + folder + "\n"), CommandReply::null());
  EXPECT_EQ(open(file), CommandReply::null());
  // Folders and files go to the same program, each with its path as the single argument.
  EXPECT_EQ(core.launcher->launches, (std::vector<RecordingLauncher::Launch>{{"xdg-open", {folder}},
                                                                            {"xdg-open", {file}}}));
}

TEST_F(OpenPath, passesARelativePathInItsAbsoluteForm) {
  // "-x" alone would read as an option to the opener.
  const fs::path previous = fs::current_path();
  // The working folder belongs to the whole process. It is put back right after the call, before
  // an ASSERT can leave the test and strand later tests in a deleted folder.
  fs::current_path(dir.path());
  dir.write("-x.png", "x");
  const CommandReply reply = open("-x.png");
  fs::current_path(previous);
  EXPECT_EQ(reply, CommandReply::null());
  ASSERT_EQ(core.launcher->launches.size(), 1u);
  EXPECT_EQ(core.launcher->launches[0].arguments, std::vector<std::string>{utf8(dir / "-x.png")});
}

TEST_F(OpenPath, refusesEmptyAndMissingPathsWithoutStartingAnything) {
  EXPECT_EQ(open(" \u3000"), CommandReply::error("開くパスが空です。"));
  EXPECT_EQ(open(utf8(dir / "nothing")), CommandReply::error("指定されたパスが存在しません。"));
  EXPECT_TRUE(core.launcher->launches.empty());
}

TEST_F(OpenPath, reportsAnOpenerThatCannotStart) {
  // One failure for each of the two calls below. The lead text depends on whether the path is a
  // folder or a file, and the launcher's text follows it.
  core.launcher->answers = {Status::failure("no opener"), Status::failure("no opener")};
  EXPECT_EQ(open(utf8(dir.path())), CommandReply::error("Windows Explorerで保存先を開けませんでした: no opener"));
  EXPECT_EQ(open(utf8(dir.write("a.png", "x"))), CommandReply::error("既定アプリで画像を開けませんでした: no opener"));
}

TEST(OpenPathProgram, systemLauncherReportsAMissingOpener) {
  TempDir dir;
  // PATH names just an empty folder, so xdg-open cannot be found even on a machine that has it.
  ScopedEnv path("PATH", io::pathToUtf8(dir.path()));
  CommandBridge bridge{CommandContext{}};
  const CommandReply reply = bridge.dispatch("open_path", Json{{"path", io::pathToUtf8(dir.path())}});
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(reply.errorMessage().starts_with("Windows Explorerで保存先を開けませんでした: ")) << reply.errorMessage();
}

}  // namespace
}  // namespace varnook::core
