// Images coming into the window: file drops on the window and on the drop
// zone (synthesised Qt drop events with file URLs), the picker, Ctrl+V, the
// duplicate guard, the generation-record match with its restore card, and
// decoding off the UI thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "frontend/shell/shell_controller.h"
#include "frontend/ui/extraction/image_panel.h"
#include "frontend/ui/generation/restore_card.h"
#include "frontend/ui/shell/main_window.h"
#include "support/file_drop.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;
using testing::TempDir;

// The test that reads from here skips itself when its file is absent, so a checkout without the
// shared fixtures still passes.
const fs::path kFixtures = fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";

// Writes a picture of one colour and hands the path back, so a call can stand inside another
// expression. A failed save marks the test as failed but does not stop it, and the path is
// returned either way.
std::string writePng(const fs::path& path, int width = 64, int height = 48) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(90, 70, 200));
  // Naming the format matters: without it Qt picks one from the file's ending, and one test writes
  // to a name that has none.
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
  return path.string();
}

// Runs the real controller and window over the fixture's services. Tests send input through
// widgets or straight to the intake, wait for the work to settle, then compare the controller's
// state with what the window shows. The clock comes from the fixture and is moved on by the tests,
// which is how they step in and out of the duplicate guard.
class ImageIntakeTest : public ::testing::Test {
 protected:
  ImageIntakeTest() : shell_(f_.services()), window_(&shell_) {
    // Every line added to the application log comes with a state change.
    QObject::connect(&shell_, &ShellController::stateChanged, [this] {
      const auto& log = shell_.notices().diagnosticLog();
      // The newest line is at the front. While the log grows, a changed size reveals a new line;
      // once it is full the size stays put and a different front line does. A state change that
      // brings no line leaves both as they were and adds nothing. With nothing logged yet, the
      // empty() test settles the expression before front() is read.
      const bool added = log.size() != seenSize_ || logged_.empty() || logged_.back() != log.front();
      if (!log.empty() && added) logged_.push_back(log.front());
      seenSize_ = log.size();
    });
    applyApplicationTheme();
    window_.show();
    pumpEvents();
  }

  void dropOn(QWidget* target, const std::vector<std::string>& paths) { testing::sendFileDrop(target, paths); }

  // Covers both stages, loading the picture and reading its metadata. It is also true when nothing
  // was started, so tests that expect a picture check current() as well. It returns false when the
  // limit runs out, hence the ASSERT_TRUE around the calls.
  bool waitForIdle() {
    return pumpUntil([&] { return !shell_.intake().loading() && !shell_.extraction().state().busy; }, 10000);
  }

  // Lines of the application log since the window opened (the log itself
  // keeps only the newest few).
  int logCount(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match only at the start of the line, so this is a "starts with"
    // test and a line may carry further detail after the prefix.
    for (const std::string& line : logged_) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  bool toastShown(const std::string& text) const {
    for (const ToastMessage& t : shell_.notices().toasts()) {
      if (t.message == text) return true;
    }
    return false;
  }

  std::vector<std::string> logged_;
  std::size_t seenSize_ = 0;
  TempDir dir_;
  // The order of these three matters: the controller is built from the fixture's services and the
  // window from the controller. Destruction runs in reverse, so the window goes while the
  // controller it points to still exists.
  ShellFixture f_;
  ShellController shell_;
  MainWindow window_;
};

// A pasted picture goes to a temporary file nobody could guess the name of,
// and the file of an earlier paste is removed once a newer one takes over.
TEST_F(ImageIntakeTest, pastedPicturesGetUnguessableFilesAndTheOldOneIsRemoved) {
  std::vector<std::string> written;
  // The intake chooses the path and passes it to the writer, so recording it here is how the test
  // learns the file names.
  const PictureWriter writer = [&written](const std::string& path) {
    written.push_back(path);
    return !writePng(path).empty();
  };
  shell_.intake().paste({}, "", writer, "64 x 48");
  ASSERT_TRUE(pumpUntil([&] { return written.size() == 1 && shell_.intake().current().has_value(); }, 10000));
  ASSERT_TRUE(waitForIdle());
  shell_.intake().paste({}, "", writer, "64 x 48");
  // current() already holds the first paste, so it cannot signal the second. The wait looks for
  // the second write and for the first file to disappear.
  ASSERT_TRUE(pumpUntil([&] { return written.size() == 2 && !fs::exists(written[0]); }, 10000));
  ASSERT_TRUE(waitForIdle());
  EXPECT_NE(written[0], written[1]);
  EXPECT_TRUE(fs::exists(written[1]));
  for (const std::string& path : written) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.rfind("varnook-pasted-", 0), 0u) << name;
    // The test does not advance the clock, so reading it here gives the milliseconds that a name
    // built from it would contain.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(f_.clock->now().time_since_epoch()).count();
    EXPECT_EQ(name.find(std::to_string(ms)), std::string::npos) << "not named by the time: " << name;
  }
}

