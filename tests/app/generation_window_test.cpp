// The generation journey on screen, against the test ComfyUI server over real
// HTTP: the generation panel's Generate, the output panel's grid and history
// cards with their restore buttons, live progress and Stop, a checkpoint
// comparison, and the preset card. With VARNOOK_SCREENSHOT_DIR set (as
// scripts/screenshot does) the tests also write the docs' screenshots.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QMimeData>
#include <QUrl>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/bridge/command_bridge.h"
#include "core/bridge/command_executor.h"
#include "core/comfy_gateway/listener_progress_feed.h"
#include "frontend/comfy/progress_feed.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/common/elided_label_widget.h"
#include "frontend/ui/extraction/extraction_panel.h"
#include "frontend/ui/generation/generate_bar_widget.h"
#include "frontend/ui/generation/image_template_card.h"
#include "frontend/ui/generation/generation_panel.h"
#include "frontend/ui/generation/model_library_panel.h"
#include "frontend/ui/generation/output_panel.h"
#include "frontend/ui/generation/pool_progress_view.h"
#include "frontend/ui/generation/preset_card.h"
#include "frontend/ui/generation/prompt_list_card.h"
#include "frontend/ui/generation/wildcard_preview_line.h"
#include "frontend/ui/generation/xy_grid_card.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/server_list_section.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/sidebar_widget.h"
#include "frontend/ui/shell/workspace_view.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/test_comfy_server.h"
#include "support/recording_clipboard.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

using namespace std::chrono_literals;
using testing::HistoryScript;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::PromptOutcome;
using testing::SocketStep;
using testing::TempDir;
using testing::TestComfyServer;
using testing::ViewImage;

// A small picture that decodes, in colours of its own, so that the grid and
// the screenshots show distinct results.
std::string pictureBytes(int seed, int width = 256, int height = 384, const char* format = "PNG") {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, height);
  sky.setColorAt(0, QColor::fromHsv((200 + seed * 47) % 360, 140, 90));
  sky.setColorAt(1, QColor::fromHsv((260 + seed * 47) % 360, 180, 230));
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor::fromHsv((30 + seed * 47) % 360, 120, 250));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(width * 0.65, height * 0.3), width * 0.16, width * 0.16);
  painter.setBrush(QColor(20, 16, 34));
  QPolygonF hills;
  hills << QPointF(0, height) << QPointF(0, height * 0.72) << QPointF(width * 0.35, height * 0.6)
        << QPointF(width * 0.7, height * 0.75) << QPointF(width, height * 0.66) << QPointF(width, height);
  painter.drawPolygon(hills);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

const std::vector<std::string> kCheckpoints = {"sdxl_base_1.0.safetensors", "juggernautXL_v9.safetensors",
                                               "dreamshaperXL_turbo.safetensors", "animagineXL_v31.safetensors",
                                               "realvisxlV40.safetensors"};

class GenerationWindowTest : public ::testing::Test {
 protected:
  GenerationWindowTest() {
    previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(configHome_.path().string()));
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(core::CommandContext{}));
    for (int i = 0; i < 4; ++i) {
      const std::string name = "Varnook_0000" + std::to_string(i + 1) + "_.png";
      server_.addViewImage(ViewImage{name, "", "output", pictureBytes(i)});
    }
    server_.setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({view(0)})}}));
  }

  ~GenerationWindowTest() override {
    window_.reset();
    shell_.reset();
    tasks_->shutdown();
    executor_->shutdown();
    if (previousConfigHome_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", previousConfigHome_);
    }
  }

  ViewImage view(int i) const {
    return ViewImage{"Varnook_0000" + std::to_string(i + 1) + "_.png", "", "output", {}};
  }

  ShellServices services(bool realClock = false) {
    ShellServices s{{}, std::make_shared<BridgeCoreClient>(executor_), store_, dialogs_,
                    realClock ? systemClock() : std::static_pointer_cast<Clock>(std::make_shared<testing::FakeClock>()),
                    systemRandom(), timers_};
    s.tasks = tasks_;
    s.history = std::make_shared<MemoryRecentHistoryStore>();
    s.progress = feed_;
    // The application's own connection test, over the real core.
    s.connectionTest = [core = s.core, clock = s.clock](const AppConfig& config) {
      return runConnectionTestTask(*core, *clock, config);
    };
    s.defaultOutputFolder = defaultFolder();
    s.clipboard = clipboard_;
    return s;
  }

  // Where images go when the user has chosen no folder (in place of the
  // user's pictures folder); not there until the first save.
  std::string defaultFolder() const { return (picturesDir_.path() / "Varnook").string(); }

  // Points the shell at `url` as the API URL field does, and waits for it.
  void useApiUrl(const std::string& url) {
    AppConfig c = shell_->config().document();
    c["comfyui_api_url"] = url;
    shell_->config().save(c, true);
    ASSERT_TRUE(pumpUntil([&] { return jsonText(shell_->config().document(), "comfyui_api_url") == url; }));
  }

  std::string connectionStatus() const { return jsonText(jsonMember(shell_->config().document(), "connection"), "last_status"); }

  // Runs the connection test as its button does and waits for its outcome.
  void testConnection() {
    shell_->config().runConnectionTest();
    ASSERT_TRUE(pumpUntil([&] { return connectionStatus() != "testing"; }, 15000));
    pumpEvents();
  }

  // The window over a shell that is connected to the test server, with an
  // output folder and auto-save on (or, without `chooseFolder`, nothing
  // stored about saving at all, as for a new user).
  void open(bool realClock = false, bool chooseFolder = true) {
    shell_ = std::make_unique<ShellController>(services(realClock));
    window_ = std::make_unique<MainWindow>(shell_.get());
    applyApplicationTheme();
    window_->show();
    // The output folder with auto-save on, as the settings tab stores them.
    if (chooseFolder) {
      shell_->settingsWriter().save(Json{{"output", {{"directory", outDir_.path().string()}, {"autosave", true}}}});
    }
    shell_->startUp();
    ASSERT_TRUE(pumpUntil([&] { return !shell_->state().startingUp; }, 10000));
    AppConfig c = shell_->config().document();
    c["comfyui_api_url"] = server_.baseUrl();
    c["connection"]["last_status"] = "success";
    c["connection"]["message"] = "ComfyUIに接続しました。";
    c["connection"]["last_response_ms"] = 38;
    c["connection"]["checkpoint_options"] = kCheckpoints;
    c["connection"]["sampler_options"] = {"euler", "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde", "er_sde"};
    c["connection"]["scheduler_options"] = {"normal", "karras", "simple", "sgm_uniform"};
    c["connection"]["sampler_options_source"] = "comfyui";
    c["connection"]["scheduler_options_source"] = "comfyui";
    c["model_library"]["selected_checkpoint"] = kCheckpoints[0];
    shell_->config().save(c, true);
    ASSERT_TRUE(pumpUntil([&] { return jsonText(shell_->config().document(), "comfyui_api_url") == server_.baseUrl(); }));
    ASSERT_TRUE(shell_->paths().autosave());
    // The generation panel lives in the settings panel's Workflow tab.
    window_->settingsPanel()->tabButton("workflow")->click();
    pumpEvents();
  }

  GenerationPanel& panel() { return *window_->generationPanel(); }
  OutputPanel& output() { return *window_->outputPanel(); }
  GenerationController& generation() { return shell_->generation(); }

  bool finished() { return !generation().running(); }

  void generateAndWait() {
    ASSERT_TRUE(panel().generateButton()->isEnabled()) << panel().validationHeadline()->text().toStdString();
    panel().generateButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
    ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }, 10000));
    pumpEvents();
  }

  // Writes docs/screenshots/<name>.png when asked to.
  void shot(const char* name) {
    const QByteArray dir = qgetenv("VARNOOK_SCREENSHOT_DIR");
    pumpEvents();
    const QPixmap pixmap = testing::windowShot(window_.get());
    EXPECT_EQ(pixmap.size(), QSize(1440, 920));
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    EXPECT_TRUE(pixmap.save(QString::fromUtf8(dir) + "/" + name + ".png"));
  }

  void scrollTo(QWidget* widget, int column) {
    for (QScrollArea* area : window_->workspace()->visibleScrollAreas()) {
      if (area == window_->workspace()->visibleScrollAreas().value(column)) area->ensureWidgetVisible(widget, 0, 0);
    }
    pumpEvents();
  }

  // Scrolls a column so that `widget` starts at its top (the output panel
  // sits below the image and extraction panels).
  void scrollToTop(QWidget* widget, int column) {
    QScrollArea* area = window_->workspace()->visibleScrollAreas().value(column);
    ASSERT_NE(area, nullptr);
    pumpEvents();
    area->verticalScrollBar()->setValue(widget->mapTo(area->widget(), QPoint(0, 0)).y() - 10);
    pumpEvents();
  }

  TempDir configHome_;
  TempDir outDir_;
  TempDir picturesDir_;
  QByteArray previousConfigHome_;
  TestComfyServer server_;
  std::shared_ptr<core::CommandExecutor> executor_;
  std::shared_ptr<TaskRunner> tasks_ = std::make_shared<TaskRunner>();
  std::shared_ptr<MemoryLocalStore> store_ = std::make_shared<MemoryLocalStore>();
  std::shared_ptr<testing::ScriptedDialogs> dialogs_ = std::make_shared<testing::ScriptedDialogs>();
  std::shared_ptr<testing::FakeTimers> timers_ = std::make_shared<testing::FakeTimers>();
  std::shared_ptr<testing::RecordingClipboard> clipboard_ = std::make_shared<testing::RecordingClipboard>();
  std::shared_ptr<ProgressFeed> feed_;
  std::unique_ptr<ShellController> shell_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(GenerationWindowTest, generateWithCountTwoShowsTwoImagesAndTwoHistoryCards) {
  open();
  server_.queuePromptOutcome(PromptOutcome::accept("prompt-one-0001-aaaa-bbbb"));
  server_.queuePromptOutcome(PromptOutcome::accept("prompt-two-0002-cccc-dddd"));
  server_.scriptHistory("prompt-one-0001-aaaa-bbbb", HistoryScript::finished(Json{{"9", testing::imageOutputs({view(0)})}}));
  server_.scriptHistory("prompt-two-0002-cccc-dddd", HistoryScript::finished(Json{{"9", testing::imageOutputs({view(1)})}}));
  EXPECT_EQ(output().statusBadge()->text(), "未生成");
  EXPECT_EQ(panel().validationHeadline()->text().isEmpty(), false);
  shot("generation_ready");

  panel().field("generate_count")->setValue(2);
  EXPECT_EQ(generation().panel().settings.generate_count, 2);
  generateAndWait();

  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  EXPECT_EQ(panel().statusBadge()->text(), "submitted");
  EXPECT_EQ(panel().generateButton()->text(), "Generate");
  EXPECT_EQ(output().statusBadge()->text(), "完了");
  ASSERT_EQ(output().resultCards().size(), 2u);
  EXPECT_EQ(output().resultsHeader()->text(), "今回の生成結果  ·  2 images");
  ASSERT_EQ(output().historyCards().size(), 2u);
  EXPECT_TRUE(output().clearHistoryButton()->isEnabled());
  // The newest image is in the preview, decoded; the thumbnails too.
  EXPECT_FALSE(output().previewImage()->pixmap().isNull());
  const auto thumbs = output().resultCards()[0]->findChildren<QLabel*>("thumb");
  ASSERT_EQ(thumbs.size(), 1);
  EXPECT_FALSE(thumbs[0]->pixmap().isNull());
  EXPECT_LE(thumbs[0]->pixmap().width(), OutputPanel::kThumbSize);
  EXPECT_EQ(output().detailValue("保存状態"), "保存済み");
  EXPECT_EQ(output().detailValue("Prompt ID"), "prompt-t...c-dddd");
  EXPECT_TRUE(std::filesystem::exists(output().detailValue("保存パス").toStdString()));
  // The copy buttons go through the application's clipboard service.
  for (auto* b : output().findChildren<QPushButton*>()) {
    if (b->text() == "Prompt ID") b->click();
  }
  EXPECT_EQ(clipboard_->copied, (std::vector<std::string>{"prompt-two-0002-cccc-dddd"}));
  EXPECT_TRUE(panel().submitText()->text().startsWith("prompt_id: prompt-two-0002-cccc-dddd"));
  // The View URL and the paths do not fit the column: cut with "…" inside
  // it, the whole in the tooltip.
  int cut = 0;
  for (const ElidedLabel* value : output().findChildren<ElidedLabel*>("detailValue")) {
    if (!value->isVisible() || value->fontMetrics().horizontalAdvance(value->fullText()) <= value->width()) continue;
    SCOPED_TRACE(value->fullText().toStdString());
    EXPECT_TRUE(value->text().endsWith(QChar(0x2026)) || value->text().contains(QChar(0x2026)));
    EXPECT_LE(value->fontMetrics().horizontalAdvance(value->text()), value->width());
    EXPECT_EQ(value->toolTip(), value->fullText());
    cut += value->fullText().startsWith("/view?") ? 10 : 1;
  }
  EXPECT_GE(cut, 11);  // the View URL and at least one path
  scrollToTop(&output(), 0);
  shot("generation_results");

  // The full-size view: "拡大表示" opens it; Escape, a click outside and "閉じる" close it.
  using Close = std::function<void(QWidget*)>;
  const std::vector<std::pair<const char*, Close>> closers = {
      {"Escape", [](QWidget* o) { QTest::keyClick(o, Qt::Key_Escape); }},
      {"click outside", [](QWidget* o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(5, 5)); }},
      {"閉じる", [](QWidget* o) {
         for (auto* b : o->findChildren<QPushButton*>()) {
           if (b->text() == "閉じる") b->click();
         }
       }}};
  for (const auto& [how, close] : closers) {
    SCOPED_TRACE(how);
    for (auto* b : output().findChildren<QPushButton*>()) {
      if (b->text() == "拡大表示") b->click();
    }
    ASSERT_NE(output().overlay(), nullptr);
    QWidget* overlay = output().overlay();
    EXPECT_TRUE(overlay->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }));
    close(overlay);
    pumpEvents();
    EXPECT_EQ(output().overlay(), nullptr);
  }

  // "Clear Output" empties the preview and the grid; the history stays.
  output().button("Clear Output")->click();
  pumpEvents();
  EXPECT_EQ(output().statusBadge()->text(), "未生成");
  EXPECT_TRUE(output().resultCards().empty());
  EXPECT_EQ(output().historyCards().size(), 2u);
  EXPECT_FALSE(output().button("Clear Output")->isEnabled());
}

