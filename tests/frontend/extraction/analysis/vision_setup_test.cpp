// The vision node set-up: the folders it works on, which catalogue classes
// belong to which pack, each status row, and the six actions with their
// logs, notices, confirmations and the records they leave in the result.

#include <gtest/gtest.h>

#include "frontend/extraction/vision_setup_controller.h"
#include "frontend/extraction/vision/vision_node_status.h"
#include "support/fake_clock.h"
#include "support/fake_core_client.h"
#include "support/recording_clipboard.h"
#include "support/scripted_dialogs.h"
#include "support/shell_fixture.h"

namespace varnook::frontend {
namespace {

using testing::pumpUntil;

// Covers the rules that need no controller: joining paths, choosing the ComfyUI root, and
// assigning a node class to a pack by its name.
TEST(VisionSetupRules, pathsAndPackMatching) {
  struct PathCase {
    const char* base;
    const char* joined;
  };
  // The separator follows the style of the base path, and trailing separators are removed first,
  // so one or two at the end give the same result as none. A blank base gives an empty path, not a
  // bare relative folder.
  const PathCase paths[] = {
      {"C:\\ComfyUI\\", "C:\\ComfyUI\\custom_nodes"},
      {"C:\\ComfyUI", "C:\\ComfyUI\\custom_nodes"},
      {"/home/me/ComfyUI//", "/home/me/ComfyUI/custom_nodes"},
      {"   ", ""},
  };
  for (const PathCase& c : paths) EXPECT_EQ(joinNativePath(c.base, "custom_nodes"), c.joined) << c.base;
  // Runs of either slash inside the added part shrink to one separator in the style of the base.
  EXPECT_EQ(joinNativePath("C:\\a", "x//y\\\\z"), "C:\\a\\x\\y\\z");

  // The configured root is blank and so is the first row, so the search goes on to the second row,
  // whose path is trimmed before use.
  const Json config{{"detected_paths", {{"comfyui_root", "  "}}}};
  const std::vector<DetectionRow> rows{{"comfyui_root", "ComfyUI", " ", "missing", ""},
                                       {"comfyui_root", "ComfyUI", " D:\\SM\\ComfyUI ", "success", ""}};
  const VisionInstallPaths fromDetection = resolveVisionInstallPaths(config, rows);
  EXPECT_EQ(fromDetection.comfyRoot, "D:\\SM\\ComfyUI");
  EXPECT_EQ(fromDetection.customNodesDirectory, "D:\\SM\\ComfyUI\\custom_nodes");
  // A root set in the configuration wins over the detected rows.
  EXPECT_EQ(resolveVisionInstallPaths(Json{{"detected_paths", {{"comfyui_root", "/c/ComfyUI"}}}}, rows).comfyRoot,
            "/c/ComfyUI");
  // Without a root the custom nodes folder stays empty too, which is what later lets the actions
  // notice that it is missing.
  EXPECT_EQ(resolveVisionInstallPaths(Json::object(), {}).customNodesDirectory, "");

  struct MatchCase {
    const char* pack;
    const char* node;
    bool matches;
  };
  // The wd14 pack also takes tagger classes that do not carry its name, such as ImageTagger. For
  // joycaption the word caption is not enough, so BLIPCaption is left to the blip pack.
  const MatchCase matches[] = {
      {"wd14", "WD14Tagger|pysssss", true}, {"wd14", "WD 14 thing", true},   {"wd14", "DeepDanbooruCaption", true},
      {"wd14", "ImageTagger", true},        {"wd14", "wd-15", false},        {"joycaption", "BLIPCaption", false},
      {"joycaption", "JJC_JoyCaption", true}, {"joycaption", "Florence2Run", false},
      {"florence2", "LayerMask: Florence2Ultra", true}, {"blip", "BLIP Analyze Image", true},
      {"blip", "WD14Tagger", false},
  };
  for (const MatchCase& c : matches) EXPECT_EQ(matchesVisionPack(c.pack, c.node), c.matches) << c.pack << " " << c.node;
}

// The checks have an order: folder, then Python files, then the catalogue, and the requirements
// file only when the catalogue has no match.
TEST(VisionSetupRules, eachStatusRow) {
  const auto diag = [](bool folder, bool python, bool requirements) {
    return Json{{"folderExists", folder}, {"pythonFilesExists", python}, {"requirementsExists", requirements}};
  };
  struct Case {
    Json node;
    std::vector<std::string> catalogue, supported;
    const char* status;
    const char* messageStart;
  };
  // The first two rows have catalogue matches and still report the folder problem. The last two
  // differ only in the requirements file: with one, missing dependencies are suspected; without
  // one, a restart is advised.
  const std::vector<Case> cases = {
      {diag(false, false, false), {"x"}, {"x"}, "not_installed", "フォルダがありません。"},
      {diag(true, false, true), {"x"}, {"x"}, "dependency_missing", "フォルダはありますがPythonファイルが見つかりません。"},
      {diag(true, true, true), {"x"}, {"x"}, "ready", "ComfyUIに読み込まれており"},
      {diag(true, true, false), {"x"}, {}, "loaded_unsupported_name", "ComfyUIには読み込まれていますが"},
      {diag(true, true, true), {}, {}, "dependency_missing", "フォルダはありますがComfyUIには読み込まれていません。依存関係"},
      {diag(true, true, false), {}, {}, "restart_required", "フォルダはありますがComfyUIには読み込まれていません。ComfyUIを再起動"},
  };
  for (const Case& c : cases) {
    const VisionPackStatus s = visionNodeStatusOf(c.node, c.catalogue, c.supported);
    EXPECT_EQ(s.status, c.status) << dumpJson(c.node);
    // dependency_missing has two causes, so the start of the message is checked to tell which one
    // was found.
    EXPECT_TRUE(s.message.starts_with(c.messageStart)) << s.message;
  }
}

// Both controllers run on the same fake services. The set-up controller holds a pointer to the
// analysis controller, takes the ComfyUI root from its environment and leaves its records in that
// controller's result, which is where the tests read them.
class VisionSetup : public ::testing::Test {
 protected:
  VisionSetup() {
    ExtractionServices services;
    services.core = core_;
    services.clock = clock_;
    services.tasks = tasks_;
    services.dialogs = dialogs_;
    services.clipboard = clipboard_;
    analysis_ = std::make_unique<ExtractionController>(services);
    controller_ = std::make_unique<VisionSetupController>(services, analysis_.get());
    QObject::connect(controller_.get(), &VisionSetupController::diagnostic,
                     [this](const std::string& line) { logs_.push_back(line); });
    // The signal carries the tone as an int, so it is cast back here to let the tests compare
    // whole pairs.
    QObject::connect(controller_.get(), &VisionSetupController::toast,
                     [this](const std::string& message, int tone) {
                       toasts_.emplace_back(message, static_cast<ToastTone>(tone));
                     });
  }
  // This body runs before any member is destroyed, so the task runner is shut down while both
  // controllers still exist.
  ~VisionSetup() override { tasks_->shutdown(); }