TEST_F(ImageIntakeTest, aRealComfyImageDroppedOnTheWindowIsShownAndItsPromptsAreRead) {
  const fs::path fixture = kFixtures / "comfy_prompt" / "comfy_hypernetwork_examples.png";
  if (!fs::exists(fixture)) GTEST_SKIP() << "shared fixtures absent";
  // A prompt field is what the pointer is over; the file must not end up as its text.
  dropOn(window_.positivePromptEdit()->viewport(), {fixture.string()});
  ASSERT_TRUE(pumpUntil([&] { return shell_.intake().current().has_value(); }, 10000));
  ASSERT_TRUE(waitForIdle());
  pumpEvents();

  const ImagePanel* panel = window_.imagePanel();
  // These three values describe this exact fixture; exchanging the file means changing them too.
  EXPECT_EQ(panel->infoValue("File"), "comfy_hypernetwork_examples.png");
  EXPECT_EQ(panel->infoValue("Size"), "512 x 512px");
  EXPECT_EQ(panel->infoValue("Weight"), "302.2 KB");
  ASSERT_FALSE(panel->previewLabel()->pixmap().isNull());
  EXPECT_EQ(shell_.intake().current()->sourcePath, fixture.string());

  const ExtractionResult& result = shell_.extraction().state().result;
  EXPECT_EQ(result.status, ExtractionStatus::Success);
  EXPECT_EQ(result.metadataSource, "comfyui_metadata");
  EXPECT_FALSE(result.positivePrompt.empty());
  // The drop went to the intake, not into the field under the pointer.
  EXPECT_EQ(window_.positivePromptEdit()->toPlainText().toStdString(), shell_.prompts().positive());
  // Together with the line above, this shows that the prompts read from the picture stay in the
  // extraction result and do not replace the user's own.
  EXPECT_EQ(shell_.prompts().positive(), defaultPositivePromptText());
  // No stored record matched, which is what lets the ordinary analysis run; the restore card test
  // covers the other branch.
  EXPECT_EQ(logCount("generation metadata not found"), 1);
  EXPECT_EQ(shell_.intake().diagnostics().lastRead, "success");
  EXPECT_EQ(shell_.intake().diagnostics().lastNativeEvent, "drop");
}

