/*
 * Drives the install_vision_node command and checks both its JSON reply and what it leaves on
 * disk. InstallWithGit sends the command through the real bridge, so git runs and clones from
 * local repositories; the tests on the recording bridge queue process outcomes beforehand and
 * inspect the requests afterwards. An install that gets as far as cloning uses two outcomes in a
 * fixed order, git --version first and git clone second, so they must be queued that way. Refusals
 * that come before git leave the request list empty. The last test builds its own bridge because
 * its ComfyUI root has to be /proc.
 */
#include "installer_fixture.h"

namespace varnook::testing {
namespace {

// Every pack's public URL is rewritten by git itself (url.<local>.insteadOf)
// to a repository in a temp folder, so `git clone <public url>` really
// clones, offline. Florence2's points at a folder that does not exist.
class InstallWithGit : public InstallerTest {
 protected:
  // The member repos is already built when this body runs, so repositories and the config file can
  // be written into it. The environment overrides come last because they need the path of the
  // finished file.
  InstallWithGit() {
    std::string config;
    for (const core::VisionNodePack& pack : core::visionNodePacks()) {
      const fs::path repo = repos / pack.dirName;
      // Florence2 still gets its rewrite rule below, so cloning it fails on a missing local folder
      // and does not reach the network.
      if (std::string(pack.nodeId) != "florence2") makeRepository(repo, pack.label);
      // Git replaces a URL prefix equal to the insteadOf value with the name in the section
      // header. For WD14 the public GitHub URL therefore turns into <repos>/ComfyUI-WD14-Tagger,
      // while the command itself still passes the public one.
      config += "[url \"" + io::pathToUtf8(repo) + "\"]\n\tinsteadOf = " + pack.repoUrl + "\n";
    }
    const fs::path configFile = repos.write("gitconfig", config);
    globalConfig.emplace("GIT_CONFIG_GLOBAL", io::pathToUtf8(configFile));
    // Together with the global override this keeps the machine's own git settings out of the
    // clone, where another rewrite rule could change the outcome.
    noSystemConfig.emplace("GIT_CONFIG_NOSYSTEM", "1");
  }

  // The README holds the pack's label, so a test can read it back from the clone and know which
  // repository it came from. The commit is needed because a clone checks out only committed files.
  void makeRepository(const fs::path& repo, const std::string& label) {
    fs::create_directories(repo);
    repos.write(io::pathToUtf8(fs::relative(repo, repos.path()) / "README.md"), label + "\n");
    git({"init", "-q"}, repo);
    git({"add", "README.md"}, repo);
    // Git refuses to commit without an identity, so one is given for this single call and the test
    // does not depend on the user's settings.
    git({"-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-q", "-m", "init"}, repo);
  }

  TempDir repos;
  // Empty until the constructor body fills them. Being declared after repos, they are destroyed
  // before the folder that holds the config file.
  std::optional<ScopedEnv> globalConfig, noSystemConfig;
};

TEST_F(InstallWithGit, clonesThePackAndThenLeavesItAlone) {
  fs::remove_all(comfy / "custom_nodes");  // created on the way
  // The padded upper-case id must resolve to wd14: ids are trimmed and compared without regard to
  // case.
  const Json result = run("install_vision_node", args(" WD14 "));
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["status"], "installed");
  EXPECT_EQ(result["message"], "WD14 Taggerを導入しました。ComfyUIを再起動後、再検出してください。");
  EXPECT_EQ(result["comfyRoot"], canonicalRoot());
  EXPECT_EQ(result["customNodesPath"], under("custom_nodes"));
  EXPECT_EQ(result["targetPath"], under("custom_nodes/ComfyUI-WD14-Tagger"));
  // The reply names the public URL even though git was redirected to a local folder.
  EXPECT_EQ(result["repoUrl"], "https://github.com/pythongosssss/ComfyUI-WD14-Tagger.git");
  EXPECT_EQ(result["targetDirName"], "ComfyUI-WD14-Tagger");
  EXPECT_EQ(result["gitAvailable"], true);
  EXPECT_EQ(result["targetExists"], true);
  EXPECT_TRUE(result["stdout"].is_string());
  // Git reports clone progress on standard error, so this text is present after a success too.
  EXPECT_NE(result["stderr"].get<std::string>().find("Cloning"), std::string::npos);
  EXPECT_EQ(comfy.read("custom_nodes/ComfyUI-WD14-Tagger/README.md"), "WD14 Tagger\n");

