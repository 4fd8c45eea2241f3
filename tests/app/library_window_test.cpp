// The image library in the window, offscreen: the header's button and
// Ctrl+L, a query typed into the search field, the grid and the detail of
// the selected image, taking its prompts over into the prompt fields; the
// thumbnail cache behind the grid; and the library's screenshots.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "../frontend/extraction/png_builder.h"
#include "frontend/library/library_controller.h"
#include "frontend/services/task_runner.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/library/library_grid_model.h"
#include "frontend/ui/library/library_view.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/shell/header_widget.h"
#include "frontend/ui/shell/library_wiring.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/workspace_view.h"
#include "support/picture_bytes.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
namespace png = testing::png;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;
using testing::TempDir;

const fs::path kFixtures = fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";

std::string a1111Png(const std::string& positive, const std::string& negative, const std::string& settings) {
  return png::file({png::tEXt("parameters", positive + "\nNegative prompt: " + negative + "\n" + settings)});
}

// Thumbnails come from the task runner; a file changed in place gets a new
// one (its stamp is part of the key, in memory and on disk); the memory
// cache keeps to its budget; a second cache over the same folder reads the
// disk copy instead of decoding.
TEST(ThumbnailCacheTest, changedFilesAreThumbnailedAgainWithinTheMemoryBudget) {
  TempDir dir;
  auto tasks = std::make_shared<TaskRunner>(2);
  const fs::path file = dir.write("a.png", testing::solidPngBytes(400, 200, Qt::red));
  const QString disk = QString::fromStdString((dir / "thumbs").string());
  ThumbnailOptions options;
  options.size = 64;
  options.diskFolder = disk;
  // Room for three 64x32 thumbnails (8 KB each).
  options.memoryBytes = 3 * 64 * 32 * 4;
  ThumbnailCache cache(tasks, options);
  const int uiDecodesBefore = ThumbnailCache::uiThreadDecodes();

  EXPECT_EQ(cache.find(file.string(), 1, 1000), nullptr);  // not yet: it loads
  ASSERT_TRUE(pumpUntil([&] { return cache.find(file.string(), 1, 1000) != nullptr; }));
  const QPixmap* first = cache.find(file.string(), 1, 1000);
  EXPECT_EQ(first->size(), QSize(64, 32));
  EXPECT_EQ(first->toImage().pixelColor(10, 10), QColor(Qt::red));

  dir.write("a.png", testing::solidPngBytes(200, 400, Qt::blue));
  ASSERT_TRUE(pumpUntil([&] { return cache.find(file.string(), 2, 2000) != nullptr; }));
  const QPixmap* second = cache.find(file.string(), 2, 2000);
  EXPECT_EQ(second->size(), QSize(32, 64));
  EXPECT_EQ(second->toImage().pixelColor(10, 10), QColor(Qt::blue));
  EXPECT_EQ(cache.decodedFromImages(), 2);
  EXPECT_NE(ThumbnailCache::diskName(file.string(), 1, 1000, 64), ThumbnailCache::diskName(file.string(), 2, 2000, 64));
  EXPECT_NE(ThumbnailCache::diskName(file.string(), 2, 2000, 64), ThumbnailCache::diskName(file.string(), 2, 2000, 96));

  for (int i = 0; i < 8; ++i) {
    const fs::path more = dir.write("m" + std::to_string(i) + ".png", testing::solidPngBytes(128, 64, Qt::green));
    ASSERT_TRUE(pumpUntil([&] { return cache.find(more.string(), 1, 1) != nullptr; }));
    EXPECT_LE(cache.memoryUsed(), options.memoryBytes);
  }
  EXPECT_EQ(cache.find(file.string(), 1, 1000), nullptr);  // the oldest went first

  ThumbnailCache again(tasks, options);
  ASSERT_TRUE(pumpUntil([&] { return again.find(file.string(), 2, 2000) != nullptr; }));
  EXPECT_EQ(again.readFromDisk(), 1);
  EXPECT_EQ(again.decodedFromImages(), 0);
  EXPECT_EQ(again.find(file.string(), 2, 2000)->toImage().pixelColor(10, 10), QColor(Qt::blue));

  EXPECT_EQ(ThumbnailCache::uiThreadDecodes(), uiDecodesBefore);
  tasks->shutdown();
}

class LibraryWindowTest : public ::testing::Test {
 protected:
  LibraryWindowTest() : shell_(f_.services()), window_(&shell_) {
    applyApplicationTheme();
    fs::create_directories(dir_ / "images");
    LibraryWiring wiring;
    wiring.indexFile = dir_ / "library.sqlite3";
    wiring.thumbnailFolder = QString::fromStdString((dir_ / "thumbnails").string());
    wiring.scanThreads = 2;
    library_ = wireLibrary(window_, shell_, wiring);
    view_ = qobject_cast<LibraryView*>(window_.libraryView());
    window_.show();
    pumpEvents();
  }