TEST_F(GenerationWindowTest, aValidationErrorDisablesGenerateAndShowsTheFirstError) {
  open();
  EXPECT_TRUE(panel().generateButton()->isEnabled());
  // The LoRA template without a LoRA selected.
  const int lora = panel().templateBox()->findData("txt2img_lora");
  ASSERT_GE(lora, 0);
  panel().templateBox()->setCurrentIndex(lora);
  emit panel().templateBox()->activated(lora);
  pumpEvents();
  const WorkflowValidation v = generation().validation();
  ASSERT_FALSE(v.errors.empty());
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  EXPECT_EQ(panel().validationHeadline()->text().toStdString(), v.errors.front());
  // Said once: the open details list the other findings, not the headline's.
  EXPECT_FALSE(panel().validationDetails()->text().contains(panel().validationHeadline()->text().toHtmlEscaped()));
  EXPECT_EQ(panel().submitText()->text(), "Generate前にValidationのerrorを確認してください。");
  // The details opened themselves; the button closes them.
  EXPECT_EQ(panel().detailsButton()->text(), "Detailsを閉じる");
  panel().detailsButton()->click();
  pumpEvents();
  const std::size_t all = v.errors.size() + v.warnings.size() + v.infos.size();
  EXPECT_EQ(panel().detailsButton()->text().toStdString(), "Details " + std::to_string(all));
  EXPECT_TRUE(server_.acceptedPrompts().empty());
}

// Dynamic prompts in the window: the line under the prompt counts the
// combinations and shows a few; a brace left open or a wildcard without its
// file is a validation error with its position that keeps both Generate
// buttons off, and Generate sends nothing.
TEST_F(GenerationWindowTest, aTemplateProblemInThePromptIsAValidationErrorThatKeepsGenerateOff) {
  open();
  TempDir wildcards;
  wildcards.write("animal.txt", "# animals\nfox\ncat\n\nheron\n");
  shell_->paths().setWildcardFolder(wildcards.path().string());
  WildcardPreviewLine& line = *window_->wildcardPreview();
  GenerateBarWidget& bar = *window_->generateBar();
  const auto type = [&](const char* text) {
    window_->positivePromptEdit()->setPlainText(QString::fromUtf8(text));
    pumpEvents();
    timers_->advance(kWildcardPreviewDelayMs);
  };

  type("a {red|blue} __animal__");
  ASSERT_TRUE(pumpUntil([&] { return line.isVisible() && line.text().startsWith("ワイルドカード: 6通り"); }))
      << line.text().toStdString();
  EXPECT_EQ(line.text().count("例: "), 3);
  ASSERT_TRUE(pumpUntil([&] { return panel().generateButton()->isEnabled(); }))
      << panel().validationHeadline()->text().toStdString();

  const struct {
    const char* typed;
    std::string error;
  } problems[]{
      {"a {red|blue __animal__", "ポジティブプロンプト: 位置 3: 閉じていない { があります"},
      {"a __plant__, {red|blue}",
       "ポジティブプロンプト: 位置 3: ワイルドカード __plant__ のファイル plant.txt がありません（文字として使うときは "
       "\\__ と書きます）"},
  };
  for (const auto& p : problems) {
    SCOPED_TRACE(p.typed);
    type(p.typed);
    // The last finding until the new text's check has come back, then its own.
    ASSERT_TRUE(pumpUntil([&] {
      const WorkflowValidation now = generation().validation();
      return !now.errors.empty() && now.errors.back() == p.error && line.property("tone").toString() == "error";
    }));
    const WorkflowValidation v = generation().validation();
    EXPECT_FALSE(panel().generateButton()->isEnabled());
    EXPECT_EQ(panel().validationHeadline()->text().toStdString(), v.errors.front());
    EXPECT_FALSE(bar.generateButton()->isEnabled());
    EXPECT_EQ(bar.statusText()->text().toStdString(), v.errors.front());
    generation().generate();
    pumpEvents();
    EXPECT_FALSE(generation().running());
  }
  EXPECT_TRUE(server_.acceptedPrompts().empty());

  type("a fox");
  EXPECT_TRUE(panel().generateButton()->isEnabled());
  EXPECT_FALSE(line.isVisible());
}

TEST_F(GenerationWindowTest, historyCardButtonsChangeTheFields) {
  open();
  panel().seedField()->setText("4242");
  emit panel().seedField()->editingFinished();
  panel().field("width")->setValue(1024);
  const int upscale = panel().templateBox()->findData("txt2img_latent_upscale");
  if (upscale >= 0) {
    panel().templateBox()->setCurrentIndex(upscale);
    emit panel().templateBox()->activated(upscale);
  }
  pumpEvents();
  const WorkflowSettings generated = generation().panel().settings;
  ASSERT_EQ(generated.seed, 4242);
  generateAndWait();
  ASSERT_EQ(output().historyCards().size(), 1u);

  // Move away from what was generated, then press each button of the card.
  auto changeEverything = [&] {
    window_->positivePromptEdit()->setPlainText("something else entirely");
    WorkflowSettings other = generation().panel().settings;
    other.width = 640;
    other.template_id = "basic_txt2img";
    other.seed = 7;
    other.fixed_seed = true;
    generation().updateSettings(other);
    pumpEvents();
  };
  auto press = [&](const char* text) {
    QFrame* card = output().historyCards().front();
    for (auto* b : card->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(text)) {
        b->click();
        pumpEvents();
        return;
      }
    }
    ADD_FAILURE() << "no button " << text;
  };
  struct Case {
    const char* button;
    bool promptBack;
    int width;
    std::string templateId;
    std::int64_t seed;
    bool fixedSeed;
  };
  const Case cases[] = {
      {"Prompt復元", true, 640, "basic_txt2img", 7, true},
      {"Settings復元", false, 1024, generated.template_id, 4242, true},
      {"Workflow復元", false, 640, generated.template_id, 7, true},
      {"再生成", true, 1024, generated.template_id, 4242, true},
      {"Seed変更", true, 1024, generated.template_id, -1, false},
      {"このSeed", false, 640, "basic_txt2img", 4242, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    changeEverything();
    press(c.button);
    const WorkflowSettings& s = generation().panel().settings;
    EXPECT_EQ(shell_->prompts().positive() != "something else entirely", c.promptBack);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.template_id, c.templateId);
    EXPECT_EQ(s.seed, c.seed);
    EXPECT_EQ(s.fixed_seed, c.fixedSeed);
    // What the panel shows follows.
    EXPECT_EQ(panel().seedField()->text().toLongLong(), c.seed);
    EXPECT_EQ(panel().field("width")->value(), c.width);
  }
}

// A job that runs until it is stopped: the output panel shows its progress
// (steps and the live preview with a socket, an indeterminate bar without),
// and Stop ends it in ComfyUI and in the window.
TEST_F(GenerationWindowTest, progressIsShownWhileAJobRunsAndStopEndsIt) {
  for (const bool withSocket : {true, false}) {
    SCOPED_TRACE(withSocket ? "with socket" : "without socket");
    if (withSocket) {
      core::ProgressListener::Options options;
      options.clientId = "varnook-comfyui-link-window-test";
      feed_ = std::make_shared<core::ListenerProgressFeed>(options);
      const auto step = [](int value) {
        return SocketStep::message("progress",
                                   Json{{"value", value}, {"max", 30}, {"prompt_id", "{prompt_id}"}, {"node", "3"}});
      };
      server_.scriptSocket({SocketStep::message("execution_start", Json{{"prompt_id", "{prompt_id}"}}),
                            SocketStep::message("execution_cached", Json{{"nodes", {"4", "5", "6", "7"}}, {"prompt_id", "{prompt_id}"}}),
                            SocketStep::message("executing", Json{{"node", "3"}, {"prompt_id", "{prompt_id}"}}),
                            step(6), step(12), SocketStep::preview(1, pictureBytes(3, 256, 384, "JPEG")), step(18)});
    } else {
      feed_.reset();
      server_.scriptSocket({});
    }
    server_.setDefaultHistory(HistoryScript{1000000, Json::object()});
    open(/*realClock=*/true);
    panel().generateButton()->click();
    pumpEvents();
    EXPECT_EQ(panel().generateButton()->text(), "Generating...");
    EXPECT_FALSE(panel().generateButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return output().progressBox()->isVisible(); }, 10000));
    EXPECT_TRUE(output().stopButton()->isEnabled());
    if (withSocket) {
      ASSERT_TRUE(pumpUntil([&] { return output().progressDetail()->text().startsWith("Step 18 / 30"); }, 10000))
          << output().progressDetail()->text().toStdString();
      EXPECT_EQ(output().progressBar()->maximum(), 1000);
      EXPECT_GT(output().progressBar()->value(), 0);
      ASSERT_TRUE(pumpUntil([&] { return !output().previewImage()->pixmap().isNull(); }, 10000));
      EXPECT_TRUE(output().previewImage()->isVisible());
      scrollToTop(&output(), 0);
      shot("generation_progress");
    } else {
      EXPECT_EQ(output().progressBar()->maximum(), 0);  // busy: nothing tells the steps
      EXPECT_EQ(output().progressDetail()->text(), "ComfyUIの応答を待っています。");
    }
    output().stopButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return finished(); }, 15000));
    pumpEvents();
    EXPECT_FALSE(output().progressBox()->isVisible());
    EXPECT_EQ(generation().output().preview.message, kGenerationStoppedText);
    // A stop is its own outcome, said in a neutral tone, not a red failure.
    EXPECT_EQ(generation().panel().status, PanelStatus::Stopped);
    EXPECT_EQ(output().statusBadge()->text(), "中止");
    EXPECT_EQ(output().statusBadge()->property("tone").toString(), "neutral");
    EXPECT_EQ(panel().statusBadge()->text(), "stopped");
    EXPECT_EQ(panel().statusBadge()->property("tone").toString(), "neutral");
    EXPECT_TRUE(panel().generateButton()->isEnabled());
    EXPECT_TRUE(!server_.requestsTo("/interrupt").empty() || !server_.requestsTo("/queue").empty());
    window_.reset();
    shell_.reset();
  }
}

// Closing the window while a job runs asks what to do, and each answer is
// honoured: stay open, stop the job and close, or let it finish, save its
// image and records, then close.
TEST_F(GenerationWindowTest, closingWhileAJobRunsAsksAndHonoursTheAnswer) {
  struct Case {
    const char* name;
    int answer;
    bool closes;
    bool finishes;
  };
  for (const Case c : {Case{"stay open", 2, false, false}, Case{"stop and close", 1, true, false},
                       Case{"finish, save, close", 0, true, true}}) {
    SCOPED_TRACE(c.name);
    feed_.reset();
    server_.scriptSocket({});
    // The job finishes on the third poll (about three seconds), unless stopped first.
    server_.setDefaultHistory(c.finishes ? HistoryScript::finished(Json{{"9", testing::imageOutputs({view(0)})}}, 2)
                                         : HistoryScript{1000000, Json::object()});
    open(/*realClock=*/true);
    panel().generateButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !server_.requestsTo("/prompt").empty(); }, 10000));
    const std::size_t asked = dialogs_->choices.size();
    dialogs_->chooseAnswers = {c.answer};
    EXPECT_FALSE(window_->close());  // never at once while the job runs
    ASSERT_EQ(dialogs_->choices.size(), asked + 1);
    EXPECT_EQ(dialogs_->choices.back().size(), 3u);
    EXPECT_TRUE(window_->isVisible());
    if (!c.closes) {
      EXPECT_TRUE(generation().running());
      generation().stop();
      ASSERT_TRUE(pumpUntil([&] { return finished(); }, 15000));
      EXPECT_TRUE(window_->isVisible());
    } else {
      // The close check is deferred through the (fake) timers.
      ASSERT_TRUE(pumpUntil(
          [&] {
            timers_->advance(1);
            return !window_->isVisible();
          },
          20000));
      EXPECT_TRUE(finished());
      const std::filesystem::path records =
          configHome_.path() / "com.varnook.comfyui-link" / "generation_history.json";
      if (c.finishes) {
        // The image was saved and its record written before the window went.
        EXPECT_EQ(generation().output().outputs.size(), 1u);
        ASSERT_TRUE(std::filesystem::exists(records));
        std::ifstream in(records);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(generation().output().outputs.front().promptId), std::string::npos);
      } else {
        EXPECT_TRUE(!server_.requestsTo("/interrupt").empty() || !server_.requestsTo("/queue").empty());
      }
    }
    window_.reset();
    shell_.reset();
  }
}

// An /object_info with the nodes the standard templates need and the checkpoints above.
std::string standardCatalogue() {
  Json info = Json::object();
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "VAEDecode", "SaveImage", "LoraLoader"}) {
    info[node] = Json{{"input", {{"required", Json::object()}}}};
  }
  info["KSampler"] = Json{{"input", {{"required", {{"sampler_name", {{"euler", "dpmpp_2m"}}}, {"scheduler", {{"normal", "karras"}}}}}}}};
  info["CheckpointLoaderSimple"] = Json{{"input", {{"required", {{"ckpt_name", {kCheckpoints}}}}}}};
  return dumpJson(info);
}

// ComfyUI dies after a connection test passed: the first request that is
// refused turns the connection to a failure that says why, Generate goes off
// with the reason beside it, a failed test keeps it off, and a test that
// passes again turns it back on.
TEST_F(GenerationWindowTest, aRefusedRequestMarksTheConnectionFailedUntilATestPasses) {
  auto comfy = std::make_unique<TestComfyServer>();
  comfy->setObjectInfo(standardCatalogue());
  server_.setObjectInfo(standardCatalogue());
  open(/*realClock=*/true);
  useApiUrl(comfy->baseUrl());
  testConnection();
  ASSERT_EQ(connectionStatus(), "success");
  EXPECT_EQ(window_->sidebar()->statusLabel()->text(), "ComfyUI 接続成功");
  EXPECT_TRUE(panel().generateButton()->isEnabled());

  comfy.reset();  // ComfyUI goes away; the screen still believes in it
  panel().generateButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
  pumpEvents();
  const Json& connection = jsonMember(shell_->config().document(), "connection");
  EXPECT_EQ(connectionStatus(), "failure");
  EXPECT_EQ(jsonText(connection, "error_type"), "Network Error");
  EXPECT_NE(jsonText(connection, "message").find("接続を拒否されました"), std::string::npos)
      << jsonText(connection, "message");
  EXPECT_EQ(window_->sidebar()->statusLabel()->text(), "ComfyUI 接続失敗");
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  EXPECT_EQ(panel().submitText()->text().toStdString(), kConnectionFailedBlocker);

  testConnection();  // still down: the test fails and Generate stays off
  EXPECT_EQ(connectionStatus(), "failure");
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  EXPECT_EQ(panel().submitText()->text().toStdString(), kConnectionFailedBlocker);

  useApiUrl(server_.baseUrl());  // ComfyUI back (here: at another port)
  testConnection();
  EXPECT_EQ(connectionStatus(), "success");
  EXPECT_TRUE(panel().generateButton()->isEnabled());
  generateAndWait();
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  EXPECT_EQ(connectionStatus(), "success");
}

// What the sampler of an accepted graph got: its positive text and checkpoint.
struct SentItem {
  std::string positive;
  std::string checkpoint;
};
std::vector<SentItem> sentItems(const TestComfyServer& server) {
  std::vector<SentItem> items;
  for (const auto& accepted : server.acceptedPrompts()) {
    SentItem item;
    for (const auto& [id, node] : accepted.prompt.items()) {
      if (node.value("class_type", "") == "CheckpointLoaderSimple") item.checkpoint = node["inputs"].value("ckpt_name", "");
      if (node.value("class_type", "") != "KSampler") continue;
      const std::string source = node["inputs"]["positive"][0].get<std::string>();
      item.positive = accepted.prompt[source]["inputs"]["text"].get<std::string>();
    }
    items.push_back(item);
  }
  return items;
}

// The Workflow tab's prompt list: a file picked through the window's dialog
// shows its lines, items and problems (each naming its line) before anything
// is sent; a good one runs as one queue whose lines get the mode's add-ons
// and their own checkpoint, with records and history like Generate's.
TEST_F(GenerationWindowTest, aPromptListPickedInTheWorkflowTabIsCheckedThenRunAsOneQueue) {
  open();
  TempDir lists;
  PromptListCard& card = *window_->promptListCard();
  EXPECT_FALSE(card.runButton()->isEnabled());
  EXPECT_EQ(card.statusLabel()->text(), "リストを選択するか、.txt / .jsonl をここへドロップしてください。");

  const std::string bad = lists.write("bad.txt",
                                      "# a list with problems\n"
                                      "a lighthouse at dawn\n"
                                      "{\"prompt\": \"a castle\", \"checkpoint\": \"missing_model.safetensors\"}\n"
                                      "{\"prompt\": \"a boat\", \"steps\": 0}\n"
                                      "a {red|blue boat\n")
                              .string();
  // Dropped on the card: the card takes a list file (the window's drop
  // handling would take it as an image otherwise).
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(QString::fromStdString(bad))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&card, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&card, &drop);
  ASSERT_TRUE(pumpUntil([&] { return card.controller().state().loaded; }));
  pumpEvents();
  EXPECT_EQ(card.fileLabel()->text(), "bad.txt");
  EXPECT_EQ(card.countLabel()->text(), "4 行 / 3 件");
  const QStringList problems = card.problemsLabel()->text().split('\n');
  ASSERT_EQ(problems.size(), 3) << card.problemsLabel()->text().toStdString();
  EXPECT_EQ(problems[0].toStdString(), "3 行目: CheckpointがComfyUI候補に存在しません: missing_model.safetensors");
  EXPECT_EQ(problems[1].toStdString(), "4 行目: \"steps\" は 1〜80 の整数にしてください");
  EXPECT_TRUE(problems[2].startsWith("5 行目: ポジティブプロンプト: 位置 3: ")) << problems[2].toStdString();
  EXPECT_FALSE(card.runButton()->isEnabled());
  scrollToTop(&card, 2);
  shot("prompt_list_problems");

  const std::string good = lists.write("castles.jsonl",
                                       "a lighthouse at dawn\n"
                                       "\n"
                                       "{\"prompt\": \"a castle\", \"count\": 2, \"checkpoint\": \"" + kCheckpoints[1] +
                                           "\"}\n")
                               .string();
  dialogs_->openFileAnswers.push_back(good);
  card.chooseButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return card.controller().state().loaded; }));
  pumpEvents();
  EXPECT_EQ(card.countLabel()->text(), "2 行 / 3 件");
  EXPECT_FALSE(card.problemsLabel()->isVisible());
  ASSERT_TRUE(card.runButton()->isEnabled()) << card.runButton()->toolTip().toStdString();
  scrollToTop(&card, 2);
  shot("prompt_list");

  card.runButton()->click();
  EXPECT_TRUE(card.stopButton()->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
  ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }, 10000));
  pumpEvents();

  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  const std::vector<SentItem> sent = sentItems(server_);
  ASSERT_EQ(sent.size(), 3u);
  // Standard mode: every line's prompt first, then the mode's quality tags.
  const std::string modeTags = *modePromptAddon(GenerationMode::Standard).positive;
  EXPECT_EQ(sent[0].positive, "a lighthouse at dawn, " + modeTags);
  EXPECT_EQ(sent[1].positive, "a castle, " + modeTags);
  EXPECT_EQ(sent[0].checkpoint, kCheckpoints[0]);
  EXPECT_EQ(sent[1].checkpoint, kCheckpoints[1]);
  EXPECT_EQ(sent[2].checkpoint, kCheckpoints[1]);
  EXPECT_EQ(output().resultCards().size(), 3u);
  EXPECT_EQ(output().historyCards().size(), 3u);
  ASSERT_EQ(generation().output().records.size(), 3u);
  EXPECT_EQ(generation().output().records[0].checkpoint, std::optional<std::string>(kCheckpoints[1]));
  EXPECT_FALSE(card.stopButton()->isVisible());
  EXPECT_TRUE(card.runButton()->isEnabled());
}

// A list run shows where it is ("2 / 3") in the card and the output panel;
// the card's Stop ends it like Generate's Stop: the items finished before
// keep their images and history.
TEST_F(GenerationWindowTest, thePromptListCardShowsTheQueuesProgressAndStopsIt) {
  server_.queuePromptOutcome(PromptOutcome::accept("list-item-1"));
  server_.queuePromptOutcome(PromptOutcome::accept("list-item-2"));
  server_.scriptHistory("list-item-1", HistoryScript::finished(Json{{"9", testing::imageOutputs({view(0)})}}));
  server_.scriptHistory("list-item-2", HistoryScript{1000000, Json::object()});
  open(/*realClock=*/true);
  TempDir lists;
  PromptListCard& card = *window_->promptListCard();
  dialogs_->openFileAnswers.push_back(lists.write("three.txt", "a fox\na cat\na dog\n").string());
  card.chooseButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return card.controller().state().loaded; }));
  pumpEvents();
  ASSERT_TRUE(card.runButton()->isEnabled()) << card.runButton()->toolTip().toStdString();
  card.runButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return card.statusLabel()->text() == "実行中: Generating 2 / 3"; }, 15000))
      << card.statusLabel()->text().toStdString();
  EXPECT_FALSE(card.runButton()->isEnabled());
  EXPECT_FALSE(card.chooseButton()->isEnabled());
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  ASSERT_TRUE(card.stopButton()->isVisible());
  scrollToTop(&card, 2);
  shot("prompt_list_running");

  card.stopButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 15000));
  ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }, 10000));
  pumpEvents();
  EXPECT_EQ(generation().panel().status, PanelStatus::Stopped);
  EXPECT_EQ(server_.acceptedPrompts().size(), 2u);
  EXPECT_EQ(output().historyCards().size(), 1u);
  ASSERT_EQ(generation().output().records.size(), 1u);
  EXPECT_EQ(generation().output().records[0].promptId, std::optional<std::string>("list-item-1"));
  EXPECT_FALSE(card.stopButton()->isVisible());
  EXPECT_TRUE(card.runButton()->isEnabled());
  window_.reset();
  shell_.reset();
}

TEST_F(GenerationWindowTest, aTwoCheckpointComparisonFillsTheCompareResults) {
  open();
  panel().compareToggle()->click();
  pumpEvents();
  EXPECT_TRUE(panel().compareBody()->isVisible());
  EXPECT_FALSE(panel().compareButton()->isEnabled());  // nothing ticked
  server_.queuePromptOutcome(PromptOutcome::accept("compare-prompt-0001"));
  server_.queuePromptOutcome(PromptOutcome::accept("compare-prompt-0002"));
  server_.scriptHistory("compare-prompt-0001", HistoryScript::finished(Json{{"9", testing::imageOutputs({view(2)})}}));
  server_.scriptHistory("compare-prompt-0002", HistoryScript::finished(Json{{"9", testing::imageOutputs({view(3)})}}));
  // The first two checkpoints the Standard mode offers.
  std::vector<std::string> chosen;
  for (const std::string& name : kCheckpoints) {
    if (QCheckBox* tick = panel().compareTick(name); tick && chosen.size() < 2) {
      tick->click();
      chosen.push_back(name);
    }
  }
  ASSERT_EQ(chosen.size(), 2u);
  pumpEvents();
  EXPECT_EQ(generation().panel().compareTicked, chosen);
  EXPECT_EQ(panel().compareEstimate()->text(),
            "Estimated jobs: 2 checkpoints × 1 generate count × 1 batch = 2 images");
  ASSERT_TRUE(panel().compareButton()->isEnabled());
  panel().compareButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
  ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }, 10000));
  pumpEvents();

  ASSERT_EQ(output().compareCards().size(), 2u);
  EXPECT_EQ(output().compareHeader()->text(), "Checkpoint Compare Results  ·  2 images");
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(generation().panel().compareProgress.status, CompareStatus::Completed);
  EXPECT_TRUE(panel().compareProgressLabel()->text().contains("Success 2 / Failed 0"));
  // Each card names its checkpoint.
  QStringList shown;
  for (QFrame* card : output().compareCards()) {
    for (QLabel* l : card->findChildren<QLabel*>()) shown << l->text();
  }
  EXPECT_TRUE(shown.contains(QString::fromStdString(chosen[0])));
  EXPECT_TRUE(shown.contains(QString::fromStdString(chosen[1])));
  // The manifest went into the output folder.
  bool manifest = false;
  for (const auto& f : std::filesystem::directory_iterator(outDir_.path())) {
    manifest = manifest || f.path().filename().string().rfind("compare_manifest_", 0) == 0;
  }
  EXPECT_TRUE(manifest);
  scrollTo(panel().compareBody(), 2);
  scrollTo(output().compareHeader(), 0);
  shot("compare");
}

// The X/Y grid from its section: the live count and estimate, a problem
// named with its position (and the button off), then a 2 × 2 grid whose
// labelled image lands in the output folder beside its manifest and shows
// in the output preview, which opens it full size.
TEST_F(GenerationWindowTest, anXyGridRunsFromItsSectionAndShowsItsImage) {
  open();
  XyGridCard& grid = *panel().xyGrid();
  grid.toggle()->click();
  pumpEvents();
  ASSERT_TRUE(grid.sectionBody()->isVisible());
  EXPECT_EQ(grid.kindBox(false)->currentData().toString(), "steps");
  EXPECT_FALSE(grid.valuesField(false)->placeholderText().isEmpty());
  for (int i = 0; i < 4; ++i) {
    const std::string id = "grid-prompt-000" + std::to_string(i + 1);
    server_.queuePromptOutcome(PromptOutcome::accept(id));
    server_.scriptHistory(id, HistoryScript::finished(Json{{"9", testing::imageOutputs({view(i)})}}));
  }
  QTest::keyClicks(grid.valuesField(false), "20, x3");
  pumpEvents();
  EXPECT_EQ(grid.summaryLabel()->text().toStdString(), "X軸 (Steps): 位置 5: 数値ではありません: x3");
  EXPECT_FALSE(grid.startButton()->isEnabled());
  grid.valuesField(false)->setText("20-30 [2]");
  grid.kindBox(true)->setCurrentIndex(grid.kindBox(true)->findData(QString("sampler")));
  QTest::keyClicks(grid.valuesField(true), "euler, dpmpp_2m");
  pumpEvents();
  EXPECT_TRUE(grid.summaryLabel()->text().startsWith("4セル · 約")) << grid.summaryLabel()->text().toStdString();
  ASSERT_TRUE(grid.startButton()->isEnabled());
  grid.startButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
  ASSERT_TRUE(pumpUntil([&] { return output().images().pendingCount() == 0; }, 10000));
  pumpEvents();

  ASSERT_EQ(server_.acceptedPrompts().size(), 4u);
  ASSERT_TRUE(generation().output().grid.has_value());
  const GridResult& result = *generation().output().grid;
  EXPECT_EQ(result.columns, 2);
  EXPECT_EQ(result.rows, 2);
  EXPECT_TRUE(std::filesystem::exists(result.image.save.fullPath));
  EXPECT_EQ(std::filesystem::path(result.image.save.fullPath).parent_path(), outDir_.path());
  EXPECT_TRUE(std::filesystem::exists(result.manifestPath.value_or("")));
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted);
  EXPECT_EQ(generation().panel().gridProgress.summary, "X/Yグリッド完了: 成功 4 / 失敗 0 / 4セル");
  EXPECT_TRUE(grid.progressLabel()->text().contains("セル 4/4 · 成功 4 / 失敗 0"));
  EXPECT_FALSE(grid.stopButton()->isVisible());
  // The preview shows the grid; the cells are the run's results.
  ASSERT_TRUE(generation().output().preview.image.has_value());
  EXPECT_EQ(generation().output().preview.image->save.fullPath, result.image.save.fullPath);
  EXPECT_EQ(output().resultCards().size(), 4u);
  ASSERT_TRUE(pumpUntil([&] { return !output().previewImage()->pixmap().isNull(); }, 10000));
  scrollToTop(&output(), 0);
  scrollTo(grid.startButton(), 2);
  shot("grid");
  // Full size, with the window's own overlay.
  QTest::mouseClick(output().previewImage(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return output().overlay() != nullptr && output().images().pendingCount() == 0; }, 10000));
  EXPECT_TRUE(output().overlay()->isVisible());
  QTest::keyClick(output().overlay(), Qt::Key_Escape);
  pumpEvents();
  EXPECT_EQ(output().overlay(), nullptr);
  // A cell's card shows that cell; the section brings the grid back.
  EXPECT_FALSE(grid.showGridButton()->isEnabled());
  QTest::mouseClick(output().resultCards().front()->findChild<QLabel*>("thumb"), Qt::LeftButton);
  pumpEvents();
  EXPECT_NE(generation().output().preview.image->filename, result.image.filename);
  ASSERT_TRUE(grid.showGridButton()->isEnabled());
  grid.showGridButton()->click();
  pumpEvents();
  EXPECT_EQ(generation().output().preview.image->save.fullPath, result.image.save.fullPath);
}

TEST_F(GenerationWindowTest, presetsSurviveARestartAndRoundTripThroughAFile) {
  open();
  PresetCard& card = *window_->presetCard();
  EXPECT_EQ(shell_->presets().presets().size(), 4u);  // the built-in ones on a first start
  panel().field("steps")->setValue(33);
  card.nameField()->setText("  My Harbour  ");
  card.button("現在設定を保存")->click();
  pumpEvents();
  ASSERT_EQ(shell_->presets().presets().size(), 5u);
  EXPECT_EQ(shell_->presets().presets().front().name, "My Harbour");
  EXPECT_EQ(card.summaryName()->text(), "My Harbour");
  EXPECT_TRUE(card.summaryLine()->text().contains("33 steps"));
  scrollTo(&card, 2);
  shot("presets");

  // Export, then a restart with the same store keeps the list.
  const std::string file = (outDir_.path() / "varnook_presets.json").string();
  dialogs_->saveFileAnswers.push_back(file);
  card.button("Export Presets")->click();
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(file); }));
  window_.reset();
  shell_.reset();
  open();
  PresetCard& again = *window_->presetCard();
  ASSERT_EQ(shell_->presets().presets().size(), 5u);
  EXPECT_EQ(shell_->presets().presets().front().name, "My Harbour");

  // Delete it (after the question), then import the file: it comes back,
  // the other four under new ids since theirs are still in use.
  again.selector()->setCurrentIndex(again.selector()->findData(QString::fromStdString(shell_->presets().presets().front().id)));
  emit again.selector()->activated(again.selector()->currentIndex());
  dialogs_->confirmAnswers.push_back(true);
  again.button("削除")->click();
  pumpEvents();
  EXPECT_EQ(dialogs_->asked.back(), "Preset「My Harbour」を削除しますか？");
  ASSERT_EQ(shell_->presets().presets().size(), 4u);
  dialogs_->openFileAnswers.push_back(file);
  again.button("Import Presets")->click();
  ASSERT_TRUE(pumpUntil([&] { return shell_->presets().presets().size() == 9u; }));
  const Preset* imported = findPreset(shell_->presets().presets(), shell_->presets().selectedId());
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->name, "My Harbour");
  EXPECT_EQ(imported->workflow.steps, 33);
  std::set<std::string> ids;
  for (const Preset& p : shell_->presets().presets()) ids.insert(p.id);
  EXPECT_EQ(ids.size(), 9u);

  // Applying it puts its settings into the panel.
  panel().field("steps")->setValue(12);
  again.button("適用")->click();
  pumpEvents();
  EXPECT_EQ(generation().panel().settings.steps, 33);
  EXPECT_EQ(panel().field("steps")->value(), 33);
}

// A wheel turn over `widget` as the window system delivers it: to the
// innermost widget under the pointer, spontaneous, so that what one widget
// leaves unaccepted goes on to its parents.
void wheelOver(QWidget* widget, int delta) {
  QWidget* window = widget->window();
  const QPoint inWindow = widget->mapTo(window, widget->rect().center());
  QWidget* target = window->childAt(inWindow);
  ASSERT_TRUE(target == widget || widget->isAncestorOf(target));
  QWheelEvent event(target->mapFrom(window, inWindow), window->mapToGlobal(inWindow), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(target, &event);
}

// The Generate below the prompts is the generation panel's: the same
// readiness and reason, Ctrl+Enter from the prompt field presses it, and it
// shows the run with its Stop. It stays on screen whatever the settings
// column shows.
TEST_F(GenerationWindowTest, thePromptColumnsGenerateIsThePanelsAndCtrlEnterPressesIt) {
  server_.setDefaultHistory(HistoryScript{1000000, Json::object()});  // runs until stopped
  open(/*realClock=*/true);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  GenerateBarWidget& bar = *window_->generateBar();
  QPlainTextEdit* prompt = window_->positivePromptEdit();
  const QRect screen = window_->rect();
  for (const char* tab : {"connection", "paths", "models", "logs", "workflow"}) {
    SCOPED_TRACE(tab);
    window_->settingsPanel()->tabButton(tab)->click();
    window_->workspace()->visibleScrollAreas()[1]->verticalScrollBar()->setValue(100000);
    pumpEvents();
    EXPECT_TRUE(bar.generateButton()->isVisible());
    const QRect shown(bar.generateButton()->mapTo(window_.get(), QPoint(0, 0)), bar.generateButton()->size());
    EXPECT_TRUE(screen.contains(shown));
  }

  // A validation error: both buttons off, for the same reason; Ctrl+Enter does nothing.
  const int lora = panel().templateBox()->findData("txt2img_lora");
  ASSERT_GE(lora, 0);
  panel().templateBox()->setCurrentIndex(lora);
  emit panel().templateBox()->activated(lora);
  pumpEvents();
  const WorkflowValidation v = generation().validation();
  ASSERT_FALSE(v.errors.empty());
  EXPECT_FALSE(bar.generateButton()->isEnabled());
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  EXPECT_EQ(bar.statusText()->text().toStdString(), v.errors.front());
  EXPECT_EQ(panel().generateButton()->toolTip(), bar.statusText()->text());
  const QString typed = prompt->toPlainText();
  prompt->setFocus();
  QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
  pumpEvents();
  EXPECT_FALSE(generation().running());
  EXPECT_TRUE(server_.acceptedPrompts().empty());

  const int basic = panel().templateBox()->findData("basic_txt2img");
  panel().templateBox()->setCurrentIndex(basic);
  emit panel().templateBox()->activated(basic);
  pumpEvents();
  EXPECT_TRUE(bar.generateButton()->isEnabled());
  EXPECT_TRUE(panel().generateButton()->isEnabled());
  EXPECT_FALSE(bar.stopButton()->isVisible());

  // Ctrl+Enter in the prompt: the run starts, the prompt keeps its text.
  prompt->setFocus();
  QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
  pumpEvents();
  EXPECT_TRUE(generation().running());
  EXPECT_EQ(prompt->toPlainText(), typed);
  EXPECT_FALSE(bar.generateButton()->isEnabled());
  EXPECT_EQ(bar.generateButton()->text(), "Generating...");
  EXPECT_FALSE(panel().generateButton()->isEnabled());
  EXPECT_EQ(panel().generateButton()->toolTip(), "生成中です。");
  EXPECT_TRUE(bar.stopButton()->isVisible());
  EXPECT_TRUE(bar.progressBar()->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return server_.acceptedPrompts().size() == 1u; }, 10000));
  // The bar follows the job as the output panel does.
  ASSERT_TRUE(pumpUntil([&] { return output().progressBox()->isVisible(); }, 10000));
  pumpEvents();
  EXPECT_TRUE(bar.statusText()->text().contains(output().progressDetail()->text()))
      << bar.statusText()->text().toStdString();
  shot("generation_prompt_column_running");

  bar.stopButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 15000));
  pumpEvents();
  EXPECT_FALSE(bar.stopButton()->isVisible());
  EXPECT_FALSE(bar.progressBar()->isVisible());
  EXPECT_TRUE(bar.generateButton()->isEnabled());
  EXPECT_EQ(generation().output().preview.message, kGenerationStoppedText);
  EXPECT_TRUE(!server_.requestsTo("/interrupt").empty() || !server_.requestsTo("/queue").empty());
}

// Spin boxes, combo boxes and sliders take the wheel only when focused;
// otherwise the column under them scrolls.
TEST_F(GenerationWindowTest, theWheelScrollsTheColumnOverFieldsWithoutFocus) {
  open();
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QScrollArea* column = window_->workspace()->visibleScrollAreas().back();
  ASSERT_TRUE(column->isAncestorOf(&panel()));
  QScrollBar* scroll = column->verticalScrollBar();
  ASSERT_GT(scroll->maximum(), 400);
  panel().samplerBox()->setCurrentIndex(2);  // room both ways
  emit panel().samplerBox()->activated(2);
  pumpEvents();
  struct Case {
    const char* what;
    QWidget* field;
    std::function<QString()> value;
  };
  const Case cases[] = {
      {"spin box", panel().field("width"), [&] { return QString::number(panel().field("width")->value()); }},
      {"decimal spin box", panel().cfgField(), [&] { return QString::number(panel().cfgField()->value()); }},
      {"combo box", panel().samplerBox(), [&] { return panel().samplerBox()->currentText(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.field->focusPolicy(), Qt::StrongFocus);
    window_->positivePromptEdit()->setFocus();
    column->ensureWidgetVisible(c.field, 0, 200);
    pumpEvents();
    const QString before = c.value();
    int scrolled = scroll->value();
    wheelOver(c.field, -120);
    pumpEvents();
    EXPECT_EQ(c.value(), before);
    EXPECT_GT(scroll->value(), scrolled);
    EXPECT_FALSE(c.field->hasFocus());  // the wheel gives no focus either

    // Focused, the field takes the wheel and the column stays.
    column->ensureWidgetVisible(c.field, 0, 200);
    c.field->setFocus();
    pumpEvents();
    ASSERT_TRUE(c.field->hasFocus());
    scrolled = scroll->value();
    wheelOver(c.field, 120);
    pumpEvents();
    EXPECT_NE(c.value(), before);
    EXPECT_EQ(scroll->value(), scrolled);
  }
}

// A new user, who has set nothing about saving: auto-save is on and shows
// as on in the output card and at the top of the パス tab, the first image
// lands in the default folder (made by that first save), and either switch
// turns saving off for both.
TEST_F(GenerationWindowTest, aFirstGenerationLandsOnDiskWithNothingSetAboutSaving) {
  open(/*realClock=*/false, /*chooseFolder=*/false);
  EXPECT_TRUE(shell_->paths().outputDirectory().empty());
  EXPECT_FALSE(std::filesystem::exists(defaultFolder()));
  EXPECT_TRUE(output().autosaveBox()->isChecked());
  EXPECT_TRUE(output().autosaveBox()->isVisibleTo(window_.get()));
  const QString where = output().saveWhereLabel()->fullText();
  EXPECT_TRUE(where.contains(QString::fromStdString(defaultFolder()))) << where.toStdString();

  window_->settingsPanel()->tabButton("paths")->click();
  pumpEvents();
  QCheckBox* pathsSwitch = nullptr;
  for (auto* box : window_->settingsPanel()->page("paths")->findChildren<QCheckBox*>()) {
    if (box->accessibleName() == "自動保存") pathsSwitch = box;
  }
  ASSERT_NE(pathsSwitch, nullptr);
  EXPECT_TRUE(pathsSwitch->isChecked());
  // On screen without scrolling the column.
  EXPECT_FALSE(pathsSwitch->visibleRegion().isEmpty());

  window_->generateBar()->generateButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 30000));
  pumpEvents();
  EXPECT_EQ(output().detailValue("保存状態"), "保存済み");
  const std::filesystem::path saved = output().detailValue("保存パス").toStdString();
  EXPECT_TRUE(std::filesystem::exists(saved));
  EXPECT_EQ(saved.parent_path(), std::filesystem::path(defaultFolder()));

  output().autosaveBox()->click();
  pumpEvents();
  EXPECT_FALSE(shell_->paths().autosave());
  EXPECT_FALSE(pathsSwitch->isChecked());
  EXPECT_FALSE(generation().environment().autosave);
  pathsSwitch->click();
  pumpEvents();
  EXPECT_TRUE(output().autosaveBox()->isChecked());
}

// img2img from the window: "この画像から生成" puts the picture in the image
// panel and chooses img2img, the source card shows it with its denoise, the
// run uploads it and loads it in the graph, and restoring the record brings
// the picture back, asking for it once it has gone.
TEST_F(GenerationWindowTest, rendersImg2ImgFromTheImagePanelsPicture) {
  open();
  AppConfig c = shell_->config().document();
  c["connection"]["available_nodes"] = {"CheckpointLoaderSimple", "CLIPTextEncode", "EmptyLatentImage", "KSampler",
                                        "VAEDecode", "SaveImage", "LoraLoader", "LoadImage", "ImageScale", "VAEEncode"};
  shell_->config().save(c, true);
  pumpEvents();
  TempDir pictures;
  const std::string source = pictures.write("harbour.png", pictureBytes(3, 640, 448)).string();
  shell_->prompts().setPrompts("a harbour at dawn, watercolor", "blurry, lowres");
  shell_->intake().openPath(source);
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current().has_value(); }, 10000));
  pumpEvents();

  QPushButton* fromImage = window_->extractionPanel()->button("この画像から生成");
  ASSERT_NE(fromImage, nullptr);
  ASSERT_TRUE(fromImage->isEnabled());
  fromImage->click();
  pumpEvents();
  EXPECT_EQ(generation().panel().settings.template_id, "img2img");
  EXPECT_EQ(panel().templateBox()->currentData().toString(), "img2img");
  ImageTemplateCard* card = window_->imageTemplateCard();
  ASSERT_TRUE(card->isVisibleTo(window_.get()));
  EXPECT_EQ(card->sourceText()->text(), "harbour.png");
  ASSERT_TRUE(pumpUntil([&] { return !card->thumbnail()->pixmap().isNull(); }, 10000));
  EXPECT_DOUBLE_EQ(card->denoiseField()->value(), 0.55);
  card->denoiseField()->setValue(0.45);
  EXPECT_DOUBLE_EQ(generation().panel().settings.img2img_denoise, 0.45);
  scrollTo(panel().templateBox(), WorkspaceView::SettingsColumn);

  generateAndWait();
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  ASSERT_EQ(server_.requestsTo("/upload/image").size(), 1u);
  const auto accepted = server_.acceptedPrompts();
  ASSERT_EQ(accepted.size(), 1u);
  std::string loaded;
  for (const auto& [id, node] : accepted[0].prompt.items()) {
    if (node["class_type"] == "LoadImage") loaded = node["inputs"]["image"];
    if (node["class_type"] == "KSampler") {
      EXPECT_EQ(node["inputs"]["denoise"], 0.45);
    }
  }
  EXPECT_TRUE(server_.uploadedFile(loaded)) << loaded;
  // The template card with img2img chosen, the source card under it.
  scrollToTop(panel().templateBox()->parentWidget(), WorkspaceView::SettingsColumn);
  shot("img2img");

  // The output panel's button: the saved result becomes the picture, with
  // the prompts it was generated from.
  QPushButton* fromOutput = output().button("この画像から生成");
  ASSERT_NE(fromOutput, nullptr);
  ASSERT_TRUE(fromOutput->isEnabled());
  ASSERT_TRUE(generation().output().preview.image);
  const std::string saved = generation().output().preview.image->save.fullPath;
  shell_->prompts().setPrompts("something else", "");
  generation().chooseTemplate("basic_txt2img");
  fromOutput->click();
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current() && shell_->intake().current()->path == saved; }, 10000));
  pumpEvents();
  EXPECT_EQ(generation().panel().settings.template_id, "img2img");
  EXPECT_NE(shell_->prompts().positive().find("a harbour at dawn, watercolor"), std::string::npos);
  EXPECT_EQ(card->sourceText()->text().toStdString(), std::filesystem::path(saved).filename().string());

  // The record keeps the picture: restoring it after another image was
  // opened brings the picture back, and a picture that has gone is asked for.
  ASSERT_FALSE(generation().output().records.empty());
  const GenerationRecord record = generation().output().records.front();
  EXPECT_EQ(record.initImagePath, source);
  const std::string other = pictures.write("other.png", pictureBytes(5, 320, 320)).string();
  shell_->intake().openPath(other);
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current() && shell_->intake().current()->path == other; }, 10000));
  shell_->history().restoreFromRecord(RestoreScope::All, record);
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current() && shell_->intake().current()->path == source; }, 10000));
  EXPECT_EQ(generation().panel().settings.template_id, "img2img");
  EXPECT_DOUBLE_EQ(generation().panel().settings.img2img_denoise, 0.45);

  std::filesystem::remove(source);
  shell_->intake().openPath(other);
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current() && shell_->intake().current()->path == other; }, 10000));
  const std::string moved = pictures.write("harbour-moved.png", pictureBytes(3, 640, 448)).string();
  dialogs_->openFileAnswers.push_back(moved);
  shell_->history().restoreFromRecord(RestoreScope::All, record);
  ASSERT_TRUE(pumpUntil([&] { return shell_->intake().current() && shell_->intake().current()->path == moved; }, 10000));
  ASSERT_FALSE(dialogs_->asked.empty());
  EXPECT_EQ(dialogs_->asked.back(), "元画像が見つかりません。選び直してください: harbour.png");
}


}  // namespace
}  // namespace varnook::frontend

