#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/io/file_io.h"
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

class FolderChoice : public ::testing::Test {
 protected:
  CommandReply choose(const std::string& current) {
    return core.run("select_output_directory_native", Json{{"currentDirectory", current}});
  }
  // The folder the chooser was asked to start in ("" when none).
  std::string initialFolder() const {
    const auto& args = core.processes->requests.back().arguments;
    for (const std::string& a : args) {
      if (a.starts_with("--filename=")) return a.substr(11, a.size() - 12);
    }
    return "";
  }
  TempDir dir;
  RecordingBridge core;
};

TEST_F(FolderChoice, startsInTheCurrentFolderAndAnswersTheTrimmedChoice) {
  core.processes->answerExit(0, " /chosen/フォルダ \n");
  EXPECT_EQ(choose("  " + utf8(dir.path()) + " "), CommandReply::text("/chosen/フォルダ"));
  ASSERT_EQ(core.processes->requests.size(), 1u);
  EXPECT_EQ(core.processes->requests[0].program, "zenity");
  EXPECT_EQ(initialFolder(), utf8(dir.path()));
}

TEST_F(FolderChoice, startsInTheProfilePicturesFolderOtherwise) {
  ScopedEnv home("HOME", utf8(dir.path()));
  for (const std::string& current : {std::string(), utf8(dir / "missing"), utf8(dir.write("file", "x"))}) {
    core.processes->answerExit(0, "");
    EXPECT_EQ(choose(current), CommandReply::null()) << current;  // empty output: cancelled
    EXPECT_EQ(initialFolder(), utf8(dir / "Pictures")) << current;
  }
}

TEST_F(FolderChoice, startsNowhereInParticularWithoutAProfileFolder) {
  ScopedEnv home("HOME", "");
  unsetenv("HOME");
  core.processes->answerExit(0, "/x");
  EXPECT_EQ(choose(""), CommandReply::text("/x"));
  EXPECT_EQ(initialFolder(), "");
}

TEST_F(FolderChoice, turnsExitStatusAndErrorOutputIntoTheResult) {
  struct Case {
    int exitCode;
    std::string out, err;
    CommandReply reply;
  };
  const Case cases[] = {
      {0, "  \n", "", CommandReply::null()},
      {1, "", "", CommandReply::null()},  // zenity's Cancel
      {1, "", " cannot open display \n", CommandReply::error("フォルダ選択ダイアログを開けませんでした: cannot open display")},
      {5, "", "", CommandReply::error("フォルダ選択ダイアログを開けませんでした。")},
      {255, "/partial", "bad \xff option", CommandReply::error("フォルダ選択ダイアログを開けませんでした: bad \uFFFD option")},
      {0, "/a\xfe", "noise", CommandReply::text("/a\uFFFD")},
  };
  for (const Case& c : cases) {
    core.processes->answerExit(c.exitCode, c.out, c.err);
    EXPECT_EQ(choose(""), c.reply) << c.exitCode << " " << c.err;
  }
  core.processes->answerCannotStart("No such file or directory");
  EXPECT_EQ(choose(""), CommandReply::error("フォルダ選択ダイアログを開けませんでした: No such file or directory"));
}

// The real process path: a stand-in zenity first on PATH.
class FakeZenity : public ::testing::Test {
 protected:
  FakeZenity() {
    const fs::path script = bin.write("zenity",
                                      "#!/bin/sh\n"
                                      "printf '%s\\n' \"$@\" > \"$FAKE_ZENITY_ARGS\"\n"
                                      "printf '%s' \"$FAKE_ZENITY_OUT\"\n"
                                      "printf '%s' \"$FAKE_ZENITY_ERR\" >&2\n"
                                      "exit \"$FAKE_ZENITY_EXIT\"\n");
    fs::permissions(script, fs::perms::owner_all);
    path.emplace("PATH", utf8(bin.path()) + ":" + std::getenv("PATH"));
  }
  CommandReply choose(const std::string& current, const std::string& out, const std::string& err, int exitCode) {
    ScopedEnv a("FAKE_ZENITY_ARGS", utf8(bin / "args.txt"));
    ScopedEnv o("FAKE_ZENITY_OUT", out);
    ScopedEnv e("FAKE_ZENITY_ERR", err);
    ScopedEnv x("FAKE_ZENITY_EXIT", std::to_string(exitCode));
    CommandBridge bridge{CommandContext{}};  // the system's process runner
    return bridge.dispatch("select_output_directory_native", Json{{"currentDirectory", current}});
  }
  TempDir bin;
  TempDir pictures;
  std::optional<ScopedEnv> path;
};

TEST_F(FakeZenity, answersThroughARealChildProcess) {
  EXPECT_EQ(choose(utf8(pictures.path()), "/home/me/出力\n", "", 0), CommandReply::text("/home/me/出力"));
  EXPECT_EQ(bin.read("args.txt"), "--file-selection\n--directory\n--title=生成画像の保存先フォルダを選択\n--filename=" +
                                      utf8(pictures.path()) + "/\n");
  EXPECT_EQ(choose("", "", "", 1), CommandReply::null());
  EXPECT_EQ(choose("", "", "Gtk-WARNING: no display", 1),
            CommandReply::error("フォルダ選択ダイアログを開けませんでした: Gtk-WARNING: no display"));
  EXPECT_EQ(choose("", "", "", 3), CommandReply::error("フォルダ選択ダイアログを開けませんでした。"));
}

TEST(FolderChoiceProgram, missingChooserCannotStart) {
  TempDir empty;
  ScopedEnv path("PATH", io::pathToUtf8(empty.path()));
  CommandBridge bridge{CommandContext{}};
  const CommandReply reply = bridge.dispatch("select_output_directory_native", Json{{"currentDirectory", ""}});
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(reply.errorMessage().starts_with("フォルダ選択ダイアログを開けませんでした: ")) << reply.errorMessage();
  EXPECT_GT(reply.errorMessage().size(), std::string("フォルダ選択ダイアログを開けませんでした: ").size());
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
  EXPECT_EQ(open(" " + folder + "\n"), CommandReply::null());
  EXPECT_EQ(open(file), CommandReply::null());
  EXPECT_EQ(core.launcher->launches, (std::vector<RecordingLauncher::Launch>{{"xdg-open", {folder}},
                                                                            {"xdg-open", {file}}}));
}

TEST_F(OpenPath, passesARelativePathInItsAbsoluteForm) {
  // "-x" alone would read as an option to the opener.
  const fs::path previous = fs::current_path();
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
  core.launcher->answers = {Status::failure("no opener"), Status::failure("no opener")};
  EXPECT_EQ(open(utf8(dir.path())), CommandReply::error("Windows Explorerで保存先を開けませんでした: no opener"));
  EXPECT_EQ(open(utf8(dir.write("a.png", "x"))), CommandReply::error("既定アプリで画像を開けませんでした: no opener"));
}

TEST(OpenPathProgram, systemLauncherReportsAMissingOpener) {
  TempDir dir;
  ScopedEnv path("PATH", io::pathToUtf8(dir.path()));
  CommandBridge bridge{CommandContext{}};
  const CommandReply reply = bridge.dispatch("open_path", Json{{"path", io::pathToUtf8(dir.path())}});
  ASSERT_TRUE(reply.isError());
  EXPECT_TRUE(reply.errorMessage().starts_with("Windows Explorerで保存先を開けませんでした: ")) << reply.errorMessage();
}

}  // namespace
}  // namespace varnook::core