  // Opens the library with the header's button and adds the images folder
  // through the folder dialog.
  void openWithFolder(const fs::path& folder, std::size_t expected) {
    window_.header()->libraryButton()->click();
    ASSERT_TRUE(window_.libraryShown());
    ASSERT_TRUE(pumpUntil([&] { return !library_->state().opening; }));
    f_.dialogs->folderAnswers.push_back(folder.string());
    library_->addFolder();
    ASSERT_TRUE(pumpUntil(
        [&] { return library_->state().rows.size() == expected && !library_->state().indexing.running; }, 20000));
    pumpEvents();
  }
  bool thumbnailsSettled() {
    return pumpUntil([&] {
      for (int r = 0; r < view_->model()->rowCount(); ++r) {
        const QModelIndex at = view_->model()->index(r);
        if (view_->model()->data(at, LibraryGridModel::PlaceholderRole).toBool() &&
            !view_->model()->data(at, LibraryGridModel::NoPreviewRole).toBool()) {
          return false;
        }
      }
      return true;
    }, 20000);
  }
  void saveShot(const QString& name) { EXPECT_EQ(testing::saveScreenshot(&window_, name).size(), QSize(1440, 920)); }
  // The real sample images that have pixels worth showing.
  std::size_t copyRealFixtures() {
    std::size_t copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kFixtures)) {
      if (!entry.is_regular_file() || entry.file_size() < 4000) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".png" && ext != ".jpg" && ext != ".webp") continue;
      fs::copy_file(entry.path(), dir_ / "images" / entry.path().filename());
      ++copied;
    }
    return copied;
  }

  TempDir dir_;
  ShellFixture f_;
  ShellController shell_;
  MainWindow window_;
  LibraryController* library_ = nullptr;
  LibraryView* view_ = nullptr;
};

TEST_F(LibraryWindowTest, searchSelectAndApplyPromptsReachThePromptFields) {
  ASSERT_NE(view_, nullptr);
  EXPECT_TRUE(window_.header()->libraryButton()->isVisible());
  EXPECT_FALSE(window_.libraryShown());
  // Ctrl+L opens and closes the library.
  QTest::keyClick(&window_, Qt::Key_L, Qt::ControlModifier);
  EXPECT_TRUE(window_.libraryShown());
  EXPECT_FALSE(window_.workspace()->isVisible());
  QTest::keyClick(&window_, Qt::Key_L, Qt::ControlModifier);
  EXPECT_FALSE(window_.libraryShown());

  dir_.write("images/fox.png", a1111Png("a red fox in the snow", "lowres, blurry",
                                        "Steps: 24, Sampler: Euler a, CFG scale: 6, Seed: 1234, Size: 832x1216"));
  dir_.write("images/cat.png", a1111Png("a black cat on a roof", "watermark", "Steps: 30, Seed: 9"));
  dir_.write("images/plain.png", testing::solidPngBytes(64, 64, Qt::gray));
  openWithFolder(dir_ / "images", 3);
  EXPECT_EQ(view_->model()->rowCount(), 3);
  EXPECT_FALSE(view_->emptyState()->isVisible());

  // A malformed filter shows its message under the field; the grid keeps its rows.
  QTest::keyClicks(view_->searchField(), "fox steps:x");
  EXPECT_TRUE(view_->queryError()->isVisible());
  EXPECT_FALSE(view_->queryError()->text().isEmpty());
  EXPECT_EQ(view_->model()->rowCount(), 3);
  view_->searchField()->clear();
  QTest::keyClicks(view_->searchField(), "fox");
  EXPECT_FALSE(view_->queryError()->isVisible());
  ASSERT_TRUE(pumpUntil([&] { return view_->model()->rowCount() == 1; }));
  EXPECT_EQ(view_->model()->data(view_->model()->index(0), Qt::DisplayRole).toString(), "fox.png");

  view_->grid()->selectionModel()->setCurrentIndex(view_->model()->index(0), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(pumpUntil([&] { return library_->state().detail.has_value(); }));
  pumpEvents();
  EXPECT_EQ(view_->detailTitle()->text(), "fox.png");
  EXPECT_EQ(view_->detailPositive()->toPlainText(), "a red fox in the snow");
  EXPECT_EQ(view_->detailNegative()->toPlainText(), "lowres, blurry");
  EXPECT_TRUE(view_->applyPromptsButton()->isEnabled());

  view_->applyPromptsButton()->click();
  pumpEvents();
  EXPECT_EQ(window_.positivePromptEdit()->toPlainText(), "a red fox in the snow");
  EXPECT_EQ(window_.negativePromptEdit()->toPlainText(), "lowres, blurry");
  EXPECT_EQ(shell_.prompts().positive(), "a red fox in the snow");
  EXPECT_FALSE(window_.libraryShown());  // back where the next generation starts

  // Restoring the settings goes through the restore card's operation.
  window_.header()->libraryButton()->click();
  view_->restoreButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return shell_.generation().panel().settings.seed == 1234; }));
  const WorkflowSettings& settings = shell_.generation().panel().settings;
  EXPECT_EQ(settings.seed, 1234);
  EXPECT_EQ(settings.steps, 24);
  EXPECT_EQ(settings.cfg, 6);
  // The size it was generated at (its metadata), not the picture's own 1x1.
  EXPECT_EQ(settings.width, 832);
  EXPECT_EQ(settings.height, 1216);

  // A query nothing matches says so.
  window_.header()->libraryButton()->click();
  view_->searchField()->setText("unicorn");
  ASSERT_TRUE(pumpUntil([&] { return view_->model()->rowCount() == 0 && !library_->state().searching; }));
  pumpEvents();
  EXPECT_TRUE(view_->emptyState()->isVisible());
  EXPECT_TRUE(view_->emptyState()->text().contains("条件に合う画像はありません"));
}