  // Call this before an action: it replaces the environment from which the root is resolved.
  void withRoot(const std::string& root) {
    ExtractionEnvironment env;
    env.config = Json{{"comfyui_api_url", "http://127.0.0.1:8188"}, {"detected_paths", {{"comfyui_root", root}}}};
    analysis_->setEnvironment(env);
  }
  bool logged(const std::string& line) const { return std::find(logs_.begin(), logs_.end(), line) != logs_.end(); }
  // Valid only after an action has written a record, since it dereferences the raw result and
  // expects the key to be present.
  const Json& record(const char* key) const { return (*analysis_->state().result.rawVisionResult)[key]; }
  // Counts over the whole test, not since the last action; each comparison adds one or zero.
  std::size_t callsTo(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& c : core_->calls()) n += c.name == name;
    return n;
  }

  std::shared_ptr<testing::FakeCoreClient> core_ = std::make_shared<testing::FakeCoreClient>();
  std::shared_ptr<testing::FakeClock> clock_ = std::make_shared<testing::FakeClock>();
  std::shared_ptr<TaskRunner> tasks_ = std::make_shared<TaskRunner>(2);
  std::shared_ptr<testing::ScriptedDialogs> dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  std::shared_ptr<testing::RecordingClipboard> clipboard_ = std::make_shared<testing::RecordingClipboard>();
  std::unique_ptr<ExtractionController> analysis_;
  // Declared after analysis_ so that it is destroyed first, because it keeps a raw pointer to it.
  std::unique_ptr<VisionSetupController> controller_;
  std::vector<std::string> logs_;
  std::vector<std::pair<std::string, ToastTone>> toasts_;
};

TEST_F(VisionSetup, withoutAComfyRootTheActionsWarnAndCallNothing) {
  withRoot("");
  controller_->openCustomNodes();
  controller_->diagnoseVisionInstall();
  controller_->copyVisionInstallCommand("wd14");
  controller_->installVisionNode("blip");
  // Work that had been queued gets its chance to run here; without this, the empty call list could
  // merely mean that nothing had started yet.
  testing::pumpEvents();
  EXPECT_TRUE(core_->calls().empty());
  EXPECT_TRUE(clipboard_->copied.empty());
  EXPECT_TRUE(dialogs_->asked.empty());
  const std::vector<std::string> expected = {
      "ComfyUIフォルダが未検出です。パスタブでComfyUI rootを確認してください。",
      "ComfyUI root未検出です。ComfyUI設定 > パス タブを確認してください。",
      "ComfyUIフォルダが未検出のため、導入コマンドを作成できません。",
      "ComfyUI root未検出です。ComfyUI設定 > パス タブのComfyUIフォルダを確認してください。"};
  // The loop below indexes toasts_ by the expected count, so a different size has to stop the test
  // here.
  ASSERT_EQ(toasts_.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(toasts_[i], (std::pair<std::string, ToastTone>{expected[i], ToastTone::Warning}));
  }
  EXPECT_TRUE(logged("resolved comfyRoot: (empty)"));
  EXPECT_TRUE(logged("Vision setup: custom_nodes folder missing"));
  // The install attempt leaves a record even though it ended before asking for confirmation or
  // calling the core.
  EXPECT_EQ(record("visionInstaller")["status"], "missing_custom_nodes");
  EXPECT_EQ(record("visionInstaller")["targetPath"], "");

  // The dependency install still asks the core, which answers path_error.
  core_->reply("install_vision_node_requirements",
               CommandReply::text(R"({"ok": false, "status": "path_error", "message": "ComfyUI root missing"})"));
  // The answer has to be queued before the action, because the confirmation is asked during it.
  dialogs_->confirmAnswers.push_back(true);
  controller_->installVisionRequirements("wd14");
  // Four notices are there from the actions above, so the fifth marks the end of this one.
  ASSERT_TRUE(pumpUntil([&] { return toasts_.size() == 5; }));
  EXPECT_EQ(callsTo("install_vision_node_requirements"), 1u);
  // When the core reports ok as false, its own message becomes the notice.
  EXPECT_EQ(toasts_.back(), (std::pair<std::string, ToastTone>{"ComfyUI root missing", ToastTone::Danger}));
  EXPECT_EQ(record("visionRequirementsInstall")["status"], "path_error");
  // The reply carries no label, so this one is derived from the pack id.
  EXPECT_EQ(record("visionRequirementsInstall")["label"], "WD14");
}

TEST_F(VisionSetup, copyingTheInstallCommand) {
  withRoot("C:\\ComfyUI\\");
  controller_->copyVisionInstallCommand("florence2");
  ASSERT_EQ(clipboard_->copied.size(), 1u);
  // The root ends in a backslash, yet the path has a single one before custom_nodes. The path is
  // quoted to allow for spaces, the /d switch lets cd change the drive as well, and the two
  // commands are separated by a Windows line break.
  EXPECT_EQ(clipboard_->copied[0],
            "cd /d \"C:\\ComfyUI\\custom_nodes\"\r\ngit clone https://github.com/kijai/ComfyUI-Florence2.git");
  EXPECT_EQ(toasts_.back().first, "Florence2導入コマンドをコピーしました。");
  // From here the clipboard reports failure, which must turn into a notice instead of a false
  // success.
  clipboard_->works = false;
  controller_->copyVisionInstallCommand("blip");
  EXPECT_EQ(toasts_.back(), (std::pair<std::string, ToastTone>{"導入コマンドのコピーに失敗しました。", ToastTone::Danger}));
}

TEST_F(VisionSetup, installingAPack) {
  withRoot("/srv/ComfyUI");
  // Refused: recorded as failed, nothing runs.
  controller_->installVisionNode("wd14");
  // No answer was queued, and the scripted dialog then counts as a refusal.
  EXPECT_EQ(dialogs_->asked.size(), 1u);
  EXPECT_TRUE(dialogs_->asked[0].starts_with("WD14をComfyUI/custom_nodesへ導入します。"));
  // The confirmation shows the full target folder, so the user sees where the clone will go before
  // agreeing.
  EXPECT_NE(dialogs_->asked[0].find("clone先: /srv/ComfyUI/custom_nodes/ComfyUI-WD14-Tagger"), std::string::npos);
  EXPECT_EQ(callsTo("install_vision_node"), 0u);
  EXPECT_EQ(record("visionInstaller")["status"], "failed");
  EXPECT_EQ(record("visionInstaller")["message"], "installer canceled");
  EXPECT_EQ(toasts_.back().first, "導入をキャンセルしました。");

  // Already there: the rescan is recommended all the same.
  core_->reply("install_vision_node", CommandReply::text(R"({"ok": true, "status": "already_exists", "message": "exists",
      "targetPath": "/srv/ComfyUI/custom_nodes/ComfyUI-WD14-Tagger", "targetExists": true, "gitAvailable": true})"));
  dialogs_->confirmAnswers.push_back(true);
  controller_->installVisionNode("wd14");
  // The pack is marked as installing before the call returns, without any events being pumped; the
  // check for a second install relies on this.
  EXPECT_EQ(controller_->state().installingPack, std::optional<std::string>("wd14"));
  // A second install waits for the first.
  controller_->installVisionNode("blip");
  // No answer is queued for this second request, so asking first would have ended in the cancel
  // notice. The busy check therefore comes before the confirmation.
  EXPECT_EQ(toasts_.back().first, "別のVision nodeを導入中です。完了までお待ちください。");
  // Waits for the marker to clear and not for a notice, since notices from the earlier steps are
  // already in the list.
  ASSERT_TRUE(pumpUntil([&] { return !controller_->state().installingPack; }));
  EXPECT_TRUE(controller_->state().rescanRecommended);
  EXPECT_EQ(record("visionInstaller")["status"], "already_exists");
  // The reply says ok, but a pack that was already there gets a warning tone and not a success.
  EXPECT_EQ(toasts_.back(), (std::pair<std::string, ToastTone>{"WD14は既に導入済みです。", ToastTone::Warning}));
  EXPECT_TRUE(logged("exists / not exists: exists"));
  EXPECT_TRUE(logged("already exists: WD14"));

  // The core could not start the clone: its error text carries no message.
  core_->reply("install_vision_node", CommandReply::error(""));
  dialogs_->confirmAnswers.push_back(true);
  controller_->installVisionNode("joycaption");
  ASSERT_TRUE(pumpUntil([&] { return toasts_.back().first == "導入に失敗しました。"; }));
  EXPECT_EQ(record("visionInstaller")["status"], "failed");
  // The empty error text is replaced by the general notice, and the record and the log get the
  // same words.
  EXPECT_EQ(record("visionInstaller")["message"], "導入に失敗しました。");
  EXPECT_TRUE(logged("install failed: JoyCaption: 導入に失敗しました。"));
  // A failure also clears the marker, so that another install can start.
  EXPECT_FALSE(controller_->state().installingPack);
}

// Each answer of the core's installer has its notice; a word the installer
// never gives is a failure, and the record keeps the word as it came.
TEST_F(VisionSetup, eachInstallAnswerHasItsNoticeAndAnUnknownOneIsAFailure) {
  withRoot("/srv/ComfyUI");
  struct Case {
    const char* status;
    std::pair<std::string, ToastTone> toast;
    bool rescan;
  };
  // Those that recommend a rescan last: the recommendation stays once made.
  const Case cases[] = {
      {"git_not_found", {"Gitが見つかりません。Gitをインストールするか、ComfyUI Managerを使用してください。", ToastTone::Danger},
       false},
      {"missing_custom_nodes",
       {"custom_nodesフォルダを検出できませんでした。ComfyUIパス設定を確認してください。", ToastTone::Warning},
       false},
      {"unpacked_by_elves", {"導入に失敗しました。ログを確認してください。", ToastTone::Danger}, false},
      {"Installed", {"導入に失敗しました。ログを確認してください。", ToastTone::Danger}, false},
      {"installed", {"WD14を導入しました。ComfyUIを再起動後、再検出してください。", ToastTone::Success}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each reply says ok, so it is the status word alone that separates success from failure here.
    core_->reply("install_vision_node", CommandReply::text(Json{{"ok", true}, {"status", c.status}}.dump()));
    dialogs_->confirmAnswers.push_back(true);
    controller_->installVisionNode("wd14");
    // This cannot pass too early, because the marker is already set when installVisionNode
    // returns.
    ASSERT_TRUE(pumpUntil([&] { return !controller_->state().installingPack; }));
    EXPECT_EQ(toasts_.back(), c.toast);
    EXPECT_EQ(record("visionInstaller")["status"], c.status);
    EXPECT_TRUE(logged(std::string("result status: ") + c.status));
    // One controller serves all rows, so a recommendation made by an earlier row would still show
    // here.
    EXPECT_EQ(controller_->state().rescanRecommended, c.rescan);
  }
}

TEST_F(VisionSetup, diagnosisCombinesTheFoldersWithTheCatalogue) {
  withRoot("/srv/ComfyUI");
  // The status and message given here are placeholders from the core; the diagnosis must replace
  // the status with the one it works out from the folder flags and the catalogue.
  const auto node = [](const char* id, bool folder, bool python, bool requirements) {
    return Json{{"nodeId", id}, {"label", id}, {"folderExists", folder}, {"pythonFilesExists", python},
                {"pythonFileCount", python ? 3 : 0}, {"requirementsExists", requirements},
                {"status", "core_status"}, {"message", "core message"}};
  };
  // The four packs are set up to end in four different states, and the folder data alone cannot
  // separate the first two from packs that are not loaded.
  core_->reply("diagnose_vision_node_installation",
               CommandReply::text(dumpJson(Json{{"ok", true},
                                                {"status", "diagnosed"},
                                                {"nodes", {node("wd14", true, true, true), node("joycaption", true, true, false),
                                                           node("florence2", true, false, true),
                                                           node("blip", false, false, false)}}})));
  // An image input and a string output are what make this class usable for the app, unlike the
  // loader below, which has neither.
  const Json tagger{{"input", {{"required", {{"image", {"IMAGE"}}}}}}, {"output", {"STRING"}}};
  // ComfyUI has the tagger, and a JoyCaption class the scan keeps out (a loader).
  core_->reply("get_comfy_object_info",
               CommandReply::text(dumpJson(Json{{"WD14Tagger|pysssss", tagger},
                                                {"JoyCaption Model Loader", Json{{"output", {"JOYCAPTION_MODEL"}}}}})));
  controller_->diagnoseVisionInstall();
  // The list was empty before, so the first notice marks the end of the diagnosis.
  ASSERT_TRUE(pumpUntil([&] { return !toasts_.empty(); }));
  EXPECT_EQ(toasts_.back().first, "Vision nodeのインストール状態を診断しました。");
  const Json& d = record("visionInstallDiagnosis");
  std::vector<std::string> statuses;
  for (const Json& n : d["nodes"]) statuses.push_back(n["status"]);
  // The loader matches joycaption by name but is not supported, hence the second status. The third
  // pack lacks Python files and the fourth lacks its folder.
  EXPECT_EQ(statuses, (std::vector<std::string>{"ready", "loaded_unsupported_name", "dependency_missing", "not_installed"}));
  EXPECT_EQ(d["nodes"][0]["appSupportedMatches"], (Json{"WD14Tagger|pysssss"}));
  EXPECT_EQ(d["nodes"][1]["objectInfoMatches"], (Json{"JoyCaption Model Loader"}));
  EXPECT_EQ(d["supportedVisionNodes"], (Json{"WD14Tagger|pysssss"}));
  EXPECT_EQ(d["status"], "diagnosed");
  EXPECT_TRUE(d.contains("diagnosedAt"));
  // The raw count includes the unsupported loader, so it is two although only one class is
  // supported.
  EXPECT_TRUE(logged("object_info raw search matches: 2"));
  // The log names the pack WD14 although the core's label was wd14.
  EXPECT_TRUE(logged("Vision diagnosis WD14: folder=exists requirements=exists object_info=1 supported=1 status=ready"));

  // Without the catalogue the loaded packs show as not loaded.
  core_->reply("get_comfy_object_info", CommandReply::error("接続できません"));
  // Without this the wait below would end at once on the notice from the first run.
  toasts_.clear();
  controller_->diagnoseVisionInstall();
  ASSERT_TRUE(pumpUntil([&] { return !toasts_.empty(); }));
  // A failed catalogue request does not stop the diagnosis: the folder reply scripted above is
  // used again, and the requirements file now decides. This pack has one, so dependencies are
  // suspected; JoyCaption has none and is told to restart.
  EXPECT_EQ(record("visionInstallDiagnosis")["nodes"][0]["status"], "dependency_missing");
  EXPECT_TRUE(logged("Vision diagnosis JoyCaption: folder=exists requirements=missing object_info=0 supported=0 "
                     "status=restart_required"));
}

}  // namespace
}  // namespace varnook::frontend