namespace varnook::frontend {
namespace {

// A catalogue with the basic template's nodes and the window test's checkpoints.
std::string poolCatalogue(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> checkpoints = kCheckpoints;
  checkpoints.insert(checkpoints.end(), extra.begin(), extra.end());
  Json info = Json::object();
  info["CheckpointLoaderSimple"] = Json{{"input", {{"required", {{"ckpt_name", Json::array({checkpoints})}}}}}};
  for (const char* node : {"CLIPTextEncode", "EmptyLatentImage", "KSampler", "VAEDecode", "SaveImage"}) {
    info[node] = Json{{"input", {{"required", Json::object()}}}};
  }
  return dumpJson(info);
}

// Two servers in the window: added in the connection tab (a second spelling
// of one refused, one that does not answer shown as stopped), a Generate
// spread over the two that answer with a line per server, Stop on both, the
// images recorded with their server, and the queue view's cancel.
TEST_F(GenerationWindowTest, twoServersShareTheRunsAndTheConnectionTabListsThem) {
  TestComfyServer second;
  second.setSystemStats(
      R"({"system":{},"devices":[{"name":"cuda:0 NVIDIA GeForce RTX 4090","type":"cuda","vram_total":25757220864,"vram_free":21474836480}]})");
  server_.setSystemStats(
      R"({"system":{},"devices":[{"name":"cuda:0 NVIDIA GeForce RTX 3060","type":"cuda","vram_total":12884901888,"vram_free":9663676416}]})");
  for (TestComfyServer* s : {&server_, &second}) {
    s->setObjectInfo(poolCatalogue(s == &second ? std::vector<std::string>{"sdxl_gpu2_only.safetensors"}
                                                : std::vector<std::string>{}));
    s->setDefaultHistory(HistoryScript{1000000, Json::object()});
  }
  second.addViewImage(ViewImage{"Varnook_00002_.png", "", "output", pictureBytes(5)});
  open(/*realClock=*/true);
  window_->settingsPanel()->tabButton("connection")->click();
  pumpEvents();
  auto* section = window_->findChild<ServerListSection*>();
  ASSERT_NE(section, nullptr);
  ASSERT_TRUE(section->isVisible());
  const auto field = [&](const char* name) {
    for (auto* e : section->findChildren<QLineEdit*>()) {
      if (e->accessibleName() == name) return e;
    }
    return static_cast<QLineEdit*>(nullptr);
  };
  const auto button = [&](QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisible()) return b;
    }
    return static_cast<QPushButton*>(nullptr);
  };
  const auto addServer = [&](const std::string& url, const std::string& name) {
    field("追加するサーバーのURL")->setText(QString::fromStdString(url));
    field("追加するサーバーの名前")->setText(QString::fromStdString(name));
    button(section, "追加")->click();
    pumpEvents();
  };
  addServer(second.baseUrl(), "GPU-2");
  addServer("HTTP://127.0.0.1:" + std::to_string(second.port()) + "/", "again");
  QLabel* refusal = nullptr;
  for (auto* l : section->findChildren<QLabel*>()) {
    if (l->accessibleName() == "サーバー追加の結果") refusal = l;
  }
  ASSERT_NE(refusal, nullptr);
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_TRUE(refusal->text().contains("すでに登録されています")) << refusal->text().toStdString();
  addServer("http://127.0.0.1:1", "rented");
  EXPECT_FALSE(refusal->isVisible());
  ServersController& servers = shell_->servers();
  ASSERT_EQ(servers.servers().size(), 3u);
  // Stored like the API URL: in the configuration and the window's settings.
  EXPECT_EQ(jsonMember(shell_->config().document(), "comfyui_servers").size(), 2u);
  ASSERT_TRUE(pumpUntil([&] {
    const auto& s = servers.snapshots();
    return s.size() == 3 && s[0].health.state == ServerHealth::State::Up &&
           s[1].health.state == ServerHealth::State::Up && s[2].health.state == ServerHealth::State::Down &&
           s[1].catalogueKnown;
  }, 15000));
  pumpEvents();
  std::vector<QString> badges;
  for (auto* l : section->findChildren<QLabel*>()) {
    if (l->accessibleName() == "状態" && l->isVisible()) badges.push_back(l->text());
  }
  EXPECT_EQ(badges, (std::vector<QString>{"接続中", "接続中", "停止"}));

  // A checkpoint on GPU-2 alone is offered, saying where it is.
  const auto& names = shell_->config().modelNameOptions().checkpointNames;
  EXPECT_NE(std::find(names.begin(), names.end(), "sdxl_gpu2_only.safetensors"), names.end());
  window_->settingsPanel()->tabButton("models")->click();
  pumpEvents();
  QComboBox* checkpoints = window_->settingsPanel()->modelLibrary()->checkpointSelector();
  const int only = checkpoints->findData("sdxl_gpu2_only.safetensors");
  ASSERT_GE(only, 0);
  // Out of the two whose catalogue is known: the one that does not answer tells nothing.
  EXPECT_TRUE(checkpoints->itemText(only).endsWith("（1/2台）")) << checkpoints->itemText(only).toStdString();
  EXPECT_EQ(checkpoints->itemData(only, Qt::ToolTipRole).toString(), "GPU-2");
  const int everywhere = checkpoints->findData(QString::fromStdString(kCheckpoints[0]));
  ASSERT_GE(everywhere, 0);
  EXPECT_FALSE(checkpoints->itemText(everywhere).contains("台"));
  EXPECT_EQ(checkpoints->itemData(everywhere, Qt::ToolTipRole).toString(),
            QString("メイン, GPU-2"));

  // Generate 4 while both servers hold their jobs: a line per server, then Stop.
  window_->settingsPanel()->tabButton("workflow")->click();
  pumpEvents();
  panel().field("generate_count")->setValue(4);
  panel().generateButton()->click();
  auto* lines = output().findChild<PoolProgressView*>();
  ASSERT_NE(lines, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    const auto& p = generation().output().poolProgress;
    return p && p->servers.size() == 3 && p->servers[0].item && p->servers[1].item && lines->isVisible();
  }, 15000));
  EXPECT_EQ(server_.acceptedPrompts().size(), 1u);  // late binding: one at a time per server
  EXPECT_EQ(second.acceptedPrompts().size(), 1u);
  window_->settingsPanel()->tabButton("connection")->click();
  pumpEvents();
  scrollToTop(&output(), 0);
  for (QScrollArea* area : window_->workspace()->visibleScrollAreas()) area->ensureWidgetVisible(section, 0, 0);
  shot("servers");
  output().stopButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return finished(); }, 15000));
  EXPECT_EQ(generation().panel().status, PanelStatus::Stopped);
  for (TestComfyServer* s : {&server_, &second}) {
    EXPECT_TRUE(!s->requestsTo("/interrupt").empty() || !s->requestsTo("/queue").empty());
  }

  // Jobs that finish: four images, each recorded with the server that made it.
  server_.setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({view(0)})}}));
  second.setDefaultHistory(HistoryScript::finished(Json{{"9", testing::imageOutputs({view(1)})}}));
  window_->settingsPanel()->tabButton("workflow")->click();
  pumpEvents();
  generateAndWait();
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  ASSERT_EQ(generation().output().records.size(), 4u);
  std::set<std::string> made;
  for (const GenerationRecord& r : generation().output().records) made.insert(r.serverName.value_or(""));
  EXPECT_EQ(made, (std::set<std::string>{"GPU-2", server_.baseUrl()}));
  EXPECT_EQ(output().resultCards().size(), 4u);

  // The queue view: another client's waiting job on GPU-2, cancelled from the list.
  second.setQueue({}, {"theirs-waiting"});
  window_->settingsPanel()->tabButton("connection")->click();
  pumpEvents();
  button(section, "キューを更新")->click();
  QPushButton* cancel = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    for (auto* b : section->findChildren<QPushButton*>()) {
      if (b->accessibleName() == "中止 theirs-waiting") cancel = b;
    }
    return cancel != nullptr && !servers.queuesLoading();
  }, 10000));
  cancel->click();
  ASSERT_TRUE(pumpUntil([&] { return servers.queueMessage() == "キャンセルしました: theirs-waiting"; }, 10000));
  bool deleted = false;
  for (const auto& r : second.requestsTo("/queue")) deleted = deleted || r.body.find("theirs-waiting") != std::string::npos;
  EXPECT_TRUE(deleted);
}

// The first server does not answer, a second one does: Generate is not kept
// off by the first one's failed test, and the images come from the second.
TEST_F(GenerationWindowTest, withTheFirstServerDownTheRunGoesToOneThatAnswers) {
  auto owned = std::make_unique<TestComfyServer>();
  TestComfyServer& second = *owned;
  second.setObjectInfo(poolCatalogue());
  second.addViewImage(ViewImage{"Varnook_00002_.png", "", "output", pictureBytes(5)});
  second.setDefaultHistory(HistoryScript::finished(
      Json{{"9", testing::imageOutputs({ViewImage{"Varnook_00002_.png", "", "output", pictureBytes(5)}})}}));
  open(/*realClock=*/true);
  AppConfig c = shell_->config().document();
  c["comfyui_api_url"] = "http://127.0.0.1:1";
  c["connection"]["last_status"] = "error";
  c["connection"]["message"] = "接続できませんでした。";
  c["comfyui_servers"] = Json::array({Json{{"url", second.baseUrl()}, {"name", "GPU-2"}, {"enabled", true}}});
  shell_->config().save(c, true);
  ServersController& servers = shell_->servers();
  ASSERT_TRUE(pumpUntil([&] {
    const auto& s = servers.snapshots();
    return s.size() == 2 && s[0].health.state == ServerHealth::State::Down &&
           s[1].health.state == ServerHealth::State::Up && s[1].catalogueKnown;
  }, 15000));
  ASSERT_TRUE(pumpUntil([&] { return panel().generateButton()->isEnabled(); }, 5000))
      << panel().validationHeadline()->text().toStdString();
  panel().field("generate_count")->setValue(2);
  generateAndWait();
  EXPECT_EQ(generation().panel().status, PanelStatus::Submitted) << generation().panel().errorText;
  ASSERT_EQ(generation().output().records.size(), 2u);
  for (const GenerationRecord& r : generation().output().records) EXPECT_EQ(r.serverName.value_or(""), "GPU-2");
  EXPECT_EQ(second.acceptedPrompts().size(), 2u);

  // With no server answering, the first one's failed test keeps Generate off again.
  owned.reset();
  ASSERT_TRUE(pumpUntil([&] { return servers.snapshots()[1].health.state == ServerHealth::State::Down; }, 15000));
  EXPECT_TRUE(pumpUntil([&] { return !panel().generateButton()->isEnabled(); }, 5000));
}

}  // namespace
}  // namespace varnook::frontend