// An image a generation saves is in the library at once, whether the view
// was ever opened or not, and a search finds it.
TEST_F(LibraryWindowTest, anImageAGenerationSavesIsFoundAtOnce) {
  const fs::path saved =
      dir_.write("output/Varnook_00001_.png", a1111Png("a lighthouse at dusk", "lowres", "Steps: 20, Seed: 3"));
  GenerationRecord record;
  record.id = "r1";
  record.outputFilename = "Varnook_00001_.png";
  record.outputPath = saved.string();
  emit shell_.generation().recordsAdded({record});
  ASSERT_TRUE(pumpUntil([&] { return library_->state().rows.size() == 1; }));
  ASSERT_TRUE(pumpUntil([&] {
    const auto& folders = library_->state().folders;
    return std::find(folders.begin(), folders.end(), saved.parent_path().string()) != folders.end();
  }));

  window_.header()->libraryButton()->click();
  view_->searchField()->setText("lighthouse");
  ASSERT_TRUE(pumpUntil([&] { return !library_->state().searching && view_->model()->rowCount() == 1; }));
  EXPECT_EQ(view_->model()->data(view_->model()->index(0), Qt::DisplayRole).toString(), "Varnook_00001_.png");

  // The next one goes in front of the grid without starting the list again
  // (the grid keeps its place and its selection).
  view_->grid()->selectionModel()->setCurrentIndex(view_->model()->index(0), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(pumpUntil([&] { return library_->state().detail.has_value(); }));
  QSignalSpy resets(view_->model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(view_->model(), &QAbstractItemModel::rowsInserted);
  const fs::path next =
      dir_.write("output/Varnook_00002_.png", a1111Png("a lighthouse in a storm", "lowres", "Steps: 20, Seed: 4"));
  fs::last_write_time(next, fs::last_write_time(saved) + std::chrono::seconds(5));
  record.outputPath = next.string();
  emit shell_.generation().recordsAdded({record});
  ASSERT_TRUE(pumpUntil([&] { return view_->model()->rowCount() == 2; }));
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(view_->model()->data(view_->model()->index(0), Qt::DisplayRole).toString(), "Varnook_00002_.png");
  EXPECT_EQ(library_->state().selected, 1);
  EXPECT_TRUE(view_->grid()->selectionModel()->isSelected(view_->model()->index(1)));
}

// Written to docs/screenshots/ by scripts/screenshot: the grid over the real
// sample images with a query and the detail of one, and two side by side.
TEST_F(LibraryWindowTest, rendersTheLibraryScreenshots) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "shared fixtures absent";
  const std::size_t copied = copyRealFixtures();
  ASSERT_GT(copied, 8u);
  openWithFolder(dir_ / "images", copied);
  ASSERT_TRUE(thumbnailsSettled());
  f_.timers->advance(5000);  // the folder's notice has gone
  pumpEvents();
  saveShot("library.png");

  view_->searchField()->setText("source:comfyui");
  ASSERT_TRUE(pumpUntil([&] { return !library_->state().searching && view_->model()->rowCount() > 1; }));
  ASSERT_TRUE(thumbnailsSettled());
  int pick = 0;
  for (int r = 0; r < view_->model()->rowCount(); ++r) {
    if (view_->model()->data(view_->model()->index(r), Qt::DisplayRole).toString().contains("lora_single")) pick = r;
  }
  view_->grid()->selectionModel()->setCurrentIndex(view_->model()->index(pick), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(pumpUntil([&] { return library_->state().detail.has_value(); }));
  ASSERT_TRUE(pumpUntil([&] { return view_->findChild<QLabel*>("thumb") && !view_->findChild<QLabel*>("thumb")->pixmap().isNull(); }, 20000));
  pumpEvents();
  EXPECT_FALSE(view_->detailPositive()->toPlainText().isEmpty());
  saveShot("library_detail.png");

  const int other = pick == 0 ? 1 : 0;
  view_->grid()->selectionModel()->select(view_->model()->index(other), QItemSelectionModel::Select);
  ASSERT_TRUE(view_->compareButton()->isEnabled());
  view_->compareButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return library_->state().comparison.has_value(); }));
  ASSERT_TRUE(pumpUntil([&] { return view_->comparison()->isVisible(); }));
  pumpUntil([] { return false; }, 600);  // both pictures arrive from the task runner
  saveShot("library_compare.png");
}

}  // namespace
}  // namespace varnook::frontend
