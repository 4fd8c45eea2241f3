// The settings column and the prompt column's add-ons, driven through their
// widgets: typing, clicking, and what the screen and the stores show after.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/generation/current_model_card.h"
#include "frontend/ui/generation/lora_addon_editor_dialog.h"
#include "frontend/ui/generation/model_library_panel.h"
#include "frontend/ui/generation/prompt_addons_card.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/settings_wiring.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;

template <typename W>
W* byName(QWidget* root, const QString& accessibleName) {
  for (W* w : root->findChildren<W*>()) {
    if (w->accessibleName() == accessibleName) return w;
  }
  return nullptr;
}

QStringList labelTexts(QWidget* root) {
  QStringList texts;
  for (QLabel* l : root->findChildren<QLabel*>()) texts << l->text();
  return texts;
}

// A real core (the bridge and its lanes) for the commands that must reach
// ComfyUI or the disk.
struct RealCore {
  std::shared_ptr<core::CommandExecutor> executor;
  std::shared_ptr<BridgeCoreClient> client;
  RealCore() {
    core::CommandContext context;
    context.comfyHeadTimeout = std::chrono::milliseconds(5000);
    context.comfyBodyTimeout = std::chrono::milliseconds(5000);
    executor = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    client = std::make_shared<BridgeCoreClient>(executor);
  }
  ~RealCore() { executor->shutdown(); }
};

TEST(SettingsPanelConnection, typedApiUrlAndTestButtonFillStatusAndOptionCounts) {
  testing::TestComfyServer server;
  server.setObjectInfo(R"j({
    "KSampler": {"input": {"required": {"sampler_name": [["euler", "dpmpp_2m"]], "scheduler": [["karras"]]}}},
    "CheckpointLoaderSimple": {"input": {"required": {"ckpt_name": [["sd_xl_base_1.0.safetensors"]]}}},
    "LoraLoader": {"input": {"required": {"lora_name": [["detail.safetensors", "style.safetensors"]]}}},
    "CLIPTextEncode": {}, "EmptyLatentImage": {}, "VAEDecode": {}, "SaveImage": {}})j");
  RealCore real;
  ShellFixture f;
  ShellServices services = f.services();
  std::shared_ptr<Clock> clock = systemClock();
  services.connectionTest = [client = real.client, clock](const AppConfig& config) {
    return runConnectionTestTask(*client, *clock, config);
  };
  ShellController shell(services);
  SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
  panel.show();
  pumpEvents();
  EXPECT_EQ(panel.currentTab(), "connection");
  QStringList before = labelTexts(&panel);
  EXPECT_TRUE(before.contains("応答時間: -- ms / 最終確認: 未実行"));
  EXPECT_TRUE(before.contains("KSampler候補: Sampler -- / Scheduler --"));

  auto* url = byName<QLineEdit>(&panel, "API URL");
  ASSERT_NE(url, nullptr);
  url->clear();
  QTest::keyClicks(url, QString::fromStdString(server.baseUrl()));
  EXPECT_EQ(shell.config().document()["comfyui_api_url"], server.baseUrl());
  // The typed address is kept in the settings store at once.
  EXPECT_NE(f.store->value("varnook.settings.v1")->find(server.baseUrl()), std::string::npos);

  auto* test = byName<QPushButton>(&panel, "接続テスト");
  ASSERT_NE(test, nullptr);
  test->click();
  EXPECT_EQ(test->text(), "接続中...");
  EXPECT_FALSE(test->isEnabled());
  ASSERT_TRUE(pumpUntil([&] { return shell.config().document()["connection"]["last_status"] != "testing"; }));
  pumpEvents();
  EXPECT_EQ(shell.config().document()["connection"]["last_status"], "success");
  EXPECT_FALSE(server.requestsTo("/system_stats").empty());
  EXPECT_FALSE(server.requestsTo("/object_info").empty());

  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(test->text(), "接続テスト");
  EXPECT_EQ(byName<QLabel>(&panel, "接続状態")->text(),
            QString::fromStdString(shell.config().document()["connection"]["message"].get<std::string>()));
  const QStringList after = labelTexts(&panel);
  EXPECT_TRUE(after.contains("利用可能: 7 / 不足: 0")) << after.join(" | ").toStdString();
  EXPECT_TRUE(after.contains("KSampler候補: Sampler 2 / Scheduler 1"));
  EXPECT_TRUE(after.contains("モデル候補: Checkpoint 1 / VAE -- / LoRA 2"));
  EXPECT_TRUE(after.contains("Anima候補: UNET -- / CLIP -- / Qwen VAE --"));
  bool timed = false;
  for (const QString& t : after) timed |= t.startsWith("応答時間: ") && !t.contains("未実行") && !t.contains("-- ms");
  EXPECT_TRUE(timed);
}