TEST_F(ImageIntakeTest, windowDropsTakeTheFirstImageOrWarnAboutTheFormat) {
  const std::string text = (dir_.path() / "notes.txt").string();
  std::ofstream(text) << "not an image";
  const std::string upper = writePng(dir_.path() / "UPPER.PNG");
  const std::string gif = (dir_.path() / "anim.gif").string();
  std::ofstream(gif) << "GIF89a";
  struct Case {
    std::vector<std::string> paths;
    std::string loaded;  // empty: nothing loads
    std::string toast;
  };
  // The last row covers two things: the text file in front is passed over for the first usable
  // picture, and an ending in capitals counts as supported.
  const std::vector<Case> cases = {
      {{text}, "", "対応形式は png / jpg / jpeg / webp です。"},
      {{gif}, "", "対応形式は png / jpg / jpeg / webp です。"},
      {{text, upper}, "UPPER.PNG", "複数ファイル中1枚目を読み込みます: UPPER.PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.front());
    // Emptying the intake makes "nothing loaded" provable for each row, and the two seconds keep a
    // drop clear of the 700 ms duplicate guard.
    shell_.intake().removeCurrent();
    f_.clock->advance(2s);
    dropOn(window_.centralWidget(), c.paths);
    ASSERT_TRUE(waitForIdle());
    pumpEvents();
    EXPECT_TRUE(toastShown(c.toast));
    if (c.loaded.empty()) {
      EXPECT_FALSE(shell_.intake().current().has_value());
      EXPECT_EQ(shell_.intake().diagnostics().lastRead, "rejected");
    } else {
      ASSERT_TRUE(shell_.intake().current().has_value());
      EXPECT_EQ(shell_.intake().current()->name, c.loaded);
    }
  }
}

// The drops come at 0, 300 and 2300 ms. The second falls inside the 700 ms guard; the third is
// outside it whether measured from the first drop or from the ignored one.
TEST_F(ImageIntakeTest, theSameDropWithin700msLoadsOnceAndAgainLater) {
  const std::string png = writePng(dir_.path() / "same.png");
  dropOn(window_.centralWidget(), {png});
  ASSERT_TRUE(waitForIdle());
  f_.clock->advance(300ms);
  dropOn(window_.centralWidget(), {png});
  ASSERT_TRUE(waitForIdle());
  EXPECT_EQ(logCount("[DragDrop] loading image: same.png"), 1);
  EXPECT_EQ(logCount("[DragDrop] duplicate drop ignored"), 1);

  f_.clock->advance(2s);
  dropOn(window_.centralWidget(), {png});
  ASSERT_TRUE(waitForIdle());
  // The count covers the whole test, so 2 means one load from the first drop and one from the
  // third.
  EXPECT_EQ(logCount("[DragDrop] loading image: same.png"), 2);
}

TEST_F(ImageIntakeTest, theDropZoneTakesFilesByContentAndThePickerLoadsTheSameFileTwice) {
  // No ending, but PNG bytes: accepted by its media type.
  const std::string bare = writePng(dir_.path() / "screenshot");
  dropOn(window_.imagePanel()->dropZone(), {bare});
  ASSERT_TRUE(pumpUntil([&] { return shell_.intake().current().has_value(); }, 10000));
  EXPECT_EQ(shell_.intake().current()->name, "screenshot");
  EXPECT_EQ(shell_.intake().diagnostics().lastDropZoneEvent, "drop");
  ASSERT_TRUE(waitForIdle());

  // The size differs from the 64 x 48 of the earlier picture, so the Size row checked below tells
  // which one is displayed.
  const std::string picked = writePng(dir_.path() / "picked.png", 300, 200);
  // One answer for the button and one for the Space key. The clock is not advanced between them,
  // so the second load shows that picking a file again is not held back like a repeated drop.
  f_.dialogs->openFileAnswers = {picked, picked};
  QTest::mouseClick(window_.imagePanel()->button("画像を変更"), Qt::LeftButton);
  ASSERT_TRUE(waitForIdle());
  window_.imagePanel()->dropZone()->setFocus();
  QTest::keyClick(window_.imagePanel()->dropZone(), Qt::Key_Space);
  ASSERT_TRUE(waitForIdle());
  EXPECT_EQ(logCount("[DragDrop] loading image: picked.png"), 2);
  // Ctrl+O opens the picker from anywhere in the window.
  f_.dialogs->asked.clear();
  QTest::keyClick(window_.positivePromptEdit(), Qt::Key_O, Qt::ControlModifier);
  // The list was cleared just before the key press, so a single entry means the shortcut opened
  // one dialog, even with a prompt field as its target.
  EXPECT_EQ(f_.dialogs->asked, std::vector<std::string>{"画像を選択"});
  EXPECT_EQ(window_.imagePanel()->infoValue("Size"), "300 x 200px");

  QTest::mouseClick(window_.imagePanel()->button("削除"), Qt::LeftButton);
  EXPECT_FALSE(shell_.intake().current().has_value());
  EXPECT_TRUE(toastShown("画像を削除しました。"));
  EXPECT_FALSE(window_.imagePanel()->button("削除")->isEnabled());
  // Removing the picture also clears what was extracted from it. There is no wait after the click,
  // so all of this has to happen while the click is handled.
  EXPECT_EQ(shell_.extraction().state().result.status, ExtractionStatus::Idle);
}

TEST_F(ImageIntakeTest, aBrokenImageKeepsThePreviousOneAndSaysSo) {
  const std::string good = writePng(dir_.path() / "good.png");
  dropOn(window_.centralWidget(), {good});
  ASSERT_TRUE(waitForIdle());
  const std::string broken = (dir_.path() / "broken.png").string();
  // The ending and the signature are those of a PNG, so the file gets past the format check and
  // fails in decoding, which has its own message.
  std::ofstream(broken) << "\x89PNG\r\n\x1a\n not really";
  f_.clock->advance(2s);
  dropOn(window_.centralWidget(), {broken});
  ASSERT_TRUE(waitForIdle());
  EXPECT_TRUE(toastShown("画像を読み込めませんでした。別の画像を選択してください。"));
  ASSERT_TRUE(shell_.intake().current().has_value());
  // The current picture is replaced after a successful load, not when one begins.
  EXPECT_EQ(shell_.intake().current()->name, "good.png");
}

TEST_F(ImageIntakeTest, ctrlVPastesAPathOrAPictureButLeavesTextFieldsTheirPaste) {
  const std::string png = writePng(dir_.path() / "from clipboard.png");
  // The path is in double quotes and contains a space; the quotes have to be stripped and the
  // space kept for the file to be found.
  QGuiApplication::clipboard()->setText(QString::fromStdString("\"" + png + "\""));
  window_.imagePanel()->dropZone()->setFocus();
  QTest::keyClick(window_.imagePanel()->dropZone(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_TRUE(pumpUntil([&] { return shell_.intake().current().has_value(); }, 10000));
  EXPECT_EQ(shell_.intake().current()->name, "from clipboard.png");
  ASSERT_TRUE(waitForIdle());

  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QGuiApplication::clipboard()->setImage(picture);
  QTest::keyClick(window_.imagePanel()->dropZone(), Qt::Key_V, Qt::ControlModifier);
  // The picture from the first paste is still current and 64 pixels wide, so the wait asks for the
  // new width of 40.
  ASSERT_TRUE(pumpUntil([&] { return shell_.intake().current() && shell_.intake().current()->width == 40; }, 10000));
  // A picture from the clipboard has no file of origin, so sourcePath is empty while path names
  // the file the intake wrote for it.
  EXPECT_TRUE(shell_.intake().current()->sourcePath.empty());
  EXPECT_TRUE(fs::exists(shell_.intake().current()->path));
  ASSERT_TRUE(waitForIdle());
  // Deletes the file written for the paste. What follows compares its path as text and does not
  // need the file.
  fs::remove(shell_.intake().current()->path);

  // In a prompt field Ctrl+V is the field's own paste.
  QGuiApplication::clipboard()->setText("masterpiece");
  window_.negativePromptEdit()->setFocus();
  window_.negativePromptEdit()->clear();
  // Another picture paste would bring a new file, so an unchanged path shows that the intake left
  // this Ctrl+V alone.
  const std::string before = shell_.intake().current()->path;
  QTest::keyClick(window_.negativePromptEdit(), Qt::Key_V, Qt::ControlModifier);
  pumpEvents();
  EXPECT_EQ(window_.negativePromptEdit()->toPlainText(), "masterpiece");
  EXPECT_EQ(shell_.intake().current()->path, before);
}

TEST_F(ImageIntakeTest, anImageNamedLikeAStoredRecordOffersTheRestoreCardInsteadOfAnAnalysis) {
  GenerationRecord record;
  record.id = "rec-1";
  record.outputFilename = "Varnook_00007_.png";
  record.promptId = "p-7";
  record.positivePrompt = "restored positive";
  record.negativePrompt = "restored negative";
  record.generationMode = "pony";
  record.seed = 1234;
  record.createdAt = "2026-12-16T05:18:10.123Z";
  shell_.generation().setRecords({record});
  // The picture itself carries no generation data; its file name, equal to the record's
  // outputFilename, is what links the two.
  const std::string png = writePng(dir_.path() / "Varnook_00007_.png");

  dropOn(window_.centralWidget(), {png});
  // Waits for the candidate, not for idleness, because a match starts no analysis whose end could
  // be awaited.
  ASSERT_TRUE(pumpUntil([&] { return shell_.history().restoreCandidate().has_value(); }, 10000));
  pumpEvents();
  EXPECT_EQ(logCount("generation metadata matched: rec-1"), 1);
  EXPECT_EQ(logCount("metadata analysis started"), 0);
  EXPECT_FALSE(shell_.extraction().state().busy);
  const ExtractionResult& result = shell_.extraction().state().result;
  EXPECT_EQ(result.status, ExtractionStatus::Partial);
  ASSERT_NE(result.rawMetadata.find("recordId"), nullptr);
  EXPECT_EQ(*result.rawMetadata.find("generationMetadataSource"), "internal_json");
  EXPECT_TRUE(toastShown("生成情報を検出しました。復元方法を選択できます。"));

  RestoreCard* card = window_.restoreCard();
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(card->sourceLabel()->text(), "Internal generation_history.json");
  EXPECT_EQ(card->fieldValue("File"), "Varnook_00007_.png");
  EXPECT_EQ(card->fieldValue("Mode"), "Pony");
  EXPECT_EQ(card->fieldValue("Seed"), "1234");
  QTest::mouseClick(card->button("Promptを復元"), Qt::LeftButton);
  pumpEvents();
  EXPECT_EQ(window_.positivePromptEdit()->toPlainText(), "restored positive");
  EXPECT_EQ(window_.negativePromptEdit()->toPlainText(), "restored negative");

  // "通常の画像解析を行う" drops the card and analyses after all.
  if (!shell_.history().restoreCandidate()) shell_.history().setRestoreCandidate(GenerationRestoreCandidate{record, "internal_json"});
  // Gives the card a chance to follow the candidate before its button is clicked.
  pumpEvents();
  QTest::mouseClick(card->button("通常の画像解析を行う"), Qt::LeftButton);
  ASSERT_TRUE(waitForIdle());
  pumpEvents();
  EXPECT_FALSE(card->isVisible());
  // The count was 0 after the drop, so this one analysis comes from the button.
  EXPECT_EQ(logCount("metadata analysis started"), 1);
}

TEST_F(ImageIntakeTest, decodingRunsOffTheUiThreadAndAStaleLoadIsDropped) {
  // Atomic because the loader below runs on worker threads and the two loads can overlap.
  std::atomic<int> onUiThread{0};
  std::atomic<int> calls{0};
  QThread* ui = QThread::currentThread();
  shell_.intake().setLoader([&](const std::string& path) {
    calls++;
    if (QThread::currentThread() == ui) onUiThread++;
    if (path.find("slow") != std::string::npos) QThread::msleep(300);
    return loadImageFile(path);
  });
  const std::string slow = writePng(dir_.path() / "slow.png");
  const std::string quick = writePng(dir_.path() / "quick.png");
  dropOn(window_.centralWidget(), {slow});
  // Ten milliseconds is well inside the duplicate guard, yet the second drop must load because it
  // is another file.
  f_.clock->advance(10ms);
  dropOn(window_.centralWidget(), {quick});
  // calls rises when a load begins, so the count alone would not show that the loads have ended.
  ASSERT_TRUE(pumpUntil([&] { return calls == 2 && !shell_.intake().loading(); }, 10000));
  ASSERT_TRUE(waitForIdle());
  pumpEvents();
  EXPECT_EQ(onUiThread, 0);
  // The slow first file finished last but the newer one stays current.
  ASSERT_TRUE(shell_.intake().current().has_value());
  EXPECT_EQ(shell_.intake().current()->name, "quick.png");
  // A result that arrives too late is dropped without being reported as a success.
  EXPECT_EQ(logCount("[DragDrop] loaded success: slow.png"), 0);
}

}  // namespace
}  // namespace varnook::frontend
