/*
 * Runs a whole ShellController against the core, store, dialogs and timers of ShellFixture,
 * covering start-up, reload, toasts, exit, reset, mode choice, connection test and output folder.
 * A test first puts documents in the store and replies in the core, then builds the controller and
 * acts on it, since start-up reads both. Answers from the core arrive through the event loop, so
 * the tests pump events until a visible sign such as settingsResetToken turns up before they check
 * results. Time moves only when a test advances the fixture's timers, which makes exact limits
 * checkable. The diagnostic log is read from the front for its newest line, the toasts from the
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QSignalSpy>

#include "frontend/shell/shell_controller.h"
#include "support/shell_fixture.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;

// Adds one for each recorded call with exactly this name. The record runs from the creation of the
// fixture, so counts are cumulative: a test that expects a second write waits for 2, not for 1
// again.
int callsTo(const testing::FakeCoreClient& core, const std::string& name) {
  int n = 0;
  for (const auto& c : core.calls()) n += c.name == name;
  return n;
}

TEST(ShellStartUp, ignoresAStoreOfAnotherVersionAndReadsTheConfiguration) {
  ShellFixture f;
  // The version is 2 while the documents used elsewhere carry 1, so the whole document is passed
  // over and its URL must not win over the one from the configuration file.
  ASSERT_TRUE(f.store->set("varnook.settings.v1", R"({"version":2,"comfyuiApiUrl":"http://stale:1"})").ok());
  AppConfig file = defaultConfig();
  file["comfyui_api_url"] = "http://from-file:8188";
  f.core->reply("read_config", CommandReply::text(file.dump(2)));
  ShellController shell(f.services());
  // Comparing the whole log shows that construction alone writes this one line and that nothing
  // has been loaded before startUp.
  EXPECT_EQ(shell.notices().diagnosticLog(), std::vector<std::string>{"設定を読み込み中です。"});
  shell.startUp();
  // The token going to 1 marks the end of loading. The configuration is read through the core, so
  // checking right after startUp would still see the state before the answer.
  ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
  EXPECT_EQ(shell.config().document()["comfyui_api_url"], "http://from-file:8188");
  // The records' storage line comes from a task of its own and may land on either side.
  const auto& log = shell.notices().diagnosticLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "設定を読み込みました。"), log.end());
  EXPECT_TRUE(shell.state().sidebarCollapsed);
  EXPECT_EQ(shell.state().comfySettingsTab, "connection");
  // Counts cannot be negative, so a sum of 0 means neither call was made: starting up must not end
  // the app or query ComfyUI by itself.
  EXPECT_EQ(callsTo(*f.core, "exit_app") + callsTo(*f.core, "get_comfy_system_stats"), 0);
}

TEST(ShellStartUp, storedChoicesWinOverTheDocument) {
  ShellFixture f;
  // A valid document with one bad field: width is text where a number belongs. It tests that one
  // bad value costs only itself, so steps 30 and height 1024 must survive beside it.
  ASSERT_TRUE(f.store
                  ->set("varnook.settings.v1",
                        R"({"version":1,"comfyuiApiUrl":"http://stored:8188","output":{"directory":"D:/out","autosave":true},
                            "ui":{"sidebarCollapsed":false,"comfySettingsTab":"logs"},
                            "workflow":{"steps":30,"width":"wide","height":1024},
                            "prompts":{"positive":"a red fox","negative":"blurry"}})")
                  .ok());
  AppConfig file = defaultConfig();
  file["comfyui_api_url"] = "http://from-file:8188";
  // The stored settings say nothing about the connection, so this value can only come from the
  // file. Both sources are therefore merged field by field; the stored document does not replace
  // the file as a whole.
  file["connection"]["last_status"] = "success";
  f.core->reply("read_config", CommandReply::text(file.dump()));
  ShellController shell(f.services());
  shell.startUp();
  ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
  const ShellState& s = shell.state();
  EXPECT_EQ(shell.config().document()["comfyui_api_url"], "http://stored:8188");
  // A previously successful connection still shows as successful.
  EXPECT_EQ(shell.config().document()["connection"]["last_status"], "success");
  EXPECT_EQ(shell.paths().outputDirectory(), "D:/out");
  EXPECT_TRUE(shell.paths().autosave());
  EXPECT_FALSE(s.sidebarCollapsed);
  EXPECT_EQ(s.comfySettingsTab, "logs");
  EXPECT_EQ(shell.generation().panel().settings.steps, 30);
  EXPECT_EQ(shell.generation().panel().settings.width, 832);  // the invalid field was dropped
  // What the user typed and set comes back where it is used: the generation
  // panel (it once started from the defaults) and the prompt fields.
  const WorkflowSettings& panel = shell.generation().panel().settings;
  EXPECT_EQ(panel.steps, 30);
  EXPECT_EQ(panel.height, 1024);
  EXPECT_EQ(panel.width, 832);
  EXPECT_EQ(shell.prompts().positive(), "a red fox");
  EXPECT_EQ(shell.prompts().negative(), "blurry");
}

TEST(ShellStartUp, loadsTheGenerationSideDocumentsFromTheStore) {
  ShellFixture f;
  // The mode is stored as a bare word, not as JSON.
  ASSERT_TRUE(f.store->set("varnook.activeGenerationMode.v1", "pony").ok());
  ASSERT_TRUE(f.store
                  ->set("varnook.loraAddonOverrides.v1",
                        R"({"stale key":{"loraFileName":" Soft_Detail.safetensors ","triggerWords":["soft"," ",7],
                            "memo":"mine","updatedAt":"2025-01-02T03:04:05.000Z"}})")
                  .ok());
  ASSERT_TRUE(f.store
                  ->set("varnook.clipMissingCheckpoints.v1",
                        R"({"version":1,"records":[
                            {"checkpoint":" flux/Flux-Dev.safetensors ","failedAt":"2025-01-01T00:00:00.000Z",
                             "rawError":"clip input is invalid"},
                            {"checkpoint":"  ","key":"blank"}]})")
                  .ok());
  ShellController shell(f.services());
  // No events are pumped after this: the mode, the overrides and the checkpoint records come
  // straight from the store and must be there when startUp returns, without waiting for the core.
  shell.startUp();
  EXPECT_EQ(shell.mode().mode(), GenerationMode::Pony);

  // Filed under its own file name, not the stored key; blank and non-text
  // trigger words are dropped.
  ASSERT_EQ(shell.prompts().overrides().size(), 1u);
  // Together with the size of 1, this shows that the entry was moved to its new key and not
  // copied. The key is the file name trimmed and lower-cased, while loraFileName below is trimmed
  // but keeps its capitals.
  ASSERT_EQ(shell.prompts().overrides().count("soft_detail.safetensors"), 1u);
  const LoraAddonOverride& override = shell.prompts().overrides().at("soft_detail.safetensors");
  EXPECT_EQ(override.loraFileName, "Soft_Detail.safetensors");
  EXPECT_EQ(override.triggerWords, std::vector<std::string>{"soft"});
  EXPECT_EQ(override.memo, "mine");
  EXPECT_EQ(override.updatedAt, "2025-01-02T03:04:05.000Z");

  // A record without a checkpoint is dropped; a missing key is computed.
  EXPECT_EQ(shell.config().clipMissingRecords(),
            (std::vector<ClipMissingRecord>{{"flux/Flux-Dev.safetensors", "flux-dev.safetensors",
                                             "2025-01-01T00:00:00.000Z", "clip input is invalid"}}));
}

// Covers two kinds of damage: text that does not parse, and sound JSON with another version. The
// record in the second has a checkpoint, so it is the version alone that empties the list.
TEST(ShellStartUp, damagedGenerationSideDocumentsReadAsEmpty) {
  ShellFixture f;
  ASSERT_TRUE(f.store->set("varnook.loraAddonOverrides.v1", "{not json").ok());
  ASSERT_TRUE(
      f.store->set("varnook.clipMissingCheckpoints.v1", R"({"version":2,"records":[{"checkpoint":"a"}]})").ok());
  ShellController shell(f.services());
  shell.startUp();
  EXPECT_TRUE(shell.prompts().overrides().empty());
  EXPECT_TRUE(shell.config().clipMissingRecords().empty());
}

TEST(ShellStartUp, aBrokenLocalCopyIsReportedAndTheDefaultsStay) {
  ShellFixture f;
  // With the core's read failing, the copy in the store is the next source, and that one is broken
  // as well. Only then do the defaults remain.
  f.core->reply("read_config", CommandReply::error("設定フォルダを取得できませんでした: x"));
  ASSERT_TRUE(f.store->set("varnook_config_v0_3", "{broken").ok());
  ShellController shell(f.services());
  shell.startUp();
  ASSERT_TRUE(pumpUntil([&] { return !shell.notices().toasts().empty(); }));
  EXPECT_EQ(shell.notices().toasts().back().message, "設定ファイルの読み込みに失敗しました。設定を初期化してください。");
  EXPECT_EQ(shell.notices().toasts().back().tone, ToastTone::Danger);
  // The whole document is compared, so no part of the broken copy may have leaked into the
  // defaults.
  EXPECT_EQ(shell.config().document(), defaultConfig());
}

// A config.json that cannot be used is moved aside before anything can be
// saved over it, and the user is told once; the stored copy is used meanwhile.
TEST(ShellStartUp, aDamagedConfigFileIsKeptAsideAndTheUserToldOnce) {
  // One answer of the core to read_config, with kept telling whether the file behind it has to be
  // moved aside. The name only labels failures.
  struct Row {
    std::string name;
    CommandReply read;
    bool kept;
  };
  // The kind of reply does not decide the outcome: the UTF-8 row is an error and counts as damage,
  // while the empty text is a successful reply that means there is no file yet, so there is
  // nothing to keep.
  const Row rows[] = {
      {"not JSON", CommandReply::text("{\"comfyui_api_url\": \"http://x"), true},
      {"not an object", CommandReply::text("[1, 2]"), true},
      {"not UTF-8", CommandReply::error("config.jsonを読み込めませんでした: stream did not contain valid UTF-8"), true},
      {"no file yet", CommandReply::text(""), false},
      {"a good file", CommandReply::text(defaultConfig().dump()), false},
  };
  for (const Row& row : rows) {
    ShellFixture f;
    // The stored copy gets a URL that differs from the defaults, so the check further down can
    // tell a fallback to this copy from a fallback to the defaults.
    AppConfig stored = defaultConfig();
    stored["comfyui_api_url"] = "http://stored-copy:8188";
    ASSERT_TRUE(f.store->set(kConfigLocalStoreKey, stored.dump()).ok());
    f.core->reply("read_config", row.read);
    f.core->reply("preserve_config", CommandReply::text("/data/config.json.damaged-20261216T100000Z"));
    ShellController shell(f.services());
    shell.startUp();
    ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; })) << row.name;
    // Gives work still queued after the token changed a chance to run. Without it, the rows
    // expecting 0 calls could pass merely because a call had not happened yet.
    pumpEvents();
    EXPECT_EQ(callsTo(*f.core, "preserve_config"), row.kept ? 1 : 0) << row.name;
    const std::string notice =
        "config.jsonを読み込めなかったため、/data/config.json.damaged-20261216T100000Z "
        "として残しました。設定は前回保存した内容から読み込んでいます。";
    const auto& toasts = shell.notices().toasts();
    // Counting, not just finding, makes a second identical notice fail the test.
    const auto told = std::count_if(toasts.begin(), toasts.end(), [&](const auto& t) { return t.message == notice; });
    EXPECT_EQ(told, row.kept ? 1 : 0) << row.name;
    if (row.kept) {
      EXPECT_EQ(shell.config().document()["comfyui_api_url"], "http://stored-copy:8188") << row.name;
    }
    // The preserve came before any write of the configuration.
    const auto calls = f.core->calls();
    const auto preserve = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "preserve_config"; });
    const auto write = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "write_config"; });
    // A write need not have happened by now, so the order is checked only when there is one.
    if (row.kept && write != calls.end()) {
      EXPECT_LT(preserve - calls.begin(), write - calls.begin()) << row.name;
    }
  }
}

TEST(ShellReload, forgetsWhatEveryAreaHeldInMemoryAndStartsAgain) {
  ShellFixture f;
  ShellController shell(f.services());
  shell.startUp();
  ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
  // Held in memory only: an unsaved path, typed prompts whose save is still
  // waiting, a tick, the offered record, a notice and a workflow log entry.
  shell.config().setRootPath("E:\\unsaved");
  shell.prompts().setPrompts("typed", "typed negative");
  shell.prompts().setAddonTick("mode:standard", false);
  GenerationRecord record;
  record.id = "record-1";
  record.outputFilename = "Varnook_00001_.png";
  shell.history().setRestoreCandidate(GenerationRestoreCandidate{record, "internal_json"});
  shell.notices().showToast("before the reload");
  WorkflowLogEntry entry;
  entry.source = "Output";
  entry.message = "before the reload";
  shell.notices().appendWorkflowLog(entry);

  shell.reload();
  ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
  EXPECT_EQ(jsonText(shell.config().document(), "stability_matrix_root_path"), "");
  // The defaults also show that the waiting save was dropped and not carried out: prompts are
  // restored from the store at start-up, so a save done during the reload would have brought the
  // typed text back.
  EXPECT_EQ(shell.prompts().positive(), defaultPositivePromptText());
  EXPECT_EQ(shell.prompts().negative(), defaultNegativePromptText());
  EXPECT_TRUE(shell.prompts().tickStates().empty());
  EXPECT_FALSE(shell.history().restoreCandidate().has_value());
  // The list is not required to be empty, because starting again may show notices of its own; only
  // the old one must be gone.
  for (const ToastMessage& t : shell.notices().toasts()) EXPECT_NE(t.message, "before the reload");
  EXPECT_TRUE(shell.notices().workflowLog().empty());
  const auto& log = shell.notices().diagnosticLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "設定を読み込みました。"), log.end());
  // The presets come back from the store, one of them selected.
  EXPECT_FALSE(shell.presets().presets().empty());
  // A selected id alone is not enough: it has to name a preset that is in the list.
  EXPECT_NE(findPreset(shell.presets().presets(), shell.presets().selectedId()), nullptr);
}

// Each toast lives 3000 ms from the moment it was shown. On the test's clock "first" appears at 0,
// "second" at 1000 and the new "first" at 2000, so the checks fall at 3000, 4000, 4999 and 5000.
TEST(ShellToasts, replaceSameMessageAndDisappearAfterThreeSeconds) {
  ShellFixture f;
  ShellController shell(f.services());
  shell.notices().showToast("first");
  f.timers->advance(1000);
  shell.notices().showToast("second", ToastTone::Warning);
  f.timers->advance(1000);
  // The message alone decides what is replaced, as the tone differs here. The new toast goes to
  // the end of the list, behind "second", and its three seconds start afresh.
  shell.notices().showToast("first", ToastTone::Danger);  // replaces the older "first"
  ASSERT_EQ(shell.notices().toasts().size(), 2u);
  EXPECT_EQ(shell.notices().toasts()[0].message, "second");
  EXPECT_EQ(shell.notices().toasts()[1].message, "first");

  f.timers->advance(1000);  // the replaced toast's timer fires and takes nothing else
  EXPECT_EQ(shell.notices().toasts().size(), 2u);
  f.timers->advance(1000);  // "second" is 3 s old
  ASSERT_EQ(shell.notices().toasts().size(), 1u);
  EXPECT_EQ(shell.notices().toasts()[0].message, "first");
  // The clock is now at 4999, one millisecond before the replacement from 2000 is due, which pins
  // the lifetime from both sides.
  f.timers->advance(999);
  EXPECT_EQ(shell.notices().toasts().size(), 1u);
  f.timers->advance(1);
  EXPECT_TRUE(shell.notices().toasts().empty());
}

TEST(ShellExit, cancelKeepsRunningAndOkCallsTheCore) {
  ShellFixture f;
  ShellController shell(f.services());
  QSignalSpy closeRequests(&shell, &ShellController::closeWindowRequested);

  // The answers are set before the request because the dialog is answered from this list while
  // requestExit is being handled.
  f.dialogs->confirmAnswers = {false};
  shell.requestExit();
  pumpEvents();
  EXPECT_EQ(f.dialogs->asked, std::vector<std::string>{"アプリを終了します。よろしいですか？"});
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "app exit canceled");
  EXPECT_EQ(callsTo(*f.core, "exit_app"), 0);

  // A successful reply means that the core ends the process, so the window must not ask to close
  // on top of that. That is why closeRequests stays at 0 below.
  f.core->reply("exit_app", CommandReply::null());
  f.dialogs->confirmAnswers = {true};
  shell.requestExit();
  pumpEvents();
  EXPECT_EQ(callsTo(*f.core, "exit_app"), 1);
  EXPECT_EQ(closeRequests.count(), 0);

  // If the core cannot end the process, the window closes itself.
  f.core->reply("exit_app", CommandReply::error("no"));
  f.dialogs->confirmAnswers = {true};
  shell.requestExit();
  ASSERT_TRUE(pumpUntil([&] { return closeRequests.count() == 1; }));
}

TEST(ShellReset, clearsTheStoreWritesTheDefaultsAndPausesStoreWrites) {
  ShellFixture f;
  ShellController shell(f.services());
  // Puts a document in the store first, as its absence after the reset would otherwise prove
  // nothing.
  shell.settingsWriter().save(Json{{"comfyuiApiUrl", "http://before"}});
  ASSERT_TRUE(f.store->value("varnook.settings.v1").has_value());
  shell.generation().resetSettings(Json{{"steps", 44}, {"width", 640}});
  ASSERT_EQ(shell.generation().panel().settings.steps, 44);

  shell.resetSettings(/*clearPresets=*/false);
  // startUp was never called here, so the token reaches 1 through the reset alone.
  ASSERT_TRUE(pumpUntil([&] { return shell.state().settingsResetToken == 1; }));
  EXPECT_FALSE(f.store->value("varnook.settings.v1").has_value());
  EXPECT_EQ(callsTo(*f.core, "reset_config"), 1);
  // The reset both has the core reset its configuration and writes the defaults, once each. The
  // defaults also go to the copy in the store, which is why that key exists afterwards while the
  // settings key is gone.
  EXPECT_EQ(callsTo(*f.core, "write_config"), 1);
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "設定を初期化しました。");
  EXPECT_EQ(shell.notices().toasts().back().message, "設定を初期化しました。");
  EXPECT_EQ(shell.notices().toasts().back().tone, ToastTone::Warning);
  EXPECT_EQ(*f.store->value("varnook_config_v0_3"), defaultConfig().dump(2));
  // The generation panel is back to the defaults too (it once kept what was set).
  EXPECT_EQ(shell.generation().panel().settings, sanitizeWorkflowSettings(Json()));

  // Writes during the reset and the 500 ms after it are skipped.
  shell.toggleSidebar();
  EXPECT_FALSE(f.store->value("varnook.settings.v1").has_value());
  // The timers have stood still since the reset, so the toggle above fell inside the pause.
  // Advancing by exactly 500 ends it, and the next toggle is stored again.
  f.timers->advance(500);
  shell.toggleSidebar();
  EXPECT_TRUE(f.store->value("varnook.settings.v1").has_value());
}

TEST(ShellSettingsStore, aFailingWriteIsLoggedAndTheAppGoesOn) {
  ShellFixture f;
  ShellController shell(f.services());
  f.store->setFailWrites(true);
  shell.toggleSidebar();
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "設定の自動保存に失敗しました。");
  // Collapsed is the starting state, so false means that the toggle took effect although it could
  // not be stored.
  EXPECT_FALSE(shell.state().sidebarCollapsed);
}

TEST(ShellModes, choosingAnimaFillsItsModelsAndRemembersTheMode) {
  ShellFixture f;
  ShellController shell(f.services());
  AppConfig config = defaultConfig();
  // The three names are emptied so that choosing the mode has something to fill in; the option
  // list below offers a diffusion model to fill it with.
  config["model_library"]["anima"] = Json{{"model", ""}, {"text_encoder", ""}, {"vae", ""}};
  config["connection"]["diffusion_model_options"] = Json::array({"anima_baseV10.safetensors"});
  shell.config().save(config, /*silent=*/true);
  // The first write has to be over before the mode is chosen. Only then can the second one be put
  // down to the mode change.
  ASSERT_TRUE(pumpUntil([&] { return callsTo(*f.core, "write_config") == 1; }));
  pumpEvents();

  shell.mode().choose(GenerationMode::Anima);
  ASSERT_TRUE(pumpUntil([&] { return callsTo(*f.core, "write_config") == 2; }));
  pumpEvents();
  EXPECT_EQ(shell.mode().mode(), GenerationMode::Anima);
  EXPECT_EQ(*f.store->value("varnook.activeGenerationMode.v1"), "anima");
  EXPECT_NE(shell.config().document()["model_library"]["anima"]["model"], "");
  const auto& log = shell.notices().diagnosticLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "Generation Mode changed: anima"), log.end());
}