TEST(SettingsPanelConnection, recommendedUrlButtonAndTabsReportToTheShell) {
  ShellFixture f;
  ShellController shell(f.services());
  SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
  auto* recommend = byName<QPushButton>(&panel, "推奨URLを入力");
  ASSERT_NE(recommend, nullptr);
  EXPECT_TRUE(recommend->isEnabled());
  recommend->click();
  EXPECT_EQ(shell.config().document()["comfyui_api_url"], "http://127.0.0.1:8188/");
  EXPECT_FALSE(recommend->isEnabled());
  shell.config().setApiUrl("  http://127.0.0.1:8188/ ");  // spaces around it still count
  EXPECT_FALSE(recommend->isEnabled());
  // A ComfyUI on another port: the card recommends that port, not 8188.
  shell.config().setApiUrl("http://localhost:8190");
  EXPECT_EQ(byName<QLabel>(&panel, "Origin補助")->text(),
            "ComfyUIのOrigin制限を避けるため、 API URLは http://127.0.0.1:8190/ を推奨します。");
  ASSERT_TRUE(recommend->isEnabled());
  recommend->click();
  EXPECT_EQ(shell.config().document()["comfyui_api_url"], "http://127.0.0.1:8190/");
  EXPECT_FALSE(recommend->isEnabled());

  panel.tabButton("logs")->click();
  EXPECT_EQ(shell.state().comfySettingsTab, "logs");
  EXPECT_EQ(panel.currentTab(), "logs");
  EXPECT_NE(f.store->value("varnook.settings.v1")->find(R"("comfySettingsTab":"logs")"), std::string::npos);

  // The Workflow tab's placeholder makes way for the generation panel.
  auto* page = new QLabel("generation panel");
  panel.setWorkflowPage(page);
  EXPECT_EQ(panel.page("workflow"), page);
  panel.tabButton("workflow")->click();
  EXPECT_EQ(panel.currentTab(), "workflow");
}

TEST(SettingsPanelPaths, manualEditsTurnRowsAndOutputSettingsAreStored) {
  ShellFixture f;
  ShellController shell(f.services());
  SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
  panel.tabButton("paths")->click();
  auto* edit = byName<QLineEdit>(&panel, "ComfyUIフォルダ path");
  ASSERT_NE(edit, nullptr);
  QTest::keyClicks(edit, "D:/ComfyUI");
  EXPECT_EQ(shell.config().document()["detected_paths"]["comfyui_root"], "D:/ComfyUI");
  EXPECT_TRUE(labelTexts(&panel).contains("手動設定済み"));
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(shell.config().document()["detected_paths"]["comfyui_root"], "");
  EXPECT_EQ(labelTexts(&panel).count("未検出"), 9);

  auto* dir = byName<QLineEdit>(&panel, "保存先フォルダ");
  auto* open = byName<QPushButton>(&panel, "保存先を開く");
  // Nothing chosen: the field names the default folder, which opens.
  EXPECT_TRUE(dir->placeholderText().contains(testing::kTestPicturesFolder)) << dir->placeholderText().toStdString();
  EXPECT_TRUE(open->isEnabled());
  dir->setFocus();
  QTest::keyClicks(dir, "/tmp/out");
  emit dir->editingFinished();
  EXPECT_EQ(shell.paths().outputDirectory(), "/tmp/out");
  EXPECT_TRUE(open->isEnabled());
  // Auto-save is on from the start; the switch turns it off and on again.
  auto* autosave = byName<QCheckBox>(&panel, "自動保存");
  EXPECT_TRUE(autosave->isChecked());
  autosave->click();
  EXPECT_FALSE(shell.paths().autosave());
  EXPECT_TRUE(labelTexts(&panel).contains("自動保存OFF"));
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "自動保存をOFFにしました。");
  EXPECT_NE(f.store->value("varnook.settings.v1")->find(R"("output":{"directory":"/tmp/out","autosave":false})"),
            std::string::npos);
  autosave->click();
  EXPECT_TRUE(shell.paths().autosave());
  EXPECT_TRUE(labelTexts(&panel).contains("自動保存ON"));
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "自動保存設定を更新しました。");
  EXPECT_NE(f.store->value("varnook.settings.v1")->find(R"("output":{"directory":"/tmp/out","autosave":true})"),
            std::string::npos);
}

