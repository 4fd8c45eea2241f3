/*
 * Checks install_vision_node_requirements, which runs pip on a pack's requirements.txt with the
 * Python of ComfyUI's own venv. Most tests let the real bridge start a shell script in place of
 * that Python; the script leaves its arguments and working folder in files beside itself, and the
 * tests read them back. The last test uses the recording bridge to simulate an interpreter that
 * cannot start. The fixture prepares only Florence2, so other packs reach the earlier refusals.
 */
#include "installer_fixture.h"

namespace varnook::testing {
namespace {

// ComfyUI's venv with a stand-in interpreter that records how it was run
// and exits with the code written beside it.
class Requirements : public InstallerTest {
 protected:
  // In the script $0 is its own path, so the cwd, args and exit files all sit next to
  // venv/bin/python. Arguments are written one per line, and the octal 377 puts a byte that is
  // invalid in UTF-8 on standard output.
  Requirements() {
    const fs::path python = comfy.write("venv/bin/python",
                                        "#!/bin/sh\n"
                                        "pwd > \"$0.cwd\"\n"
                                        "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                        "printf 'Collecting \\377'\n"
                                        "printf 'warning' >&2\n"
                                        "exit \"$(cat \"$0.exit\")\"\n");
    // The script is started directly as a program, so it needs execute permission.
    fs::permissions(python, fs::perms::owner_all);
    // The script reads its exit code from this file on each run, so a test can make pip fail by
    // overwriting it.
    comfy.write("venv/bin/python.exit", "0");
    comfy.write("custom_nodes/ComfyUI-Florence2/requirements.txt", "transformers\n");
  }
  Json install(const Json& arguments) { return run("install_vision_node_requirements", arguments); }
};

TEST_F(Requirements, runsPipWithTheVenvInterpreterInTheComfyFolder) {
  const Json result = install(args(" Florence2 "));
  EXPECT_EQ(result, (Json{{"ok", true},
                          {"status", "installed"},
                          {"message", "依存関係を導入しました。ComfyUIを再起動後、再検出してください。"},
                          {"comfyRoot", canonicalRoot()},
                          {"customNodesPath", under("custom_nodes")},
                          {"targetPath", under("custom_nodes/ComfyUI-Florence2")},
                          {"requirementsPath", under("custom_nodes/ComfyUI-Florence2/requirements.txt")},
                          {"pythonPath", under("venv/bin/python")},
                          {"stdout", "Collecting \uFFFD"},
                          {"stderr", "warning"}}));
  // Pip gets the canonical absolute path of the requirements file, so the result does not depend
  // on the working folder.
  EXPECT_EQ(comfy.read("venv/bin/python.args"),
            "-m\npip\ninstall\n-r\n" + under("custom_nodes/ComfyUI-Florence2/requirements.txt") + "\n");
  EXPECT_EQ(comfy.read("venv/bin/python.cwd"), canonicalRoot() + "\n");
}

TEST_F(Requirements, aFailingPipIsReportedWithItsOutput) {
  comfy.write("venv/bin/python.exit", "3");
  const Json result = install(args("florence2"));
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["message"], "依存関係の導入に失敗しました。stdout/stderrを確認してください。");
  EXPECT_EQ(result["stderr"], "warning");
}

TEST_F(Requirements, checksFolderRequirementsAndInterpreterInThatOrder) {
  // Only Florence2 has a folder, so wd14 stops at the first check. The interpreter path is already
  // reported there, while requirementsPath stays null until the folder exists.
  const Json notInstalled = install(args("wd14"));
  EXPECT_EQ(notInstalled["status"], "not_installed");
  EXPECT_EQ(notInstalled["message"], "WD14 Taggerのフォルダがありません。先に導入してください。");
  EXPECT_EQ(notInstalled["requirementsPath"], nullptr);
  EXPECT_EQ(notInstalled["targetPath"], under("custom_nodes/ComfyUI-WD14-Tagger"));
  EXPECT_EQ(notInstalled["pythonPath"], under("venv/bin/python"));

  // An empty folder passes the first check and fails the second, which now reports the path it
  // looked for.
  fs::create_directories(comfy / "custom_nodes/ComfyUI-WD14-Tagger");
  const Json noRequirements = install(args("wd14"));
  EXPECT_EQ(noRequirements["status"], "requirements_missing");
  EXPECT_EQ(noRequirements["message"], "requirements.txtが見つかりません。ComfyUI ManagerまたはREADMEを確認してください。");
  EXPECT_EQ(noRequirements["requirementsPath"], under("custom_nodes/ComfyUI-WD14-Tagger/requirements.txt"));

  // Florence2 has its folder and requirements, so with the venv gone only the interpreter check
  // can fail.
  fs::remove_all(comfy / "venv");
  const Json noPython = install(args("florence2"));
  EXPECT_EQ(noPython["status"], "python_not_found");
  EXPECT_EQ(noPython["message"],
            "ComfyUI/venv/Scripts/python.exe が見つかりません。Stability MatrixのPython環境を確認してください。");
  EXPECT_EQ(noPython["pythonPath"], under("venv/bin/python"));
  EXPECT_EQ(noPython["ok"], false);
  EXPECT_EQ(noPython["stdout"], nullptr);
}

TEST_F(Requirements, refusesUnknownIdsAndBadPaths) {
  const Json unknown = install(args("ComfyUI-Florence2"));
  EXPECT_EQ(unknown, (Json{{"ok", false},
                           {"status", "failed"},
                           {"message", "許可されていないVision node IDです。"},
                           {"comfyRoot", nullptr},
                           {"customNodesPath", nullptr},
                           {"targetPath", nullptr},
                           {"requirementsPath", nullptr},
                           {"pythonPath", nullptr},
                           {"stdout", nullptr},
                           {"stderr", nullptr}}));
  // The text begins with the root but resolves to the root's parent, so a plain prefix comparison
  // would wrongly accept it.
  const std::string outside = rootText() + "/custom_nodes/../..";
  const Json pathError = install(args("florence2", outside));
  EXPECT_EQ(pathError["status"], "path_error");
  EXPECT_EQ(pathError["message"], "custom_nodesパスがComfyUI root配下ではありません。");
  // On a path error both paths come back as they were given, not in canonical form.
  EXPECT_EQ(pathError["comfyRoot"], rootText());
  EXPECT_EQ(pathError["customNodesPath"], outside);
  EXPECT_EQ(pathError["pythonPath"], nullptr);
  // The script writes this file whenever it runs, so its absence shows that no refusal here
  // started the interpreter.
  EXPECT_FALSE(fs::exists(comfy / "venv/bin/python.args"));
}

TEST_F(Requirements, anInterpreterThatCannotStartFailsTheCommand) {
  recording.processes->answerCannotStart("Permission denied");
  EXPECT_EQ(recording.run("install_vision_node_requirements", args("florence2")),
            core::CommandReply::error("requirements installを開始できませんでした: Permission denied"));
  // A single request: the interpreter is started for pip directly, with no version probe before it
  // as there is for git.
  ASSERT_EQ(recording.processes->requests.size(), 1u);
  EXPECT_EQ(recording.processes->requests[0].program, under("venv/bin/python"));
  EXPECT_EQ(recording.processes->requests[0].workingDirectory, fs::canonical(comfy.path()));
}

}  // namespace
}  // namespace varnook::testing