TEST(ShellConnectionTest, marksTestingThenStoresTheOutcome) {
  ShellFixture f;
  ShellServices services = f.services();
  services.connectionTest = [](const AppConfig& config) {
    ConnectionTestOutcome out;
    out.config = config;
    out.config["connection"]["last_status"] = "success";
    out.config["connection"]["message"] = "ComfyUIに接続しました。";
    out.config["connection"]["sampler_options"] = Json::array({"euler", "dpmpp_2m"});
    out.config["connection"]["sampler_options_source"] = "comfyui";
    out.logLine = "ComfyUIに接続しました。";
    out.noticeTone = ToastTone::Success;
    out.noticeMessage = "ComfyUIに接続しました。";
    return out;
  };
  ShellController shell(services);
  shell.config().runConnectionTest();
  // Checked without pumping events: the testing state has to show as soon as the call returns,
  // before any outcome can arrive.
  EXPECT_EQ(shell.config().document()["connection"]["last_status"], "testing");
  EXPECT_EQ(shell.config().document()["connection"]["message"], "接続テスト中です。");
  EXPECT_EQ(shell.notices().diagnosticLog().front(), "ComfyUI接続テストを開始しました。");
  ASSERT_TRUE(pumpUntil([&] { return shell.config().document()["connection"]["last_status"] == "success"; }));
  // A separate wait, because the outcome shows in the document before its write is certain to have
  // reached the core.
  ASSERT_TRUE(pumpUntil([&] { return callsTo(*f.core, "write_config") == 1; }));
  EXPECT_EQ(shell.notices().toasts().back().message, "ComfyUIに接続しました。");
  EXPECT_EQ(shell.notices().toasts().back().tone, ToastTone::Success);
  EXPECT_EQ(shell.config().samplerOptions().samplerOptions, (std::vector<std::string>{"euler", "dpmpp_2m"}));
}

