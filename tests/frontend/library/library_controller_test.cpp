// The library view's controller over a real index in a temporary folder:
// queries with errors, selection and detail, indexing and its Stop, the
// images the program saves and the files copied into a watched folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "frontend/extraction/png_builder.h"
#include "frontend/library/library_controller.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
namespace png = testing::png;
using testing::pumpUntil;
using testing::TempDir;

// The negative prompt is fixed to "lowres", which the test of applied prompts later expects back.
std::string a1111Png(const std::string& positive, const std::string& settings) {
  return png::file({png::tEXt("parameters", positive + "\nNegative prompt: lowres\n" + settings)});
}

// Owns a controller with its folder, its task runner and a recorder for each hook. Members are
// destroyed in reverse order, so the controller goes first, before the recorders its hooks write
// to, and the temporary folder goes last. Keep the controller at the end and the folder at the
// top.
struct LibraryFixture {
  TempDir dir;
  fs::path folder = dir / "images";
  std::shared_ptr<TaskRunner> tasks = std::make_shared<TaskRunner>(4);
  std::vector<std::pair<std::string, int>> toasts;
  std::pair<std::string, std::string> applied;
  std::optional<LibraryImage> generatedFrom;
  std::optional<GenerationRecord> restored;
  std::unique_ptr<LibraryController> controller;

  LibraryFixture() { fs::create_directories(folder); }
  // The destructor body runs before any member is destroyed, so the runner is shut down while the
  // controller and the recorders still exist.
  ~LibraryFixture() { tasks->shutdown(); }

  void write(const std::string& name, const std::string& bytes) { dir.write("images/" + name, bytes); }

  // Files written before this call are there for the first indexing. The hooks capture the fixture
  // by pointer, so it must not move after this. ASSERT_TRUE returns from this function only, so a
  // failed opening is reported but the calling test goes on.
  void start(bool watch = false, std::vector<std::string> defaults = {}) {
    LibraryServices services;
    services.tasks = tasks;
    services.indexFile = dir / "library.sqlite3";
    services.scanThreads = 2;
    services.watchFolders = watch;
    services.watchDelayMs = 0;
    LibraryHooks hooks;
    hooks.applyPrompts = [this](const std::string& p, const std::string& n) { applied = {p, n}; };
    hooks.restoreSettings = [this](const GenerationRecord& r) { restored = r; };
    hooks.generateFromImage = [this](const LibraryImage& image) { generatedFrom = image; };
    hooks.toast = [this](const std::string& m, ToastTone t) { toasts.emplace_back(m, static_cast<int>(t)); };
    // Captures a copy, since the hook outlives this call and its argument.
    hooks.defaultFolders = [defaults] { return defaults; };
    controller = std::make_unique<LibraryController>(services, hooks);
    controller->start();
    ASSERT_TRUE(pumpUntil([&] { return !controller->state().opening; }));
  }
  // The index is open and its first indexing has ended.
  bool idle() {
    // The summary stays set after a run, so this can be true at once when a later run has been
    // asked for but has not begun. Wait for the summary to change first, as the Stop test does.
    return pumpUntil([&] {
      const LibraryState& s = controller->state();
      return !s.indexing.summary.empty() && !s.indexing.running && !s.searching;
    });
  }
  // Sorted, so that comparisons do not depend on the order the search returns.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const LibraryRow& row : controller->state().rows) out.push_back(row.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(LibraryControllerTest, searchesShowsQueryErrorsAndReadsTheSelectedDetail) {
  LibraryFixture f;
  f.write("fox.png", a1111Png("a red fox in snow", "Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 42, Model: animagine"));
  f.write("cat.png", a1111Png("a black cat", "Steps: 30, Sampler: DPM++ 2M, CFG scale: 5, Seed: 7, Model: pony"));
  f.start(false, {f.folder.string()});
  // Rows, total and the running flag can change at different moments, so the wait asks for all
  // three together.
  ASSERT_TRUE(pumpUntil([&] {
    const LibraryState& s = f.controller->state();
    return s.rows.size() == 2 && !s.indexing.running && s.totalImages == 2;
  }));
  EXPECT_EQ(f.controller->state().folders, std::vector<std::string>{f.folder.string()});
  EXPECT_EQ(f.controller->state().totalImages, 2);

