/*
 * Runs the command line program through runCli and checks its exit code, standard output and
 * standard error for invoke, config and vision-status. Success exits with 0, a command that fails
 * exits with 1 and prints a JSON error, and a bad command line or unreadable input exits with 2.
 * Settings written by one run are read by later runs of the same test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/io/file_io.h"
#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook {
namespace {

namespace fs = std::filesystem;
using testing::runCli;
using testing::TempDir;

class Cli : public ::testing::Test {
 protected:
  testing::CliRun run(const std::vector<std::string>& args, const std::string& input = {}) {
    // Points the configuration home at dir_, so runs of one test share their settings and tests do
    // not see each other's.
    return runCli(args, input, {"XDG_CONFIG_HOME=" + dir_.path().string()});
  }
  TempDir dir_;
};

TEST_F(Cli, invokeReadConfigOnAFreshFolder) {
  const auto r = run({"invoke", "read_config", "{}"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"result\":\"\"}\n");
  // Even a read creates the application's folder.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "com.varnook.comfyui-link"));
}

TEST_F(Cli, invokeReportsResultsErrorsAndUsage) {
  // A dash as the last argument takes the JSON from standard input.
  auto r = run({"invoke", "write_config", "-"}, R"({"json":"{}"})");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"result\":null}\n");

  r = run({"invoke", "write_config", R"({"json":5})"});
  EXPECT_EQ(r.exitCode, 1);
  const Json error = Json::parse(r.out);
  // Searching backwards from position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(error["error"].get<std::string>().rfind("invalid args", 0), 0u);

  r = run({"invoke", "no_such_command"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("no_such_command"), std::string::npos);

  // In turn: broken JSON, JSON that is not an object, a missing command name, an unknown
  // subcommand and no arguments. Standard output stays empty, so a caller never takes the usage
  // text for a result.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"invoke", "read_config", "{not json"}, {"invoke", "read_config", "[1]"}, {"invoke"}, {"frobnicate"}, {}}) {
    r = run(bad);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Usage"), std::string::npos);
  }
}

TEST_F(Cli, configSaveLoadReset) {
  auto r = run({"config", "save", "-"}, R"({"comfyui_api_url":"http://127.0.0.1:9999","mine":1})");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json saved = Json::parse(r.out);
  EXPECT_EQ(saved["comfyui_api_url"], "http://127.0.0.1:9999");
  EXPECT_EQ(saved["app_version"], "0.1.0");
  EXPECT_EQ(saved.back(), 1);  // unknown member kept, last

  r = run({"config", "load"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), saved);
  // The printed text itself is fixed too: two-space indentation and one final newline.
  EXPECT_EQ(r.out, saved.dump(2) + "\n");

  r = run({"config", "reset"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The address saved above is gone after the reset and the default is back.
  EXPECT_EQ(Json::parse(r.out)["comfyui_api_url"], "http://127.0.0.1:8188");
  EXPECT_TRUE(fs::exists(dir_.path() / "com.varnook.comfyui-link" / "local_store.sqlite3"));

  r = run({"config", "save", "-"}, "{broken");
  EXPECT_EQ(r.exitCode, 2);
}

// Without a ComfyUI folder, vision-status says how to give one on the
// command line, not which window tab to open.
TEST_F(Cli, visionStatusWithoutAComfyFolderSaysWhatToTypeNext) {
  const auto r = run({"vision-status", "--api-url", "http://127.0.0.1:9"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string error = Json::parse(r.out)["error"];
  EXPECT_NE(error.find("--comfy-root"), std::string::npos) << error;
  EXPECT_EQ(error.find("タブ"), std::string::npos) << error;
}

TEST_F(Cli, readsItsInputFromAFileWithAJapaneseName) {
  const TempDir inputs;
  const fs::path file = inputs.write("入力 フォルダ/設定.json", R"({"comfyui_api_url":"http://127.0.0.1:9999"})");
  // Arguments are passed as UTF-8 strings, so the path is converted explicitly and not through the
  // platform's own narrow encoding.
  const std::string name = io::pathToUtf8(file);
  auto r = run({"config", "save", name});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["comfyui_api_url"], "http://127.0.0.1:9999");

  r = run({"config", "save", io::pathToUtf8(inputs.path() / "入力 フォルダ" / "ない.json")});
  EXPECT_EQ(r.exitCode, 2);
  // The message must name the file that could not be read, with its Japanese name intact.
  EXPECT_NE(r.err.find("ない.json"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnook
