/*
 * Drives the application's main window over a ShellController built on fixture services, and
 * checks what a user would see: sizes, columns, labels, toasts and painted pages. Tests act from
 * both ends, by clicking or typing in widgets and by changing the shell's state, then read the
 * widgets back. Changes reach the widgets through the event loop, so a step is followed by
 * pumpEvents, or by pumpUntil where the result comes later. Dialog answers, core replies and
 * timers come from the fixture, so they are queued or advanced by hand. Some tests also save
 * pictures when VARNOOK_SCREENSHOT_DIR is set, but their checks run without it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <set>
#include <tuple>

#include "frontend/servers/servers_controller.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/generation/generate_bar_widget.h"
#include "frontend/ui/generation/lora_addon_editor_dialog.h"
#include "frontend/ui/generation/prompt_addons_card.h"
#include "frontend/ui/generation/wildcard_preview_line.h"
#include "frontend/ui/shell/header_widget.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/sidebar_widget.h"
#include "frontend/ui/shell/toast_stack_widget.h"
#include "frontend/ui/shell/workspace_view.h"
#include "support/shell_fixture.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;

class MainWindowTest : public ::testing::Test {
 protected:
  // The body runs once the window exists. It has to be shown, because isVisible() is false for
  // every child of a hidden window, and the events must run before sizes and positions can be
  // read.
  MainWindowTest() : shell_(f_.services()), window_(&shell_) {
    applyApplicationTheme();
    window_.show();
    pumpEvents();
  }
  // The window's own minimum of 1180x760 would stop a resize to 979 or 1000, so the minimum is
  // dropped first.
  void resizeTo(int width) {
    window_.setMinimumSize(0, 0);
    window_.resize(width, 800);
    pumpEvents();
  }
  // Edits a copy of the config document and saves it whole, so the other settings stay as they
  // were. The time is passed as Json so that a case can give null for "not measured" as well as a
  // number.
  void setConnection(const std::string& status, const Json& ms) {
    AppConfig c = shell_.config().document();
    c["connection"]["last_status"] = status;
    // The message is built from the status, for example "msg-failure", so a label still holding
    // the previous case's text fails the check.
    c["connection"]["message"] = "msg-" + status;
    c["connection"]["last_response_ms"] = ms;
    shell_.config().save(c, true);
    // Waits until the shell's own document holds the new status; only then can the widgets be
    // expected to follow it.
    ASSERT_TRUE(pumpUntil([&] { return shell_.config().document()["connection"]["last_status"] == status; }));
    pumpEvents();
  }

  // The order matters: the shell is built from the fixture's services and the window from a
  // pointer to the shell. Members are destroyed in reverse, so the window goes before the shell it
  // points to.
  ShellFixture f_;
  ShellController shell_;
  MainWindow window_;
};

TEST_F(MainWindowTest, opensWithTheProductTitleAndSizes) {
  EXPECT_EQ(window_.windowTitle(), QString::fromUtf8("Varnook + ComfyUI Link"));
  EXPECT_EQ(window_.size(), QSize(1440, 920));
  EXPECT_EQ(window_.minimumSize(), QSize(1180, 760));
  // QWIDGETSIZE_MAX is Qt's default maximum, so this says that no upper limit was put on the
  // window.
  EXPECT_EQ(window_.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_FALSE(window_.isFullScreen());
  EXPECT_FALSE(window_.isMaximized());
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_.acceptDrops());
  EXPECT_FALSE(qApp->styleSheet().isEmpty());  // from the executable's resources
  EXPECT_EQ(window_.header()->menuButton()->accessibleName(), "Menu");
}

// Every settings tab shows its page whichever tab was open before: laid out
// across the panel and painted (ログ then Workflow once left Workflow blank
// until the window was resized). The page's area of the window's picture
// must hold the page's cards, not the empty background.
TEST_F(MainWindowTest, everySettingsTabPaintsItsPageAfterAnyOther) {
  SettingsPanel* panel = window_.settingsPanel();
  const std::vector<std::string> tabs = {"connection", "paths", "models", "workflow", "logs"};
  // Counts the distinct colours in an area, sampling every third pixel both ways. QRect's bottom()
  // and right() are the last pixels inside, hence the <=. The area must lie within the image.
  const auto colours = [](const QImage& image, const QRect& area) {
    std::set<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); y += 3) {
      for (int x = area.left(); x <= area.right(); x += 3) seen.insert(image.pixel(x, y));
    }
    return seen.size();
  };
  // Five tabs give 20 ordered pairs. Order counts, since the page left behind can affect how the
  // next one is laid out.
  for (const std::string& from : tabs) {
    for (const std::string& to : tabs) {
      if (from == to) continue;
      SCOPED_TRACE(from + " -> " + to);
      panel->tabButton(from)->click();
      pumpEvents();
      panel->tabButton(to)->click();
      pumpEvents();
      QWidget* page = panel->page(to);
      ASSERT_NE(page, nullptr);
      EXPECT_TRUE(page->isVisible());
      // At least 80% of the panel's width, in whole pixels: a 400 wide panel needs a page of 320.
      EXPECT_GE(page->width(), panel->width() * 8 / 10) << page->width() << " of " << panel->width();
      // The visible region leaves out what the scroll area clips, and it is in the page's own
      // coordinates.
      const QRect shown = page->visibleRegion().boundingRect();
      // Stops here if hardly anything shows, because counting colours in a sliver would prove
      // nothing about the page.
      ASSERT_GT(shown.height(), 100);
      // The picture is of the whole window, so the rectangle is moved from page to window
      // coordinates, keeping its size.
      const QRect inWindow(page->mapTo(&window_, shown.topLeft()), shown.size());
      const QImage picture = testing::windowShot(&window_).toImage();
      // A flat fill would count as one colour, while text and card edges bring many. Intersecting
      // with the picture keeps the sampling inside the image.
      EXPECT_GT(colours(picture, inWindow.intersected(picture.rect())), 20u);
    }
  }
}

TEST_F(MainWindowTest, workspaceFoldsFromThreeColumnsToTwoToOne) {
  struct Case {
    int width;
    int columns;
    bool sidebarAbove;
  };
  // The widths sit on both sides of each fold: two columns at 1199 but three at 1300, one at 979
  // but two at 1000. Ending with 1300 after 979 also checks that the columns unfold again.
  for (const Case c : {Case{1440, 3, false}, Case{1199, 2, false}, Case{1000, 2, false}, Case{979, 1, true},
                       Case{1300, 3, false}}) {
    resizeTo(c.width);
    SCOPED_TRACE(c.width);
    EXPECT_EQ(window_.workspace()->columnCount(), c.columns);
    EXPECT_EQ(window_.workspace()->visibleScrollAreas().size(), c.columns);
    EXPECT_EQ(window_.sidebarIsAbove(), c.sidebarAbove);
    // Generate stays pinned below whichever scroll area shows the prompts.
    QScrollArea* prompts = nullptr;
    // The prompts move to another scroll area as the columns fold, so the right one is found by
    // asking which contains the prompt field.
    for (QScrollArea* area : window_.workspace()->visibleScrollAreas()) {
      if (area->isAncestorOf(window_.positivePromptEdit())) prompts = area;
    }
    ASSERT_NE(prompts, nullptr);
    QWidget* bar = window_.generateBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(prompts->isAncestorOf(bar));
    // A shared parent also makes the next check valid, since geometry() is relative to the parent.
    EXPECT_EQ(bar->parentWidget(), prompts->parentWidget());
    EXPECT_GE(bar->geometry().top(), prompts->geometry().bottom());
  }
  // Three columns: the middle one is the widest.
  const auto areas = window_.workspace()->visibleScrollAreas();
  // The last case was 1300 wide, so three columns are still showing. The count is asserted before
  // the list is indexed.
  ASSERT_EQ(areas.size(), 3);
  EXPECT_GT(areas[1]->width(), areas[0]->width());
  EXPECT_GT(areas[1]->width(), areas[2]->width());
}

TEST_F(MainWindowTest, sidebarShowsEachConnectionStatus) {
  shell_.toggleSidebar();  // expanded
  struct Case {
    const char* status;
    Json ms;
    const char* line;
    bool reconnect;
    bool guidance;
    const char* time;
  };
  // Reconnect is disabled only while testing, and guidance is hidden only on success. A null time
  // reads 未計測, and 42.4 appears without its fraction as "42 ms".
  const Case cases[] = {{"testing", nullptr, "ComfyUI 接続中", false, true, "未計測"},
                        {"success", 42.4, "ComfyUI 接続成功", true, false, "42 ms"},
                        {"failure", 1200, "ComfyUI 接続失敗", true, true, "1200 ms"},
                        {"unknown", nullptr, "ComfyUI 未接続", true, true, "未計測"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    setConnection(c.status, c.ms);
    SidebarWidget* side = window_.sidebar();
    EXPECT_EQ(side->statusLabel()->text(), QString::fromUtf8(c.line));
    EXPECT_EQ(side->reconnectButton()->isEnabled(), c.reconnect);
    EXPECT_EQ(side->guidance()->isVisible(), c.guidance);
    // The header shows the same state with a colon: the leading "ComfyUI " is cut from the
    // sidebar's line, so "ComfyUI 接続成功" becomes "ComfyUI: 接続成功".
    EXPECT_EQ(window_.header()->statusLabel()->text(),
              "ComfyUI: " + QString::fromUtf8(c.line).mid(QString("ComfyUI ").size()));
    EXPECT_EQ(window_.header()->statusLabel()->toolTip(), QString("msg-") + c.status);
    QStringList texts;
    // Collects the text of every label below the sidebar, so the checks hold wherever in it a text
    // is placed.
    for (auto* l : window_.sidebar()->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QString::fromUtf8(c.time)));
    EXPECT_TRUE(texts.contains(QString("msg-") + c.status));
    EXPECT_TRUE(texts.contains("ローカルAPI"));
    EXPECT_TRUE(texts.contains("http://127.0.0.1:8188"));
  }
}

TEST_F(MainWindowTest, menuButtonTogglesTheSidebarWidth) {
  // The sidebar starts collapsed, which is why tests needing the wide one toggle it first.
  EXPECT_EQ(window_.sidebar()->width(), 64);
  window_.header()->menuButton()->click();
  pumpEvents();
  EXPECT_EQ(window_.sidebar()->width(), 220);
  // The shell's state has to change along with the width, not just the widget.
  EXPECT_FALSE(shell_.state().sidebarCollapsed);
  window_.header()->menuButton()->click();
  pumpEvents();
  EXPECT_EQ(window_.sidebar()->width(), 64);
}

TEST_F(MainWindowTest, modeTabsMarkTheActiveModeAndShowTheMismatch) {
  shell_.toggleSidebar();
  AppConfig c = shell_.config().document();
  // The mode stays Standard while the selected checkpoint's name is judged to be Pony; that
  // disagreement is what fills the mismatch label.
  c["model_library"]["selected_checkpoint"] = "ponyDiffusionV6XL.safetensors";
  shell_.config().save(c, true);
  // The document is compared with the normalized form of what was saved, because normalizing may
  // change or add fields that the raw copy lacks.
  ASSERT_TRUE(pumpUntil([&] { return shell_.config().document() == normalizeConfig(c); }));
  pumpEvents();
  SidebarWidget* side = window_.sidebar();
  EXPECT_TRUE(side->modeTab(GenerationMode::Standard)->isChecked());
  EXPECT_EQ(side->modeTab(GenerationMode::Pony)->toolTip(), QString::fromUtf8("Pony系、Pony派生のCheckpoint"));
  EXPECT_EQ(side->mismatchLabel()->text(), QString::fromUtf8("選択中Checkpointは Pony 判定です。"));
  side->modeTab(GenerationMode::Pony)->click();
  pumpEvents();
  EXPECT_TRUE(side->modeTab(GenerationMode::Pony)->isChecked());
  EXPECT_FALSE(side->modeTab(GenerationMode::Standard)->isChecked());
  // Mode and checkpoint now agree, so the warning has to go.
  EXPECT_FALSE(side->mismatchLabel()->isVisible());
}

TEST_F(MainWindowTest, exitButtonAsksAndCancelKeepsTheWindow) {
  // The answer is queued before the click, because the question is asked and answered while the
  // click is handled.
  f_.dialogs->confirmAnswers = {false};
  window_.sidebar()->exitButton()->click();
  pumpEvents();
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(f_.dialogs->asked.back(), "アプリを終了します。よろしいですか？");
  EXPECT_EQ(shell_.notices().diagnosticLog().front(), "app exit canceled");
}

TEST_F(MainWindowTest, toastsStackInTheLowerRightOldestOnTop) {
  shell_.notices().showToast("一つ目");
  shell_.notices().showToast("二つ目", ToastTone::Danger);
  pumpEvents();
  ToastStackWidget* stack = window_.toasts();
  EXPECT_EQ(stack->shownMessages(), (QStringList{"一つ目", "二つ目"}));
  EXPECT_LE(stack->width(), 360);
  const QWidget* area = window_.centralWidget();
  // The stack's right and bottom edges may fall at most 40 pixels short of the central widget's.
  EXPECT_GT(stack->x() + stack->width(), area->width() - 40);
  EXPECT_GT(stack->y() + stack->height(), area->height() - 40);
  // Advancing the fixture's timers expires both toasts without a real three second wait.
  f_.timers->advance(3000);
  EXPECT_TRUE(stack->shownMessages().isEmpty());
  EXPECT_FALSE(stack->isVisible());
}

// Writes the screenshots in docs/ when VARNOOK_SCREENSHOT_DIR names a folder
// (scripts/screenshot does); otherwise it only checks that the window renders.
// The line under the positive prompt follows the typing once it pauses:
// the count and samples, the problem in the error colour, nothing for plain text.
TEST_F(MainWindowTest, theWildcardLineFollowsThePositivePrompt) {
  WildcardPreviewLine* line = window_.wildcardPreview();
  ASSERT_NE(line, nullptr);
  // Types a text, moves the fixture's timers past the typing pause, then pumps events until the
  // given condition holds, since the preview may arrive later.
  const auto typeAndWait = [&](const char* text, const std::function<bool()>& done) {
    window_.positivePromptEdit()->setPlainText(QString::fromUtf8(text));
    f_.timers->advance(kWildcardPreviewDelayMs);
    return pumpUntil(done);
  };
  ASSERT_TRUE(typeAndWait("a {red|green|blue} fox", [&] { return line->isVisible(); }));
  EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("ワイルドカード: 3通り\n例: a ")));
  // Three alternatives give three combinations, and each is listed as a sample.
  EXPECT_EQ(line->text().count(QString::fromUtf8("例: ")), 3);
  EXPECT_EQ(line->property("tone").toString(), "neutral");
  const QByteArray dir = qgetenv("VARNOOK_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    EXPECT_TRUE(testing::windowShot(&window_).save(QString::fromUtf8(dir) + "/wildcards_check.png"));
  }

  // The brace is never closed. Visibility can't be the condition here, as the line still shows the
  // previous result, so the wait is for the tone. Position 3 counts from one: "a", the space, then
  // the brace.
  ASSERT_TRUE(typeAndWait("a {red|blue", [&] { return line->property("tone").toString() == "error"; }));
  EXPECT_TRUE(line->text().startsWith(QString::fromUtf8("位置 3: ")));
  EXPECT_TRUE(line->isVisible());

  // The timers are not advanced here: plain text must hide the line without waiting for the typing
  // pause.
  window_.positivePromptEdit()->setPlainText("a fox");
  pumpEvents();
  EXPECT_FALSE(line->isVisible());
}

TEST_F(MainWindowTest, rendersAFullScreenshot) {
  shell_.toggleSidebar();
  pumpEvents();
  const QPixmap shot = testing::windowShot(&window_);
  EXPECT_EQ(shot.size(), QSize(1440, 920));
  const QByteArray dir = qgetenv("VARNOOK_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    // The folder is created first, because saving a pixmap does not create missing folders.
    QDir().mkpath(QString::fromUtf8(dir));
    EXPECT_TRUE(shot.save(QString::fromUtf8(dir) + "/main_window.png"));
    shell_.toggleSidebar();
    pumpEvents();
    EXPECT_TRUE(testing::windowShot(&window_).save(QString::fromUtf8(dir) + "/main_window_collapsed.png"));
  }
}

// A window as a user who has connected, scanned and generated sees it:
// each settings tab, the model library and the add-on editor. Written to
// docs/screenshots/ when VARNOOK_SCREENSHOT_DIR is set.
TEST_F(MainWindowTest, rendersTheSettingsScreenshots) {
  // Replies are registered before anything asks for them. In the raw string the doubled
  // backslashes reach the JSON parser, which turns each pair into one.
  f_.core->reply("detect_stability_paths",
                 CommandReply::text(R"({"stability_matrix_exe":"E:\\StabilityMatrix\\StabilityMatrix.exe",
                   "data_dir":"E:\\StabilityMatrix\\Data",
                   "comfyui_root":"E:\\StabilityMatrix\\Data\\Packages\\ComfyUI",
                   "comfyui_input":"E:\\StabilityMatrix\\Data\\Packages\\ComfyUI\\input",
                   "comfyui_output":"E:\\StabilityMatrix\\Data\\Packages\\ComfyUI\\output",
                   "checkpoints":"E:\\StabilityMatrix\\Data\\Models\\StableDiffusion",
                   "loras":"E:\\StabilityMatrix\\Data\\Models\\Lora","vae":"","workflows":""})"));
  // The server list's light check of the one server, as a real ComfyUI answers it.
  f_.core->reply("get_comfy_system_stats",
                 CommandReply::text(R"({"system":{},"devices":[{"name":"cuda:0 NVIDIA GeForce RTX 4070","type":"cuda",
                   "vram_total":12878610432,"vram_free":10200547328}]})"));
  f_.core->reply("get_comfy_queue", CommandReply::text(R"({"queue_running":[],"queue_pending":[]})"));
  shell_.servers().test(0);
  ASSERT_TRUE(pumpUntil([&] {
    const auto& s = shell_.servers().snapshots();
    // The list may still be empty while waiting, so that is tested before the first entry is read.
    return !s.empty() && s[0].health.state == ServerHealth::State::Up;
  }, 5000));
  AppConfig c = shell_.config().document();
  c["stability_matrix_root_path"] = "E:\\StabilityMatrix";
  Json& conn = c["connection"];
  conn["last_status"] = "success";
  conn["message"] = "ComfyUI接続成功。利用可能: 7 / 不足: 0";
  conn["last_response_ms"] = 38;
  conn["last_checked_at"] = "2026-12-16T05:42:10.000Z";
  // Seven nodes, to agree with the 7 in the message above.
  conn["available_nodes"] = Json::array({"CheckpointLoaderSimple", "CLIPTextEncode", "EmptyLatentImage", "KSampler",
                                         "VAEDecode", "SaveImage", "LoraLoader"});
  conn["sampler_options"] = Json::array({"euler", "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_3m_sde"});
  conn["scheduler_options"] = Json::array({"normal", "karras", "exponential", "sgm_uniform"});
  conn["checkpoint_options"] = Json::array({"animagineXL40.safetensors", "ponyDiffusionV6XL.safetensors",
                                            "sd_xl_base_1.0.safetensors"});
  conn["vae_options"] = Json::array({"sdxl_vae.safetensors"});
  conn["lora_options"] = Json::array({"Soft_Anime_Detailer.safetensors", "tesvel_person.safetensors"});
  const std::string dir = "E:\\StabilityMatrix\\Data\\Models\\";
  // The log lines repeat the counts of the entries added below: four checkpoints, two LoRAs and
  // one VAE. Change them together.
  Json scan = {{"checkpoints", Json::array()}, {"loras", Json::array()}, {"vaes", Json::array()},
               {"status", "detected"},
               {"logs", Json::array({"Checkpoint: 4件", "LoRA: 2件", "VAE: 1件"})}};
  for (const char* name : {"animagineXL40.safetensors", "ponyDiffusionV6XL.safetensors", "sd_xl_base_1.0.safetensors",
                           "realvisxlV50.safetensors"}) {
    scan["checkpoints"].push_back({{"name", name}, {"path", dir + "StableDiffusion\\" + name}});
  }
  for (const char* name : {"Soft_Anime_Detailer.safetensors", "tesvel_person.safetensors"}) {
    scan["loras"].push_back({{"name", name}, {"path", dir + "Lora\\" + name}});
  }
  scan["vaes"].push_back({{"name", "sdxl_vae.safetensors"}, {"path", dir + "VAE\\sdxl_vae.safetensors"}});
  Json& lib = c["model_library"];
  lib["last_scan"] = scan;
  // The selections are full paths, spelled exactly like the "path" values of the scan entries they
  // refer to.
  lib["selected_checkpoint"] = dir + "StableDiffusion\\animagineXL40.safetensors";
  lib["detail_lora"]["selected"] = dir + "Lora\\Soft_Anime_Detailer.safetensors";
  lib["character_lora"]["selected"] = dir + "Lora\\tesvel_person.safetensors";
  shell_.config().save(c, true);
  ASSERT_TRUE(pumpUntil([&] { return shell_.config().document()["connection"]["last_status"] == "success"; }));
  shell_.paths().detectPaths();
  // Detection answers later, so its rows are awaited before the paths page is pictured.
  ASSERT_TRUE(pumpUntil([&] { return !shell_.paths().detectionRows().empty(); }));
  shell_.paths().setOutputDirectory("E:\\Pictures\\Varnook");
  shell_.paths().setAutosave(true);
  for (auto [tone, source, message] :
       {std::tuple{LogTone::Info, "Validation", "workflow validation passed"},
        std::tuple{LogTone::Warning, "Validation", "LoRA trigger word is not registered"},
        std::tuple{LogTone::Info, "Submit", "prompt queued"}, std::tuple{LogTone::Info, "Output", "image saved"}}) {
    WorkflowLogEntry e;
    e.tone = tone;
    e.source = source;
    e.message = message;
    // The source is a plain character pointer; wrapping it in std::string makes this compare the
    // text and not the address.
    if (std::string(source) == "Submit") e.detail = "prompt_id: 3f9c2a10-7d1e-4b8a-9c55-0d2f6a1e8b42";
    shell_.notices().appendWorkflowLog(e);
  }
  pumpEvents();
  SettingsPanel* panel = window_.settingsPanel();
  const QByteArray out = qgetenv("VARNOOK_SCREENSHOT_DIR");
  // Opens a tab, scrolls the last visible column, which holds the settings, and takes the picture.
  // The default of 0 puts the column back at the top after an earlier shot scrolled it.
  auto shoot = [&](const std::string& tab, const QString& file, int scrollTo = 0) {
    panel->tabButton(tab)->click();
    pumpEvents();
    // This comes after the events have run, because the scroll range depends on the layout of the
    // page just opened. Values past the end are clamped, so 100000 means the bottom.
    window_.workspace()->visibleScrollAreas().back()->verticalScrollBar()->setValue(scrollTo);
    pumpEvents();
    const QPixmap shot = testing::windowShot(&window_);
    EXPECT_EQ(shot.size(), QSize(1440, 920));
    if (!out.isEmpty()) {
      EXPECT_TRUE(shot.save(QString::fromUtf8(out) + "/" + file));
    }
  };
  shoot("connection", "settings_connection.png");
  shoot("paths", "settings_paths.png");
  shoot("paths", "settings_output.png", 100000);
  shoot("models", "settings_models.png");
  shoot("logs", "settings_logs.png");
  // The prompt column's add-ons and current model beside the model library.
  window_.workspace()->visibleScrollAreas()[1]->verticalScrollBar()->setValue(100000);
  // Only the last column is scrolled by this call, so the middle one stays at the bottom, where it
  // was just put.
  shoot("models", "model_library.png", 420);

  shell_.prompts().openAddonEditor("lora:character:tesvel_person");
  pumpEvents();
  auto* editor = window_.promptAddons()->editor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  // Fits the dialog to its contents before it is grabbed and centred.
  editor->adjustSize();
  QPixmap shot = testing::windowShot(&window_);
  {
    // The modal sits over a dimmed window, as the window manager shows it.
    QPainter p(&shot);
    // The dimming is painted before the dialog so that it covers only the window; an alpha of 170
    // out of 255 is about two thirds opaque. The enclosing block ends the painter before the
    // pixmap is saved.
    p.fillRect(shot.rect(), QColor(6, 4, 12, 170));
    const QPixmap dialog = editor->grab();
    // Half the leftover space goes on each side: a dialog 600 wide in the 1440 wide picture starts
    // at 420.
    p.drawPixmap((shot.width() - dialog.width()) / 2, (shot.height() - dialog.height()) / 2, dialog);
  }
  if (!out.isEmpty()) {
    EXPECT_TRUE(shot.save(QString::fromUtf8(out) + "/addon_editor.png"));
  }
  shell_.prompts().closeAddonEditor();
  pumpEvents();
  // The same pointer is read after closing, so closing has to hide the editor and not delete it.
  EXPECT_FALSE(editor->isVisible());
}

}  // namespace
}  // namespace varnook::frontend