TEST(SettingsPanelPaths, folderChoiceLogsEachOutcome) {
  ShellFixture f;
  ShellController shell(f.services());
  f.core->reply("select_output_directory_native", CommandReply::text("/chosen"));
  shell.paths().chooseOutputFolder();
  ASSERT_TRUE(pumpUntil([&] { return shell.paths().outputDirectory() == "/chosen"; }));
  EXPECT_EQ(shell.notices().workflowLog().front().message, "output directory selected");
  EXPECT_EQ(shell.notices().workflowLog().front().detail, "/chosen\nmethod: native-command");
  EXPECT_EQ(shell.notices().toasts().back().message, "保存先フォルダを設定しました。");

  // The native chooser cannot be shown: the platform dialog asks, starting at the current folder.
  f.core->reply("select_output_directory_native", CommandReply::error("no zenity"));
  f.dialogs->folderAnswers = {std::nullopt};
  shell.paths().chooseOutputFolder();
  ASSERT_TRUE(pumpUntil([&] { return shell.notices().workflowLog().front().message != "output directory selected"; }));
  EXPECT_EQ(shell.notices().workflowLog().front().message, "output directory selection cancelled");
  EXPECT_EQ(f.dialogs->folderInitials.back(), "/chosen");
  EXPECT_EQ(shell.paths().outputDirectory(), "/chosen");
}

// The wildcard folder: the default until one is chosen; the choice reaches
// the generation run's input and is there again after a restart.
TEST(SettingsPanelPaths, theWildcardFolderIsChosenStoredAndHandedToTheRun) {
  ShellFixture f;
  ShellServices services = f.services();
  services.defaultWildcardFolder = "/data/wildcards";
  {
    ShellController shell(services);
    shell.startUp();
    EXPECT_EQ(shell.paths().wildcardFolder(), "/data/wildcards");
    f.dialogs->folderAnswers = {std::string("/my/wildcards")};
    shell.paths().chooseWildcardFolder();
    EXPECT_EQ(f.dialogs->folderInitials.back(), "/data/wildcards");
    EXPECT_EQ(shell.paths().wildcardDirectory(), "/my/wildcards");
    EXPECT_EQ(shell.generation().environment().wildcardFolder, "/my/wildcards");
    // A cancelled chooser changes nothing.
    f.dialogs->folderAnswers = {std::nullopt};
    shell.paths().chooseWildcardFolder();
    EXPECT_EQ(shell.paths().wildcardFolder(), "/my/wildcards");
  }
  ShellController restarted(services);
  restarted.startUp();
  ASSERT_TRUE(pumpUntil([&] { return restarted.paths().wildcardDirectory() == "/my/wildcards"; }));
  EXPECT_EQ(restarted.generation().environment().wildcardFolder, "/my/wildcards");
  restarted.paths().setWildcardFolder("");
  EXPECT_EQ(restarted.generation().environment().wildcardFolder, "/data/wildcards");
}

// The scan's core command waits at a gate that only the test opens, on the
// UI thread, while it watches the screen: if the scan held the UI thread the
// gate would time out instead.
struct GatedScan {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<bool> reached{false};
  std::atomic<bool> openedInTime{false};
};

