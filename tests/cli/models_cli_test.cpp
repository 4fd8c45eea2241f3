/*
 * Runs the models commands (scan, search, hash) through the command line against a small ComfyUI
 * tree in a temporary directory. The fixture writes one LoRA with a sidecar file and one
 * checkpoint, then saves a config that points at the tree. Runs within one test share a config
 * directory, so the index left by a scan is what later search and hash runs work on. That is why a
 * scan comes first in the tests that search or hash.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <filesystem>
#include <sstream>

#include "base/io/file_io.h"
#include "base/json.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace varnook {
namespace {

namespace fs = std::filesystem;
using testing::runCli;
using testing::TempDir;

// A closing newline adds no element, because getline then finds nothing more to read. An empty
// line in between is handed to the parser, not skipped.
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

class ModelsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string header = R"({"__metadata__": {"ss_base_model_version": "sdxl_base_v1-0"}})";
    std::string model;
    // The header length goes in front as eight bytes, lowest byte first: 61 characters become 0x3d
    // and seven zero bytes.
    for (int i = 0; i < 8; ++i) model += static_cast<char>((header.size() >> (8 * i)) & 0xff);
    model_ = model + header + std::string(64, '\x02');
    dir_.write("ComfyUI/models/loras/style/neon.safetensors", model_);
    // Shares the stem "neon" with the model. Its base model differs from the one in the header, so
    // the search test can tell which source a field came from.
    dir_.write("ComfyUI/models/loras/style/neon.civitai.info",
               R"({"id": 9, "modelId": 8, "name": "v3", "baseModel": "Illustrious", "trainedWords": ["neon glow"],
                   "model": {"name": "Neon"}})");
    dir_.write("ComfyUI/models/checkpoints/base.ckpt", "ckpt");
    const Json config{{"detected_paths", {{"comfyui_root", io::pathToUtf8(dir_ / "ComfyUI")}}}};
    const auto saved = run({"config", "save", "-"}, dumpJson(config));
    // A fatal failure in SetUp keeps the test body from running without the config.
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
  }

  testing::CliRun run(const std::vector<std::string>& args, const std::string& input = {}) {
    return runCli(args, input, {"XDG_CONFIG_HOME=" + io::pathToUtf8(dir_ / "config")});
  }

  TempDir dir_;
  std::string model_;
};

TEST_F(ModelsCli, scanThenSearchPrintsEntriesAsJsonLines) {
  auto r = run({"models", "scan", "--progress"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json report = Json::parse(r.out);
  EXPECT_EQ(report["total"], 2);
  EXPECT_EQ(report["added"], 2);
  // Progress goes to stderr, which leaves stdout a single JSON document that parses as it is.
  EXPECT_NE(r.err.find("models: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 read"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "config/com.varnook.comfyui-link/models.sqlite3"));

  r = run({"models", "scan"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["unchanged"], 2);

  r = run({"models", "search", "NEON", "--kind", "lora", "--base-model", "Illustrious"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Json> found = jsonLines(r.out);
  ASSERT_EQ(found.size(), 1u) << r.out;
  EXPECT_EQ(found[0]["kind"], "lora");
  EXPECT_EQ(found[0]["comfyName"], "style/neon.safetensors");
  EXPECT_EQ(found[0]["modelName"], "Neon");
  EXPECT_EQ(found[0]["triggerWords"], Json::array({"neon glow"}));
  EXPECT_EQ(found[0]["trainingBaseModel"], "sdxl_base_v1-0");
  // Built from the sidecar's modelId 8 and id 9.
  EXPECT_EQ(found[0]["sourceUrl"], "https://civitai.com/models/8?modelVersionId=9");

  r = run({"models", "search", "--kind", "checkpoint"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(jsonLines(r.out).size(), 1u);
  EXPECT_EQ(jsonLines(r.out)[0]["name"], "base.ckpt");
}

TEST_F(ModelsCli, hashPrintsTheSha256AndFailsForAFileThatIsGone) {
  ASSERT_EQ(run({"models", "scan"}).exitCode, 0);
  const std::string path = io::pathToUtf8(dir_ / "ComfyUI/models/loras/style/neon.safetensors");
  // Taken from the bytes in memory, so the command's own file reading is checked too.
  const std::string expected = QCryptographicHash::hash(QByteArray::fromStdString(model_), QCryptographicHash::Sha256)
                                   .toHex()
                                   .toStdString();
  auto r = run({"models", "hash", path});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  const Json hashed = Json::parse(r.out);
  EXPECT_EQ(hashed["sha256"], expected);
  EXPECT_EQ(hashed["shortHash"], expected.substr(0, 10));

  // No new scan in between: the hash command itself stored the value that search now shows.
  r = run({"models", "search", "neon"});
  EXPECT_EQ(jsonLines(r.out).at(0)["sha256"], expected);

  fs::remove(dir_ / "ComfyUI/models/loras/style/neon.safetensors");
  r = run({"models", "hash", path});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(Json::parse(r.out)["error"].get<std::string>().find("見つかりません"), std::string::npos);
}

TEST_F(ModelsCli, usageErrors) {
  // Exit code 2 marks wrong usage, apart from the 1 of a command that failed while running.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"models"}, {"models", "frobnicate"}, {"models", "scan", "--fast"}, {"models", "search", "--kind", "ckpt"},
           {"models", "search", "a", "b"}, {"models", "search", "--limit", "0"}, {"models", "hash"}}) {
    const auto r = run(bad);
    EXPECT_EQ(r.exitCode, 2) << bad.back();
    EXPECT_TRUE(r.out.empty()) << bad.back();
  }
}

}  // namespace
}  // namespace varnook