// Saving is on for everyone who never turned it off (documents stored before
// the switch had a default included), and there is always a folder: the
// chosen one, else ComfyUI's output folder, else the default one. The
// generation side gets what the settings show.
TEST(ShellOutputFolder, autosaveIsOnUnlessStoredOffAndTheFolderFallsBackInOrder) {
  // One starting situation and what must follow from it. A null stored means that no settings
  // document exists, and an empty comfyOutput means that no ComfyUI folder is set.
  struct Case {
    const char* what;
    const char* stored;  // the stored UI settings, or none
    const char* comfyOutput;
    bool autosave;
    std::string directory;
    OutputFolderSource source;
  };
  const std::string pictures = testing::kTestPicturesFolder;
  // The rows go from the last fallback up to the chosen folder. In the second, a directory of one
  // blank counts as not chosen and the missing switch reads as on; the last has both folders, and
  // the chosen one wins.
  const Case cases[] = {
      {"a new user", nullptr, "", true, pictures, OutputFolderSource::Pictures},
      {"a document without the switch", R"({"version":1,"output":{"directory":" "}})", "", true, pictures,
       OutputFolderSource::Pictures},
      {"an explicit off", R"({"version":1,"output":{"directory":"","autosave":false}})", "", false, pictures,
       OutputFolderSource::Pictures},
      {"ComfyUI's output folder", nullptr, "E:/ComfyUI/output", true, "E:/ComfyUI/output",
       OutputFolderSource::ComfyOutput},
      {"a chosen folder", R"({"version":1,"output":{"directory":"D:/out","autosave":true}})", "E:/ComfyUI/output",
       true, "D:/out", OutputFolderSource::Chosen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f;
    if (c.stored) {
      ASSERT_TRUE(f.store->set("varnook.settings.v1", c.stored).ok());
    }
    ShellController shell(f.services());
    shell.startUp();
    ASSERT_TRUE(pumpUntil([&] { return !shell.state().startingUp; }));
    // Looks at the first character, so an empty text skips the call. The path is set once start-up
    // is over, which also shows that the output folder follows a later change.
    if (*c.comfyOutput) shell.paths().setManualPath("comfyui_output", c.comfyOutput);
    EXPECT_EQ(shell.paths().autosave(), c.autosave);
    EXPECT_EQ(shell.paths().outputFolder(), (OutputFolder{c.directory, c.source}));
    // The generation side holds its own copy of these two values, so it is compared with the
    // expected ones separately from the paths above.
    EXPECT_EQ(shell.generation().environment().outputDirectory, c.directory);
    EXPECT_EQ(shell.generation().environment().autosave, c.autosave);
  }
}

}  // namespace
}  // namespace varnook::frontend