TEST(ModelLibraryScan, thousandFilesAreListedWhileTheWindowStaysLive) {
  testing::TempDir models;
  for (int i = 0; i < 1000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "sdxl_model_%04d.safetensors", i);
    models.write(name, "x");
  }
  models.write("notes.txt", "not a model");
  RealCore real;
  ShellFixture f;
  auto gated = std::make_shared<GatedScan>();
  f.core->on("scan_model_library", [gated, client = real.client](const Json& args) {
    gated->reached = true;
    gated->openedInTime = gated->gate.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return client->invokeAndWait("scan_model_library", args);
  });
  ShellController shell(f.services());
  AppConfig config = shell.config().document();
  config["model_library"]["custom_model_folders"]["checkpoints"] = models.path().string();
  shell.config().save(config, true);
  ASSERT_TRUE(pumpUntil([&] { return shell.config().document()["model_library"]["custom_model_folders"]["checkpoints"] ==
                                     models.path().string(); }));
  SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
  panel.show();
  panel.tabButton("models")->click();
  ModelLibraryPanel* library = panel.modelLibrary();

  library->rescanButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return gated->reached.load(); }));
  pumpEvents();
  // The UI thread is free: the panel shows the running scan and can stop it.
  EXPECT_EQ(library->statusBadge()->text(), "scanning");
  EXPECT_TRUE(library->scanProgress()->isVisible());
  EXPECT_TRUE(library->stopScanButton()->isVisible());
  EXPECT_FALSE(library->rescanButton()->isEnabled());
  gated->open.set_value();

  ASSERT_TRUE(pumpUntil([&] { return jsonText(shell.config().document()["model_library"]["last_scan"], "status") != "scanning"; },
                        20000));
  pumpEvents();
  EXPECT_TRUE(gated->openedInTime);
  EXPECT_EQ(library->statusBadge()->text(), "検出済み");
  EXPECT_FALSE(library->scanProgress()->isVisible());
  EXPECT_EQ(library->checkpointSelector()->count(), 1001);  // the empty choice, then the files
  EXPECT_EQ(library->checkpointSelector()->itemText(1), "sdxl_model_0000.safetensors");
  EXPECT_TRUE(library->countsLabel()->text().startsWith("Checkpoint 1000 / 1000"));
  const auto& log = shell.notices().diagnosticLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "モデルスキャン完了: Checkpoint 1000 / LoRA 0 / VAE 0"), log.end());
  EXPECT_EQ(shell.notices().toasts().back().message, "モデルライブラリを更新しました。");

  // Searching narrows the list; choosing a file selects it in the model library.
  QTest::keyClicks(library->searchField(), "0999");
  EXPECT_EQ(library->checkpointSelector()->count(), 2);
  EXPECT_TRUE(library->countsLabel()->text().startsWith("Checkpoint 1 / 1000"));
  emit library->checkpointSelector()->activated(1);
  EXPECT_EQ(jsonText(shell.config().document()["model_library"], "selected_checkpoint"),
            (models.path() / "sdxl_model_0999.safetensors").string());
}

TEST(ModelLibraryScan, aStoppedScanKeepsThePreviousResult) {
  ShellFixture f;
  auto gated = std::make_shared<GatedScan>();
  f.core->on("scan_model_library", [gated](const Json&) {
    gated->reached = true;
    gated->openedInTime = gated->gate.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return CommandReply::text(R"({"checkpoints":[{"name":"late.safetensors","path":"/late.safetensors"}],
                                  "loras":[],"vaes":[],"logs":[]})");
  });
  ShellController shell(f.services());
  SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
  shell.paths().scanModels();
  ASSERT_TRUE(pumpUntil([&] { return gated->reached.load(); }));
  panel.modelLibrary()->stopScanButton()->click();
  EXPECT_EQ(jsonText(shell.config().document()["model_library"]["last_scan"], "status"), "idle");
  EXPECT_EQ(shell.notices().toasts().back().message, "モデルスキャンを中止しました。");
  gated->open.set_value();
  QTest::qWait(200);  // the late answer arrives and is dropped
  EXPECT_EQ(jsonText(shell.config().document()["model_library"]["last_scan"], "status"), "idle");
  EXPECT_TRUE(panel.modelLibrary()->rescanButton()->isEnabled());
}

