/*
 * Runs diagnose_vision_node_installation on a temporary ComfyUI folder and compares the JSON
 * answer with what was planted there. An answer has an overall status for the folder and, when the
 * paths resolve, an entry for each of four packs based on the files found. A path error ends the
 * diagnosis early and returns the arguments with empty lists. The last test calls countPythonFiles
 * directly to fix its depth and name rules.
 */
#include "installer_fixture.h"
#include "core/vision_installer/vision_installer.h"

namespace varnook::testing {
namespace {

TEST_F(InstallerTest, diagnosisReportsEachPackAndTheCustomNodesFolders) {
  // The two planted packs differ in one point: WD14 has no requirements.txt, Florence2 has one.
  // That makes the first installed_not_loaded and the second restart_required.
  comfy.write("custom_nodes/ComfyUI-WD14-Tagger/wd14.py", "");
  comfy.write("custom_nodes/ComfyUI-Florence2/requirements.txt", "torch\n");
  comfy.write("custom_nodes/ComfyUI-Florence2/nodes.py", "");
  // alpha and Zeta belong to no known pack, yet they must show up in the folder list.
  fs::create_directories(comfy / "custom_nodes/alpha");
  fs::create_directories(comfy / "custom_nodes/Zeta");
  comfy.write("custom_nodes/file.txt", "");
  const Json result =
      run("diagnose_vision_node_installation", Json{{"comfyuiRoot", " " + rootText()}, {"customNodesDirectory", ""}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], "diagnosed");
  EXPECT_EQ(result["message"], "Vision node install status diagnosed.");
  EXPECT_EQ(result["comfyRoot"], canonicalRoot());
  EXPECT_EQ(result["customNodesPath"], under("custom_nodes"));
  EXPECT_EQ(result["customNodesExists"], true);
  // The order is by character code, so the capital Z of Zeta comes before the small a of alpha.
  // file.txt is left out because it is not a folder.
  EXPECT_EQ(result["customNodeFolders"], (Json{"ComfyUI-Florence2", "ComfyUI-WD14-Tagger", "Zeta", "alpha"}));
  ASSERT_EQ(result["nodes"].size(), 4u);
  // The whole object is compared, so an extra or missing key fails the test. Without a
  // requirements file its path is null rather than absent.
  EXPECT_EQ(result["nodes"][0], (Json{{"nodeId", "wd14"},
                                      {"label", "WD14 Tagger"},
                                      {"expectedDirName", "ComfyUI-WD14-Tagger"},
                                      {"targetPath", under("custom_nodes/ComfyUI-WD14-Tagger")},
                                      {"folderExists", true},
                                      {"requirementsExists", false},
                                      {"requirementsPath", nullptr},
                                      {"pythonFilesExists", true},
                                      {"pythonFileCount", 1},
                                      {"status", "installed_not_loaded"},
                                      {"message", "フォルダはあります。ComfyUI再起動後に再検出してください。"}}));
  // The packs come in a fixed order, wd14, joycaption, florence and blip, whether installed or
  // not, so the tests can use an index.
  const Json& joy = result["nodes"][1];
  EXPECT_EQ(joy["nodeId"], "joycaption");
  EXPECT_EQ(joy["status"], "not_installed");
  EXPECT_EQ(joy["message"], "フォルダがありません。導入ボタンまたはComfyUI Managerで導入してください。");
  EXPECT_EQ(joy["pythonFileCount"], 0);
  const Json& florence = result["nodes"][2];
  EXPECT_EQ(florence["status"], "restart_required");
  EXPECT_EQ(florence["message"], "フォルダはあります。依存関係の導入とComfyUI再起動が必要な可能性があります。");
  EXPECT_EQ(florence["requirementsPath"], under("custom_nodes/ComfyUI-Florence2/requirements.txt"));
  EXPECT_EQ(result["nodes"][3]["expectedDirName"], "ComfyUI-Blip");
}

TEST_F(InstallerTest, diagnosisWithoutCustomNodesIsStillAnAnswerAndCreatesNothing) {
  // A missing custom_nodes folder is no path error: ok stays true and the status tells the two
  // apart.
  fs::remove_all(comfy / "custom_nodes");
  const Json result =
      run("diagnose_vision_node_installation", Json{{"comfyuiRoot", rootText()}, {"customNodesDirectory", ""}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], "missing_custom_nodes");
  EXPECT_EQ(result["message"], "custom_nodesフォルダがありません。導入時に自動作成できます。");
  EXPECT_EQ(result["customNodesExists"], false);
  EXPECT_EQ(result["customNodeFolders"], Json::array());
  for (const Json& node : result["nodes"]) EXPECT_EQ(node["status"], "not_installed");
  // Diagnosis just looks; the message above leaves creating the folder to the installation.
  EXPECT_FALSE(fs::exists(comfy / "custom_nodes"));
}

TEST_F(InstallerTest, diagnosisPathErrorEchoesTheArguments) {
  TempDir elsewhere;
  // The blanks around the path show that an error echoes the argument as it came, neither trimmed
  // nor resolved.
  const std::string outside = " " + io::pathToUtf8(elsewhere.path()) + " ";
  const Json result =
      run("diagnose_vision_node_installation", Json{{"comfyuiRoot", rootText()}, {"customNodesDirectory", outside}});
  EXPECT_EQ(result, (Json{{"ok", false},
                          {"status", "path_error"},
                          {"message", "custom_nodesパスがComfyUI root配下ではありません。"},
                          {"comfyRoot", rootText()},
                          {"customNodesPath", outside},
                          {"customNodesExists", false},
                          {"customNodeFolders", Json::array()},
                          {"nodes", Json::array()}}));
  const Json blank =
      run("diagnose_vision_node_installation", Json{{"comfyuiRoot", "  "}, {"customNodesDirectory", ""}});
  EXPECT_EQ(blank["message"], "ComfyUI root未検出です。ComfyUIパス設定を確認してください。");
  // Blank arguments are echoed as null, both the root of two spaces and the empty custom path.
  EXPECT_EQ(blank["comfyRoot"], nullptr);
  EXPECT_EQ(blank["customNodesPath"], nullptr);
}

TEST(PythonFileCount, countsThreeLevelsBelowThePackFolder) {
  TempDir pack;
  // Five files count: a.py, B.PY, s1/c.py, s1/s2/d.Py and s1/s2/s3/e.py. Case does not matter, and
  // s4 lies one level too deep. The name .py is a leading dot without an extension, so it does not
  // count, and neither do py and x.pyc.
  for (const char* file : {"a.py", "B.PY", "s1/c.py", "s1/s2/d.Py", "s1/s2/s3/e.py", "s1/s2/s3/s4/too_deep.py",
                           "x.pyc", "py", "s1/.py", "s1/notes.txt"}) {
    pack.write(file, "");
  }
  // A folder whose name ends in .py must not be counted as a file.
  fs::create_directories(pack / "dir.py");
  EXPECT_EQ(core::countPythonFiles(pack.path()), 5);
  // A missing folder counts as zero files and raises no error.
  EXPECT_EQ(core::countPythonFiles(pack / "missing"), 0);
  // With a limit of zero not even the files at the top of the pack are counted.
  EXPECT_EQ(core::countPythonFiles(pack.path(), 0), 0);
}

}  // namespace
}  // namespace varnook::testing