  const Json again = run("install_vision_node", args("wd14"));
  EXPECT_EQ(again["ok"], true);
  EXPECT_EQ(again["status"], "already_exists");
  EXPECT_EQ(again["message"], "既に導入済みの可能性があります。");
  // Null, not true: the existing folder ends the command before git is probed, which is also why
  // there is no output.
  EXPECT_EQ(again["gitAvailable"], nullptr);
  EXPECT_EQ(again["targetExists"], true);
  EXPECT_EQ(again["stdout"], nullptr);
}

TEST_F(InstallWithGit, aFailedCloneIsReportedWithGitsOutput) {
  // The probe succeeds and only the clone exits with an error, hence gitAvailable is true while
  // the status is failed.
  const Json result = run("install_vision_node", args("florence2"));
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], "failed");
  EXPECT_EQ(result["message"], "導入に失敗しました。ログを確認してください。");
  EXPECT_EQ(result["gitAvailable"], true);
  EXPECT_EQ(result["targetExists"], false);
  EXPECT_FALSE(result["stderr"].get<std::string>().empty());
  EXPECT_FALSE(fs::exists(comfy / "custom_nodes/ComfyUI-Florence2"));
}

TEST_F(InstallerTest, withoutGitOnThePathReportsGitNotFound) {
  TempDir emptyBin;
  // With PATH pointing at an empty folder, the real process runner finds no git to start.
  ScopedEnv path("PATH", io::pathToUtf8(emptyBin.path()));
  const Json result = run("install_vision_node", args("blip"));
  const std::string prefix = "Gitが見つかりません。Gitをインストールするか、ComfyUI Managerから導入してください: ";
  EXPECT_EQ(result["status"], "git_not_found");
  EXPECT_TRUE(result["message"].get<std::string>().starts_with(prefix)) << result["message"];
  // The reason for the failed start follows the prefix. Its wording depends on the system, so only
  // its presence is checked.
  EXPECT_GT(result["message"].get<std::string>().size(), prefix.size());
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["gitAvailable"], false);
  EXPECT_EQ(result["targetExists"], false);
  EXPECT_EQ(result["stdout"], nullptr);
  EXPECT_FALSE(fs::exists(comfy / "custom_nodes/ComfyUI-Blip"));
}

TEST_F(InstallerTest, aGitThatFailsItsVersionProbeCountsAsMissing) {
  // Here git starts but exits with 127, so the message carries no start reason. The byte 0xFF is
  // not valid UTF-8 and must come back as U+FFFD, since the reply is JSON text.
  recording.processes->answerExit(127, "partial", "broken \xff git");
  const Json result = answer(recording.run("install_vision_node", args("joycaption")));
  EXPECT_EQ(result["status"], "git_not_found");
  EXPECT_EQ(result["message"], "Gitが見つかりません。Gitをインストールするか、ComfyUI Managerから導入してください。");
  EXPECT_EQ(result["stdout"], "partial");
  EXPECT_EQ(result["stderr"], "broken \uFFFD git");
  // A failed probe ends the command, so no clone request may follow.
  ASSERT_EQ(recording.processes->requests.size(), 1u);
  EXPECT_EQ(recording.processes->requests[0], (core::platform::ProcessRequest{"git", {"--version"}, std::nullopt}));
}

TEST_F(InstallerTest, aCloneThatCannotStartFailsTheCommand) {
  recording.processes->answerExit(0, "git version 2");
  recording.processes->answerCannotStart("boom");
  // A clone that cannot be started gives an error reply, unlike one that runs and exits with an
  // error, which gives a JSON result with status failed.
  EXPECT_EQ(recording.run("install_vision_node", args("blip")),
            core::CommandReply::error("git cloneを開始できませんでした: boom"));
  ASSERT_EQ(recording.processes->requests.size(), 2u);
  // Git never waits for a password nobody can type.
  EXPECT_EQ(recording.processes->requests[1],
            (core::platform::ProcessRequest{"git",
                                            {"clone", "https://github.com/paulo-coronado/comfy_clip_blip_node.git",
                                             under("custom_nodes/ComfyUI-Blip")},
                                            fs::canonical(comfy.path()) / "custom_nodes",
                                            core::platform::kGitCloneTimeLimit,
                                            core::platform::nonInteractiveGitEnvironment()}));
}