TEST(PromptAddonsCard, ticksAndTheEditorChangeTheFinalPrompts) {
  ShellFixture f;
  ShellController shell(f.services());
  MainWindow window(&shell);
  shell.mode().choose(GenerationMode::Pony);
  shell.prompts().setPrompts("1girl, score_9", "lowres");
  pumpEvents();
  PromptAddonsCard* card = window.promptAddons();
  EXPECT_EQ(shell.generation().environment().positivePrompt, "1girl, score_9, score_8_up, score_7_up, source_anime");
  EXPECT_EQ(card->activeLabel()->text(), "1 active");

  // Unticking the mode add-on takes its tags out of what is sent, not out of the typed text.
  card->tickFor("mode:pony")->click();
  EXPECT_EQ(shell.generation().environment().positivePrompt, "1girl, score_9");
  EXPECT_EQ(shell.generation().environment().negativePrompt, "lowres");
  EXPECT_EQ(card->positiveLength()->text(), "送信用 Positive  14 chars");
  EXPECT_EQ(card->activeLabel()->text(), "0 active");
  EXPECT_EQ(shell.prompts().positive(), "1girl, score_9");
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "Prompt addon disabled: mode:pony");
  card->tickFor("mode:pony")->click();
  EXPECT_EQ(shell.generation().environment().positivePrompt, "1girl, score_9, score_8_up, score_7_up, source_anime");

  // A detail LoRA brings its own add-on; the editor replaces its words.
  Json library = shell.config().document()["model_library"];
  library["detail_lora"]["selected"] = "loras/Soft_Anime_Detailer.safetensors";
  shell.paths().changeModelLibrary(library, false);
  pumpEvents();
  const std::string id = "lora:detail:soft_anime_detailer";
  ASSERT_NE(card->tickFor(id), nullptr);
  EXPECT_NE(shell.prompts().finalPrompts().positive.find("delicate details, refined lineart"), std::string::npos);
  card->editButtonFor(id)->click();
  pumpEvents();
  LoraAddonEditorDialog* editor = card->editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->positiveField()->toPlainText(),
            "delicate details, refined lineart, soft anime detail, clean fabric texture");
  editor->triggerField()->setText("softdetail, glossy");
  editor->positiveField()->clear();
  editor->saveButton()->click();
  pumpEvents();
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(shell.generation().environment().positivePrompt,
            "1girl, score_9, score_8_up, score_7_up, source_anime, softdetail, glossy");
  EXPECT_EQ(shell.notices().toasts().back().message, "LoRA Prompt Addonを保存しました。");
  EXPECT_NE(f.store->value("varnook.loraAddonOverrides.v1")->find("soft_anime_detailer.safetensors"),
            std::string::npos);

  // The current-model card opens the same editor; Reset to Auto drops the override.
  window.currentModel()->editDetailButton()->click();
  pumpEvents();
  ASSERT_TRUE(editor->isVisible());
  editor->resetButton()->click();
  pumpEvents();
  EXPECT_FALSE(editor->isVisible());
  EXPECT_NE(shell.prompts().finalPrompts().positive.find("delicate details"), std::string::npos);
  EXPECT_EQ(*f.store->value("varnook.loraAddonOverrides.v1"), "{}");
  EXPECT_EQ(shell.notices().toasts().back().tone, ToastTone::Warning);
}

TEST(CurrentModelCard, showsSlotsAndWhatTheAnimaWorkflowLacks) {
  ShellFixture f;
  ShellController shell(f.services());
  CurrentModelCard card(&shell.config(), &shell.prompts());
  Json library = shell.config().document()["model_library"];
  library["character_lora"]["enabled"] = false;
  library["character_lora"]["strength"] = 0.8;
  library["detail_lora"]["selected"] = "C:\\loras\\mystery.safetensors";
  shell.paths().changeModelLibrary(library, false);
  pumpEvents();
  EXPECT_EQ(card.characterText(), "OFF / 0.80 Prompt addon removed");
  EXPECT_EQ(card.detailText(), "mystery.safetensors / 0.70 No trigger word registered");
  EXPECT_TRUE(card.editDetailButton()->isVisibleTo(&card));
  EXPECT_FALSE(card.editCharacterButton()->isVisibleTo(&card));
  EXPECT_EQ(card.checkpointLabel()->text(), "未選択");
  EXPECT_EQ(card.connectionBadge()->text(), "未接続");
  // Before any connection test no node is known, so both rgthree nodes are missing.
  EXPECT_EQ(card.missingLines(),
            (QStringList{"Missing node: Power Prompt (rgthree)", "Missing node: Power Lora Loader (rgthree)"}));
}

// config.json through a fake core that keeps what it is given.
void keepConfigInMemory(testing::FakeCoreClient& core, std::shared_ptr<std::string> file) {
  core.on("write_config", [file](const Json& args) {
    *file = args.value("json", "");
    return CommandReply::null();
  });
  core.on("read_config", [file](const Json&) { return CommandReply::text(*file); });
}

