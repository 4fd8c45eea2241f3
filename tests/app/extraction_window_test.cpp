// The analysis journey in the whole window: a real image dropped on the
// window shows its prompts in the extraction panel and goes into the prompt
// fields; an A1111 image is refined; a ComfyUI without analysis nodes shows
// the set-up guide; one of our own outputs offers the restore card. With
// VARNOOK_SCREENSHOT_DIR set (as scripts/screenshot does) the tests also
// write the docs' screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "frontend/generation/workflow_settings.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/extraction/extraction_panel.h"
#include "frontend/ui/extraction/image_panel.h"
#include "frontend/ui/generation/restore_card.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/workspace_view.h"
#include "support/file_drop.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;
using testing::TempDir;

// Drives the real main window with synthetic file drops and checks what the user then sees. A drop
// reaches the shell's intake, which loads the image; extraction analyses it, and the panel, prompt
// fields or restore card show the outcome. Each test follows one order: prepare scripted replies
// or records, drop, wait until settled, pump events once more so the widgets catch up with the
// controllers, then read them. Tests built on the shared image fixtures skip when those are
// absent; the restore test paints its own picture.
const fs::path kFixtures = fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";

class ExtractionWindowTest : public ::testing::Test {
 protected:
  ExtractionWindowTest() : shell_(f_.services()), window_(&shell_) {
    applyApplicationTheme();
    window_.show();
    pumpEvents();
  }

  void drop(const fs::path& file) {
    testing::sendFileDrop(window_.centralWidget(), {file.string()});
    f_.clock->advance(2s);
  }

  // Requires a current image as well as both idle flags, because before the drop has been handled
  // nothing is loading or busy either and the wait would end too early. Gives false when the time
  // limit runs out, so callers assert on it.
  bool settled() {
    return pumpUntil(
        [&] { return shell_.intake().current() && !shell_.intake().loading() && !shell_.extraction().state().busy; },
        15000);
  }

  // Qt ignores click() on a disabled button, so the enabled check turns a silent no-op into a
  // failure. A failed ASSERT leaves only this helper; the calling test carries on.
  void click(const QString& text) {
    QPushButton* b = panel().button(text);
    ASSERT_NE(b, nullptr) << text.toStdString();
    ASSERT_TRUE(b->isEnabled()) << text.toStdString();
    b->click();
    pumpEvents();
  }

  ExtractionPanel& panel() { return *window_.extractionPanel(); }

  // Scrolls the image column so that `widget` starts at its top.
  void scrollToTop(QWidget* widget) {
    // value(0) yields null on an empty list, where indexing would be out of range.
    QScrollArea* area = window_.workspace()->visibleScrollAreas().value(0);
    ASSERT_NE(area, nullptr);
    // Lets pending layout work finish first, since the position read next depends on it.
    pumpEvents();
    // The position is taken within the scrolled content, so the current scroll offset doesn't
    // matter, but `widget` must be a descendant of that content. Ten pixels stay free above it: y
    // 640 scrolls to 630, while y 4 gives -6, which the scroll bar clamps to its minimum.
    area->verticalScrollBar()->setValue(widget->mapTo(area->widget(), QPoint(0, 0)).y() - 10);
    pumpEvents();
  }

  // Writes docs/screenshots/<name>.png when asked to.
  void shot(const char* name) {
    pumpEvents();
    const QPixmap pixmap = testing::windowShot(&window_);
    // Checked on every run, even when no directory is set and nothing is written.
    EXPECT_EQ(pixmap.size(), QSize(1440, 920));
    const QByteArray dir = qgetenv("VARNOOK_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // save() doesn't create directories, so the path has to exist first.
    QDir().mkpath(QString::fromUtf8(dir));
    EXPECT_TRUE(pixmap.save(QString::fromUtf8(dir) + "/" + name + ".png"));
  }

  // Declaration order matters: the shell is built from the fixture's services and the window keeps
  // a pointer to the shell, so destruction in reverse order takes the window down first.
  TempDir dir_;
  ShellFixture f_;
  ShellController shell_;
  MainWindow window_;
};

TEST_F(ExtractionWindowTest, aDroppedComfyImageShowsItsPromptsAndFillsThePromptFields) {
  const fs::path fixture = kFixtures / "comfy_prompt" / "comfy_hypernetwork_examples.png";
  if (!fs::exists(fixture)) GTEST_SKIP() << "shared fixtures absent";
  drop(fixture);
  ASSERT_TRUE(settled());
  pumpEvents();
  const ExtractionResult& result = shell_.extraction().state().result;
  ASSERT_EQ(result.status, ExtractionStatus::Success);
  EXPECT_EQ(panel().badge()->text(), "抽出成功");
  EXPECT_EQ(panel().lineValue("Source"), "ComfyUI metadata");
  // Compared with the seed's JSON text, so a numeric seed 42 must show as 42.
  EXPECT_EQ(panel().lineValue("seed"), QString::fromStdString(result.extractedSettings.seed->dump()));
  click("Prompt欄へ反映");
  const std::string positive = window_.positivePromptEdit()->toPlainText().toStdString();
  // Shows that the click replaced the default text. The check after it compares just the first 20
  // bytes, leaving room for what the prompt style changes further on.
  EXPECT_NE(positive, defaultPositivePromptText());
  // The field takes the read prompt (in the chosen prompt style).
  EXPECT_NE(positive.find(result.positivePrompt.substr(0, 20)), std::string::npos) << positive;
  // The edit field and the prompt controller must hold the same text after the click.
  EXPECT_EQ(shell_.prompts().positive(), positive);

  // The full prompts are in the details.
  panel().detailsToggle()->click();
  pumpEvents();
  EXPECT_NE(panel().detailText("Positive full").toStdString().find(result.positivePrompt.substr(0, 20)),
            std::string::npos);
  scrollToTop(&panel());
  shot("extraction_comfy");
}

TEST_F(ExtractionWindowTest, anA1111ImageIsRefinedInThePanel) {
  const fs::path fixture = kFixtures / "a1111" / "a1111_reforge_lora_tag_itxt_japanese_sdmeta.png";
  if (!fs::exists(fixture)) GTEST_SKIP() << "shared fixtures absent";
  drop(fixture);
  ASSERT_TRUE(settled());
  pumpEvents();
  ASSERT_EQ(shell_.extraction().state().result.metadataSource, "a1111_parameters");
  EXPECT_EQ(panel().lineValue("Source"), "A1111 parameters");
  click("整形");
  // There is no wait here beyond the event pump in click(), so refining has to be complete by
  // then. The assert also guards the dereference below.
  ASSERT_TRUE(shell_.extraction().state().result.refinedPositivePrompt.has_value());
  ASSERT_TRUE(panel().refinedPositive()->isVisible());
  EXPECT_EQ(panel().refinedPositive()->toPlainText().toStdString(),
            *shell_.extraction().state().result.refinedPositivePrompt);
  scrollToTop(&panel());
  shot("extraction_a1111_refined");
}

TEST_F(ExtractionWindowTest, aComfyUiWithoutAnalysisNodesShowsTheSetupGuide) {
  const fs::path fixture = kFixtures / "none" / "none_plain_pose_input_examples.png";
  if (!fs::exists(fixture)) GTEST_SKIP() << "shared fixtures absent";
  // The inner array makes clip_name a choice among files, here a single one; the encoder's inputs
  // below name a type instead.
  const Json clipVision{{"input", {{"required", {{"clip_name", Json::array({Json::array({"clip_vision_g.safetensors"})})}}}}},
                        {"output", {"CLIP_VISION"}},
                        {"display_name", "Load CLIP Vision"},
                        {"category", "loaders"}};
  const Json encode{{"input", {{"required", {{"clip_vision", Json::array({"CLIP_VISION"})}, {"image", Json::array({"IMAGE"})}}}}},
                    {"output", {"CLIP_VISION_OUTPUT"}},
                    {"display_name", "CLIP Vision Encode"},
                    {"category", "conditioning"}};
  // Scripted before the drop, because the analysis that the drop starts asks for this catalogue.
  // It answers with vision nodes, but with none from the four packs checked below.
  f_.core->reply("get_comfy_object_info",
                 CommandReply::text(dumpJson(Json{{"CLIPVisionLoader", clipVision}, {"CLIPVisionEncode", encode}})));
  // Auto: no metadata in this file, so the vision nodes are asked.
  drop(fixture);
  ASSERT_TRUE(settled());
  pumpEvents();
  ASSERT_EQ(shell_.extraction().state().result.status, ExtractionStatus::UnsupportedNode);
  ASSERT_TRUE(panel().setupGuide()->isVisible());
  EXPECT_EQ(panel().badge()->text(), "対応ノード未導入");
  for (const char* pack : {"wd14", "joycaption", "florence2", "blip"}) {
    ASSERT_NE(panel().installButton(pack), nullptr) << pack;
    EXPECT_TRUE(panel().installButton(pack)->isEnabled()) << pack;
  }
  scrollToTop(&panel());
  shot("extraction_vision_setup");
}

TEST_F(ExtractionWindowTest, ourOwnOutputOffersTheRestoreCard) {
  GenerationRecord record;
  record.id = "20261216-051810-a1b2c3";
  record.outputFilename = "Varnook_00012_.png";
  record.outputPath = (dir_.path() / "Varnook_00012_.png").string();
  record.promptId = "3df024bd-9d58-4324-838f-8a0719dea47f";
  record.positivePrompt = "1girl, silver hair, night city, neon reflections, rain";
  record.negativePrompt = "lowres, bad hands";
  record.checkpoint = "animagineXL_v31.safetensors";
  record.generationMode = "standard";
  record.workflowTemplate = "basic_txt2img";
  record.seed = 918273645;
  record.createdAt = "2026-12-16T05:18:10.123Z";
  // Stored before the drop, so that the history already knows this output path when the image
  // arrives.
  shell_.generation().setRecords({record});
  // A new QImage has uninitialised pixels; the gradient fill covers the whole rectangle.
  QImage picture(832, 1216, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, picture.height());
  sky.setColorAt(0, QColor(34, 28, 74));
  sky.setColorAt(1, QColor(214, 96, 140));
  painter.fillRect(picture.rect(), sky);
  painter.end();
  ASSERT_TRUE(picture.save(QString::fromStdString(*record.outputPath), "PNG"));

  drop(*record.outputPath);
  ASSERT_TRUE(settled());
  // settled() watches intake and extraction only, so the history's candidate needs a wait of its
  // own.
  ASSERT_TRUE(pumpUntil([&] { return shell_.history().restoreCandidate().has_value(); }));
  pumpEvents();
  EXPECT_TRUE(window_.restoreCard()->isVisible());
  // The card shows the template's label, not the id held in the record.
  EXPECT_EQ(window_.restoreCard()->fieldValue("Workflow").toStdString(), templateById("basic_txt2img").label);
  EXPECT_EQ(panel().badge()->text(), "一部抽出");
  scrollToTop(window_.restoreCard());
  shot("restore_card");
}

}  // namespace
}  // namespace varnook::frontend