// A clone that does not finish (killed at its limit, failed, stopped by the
// application's end) leaves no folder behind: the next attempt clones again
// instead of reporting the half-cloned pack as installed.
TEST_F(InstallerTest, anUnfinishedCloneRemovesWhatItCreated) {
  struct Case {
    const char* name;
    bool timedOut;
    bool stopped;
    int exitCode;
  };
  for (const Case c : {Case{"timed out", true, false, -1}, Case{"failed", false, false, 128},
                       Case{"stopped", false, true, -1}}) {
    SCOPED_TRACE(c.name);
    recording.processes->requests.clear();
    recording.processes->answerExit(0, "git version 2");
    core::platform::ProcessOutcome outcome;
    outcome.exitCode = c.exitCode;
    outcome.timedOut = c.timedOut;
    outcome.stopped = c.stopped;
    // The outcome is queued by hand because the timedOut and stopped flags have to be set on it.
    recording.processes->answers.push_back(outcome);
    // Plays git's part by leaving a half-made folder. The probe's first argument is --version, so
    // only the clone request writes anything.
    recording.processes->onRun = [&](const core::platform::ProcessRequest& request) {
      if (request.arguments.front() == "clone") comfy.write("custom_nodes/ComfyUI-Blip/.git/HEAD", "partial");
    };
    const core::CommandReply reply = recording.run("install_vision_node", args("blip"));
    recording.processes->onRun = nullptr;
    EXPECT_FALSE(fs::exists(comfy / "custom_nodes/ComfyUI-Blip"));
    // A stopped clone is answered with an error and has no JSON to check. The folder check above
    // still covers it.
    if (c.stopped) {
      EXPECT_TRUE(reply.isError());
      continue;
    }
    const Json result = answer(reply);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["targetExists"], false);
  }
  // What was there before the call is never touched.
  comfy.write("custom_nodes/ComfyUI-Blip/mine.txt", "kept");
  // No outcome is queued for this call: the folder alone decides the answer, before any process is
  // needed.
  const Json again = answer(recording.run("install_vision_node", args("blip")));
  EXPECT_EQ(again["status"], "already_exists");
  EXPECT_EQ(comfy.read("custom_nodes/ComfyUI-Blip/mine.txt"), "kept");
}

// A clone that hangs is killed at its limit: the install fails with a
// message that says so, and whatever git printed is kept.
TEST_F(InstallerTest, aCloneKilledAtItsTimeLimitFailsWithThatReason) {
  recording.processes->answerExit(0, "git version 2");
  core::platform::ProcessOutcome hung;
  hung.exitCode = -1;
  hung.standardError = "Cloning into 'ComfyUI-Blip'...";
  hung.timedOut = true;
  recording.processes->answers.push_back(hung);
  const Json result = Json::parse(recording.run("install_vision_node", args("blip")).value());
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["status"], "failed");
  // The status is the same as for an ordinary failed clone, so the message is what tells the user
  // that the limit was reached.
  EXPECT_EQ(result["message"],
            "git cloneが制限時間（10分）内に終わらなかったため中止しました。ネットワークを確認して再度お試しください。");
  EXPECT_EQ(result["stderr"], "Cloning into 'ComfyUI-Blip'...");
}