  f.controller->setQuery("fox");
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().rows.size() == 1; }));
  EXPECT_EQ(f.names(), std::vector<std::string>{"fox.png"});

  // A malformed filter: the message shows, the last good rows stay.
  f.controller->setQuery("fox steps:many");
  // Checked without pumping: the query is parsed inside setQuery, and only the search itself
  // finishes later.
  EXPECT_NE(f.controller->state().queryError.find("steps"), std::string::npos) << f.controller->state().queryError;
  EXPECT_EQ(f.names(), std::vector<std::string>{"fox.png"});
  f.controller->setQuery("seed:7");
  EXPECT_TRUE(f.controller->state().queryError.empty());
  // Compares names rather than the row count. The previous result also had one row, so a count of
  // 1 would already hold with the old fox row.
  ASSERT_TRUE(pumpUntil([&] { return f.names() == std::vector<std::string>{"cat.png"}; }));

  // Nothing selected: the actions say so and reach nothing.
  f.controller->applyPrompts();
  EXPECT_TRUE(f.applied.first.empty());
  ASSERT_FALSE(f.toasts.empty());
  f.controller->generateFromImage();
  EXPECT_FALSE(f.generatedFrom);

  // The only row is cat.png, so index 0 is certain. The detail is loaded in the background and has
  // to be waited for.
  f.controller->select(0);
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().detail.has_value(); }));
  // A reference into the controller's state, so it is read before events are pumped again.
  const LibraryImage& detail = *f.controller->state().detail;
  EXPECT_EQ(detail.positive, "a black cat");
  EXPECT_EQ(detail.seed, 7);
  f.controller->applyPrompts();
  EXPECT_EQ(f.applied, (std::pair<std::string, std::string>{"a black cat", "lowres"}));
  // "この画像から生成" hands the selected image, its file and prompts, to the shell.
  f.controller->generateFromImage();
  ASSERT_TRUE(f.generatedFrom);
  EXPECT_EQ(f.generatedFrom->name, "cat.png");
  EXPECT_EQ(f.generatedFrom->positive, "a black cat");
  f.controller->restoreSettings();
  // Unlike applying prompts, which is checked right after the call, the restored record arrives
  // later through its hook.
  ASSERT_TRUE(pumpUntil([&] { return f.restored.has_value(); }));
  EXPECT_EQ(f.restored->seed, Json(7));
  EXPECT_EQ(f.restored->steps, 30);
  EXPECT_EQ(f.restored->positivePrompt, "a black cat");

  // The selection follows its image through a new search that still shows it.
  f.controller->setQuery("a");
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().rows.size() == 2; }));
  const int selected = f.controller->state().selected;
  // The cat may now be at either index, so the test looks up its name. The check for a negative
  // index guards the cast below, which would turn -1 into a huge subscript.
  ASSERT_GE(selected, 0);
  EXPECT_EQ(f.controller->state().rows[static_cast<std::size_t>(selected)].name, "cat.png");
}

TEST(LibraryControllerTest, stopEndsIndexingAndTheNextRunFinishesIt) {
  LibraryFixture f;
  const std::string bytes = a1111Png("many", "Steps: 20, Seed: 1");
  // Enough files that a stop requested at the first sign of indexing comes before the end.
  for (int i = 0; i < 600; ++i) f.write("batch/" + std::to_string(i) + ".png", bytes);
  f.start();
  // No folders yet: this waits out the first run over an empty library, which leaves a summary
  // behind.
  ASSERT_TRUE(f.idle());
  // Stop as soon as the indexing has started.
  QObject::connect(f.controller.get(), &LibraryController::stateChanged, f.controller.get(), [&] {
    if (f.controller->state().indexing.running && !f.controller->state().indexing.stopping) f.controller->stopIndexing();
  });
  // The empty run's summary is remembered because idle() would accept it at once; only a different
  // summary proves that the new folder's run has reported.
  const std::string before = f.controller->state().indexing.summary;
  f.controller->addFolderPath(f.folder.string());
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().indexing.summary != before; }));
  ASSERT_TRUE(f.idle());
  EXPECT_NE(f.controller->state().indexing.summary.find("中止"), std::string::npos) << f.controller->state().indexing.summary;
  EXPECT_LT(f.controller->state().rows.size(), 600u);

  // Without this the handler would stop the next run as well, and the 600 rows would never be
  // reached.
  QObject::disconnect(f.controller.get(), &LibraryController::stateChanged, nullptr, nullptr);
  f.controller->indexAll();
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().rows.size() == 600; }, 20000));
  // rfind with position 0 tests for a prefix, so the counts that may follow in the summary do not
  // matter.
  EXPECT_EQ(f.controller->state().indexing.summary.rfind("索引を更新しました", 0), 0u) << f.controller->state().indexing.summary;
}