TEST(ShellRestart, everySettingSurvivesASecondShellOverTheSameStores) {
  ShellFixture f;
  auto file = std::make_shared<std::string>();
  keepConfigInMemory(*f.core, file);
  f.core->reply("detect_stability_paths", CommandReply::text("{}"));
  {
    ShellController shell(f.services());
    shell.startUp();
    ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
    SettingsPanel panel(settingsPanelAreas(shell), settingsPanelShell(shell));
    QTest::keyClicks(byName<QLineEdit>(&panel, "API URL"), "0");  // http://127.0.0.1:81880
    shell.config().setRootPath("E:\\StabilityMatrix");
    shell.paths().setManualPath("checkpoints", "E:\\models\\ckpt");
    shell.paths().setOutputDirectory("E:\\out");
    shell.paths().setAutosave(false);  // on by default: only an explicit off has to survive
    shell.setComfySettingsTab("paths");
    shell.toggleSidebar();
    shell.mode().choose(GenerationMode::Pony);
    shell.prompts().setBlocklist({"watermark", "signature", "my_tag"});
    Json library = shell.config().document()["model_library"];
    library["selected_checkpoint"] = "E:\\models\\ckpt\\ponyV6.safetensors";
    library["detail_lora"] = {{"enabled", false}, {"selected", "detail.safetensors"}, {"strength", 0.45}};
    library["custom_model_folders"]["loras"] = "E:\\more;F:\\loras";
    shell.paths().changeModelLibrary(library, /*explicitSave=*/true);
    shell.config().saveCurrent(false);
    WorkflowSettings settings = shell.generation().panel().settings;
    settings.steps = 33;
    shell.generation().updateSettings(settings);
    // What was typed in the prompt fields is kept a moment after the typing.
    shell.prompts().setPrompts("a red fox in the snow", "blurry");
    f.timers->advance(1000);
    Json lora = library;
    lora["character_lora"]["selected"] = "tesvel_person.safetensors";
    shell.paths().changeModelLibrary(lora, false);
    shell.prompts().openAddonEditor("lora:character:tesvel_person");
    LoraAddonEditorFields fields;
    fields.triggerWords = "tesvel_person, cat ears";
    fields.enabled = true;
    shell.prompts().saveAddonEditor(fields);
    ASSERT_TRUE(pumpUntil([&] { return file->find("tesvel_person") != std::string::npos; }));
    pumpEvents();
  }

  ShellController again(f.services());
  again.startUp();
  ASSERT_TRUE(pumpUntil([&] { return again.state().settingsResetToken == 1; }));
  const ShellState& s = again.state();
  EXPECT_EQ(again.config().document()["comfyui_api_url"], "http://127.0.0.1:81880");
  EXPECT_EQ(again.config().document()["stability_matrix_root_path"], "E:\\StabilityMatrix");
  EXPECT_EQ(again.config().document()["detected_paths"]["checkpoints"], "E:\\models\\ckpt");
  EXPECT_EQ(again.paths().outputDirectory(), "E:\\out");
  EXPECT_FALSE(again.paths().autosave());
  EXPECT_EQ(s.comfySettingsTab, "paths");
  EXPECT_FALSE(s.sidebarCollapsed);
  EXPECT_EQ(again.mode().mode(), GenerationMode::Pony);
  const std::vector<std::string>& blocklist = again.prompts().blocklist();
  EXPECT_NE(std::find(blocklist.begin(), blocklist.end(), "my_tag"), blocklist.end());
  const Json& lib = again.config().document()["model_library"];
  EXPECT_EQ(lib["selected_checkpoint"], "E:\\models\\ckpt\\ponyV6.safetensors");
  EXPECT_EQ(lib["detail_lora"]["enabled"], false);
  EXPECT_EQ(lib["detail_lora"]["strength"], 0.45);
  EXPECT_EQ(lib["character_lora"]["selected"], "tesvel_person.safetensors");
  EXPECT_EQ(lib["custom_model_folders"]["loras"], "E:\\more;F:\\loras");
  EXPECT_EQ(again.generation().panel().settings.steps, 33);
  // The prompts typed before are back.
  EXPECT_EQ(again.prompts().positive(), "a red fox in the snow");
  EXPECT_EQ(again.prompts().negative(), "blurry");
  ASSERT_EQ(again.prompts().overrides().count("tesvel_person.safetensors"), 1u);
  EXPECT_EQ(again.prompts().overrides().at("tesvel_person.safetensors").triggerWords,
            (std::vector<std::string>{"tesvel_person", "cat ears"}));

  // And the panel shows them.
  SettingsPanel panel(settingsPanelAreas(again), settingsPanelShell(again));
  EXPECT_EQ(panel.currentTab(), "paths");
  EXPECT_EQ(byName<QLineEdit>(&panel, "API URL")->text(), "http://127.0.0.1:81880");
  EXPECT_EQ(byName<QLineEdit>(&panel, "保存先フォルダ")->text(), "E:\\out");
  EXPECT_FALSE(byName<QCheckBox>(&panel, "自動保存")->isChecked());
  EXPECT_EQ(byName<QLineEdit>(&panel, "モデル（チェックポイント） path")->text(), "E:\\models\\ckpt");
}

}  // namespace
}  // namespace varnook::frontend