TEST_F(InstallerTest, refusesWhatItMustNotDoWithoutRunningGit) {
  // A plain file at the target path is enough to count as already installed, as the last case
  // expects.
  comfy.write("custom_nodes/ComfyUI-WD14-Tagger", "a file of that name");
  comfy.write("not_a_folder", "");
  TempDir elsewhere;
  struct Case {
    Json arguments;
    const char* status;
    const char* message;
    bool ok;
  };
  // The folder name is not accepted as an id. The root itself is refused as custom_nodes as well,
  // so the folder must lie strictly below it.
  const Case cases[] = {
      {args("ComfyUI-WD14-Tagger"), "failed", "許可されていないVision node IDです。", false},
      {Json{{"comfyuiRoot", " "}, {"customNodesDirectory", ""}, {"nodeId", "wd14"}}, "missing_custom_nodes",
       "ComfyUI root未検出です。ComfyUIパス設定を確認してください。", false},
      {Json{{"comfyuiRoot", rootText() + "/missing "}, {"customNodesDirectory", ""}, {"nodeId", "wd14"}},
       "missing_custom_nodes", "ComfyUI rootが存在しません。ComfyUIパス設定を確認してください。", false},
      {args("wd14", io::pathToUtf8(elsewhere.path())), "failed",
       "custom_nodesパスがComfyUI root配下ではありません。", false},
      {args("wd14", rootText()), "failed", "custom_nodesパスがComfyUI root配下ではありません。", false},
      {args("wd14", rootText() + "/not_a_folder"), "failed", "custom_nodesパスがフォルダではありません。", false},
      {args("wd14"), "already_exists", "既に導入済みの可能性があります。", true},
  };
  for (const Case& c : cases) {
    const Json result = answer(recording.run("install_vision_node", c.arguments));
    EXPECT_EQ(result["status"], c.status) << c.message;
    EXPECT_EQ(result["message"], c.message);
    EXPECT_EQ(result["ok"], c.ok) << c.message;
  }
  // Not even the version probe may have run in these cases.
  EXPECT_TRUE(recording.processes->requests.empty());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(InstallerTest, resultFieldsFollowHowFarTheCommandGot) {
  // The id must match whole: florence is not florence2. Comparing the complete object also checks
  // that each field is present as null when nothing has been resolved yet.
  const Json unknown = answer(recording.run("install_vision_node", args("florence")));
  EXPECT_EQ(unknown, (Json{{"ok", false},
                           {"status", "failed"},
                           {"message", "許可されていないVision node IDです。"},
                           {"comfyRoot", nullptr},
                           {"customNodesPath", nullptr},
                           {"targetPath", nullptr},
                           {"repoUrl", nullptr},
                           {"targetDirName", nullptr},
                           {"gitAvailable", nullptr},
                           {"targetExists", nullptr},
                           {"stdout", nullptr},
                           {"stderr", nullptr}}));
  // With a known id the catalogue fields are filled although the root is missing. The root is
  // echoed as trimmed text, and the later custom_nodes path stays null.
  const Json missingRoot = answer(recording.run(
      "install_vision_node", Json{{"comfyuiRoot", " /no/such/root "}, {"customNodesDirectory", ""}, {"nodeId", "blip"}}));
  EXPECT_EQ(missingRoot["comfyRoot"], "/no/such/root");
  EXPECT_EQ(missingRoot["customNodesPath"], nullptr);
  EXPECT_EQ(missingRoot["repoUrl"], "https://github.com/paulo-coronado/comfy_clip_blip_node.git");
  EXPECT_EQ(missingRoot["targetDirName"], "ComfyUI-Blip");
}

TEST(InstallerProc, reportsACustomNodesFolderThatCannotBeCreated) {
  // Nobody, not even root, can create folders in /proc.
  if (!fs::is_directory("/proc/self")) GTEST_SKIP() << "needs /proc";
  core::CommandBridge bridge{core::CommandContext{}};
  // The blank customNodesDirectory selects custom_nodes under the root. It does not exist in
  // /proc, so the command has to try creating it.
  const core::CommandReply reply = bridge.dispatch(
      "install_vision_node", Json{{"comfyuiRoot", "/proc"}, {"customNodesDirectory", ""}, {"nodeId", "wd14"}});
  const Json result = parseJsonOrDiscarded(reply.value());
  EXPECT_EQ(result["status"], "failed");
  EXPECT_TRUE(result["message"].get<std::string>().starts_with(
      "custom_nodesフォルダを作成できませんでした。権限を確認してください: "))
      << result["message"];
}

}  // namespace
}  // namespace varnook::testing
