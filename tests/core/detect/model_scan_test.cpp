/*
 * Lays out files in a temporary directory, sends their folders to the library scan command and
 * checks which files are listed, in what order and with which log lines. The scan helper fills in
 * the lists a test does not care about and parses the reply, so each test varies folders or
 * extensions for one group. Paths are built as UTF-8 text and compared as text, which matters
 * where two spellings lead to the same file.
 */
#include <gtest/gtest.h>

#include "core/bridge/command_bridge.h"
#include "base/io/file_io.h"
#include "support/temp_dir.h"

namespace varnook::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ModelScan : public ::testing::Test {
 protected:
  // The LoRA and VAE extensions are fixed and only the checkpoint ones can be changed, so tests of
  // unusual extensions go through the checkpoint list.
  Json scan(const Json& checkpoints, const Json& loras = Json::array(), const Json& vae = Json::array(),
            const Json& checkpointExtensions = Json{".safetensors", ".ckpt", ".pt"}) {
    const CommandReply reply = bridge.dispatch("scan_model_library", Json{{"checkpoints", checkpoints},
                                                                          {"loras", loras},
                                                                          {"vae", vae},
                                                                          {"checkpointExtensions", checkpointExtensions},
                                                                          {"loraExtensions", {".safetensors", ".pt"}},
                                                                          {"vaeExtensions", {".safetensors", ".pt", ".vae.pt"}}});
    EXPECT_TRUE(reply.isText()) << reply.value();
    return parseJsonOrDiscarded(reply.value());
  }
  static std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const Json& e : list) out.push_back(e["name"]);
    return out;
  }
  // Joins without tidying the path: at("two/.") keeps its dot, which the test of repeated paths
  // needs.
  std::string at(const std::string& relative) const { return io::pathToUtf8(dir / relative); }
  TempDir dir;
  CommandBridge bridge{CommandContext{}};
};

TEST_F(ModelScan, listsMatchingFilesDirectlyInsideEachFolder) {
  // A.CKPT matches .ckpt despite its case. model.pth does not end in .pt, and deep.safetensors
  // lies one folder too low.
  for (const char* name : {"b.safetensors", "A.CKPT", "c.pt", "model.pth", "notes.txt", "sub/deep.safetensors"}) {
    dir.write(std::string("ckpt/") + name, "");
  }
  fs::create_directories(dir / "ckpt/folder.safetensors");  // folders never count
  // A link to a file is listed under its own name, link.pt. The dangling one has a matching name
  // but no file behind it and is left out.
  fs::create_symlink(dir / "ckpt/c.pt", dir / "ckpt/link.pt");
  fs::create_symlink(dir / "nowhere.pt", dir / "ckpt/dangling.pt");
  const Json result = scan(Json{at("ckpt")});
  EXPECT_EQ(names(result["checkpoints"]),
            (std::vector<std::string>{"A.CKPT", "b.safetensors", "c.pt", "link.pt"}));  // byte order
  EXPECT_EQ(result["checkpoints"][0], (Json{{"name", "A.CKPT"}, {"path", at("ckpt/A.CKPT")}}));
}

TEST_F(ModelScan, testsExtensionsAsCaseFreeSuffixes) {
  // x.vae.pt ends in both .vae.pt and .pt yet must appear once. The name in capitals with accents
  // shows that case is ignored beyond ASCII as well.
  for (const char* name : {"x.vae.pt", "y.PT", "z.SafeTensors", "Ünïcode.ÀBC", "w.pth"}) dir.write(std::string("v/") + name, "");
  EXPECT_EQ(names(scan(Json::array(), Json::array(), Json{at("v")})["vaes"]),
            (std::vector<std::string>{"x.vae.pt", "y.PT", "z.SafeTensors"}));
  EXPECT_EQ(names(scan(Json{at("v")}, Json::array(), Json::array(), Json{".àbc"})["checkpoints"]),
            (std::vector<std::string>{"Ünïcode.ÀBC"}));
  // An empty extension is a suffix of every name, so all five files match.
  EXPECT_EQ(scan(Json{at("v")}, Json::array(), Json::array(), Json{""})["checkpoints"].size(), 5u);
}

TEST_F(ModelScan, sortsByNameKeepingFolderOrderForEqualNamesAndDropsRepeatedPaths) {
  dir.write("one/same.pt", "");
  dir.write("two/same.pt", "");
  dir.write("two/Another.pt", "");
  // Trimming makes the third folder a repeat of the first, and the last repeats the second, so
  // neither adds files. "two/." gives different path texts and does count: 2 + 1 + 2 = 5 entries.
  // Among the three named same.pt, the order is that of the folders: two, one, two/.
  const Json result = scan(Json::array(), Json{at("two"), at("one"), " " + at("two") + " ", at("two/."), at("one")});
  std::vector<std::string> paths;
  for (const Json& e : result["loras"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{at("two/Another.pt"), at("two/./Another.pt"), at("two/same.pt"),
                                             at("one/same.pt"), at("two/./same.pt")}));
  EXPECT_EQ(result["logs"], (Json{"Checkpoint: 0件", "LoRA: 5件", "VAE: 0件"}));
}

TEST_F(ModelScan, skipsMissingFoldersAndEchoesTheFolderLists) {
  // The blank entries are skipped by the scan but must come back untouched in scanned_paths.
  const Json folders{at("missing"), "", "  "};
  // A file given in place of a folder yields no entries and no error.
  const Json result = scan(folders, Json{io::pathToUtf8(dir.write("file.pt", ""))});
  EXPECT_EQ(result, (Json{{"checkpoints", Json::array()},
                          {"loras", Json::array()},
                          {"vaes", Json::array()},
                          {"status", "detected"},
                          {"logs", {"Checkpoint: 0件", "LoRA: 0件", "VAE: 0件"}},
                          {"scanned_paths",
                           {{"checkpoints", folders}, {"loras", Json{at("file.pt")}}, {"vae", Json::array()}}}}));
}

}  // namespace
}  // namespace varnook::core