// A generation's saved image is in the index at once, with no scan and no
// watcher; a file copied into a watched folder shows up by itself.
TEST(LibraryControllerTest, savedAndCopiedImagesAppearWithoutARescan) {
  LibraryFixture f;
  // Watching is off and the first indexing ends on an empty folder, so a row that appears later
  // can come only from the call that reports saved images.
  f.start(false, {f.folder.string()});
  ASSERT_TRUE(f.idle());
  ASSERT_TRUE(f.controller->state().rows.empty());
  f.write("Varnook_00001_.png", a1111Png("saved by a generation", "Steps: 20, Seed: 5"));
  // The second path is not an image and was never written; it must add no row.
  f.controller->addSavedImages({(f.folder / "Varnook_00001_.png").string(), (f.dir / "notes.txt").string()});
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().rows.size() == 1; }));
  EXPECT_FALSE(f.controller->state().indexing.running);  // no scan was needed
  EXPECT_EQ(f.names(), std::vector<std::string>{"Varnook_00001_.png"});

  // Saved outside every library folder: that folder joins the library.
  f.dir.write("elsewhere/out.png", a1111Png("saved elsewhere", "Seed: 6"));
  f.controller->addSavedImages({(f.dir / "elsewhere" / "out.png").string()});
  // Rows and folders are awaited one after the other, since they need not be updated in the same
  // step.
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().rows.size() == 2; }));
  ASSERT_TRUE(pumpUntil([&] { return f.controller->state().folders.size() == 2; }));
  // Taking that folder out again drops its rows and leaves its file alone.
  f.controller->removeFolder((f.dir / "elsewhere").string());
  ASSERT_TRUE(pumpUntil([&] {
    return f.controller->state().folders.size() == 1 && f.controller->state().rows.size() == 1;
  }));
  EXPECT_TRUE(fs::exists(f.dir / "elsewhere" / "out.png"));

  LibraryFixture watched;
  watched.start(true, {watched.folder.string()});
  // The first indexing has to end before the file is copied in, or that run could find the file
  // and the watcher would not be tested.
  ASSERT_TRUE(watched.idle());
  ASSERT_TRUE(pumpUntil([&] { return watched.controller->state().folders.size() == 1; }));
  watched.write("copied.png", a1111Png("copied in", "Seed: 9"));
  ASSERT_TRUE(pumpUntil([&] { return watched.names() == std::vector<std::string>{"copied.png"}; }, 10000));
}

// The result is the number of rows put in front when the old list is the unchanged tail of the new
// one, otherwise -1.
TEST(LibraryControllerTest, rowsPrependedTellsANewFrontFromAnyOtherChange) {
  const auto rows = [](std::initializer_list<const char*> paths) {
    std::vector<LibraryRow> out;
    // Path and name are the same text and the other fields are constant, so rows differ only by
    // their path.
    for (const char* p : paths) out.push_back(LibraryRow{p, p, 1, 1, 1, 1, ""});
    return out;
  };
  // From a, b to d, c, a, b the old pair is the tail, so the answer is 2. An empty old list gives
  // -1 although every row is new, and so does an unchanged list: 0 is not among the answers
  // expected here.
  const struct {
    std::vector<LibraryRow> before, after;
    int prepended;
  } cases[] = {
      {rows({"a", "b"}), rows({"c", "a", "b"}), 1},
      {rows({"a", "b"}), rows({"d", "c", "a", "b"}), 2},
      {rows({"a", "b"}), rows({"a", "b", "c"}), -1},  // added at the end
      {rows({"a", "b"}), rows({"c", "b", "a"}), -1},  // reordered
      {rows({"a", "b"}), rows({"a", "b"}), -1},       // the same
      {rows({"a", "b"}), rows({"a"}), -1},
      {rows({}), rows({"a"}), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(libraryRowsPrepended(c.before, c.after), c.prepended);
}

TEST(LibraryControllerTest, restoreRecordKeepsWhatTheImageDoesNotSay) {
  // The current settings differ from the image's in each field compared, so an expected value
  // shows which side it came from: 28 steps from the image, 12 from the settings.
  WorkflowSettings current;
  current.steps = 12;
  current.cfg = 3.5;
  current.seed = 99;
  current.fixed_seed = true;
  current.sampler_name = "euler";
  LibraryImage full;
  full.path = "/p/a.png";
  full.name = "a.png";
  full.positive = "fox";
  full.checkpoint = "animagine.safetensors";
  // The second name is a single space, which is not empty but must be treated as blank.
  full.loras = {{"detail", 0.6}, {" ", 1.0}};
  full.seed = 42;
  full.steps = 28;
  full.cfg = 7;
  full.sampler = "dpmpp_2m";
  full.width = 832;
  full.height = 1216;
  LibraryImage bare;
  bare.path = "/p/b.png";
  bare.name = "b.png";

  const GenerationRecord a = libraryRestoreRecord(full, current, "pony", std::pair(832, 1216));
  EXPECT_EQ(a.seed, Json(42));
  EXPECT_FALSE(a.randomizeSeed);
  EXPECT_EQ(a.steps, 28);
  EXPECT_EQ(a.cfg, 7);
  EXPECT_EQ(a.sampler, "dpmpp_2m");
  EXPECT_EQ(a.width, 832);
  EXPECT_EQ(a.checkpoint, "animagine.safetensors");
  ASSERT_EQ(a.loras.size(), 1u);  // a blank LoRA name is left out
  EXPECT_EQ(a.loras[0].strength, 0.6);
  EXPECT_EQ(a.generationMode, "pony");

  // An image that says nothing takes seed, steps, CFG, sampler and width from the current
  // settings. The checkpoint is the exception: it stays unset rather than being given a value.
  const GenerationRecord b = libraryRestoreRecord(bare, current, "standard");
  EXPECT_EQ(b.seed, Json(99));
  EXPECT_EQ(b.steps, 12);
  EXPECT_EQ(b.cfg, 3.5);
  EXPECT_EQ(b.sampler, "euler");
  EXPECT_EQ(b.width, current.width);
  EXPECT_FALSE(b.checkpoint.has_value());
}

}  // namespace
}  // namespace varnook::frontend
