// The model browser in the window, offscreen, over an in-memory catalogue:
// the header's button and Ctrl+M, a search typed into the field, the grid and
// the detail of the selected model, trigger words and a LoRA slot reaching
// the prompt fields, the add-ons and the model library; the state without a
// catalogue; and the browser's screenshot.

#include <gtest/gtest.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "frontend/config/model_library.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/common/thumbnail_cache.h"
#include "frontend/ui/generation/model_library_panel.h"
#include "frontend/ui/models/model_browser_view.h"
#include "frontend/ui/models/model_grid_model.h"
#include "frontend/ui/shell/header_widget.h"
#include "frontend/ui/shell/library_wiring.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/model_browser_wiring.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/workspace_view.h"
#include "support/fake_model_catalog.h"
#include "support/picture_bytes.h"
#include "support/recording_clipboard.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelCatalog;
using testing::modelEntry;
using testing::pumpEvents;
using testing::pumpUntil;
using testing::ShellFixture;
using testing::TempDir;

// Drives a whole main window over a fake catalogue and checks the outcome in three places: the
// widgets, the controller's state, and the shell's configuration and prompts. A test first calls
// wire(), which fills the fake, connects the library and the browser and shows the window; before
// that browser_ and view_ are null. connectedWith() then supplies the names ComfyUI offers,
// against which models are marked as not listed. Searches, scans, hashes and previews finish while
// events are pumped, so the tests wait on a condition before they read a result.
const fs::path kFixtures = fs::path(VARNOOK_SHARED_DIR) / "fixtures" / "real";

// Gives each test its own window, shell and temporary folder. The constructor does no browser
// wiring, so a derived fixture can still choose whether a catalogue is present.
class ModelBrowserWindowTest : public ::testing::Test {
 protected:
  // servicesWithClipboard() runs here while the object is half built. It may read f_ and
  // clipboard_ only because both are declared, and so initialised, before shell_.
  explicit ModelBrowserWindowTest(bool withCatalog = true)
      : shell_(servicesWithClipboard()), window_(&shell_), withCatalog_(withCatalog) {
    applyApplicationTheme();
  }

  // Takes the fixture's services and swaps in the recording clipboard, so that copied text can be
  // read back from clipboard_->copied.
  ShellServices servicesWithClipboard() {
    ShellServices services = f_.services();
    services.clipboard = clipboard_;
    return services;
  }

  // Must run once, before anything touches view_ or browser_. The fake gets its entries before the
  // wiring sees it, so the first search already finds them.
  void wire(std::vector<ModelEntry> entries) {
    catalog_->setEntries(std::move(entries));
    ModelBrowserWiring wiring;
    // Without a catalogue the wiring gets null, while catalog_ itself stays alive so that its call
    // counters can still be read.
    wiring.catalog = withCatalog_ ? catalog_ : nullptr;
    wiring.thumbnailFolder = QString::fromStdString((dir_ / "previews").string());
    LibraryWiring library;
    library.indexFile = dir_ / "library.sqlite3";
    wireLibrary(window_, shell_, library);
    browser_ = wireModelBrowser(window_, shell_, wiring);
    // The cast gives null if the window's view is of another type; the first test asserts on it
    // before going further.
    view_ = qobject_cast<ModelBrowserView*>(window_.modelBrowserView());
    window_.show();
    // Lets the show and layout events run, because the isVisible() checks later depend on a window
    // that is really shown.
    pumpEvents();
  }

  // ComfyUI as the last successful connection test saw it.
  void connectedWith(std::vector<std::string> checkpoints, std::vector<std::string> loras) {
    // Works on a copy of the configuration and replaces the whole "connection" section, so
    // anything stored there before is dropped.
    AppConfig config = shell_.config().document();
    config["connection"] = Json{{"last_status", "success"},
                                {"checkpoint_options", std::move(checkpoints)},
                                {"lora_options", std::move(loras)}};
    shell_.config().replace(config);
    // The option lists are derived from the configuration, so they are refreshed after the
    // replacement and before changed() tells the listeners to look again.
    shell_.config().refreshOptionLists();
    emit shell_.config().changed();
  }

  // Waits until the browser has started and neither a search nor a scan is running. Without the
  // started check, the idle state before the first search would pass for a finished one. The
  // result is false on timeout, so callers assert on it.
  bool settled() {
    return pumpUntil([&] {
      const ModelBrowserState& s = browser_->state();
      return s.started && !s.searching && !s.scan.running;
    });
  }
  // Finds a row by its displayed name, which saves the tests from relying on the grid's sort
  // order. Returns -1 when no row has that name.
  int rowOf(const QString& name) const {
    for (int r = 0; r < view_->model()->rowCount(); ++r) {
      if (view_->model()->data(view_->model()->index(r), Qt::DisplayRole).toString() == name) return r;
    }
    return -1;
  }
  // Selects through the selection model instead of a mouse click, so the row need not be scrolled
  // into view. The pump lets the detail follow the new current row.
  void pick(int row) {
    view_->grid()->selectionModel()->setCurrentIndex(view_->model()->index(row), QItemSelectionModel::ClearAndSelect);
    pumpEvents();
  }
  // Matches the exact text and skips hidden buttons, so a chip that is not on show is not mistaken
  // for a current one. Returns null when there is none.
  QPushButton* chip(const QString& word) const {
    for (QPushButton* b : view_->triggerChips()->findChildren<QPushButton*>()) {
      if (b->text() == word && b->isVisible()) return b;
    }
    return nullptr;
  }
  // A row is still pending when it shows a placeholder and is not marked as having no preview.
  // Models without a picture therefore count as settled and do not hold up the wait, which has a
  // longer limit of 20 seconds because pictures must be decoded.
  bool previewsSettled() {
    return pumpUntil([&] {
      for (int r = 0; r < view_->model()->rowCount(); ++r) {
        const QModelIndex at = view_->model()->index(r);
        if (view_->model()->data(at, ModelGridModel::PlaceholderRole).toBool() &&
            !view_->model()->data(at, ModelGridModel::NoPreviewRole).toBool()) {
          return false;
        }
      }
      return true;
    }, 20000);
  }
  // The size check fixes the screenshots at 1440 by 920, so a layout that forces the window larger
  // fails here.
  void saveShot(const QString& name) { EXPECT_EQ(testing::saveScreenshot(&window_, name).size(), QSize(1440, 920)); }

  // The order of these members matters: shell_ is built from f_ and clipboard_, and window_ keeps
  // a pointer to shell_. Destruction runs in reverse, so the window goes before the shell it
  // points to.
  TempDir dir_;
  ShellFixture f_;
  std::shared_ptr<testing::RecordingClipboard> clipboard_ = std::make_shared<testing::RecordingClipboard>();
  ShellController shell_;
  MainWindow window_;
  bool withCatalog_;
  std::shared_ptr<FakeModelCatalog> catalog_ = std::make_shared<FakeModelCatalog>();
  ModelBrowserController* browser_ = nullptr;
  ModelBrowserView* view_ = nullptr;
};

// Three models chosen to differ: a checkpoint, a LoRA with name, preview, description and tags,
// and a LoRA with no model name, which the grid shows by its file stem. An empty path leaves the
// second one without a preview.
std::vector<ModelEntry> fewModels(const fs::path& preview) {
  ModelEntry pony = modelEntry(ModelKind::Checkpoint, "/models/checkpoints", "pony", "ponyDiffusionV6XL.safetensors", "Pony");
  ModelEntry hero = modelEntry(ModelKind::Lora, "/models/loras", "characters", "tesvel_person_v2.safetensors", "Pony",
                               {"tesvel_person", "round glasses"});
  hero.modelName = "Tesvel Person";
  hero.previewPath = preview.string();
  hero.description = "A character LoRA. Strength 0.7 to 0.9 works best.";
  hero.topTags = {{"1girl", 320}, {"glasses", 210}};
  ModelEntry style = modelEntry(ModelKind::Lora, "/models/loras", "style", "pastel_style_xl.safetensors", "SDXL 1.0",
                                {"pastel colors"});
  return {pony, hero, style};
}

TEST_F(ModelBrowserWindowTest, typingSelectingAndTheActionsReachThePromptAndTheModelLibrary) {
  const fs::path preview = dir_.write("tesvel.preview.png", testing::solidPngBytes(300, 450, QColor("#8a6cff")));
  wire(fewModels(preview));
  ASSERT_NE(view_, nullptr);
  // One name is written with a forward slash and the other with a backslash, the two forms
  // ComfyUI's lists can take. The character LoRA is left out on purpose.
  connectedWith({"pony/ponyDiffusionV6XL.safetensors"}, {"style\\pastel_style_xl.safetensors"});

  // The header's button and Ctrl+M open and close it; the library and the
  // browser take the workspace's place one at a time.
  EXPECT_TRUE(window_.header()->modelsButton()->isVisible());
  EXPECT_FALSE(window_.modelBrowserShown());
  // The key goes to the window itself, so the shortcut has to work without focus in a particular
  // field.
  QTest::keyClick(&window_, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(window_.modelBrowserShown());
  EXPECT_FALSE(window_.workspace()->isVisible());
  window_.header()->libraryButton()->click();
  EXPECT_TRUE(window_.libraryShown());
  EXPECT_FALSE(window_.modelBrowserShown());
  // The button's checked state must follow the page shown, also when another button caused the
  // change.
  EXPECT_FALSE(window_.header()->modelsButton()->isChecked());
  // The モデル tab's button leads here as well.
  window_.settingsPanel()->modelLibrary()->browseButton()->click();
  EXPECT_TRUE(window_.modelBrowserShown());
  EXPECT_FALSE(window_.libraryShown());
  EXPECT_TRUE(window_.header()->modelsButton()->isChecked());
  ASSERT_TRUE(settled());
  EXPECT_EQ(view_->model()->rowCount(), 3);
  // The LoRA ComfyUI does not list carries the mark; the listed ones do not.
  const int heroRow = rowOf("Tesvel Person");
  // Guards the index below: rowOf() gives -1 for a missing name.
  ASSERT_GE(heroRow, 0);
  EXPECT_TRUE(view_->model()->data(view_->model()->index(heroRow), ModelGridModel::NotListedRole).toBool());
  // The entry lies in folder "style" and was listed as "style\pastel_style_xl.safetensors", so the
  // comparison has to treat both separators alike.
  EXPECT_FALSE(view_->model()->data(view_->model()->index(rowOf("pastel_style_xl")), ModelGridModel::NotListedRole).toBool());

  QTest::keyClicks(view_->searchField(), "glasses");
  // Waiting for the end of the search alone could succeed before the typed text has started one.
  // The row count settles it: three rows before, one after, since only the character LoRA has
  // "glasses" in its trigger words and tags.
  ASSERT_TRUE(pumpUntil([&] { return !browser_->state().searching && view_->model()->rowCount() == 1; }));
  EXPECT_EQ(view_->model()->data(view_->model()->index(0), Qt::DisplayRole).toString(), "Tesvel Person");
  pick(0);
  ASSERT_TRUE(browser_->state().detail.has_value());
  EXPECT_EQ(view_->detailTitle()->text(), "Tesvel Person");
  EXPECT_TRUE(view_->notListedMark()->isVisible());
  EXPECT_TRUE(view_->detailLoraButton()->isVisible());
  // The actions depend on the kind: a LoRA offers the slot and insert buttons, a checkpoint the
  // one that makes it the current checkpoint.
  EXPECT_FALSE(view_->useCheckpointButton()->isVisible());
  EXPECT_TRUE(view_->computeHashButton()->isVisible());

  // A trigger word chip goes into the positive prompt field.
  QPushButton* word = chip("tesvel_person");
  ASSERT_NE(word, nullptr);
  // Read before the click, so the expected text is built from whatever prompt was there and not
  // from an assumed empty one.
  const std::string typed = shell_.prompts().positive();
  word->click();
  pumpEvents();
  EXPECT_EQ(window_.positivePromptEdit()->toPlainText().toStdString(), promptWithTag(typed, "tesvel_person"));

  // Into the character slot at the chosen strength: the model library changes
  // and the slot's add-on starts from the catalogue's trigger words.
  view_->strengthBox()->setValue(0.65);
  view_->characterLoraButton()->click();
  pumpEvents();
  // Parsed back from the shell's configuration, which shows that the click reached the stored
  // settings and not just the widgets.
  const ModelLibrary library = ModelLibrary::fromJson(shell_.config().modelLibrary());
  EXPECT_TRUE(library.characterLora.enabled);
  EXPECT_EQ(library.characterLora.selected, "/models/loras/characters/tesvel_person_v2.safetensors");
  // An exact comparison of doubles. 0.65 has no exact binary form, so a detour through float would
  // already make this fail.
  EXPECT_EQ(library.characterLora.strength, 0.65);
  const std::vector<PromptAddon> addons = shell_.prompts().promptAddons();
  const auto character = std::find_if(addons.begin(), addons.end(), [](const PromptAddon& a) {
    return a.slot == std::string("character");
  });
  ASSERT_NE(character, addons.end());
  // The slot's text is the entry's trigger words in their order, joined with a comma and a space.
  EXPECT_EQ(character->positive, "tesvel_person, round glasses");

  view_->insertLoraButton()->click();
  pumpEvents();
  // The tag uses the file name without folder or extension, not the display name "Tesvel Person".
  // Only the end is compared because the trigger word already stands in the field.
  EXPECT_TRUE(window_.positivePromptEdit()->toPlainText().endsWith("<lora:tesvel_person_v2:0.65>"));

  // The hash is computed first, then copied.
  view_->copyHashButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return !clipboard_->copied.empty(); }));
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(clipboard_->copied.back().size(), 64u);
  pumpEvents();
  EXPECT_FALSE(view_->computeHashButton()->isVisible());
  // Compares just the first ten digits, so the label is free to shorten the rest.
  EXPECT_TRUE(view_->hashText()->text().startsWith(QString::fromStdString(clipboard_->copied.back().substr(0, 10))));

  // A checkpoint becomes the model library's checkpoint.
  view_->searchField()->clear();
  // All three rows must be back before rowOf() looks for the checkpoint, which the previous search
  // had filtered out.
  ASSERT_TRUE(pumpUntil([&] { return !browser_->state().searching && view_->model()->rowCount() == 3; }));
  pick(rowOf("ponyDiffusionV6XL"));
  ASSERT_TRUE(view_->useCheckpointButton()->isVisible());
  view_->useCheckpointButton()->click();
  pumpEvents();
  EXPECT_EQ(ModelLibrary::fromJson(shell_.config().modelLibrary()).selectedCheckpoint,
            "/models/checkpoints/pony/ponyDiffusionV6XL.safetensors");
  // This checkpoint was among the names given to connectedWith(), so the mark shown for the LoRA
  // has to disappear with the new selection.
  EXPECT_FALSE(view_->notListedMark()->isVisible());

  // Nothing matches: the grid says so.
  view_->searchField()->setText("unicorn");
  ASSERT_TRUE(pumpUntil([&] { return !browser_->state().searching && view_->model()->rowCount() == 0; }));
  pumpEvents();
  EXPECT_TRUE(view_->emptyState()->isVisible());
  EXPECT_TRUE(view_->emptyState()->text().contains("条件に合うモデルはありません"));
}

// Reuses the whole fixture and changes one thing: wire() hands the browser a null catalogue.
class ModelBrowserWithoutCatalogueTest : public ModelBrowserWindowTest {
 protected:
  ModelBrowserWithoutCatalogueTest() : ModelBrowserWindowTest(false) {}
};

TEST_F(ModelBrowserWithoutCatalogueTest, saysTheCatalogueIsNotAvailableAndRunsNothing) {
  // The fake still receives entries, so an empty grid here comes from the missing catalogue and
  // not from a catalogue with nothing in it.
  wire(fewModels({}));
  window_.header()->modelsButton()->click();
  pumpEvents();
  EXPECT_TRUE(window_.modelBrowserShown());
  EXPECT_TRUE(view_->emptyState()->isVisible());
  EXPECT_TRUE(view_->emptyState()->text().contains("モデルカタログはまだ使えません"));
  EXPECT_FALSE(view_->searchField()->isEnabled());
  EXPECT_FALSE(view_->rescanButton()->isEnabled());
  EXPECT_EQ(catalog_->searches.load(), 0);
  EXPECT_EQ(catalog_->scans.load(), 0);
  saveShot("model_browser_unavailable.png");
}

// About twenty models as a user's folders hold them: nested folders, base
// models, trigger words, previews (the real sample pictures) and a few
// without one.
std::vector<ModelEntry> showcaseModels(const std::vector<fs::path>& pictures) {
  struct Row {
    ModelKind kind;
    const char* folder;
    const char* file;
    const char* name;
    const char* base;
    const char* family;
    std::vector<std::string> triggers;
  };
  // The base model and the family are separate values: the second row has base "SDXL 1.0" but
  // family "anime_sdxl". The VAE and the upscaler have empty names and no family.
  const Row rows[] = {
      {ModelKind::Lora, "characters/pony", "tesvel_person_v2.safetensors", "Tesvel Person", "Pony", "pony",
       {"tesvel_person", "lavender gray eyes", "milk tea beige long hair", "round glasses"}},
      {ModelKind::Checkpoint, "sdxl", "animagineXL40_v4Opt.safetensors", "Animagine XL 4.0", "SDXL 1.0", "anime_sdxl", {}},
      {ModelKind::Lora, "style/sdxl", "pastel_watercolor_xl.safetensors", "Pastel Watercolor XL", "SDXL 1.0", "sdxl",
       {"pastel watercolor", "soft edges"}},
      {ModelKind::Checkpoint, "pony", "ponyDiffusionV6XL_v6.safetensors", "Pony Diffusion V6 XL", "Pony", "pony", {}},
      {ModelKind::Lora, "detail", "Soft_Anime_Detailer_XL.safetensors", "Soft Anime Detailer", "SDXL 1.0", "sdxl",
       {"delicate details", "refined lineart"}},
      {ModelKind::Lora, "concept", "neon_city_nights.safetensors", "Neon City Nights", "SDXL 1.0", "sdxl",
       {"neon lights", "rainy street", "night city"}},
      {ModelKind::Checkpoint, "sd15", "dreamshaper_8.safetensors", "DreamShaper 8", "SD 1.5", "sd15", {}},
      {ModelKind::Lora, "characters/sdxl", "forest_ranger_girl.safetensors", "Forest Ranger", "SDXL 1.0", "sdxl",
       {"forest ranger", "green cloak"}},
      {ModelKind::Lora, "pose", "dynamic_pose_helper.safetensors", "Dynamic Pose Helper", "Pony", "pony",
       {"dynamic pose"}},
      {ModelKind::Checkpoint, "flux", "flux1-dev-fp8.safetensors", "FLUX.1 dev fp8", "Flux.1 D", "flux", {}},
      {ModelKind::Lora, "style/pony", "thick_lineart_pony.safetensors", "Thick Lineart", "Pony", "pony",
       {"thick lineart", "flat color"}},
      {ModelKind::Lora, "concept", "cherry_blossom_rain.safetensors", "Cherry Blossom Rain", "SDXL 1.0", "sdxl",
       {"falling petals", "sakura"}},
      {ModelKind::Lora, "detail", "hands_fix_sdxl.safetensors", "Hands Fix", "SDXL 1.0", "sdxl", {}},
      {ModelKind::Checkpoint, "sdxl", "juggernautXL_v9.safetensors", "Juggernaut XL v9", "SDXL 1.0", "sdxl", {}},
      {ModelKind::Lora, "style/sd15", "film_grain_sd15.safetensors", "Film Grain", "SD 1.5", "sd15", {"film grain"}},
      {ModelKind::Lora, "characters/pony", "knight_captain_v3.safetensors", "Knight Captain", "Pony", "pony",
       {"knight captain", "silver armor", "red cape"}},
      {ModelKind::Vae, "", "sdxl_vae.safetensors", "", "SDXL 1.0", "", {}},
      {ModelKind::Lora, "concept", "isometric_room.safetensors", "Isometric Room", "SDXL 1.0", "sdxl",
       {"isometric", "cozy room"}},
      {ModelKind::Upscale, "", "4x-UltraSharp.pth", "", "", "", {}},
      {ModelKind::Lora, "style/sdxl", "ink_wash_xl.safetensors", "Ink Wash", "SDXL 1.0", "sdxl", {"ink wash painting"}},
  };
  std::vector<ModelEntry> out;
  // Advances only when an entry takes a picture, so models without a preview do not use one up.
  std::size_t picture = 0;
  for (const Row& row : rows) {
    const char* root = row.kind == ModelKind::Checkpoint ? "checkpoints"
                       : row.kind == ModelKind::Lora     ? "loras"
                       : row.kind == ModelKind::Vae      ? "vae"
                                                         : "upscale_models";
    ModelEntry e = modelEntry(row.kind, std::string("D:/StabilityMatrix/Models/") + root, row.folder, row.file, row.base,
                              row.triggers);
    e.modelName = row.name;
    e.family = row.family;
    // Each LoRA gets its own size from its position: the first has 228458000 bytes, the third, at
    // index 2, 228460000. out.size() is read before the entry is appended.
    e.size = row.kind == ModelKind::Checkpoint ? std::int64_t{6938040682} : row.kind == ModelKind::Lora
                                                                               ? std::int64_t{228458000} + 1000 * static_cast<std::int64_t>(out.size())
                                                                               : std::int64_t{334641164};
    const bool pictured = row.kind == ModelKind::Lora || row.kind == ModelKind::Checkpoint;
    // 17 of the 20 rows can take a picture: the 13 LoRAs and 5 checkpoints less the one named
    // here. With fewer pictures the later rows simply stay without a preview.
    if (pictured && picture < pictures.size() && std::string(row.file) != "hands_fix_sdxl.safetensors") {
      e.previewPath = pictures[picture++].string();
    }
    out.push_back(std::move(e));
  }
  // Taken after the loop because an append may move the vector's storage and leave an earlier
  // reference dangling.
  ModelEntry& hero = out.front();
  hero.versionName = "v2.0";
  hero.description =
      "落ち着いた雰囲気の女性キャラクターLoRAです。強度0.7〜0.9がおすすめ。\n"
      "A calm character with round glasses and long milk-tea hair; works with Pony-based checkpoints.";
  hero.trainingBaseModel = "sdxl_base_v1-0";
  hero.resolution = "1024,1024";
  hero.topTags = {{"1girl", 412}, {"glasses", 398}, {"long hair", 377}, {"smile", 201}, {"cardigan", 144},
                  {"indoors", 97},  {"upper body", 88}, {"looking at viewer", 80}};
  out[1].sha256 = "6327eca98bfb6538dd7a4edce22484a1bbc57a8cff6b11d075d40da1afb847ac";
  return out;
}

// Written to docs/screenshots/ by scripts/screenshot: the grid of LoRAs and
// checkpoints with their previews and the detail of a character LoRA.
TEST_F(ModelBrowserWindowTest, rendersTheModelBrowserScreenshot) {
  if (!fs::exists(kFixtures)) GTEST_SKIP() << "shared fixtures absent";
  std::vector<fs::path> pictures;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtures)) {
    const std::string ext = entry.path().extension().string();
    // The file type is tested first, since asking a directory for its file size is an error. Files
    // under 20000 bytes are passed over.
    if (!entry.is_regular_file() || entry.file_size() < 20000) continue;
    if (ext == ".png" || ext == ".jpg" || ext == ".webp") pictures.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting gives each model the same picture on every
  // run.
  std::sort(pictures.begin(), pictures.end());
  ASSERT_GT(pictures.size(), 8u);
  wire(showcaseModels(pictures));
  connectedWith({"sdxl\\animagineXL40_v4Opt.safetensors", "pony\\ponyDiffusionV6XL_v6.safetensors"},
                {"style\\sdxl\\pastel_watercolor_xl.safetensors", "detail\\Soft_Anime_Detailer_XL.safetensors"});
  window_.header()->modelsButton()->click();
  ASSERT_TRUE(settled());
  ASSERT_EQ(view_->model()->rowCount(), 20);
  ASSERT_TRUE(previewsSettled());
  pick(rowOf("Tesvel Person"));
  ASSERT_TRUE(browser_->state().detail.has_value());
  // The detail loads its own picture, so settled grid previews do not mean that this label is
  // filled yet.
  ASSERT_TRUE(pumpUntil([&] {
    auto* thumb = view_->findChild<QLabel*>("thumb");
    return thumb && !thumb->pixmap().isNull();
  }, 20000));
  f_.timers->advance(5000);
  pumpEvents();
  // Read after the grid and the detail have their pictures, so a zero means that the decoding
  // happened away from the UI thread.
  EXPECT_EQ(ThumbnailCache::uiThreadDecodes(), 0);
  saveShot("model_browser.png");

  // A rescan with its progress and Stop, over a search and a kind filter.
  view_->searchField()->setText("pony");
  view_->kindFilter()->setCurrentIndex(view_->kindFilter()->findData(static_cast<int>(ModelKind::Lora)));
  // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the signal
  // is sent by hand.
  emit view_->kindFilter()->activated(view_->kindFilter()->currentIndex());
  // Four LoRAs have "Pony" as base model: Tesvel Person, Dynamic Pose Helper, Thick Lineart and
  // Knight Captain. The Pony Diffusion checkpoint matches the text but falls to the kind filter.
  ASSERT_TRUE(pumpUntil([&] { return !browser_->state().searching && view_->model()->rowCount() == 4; }));
  // Closed before the click so that the scan is held midway; otherwise it could finish before its
  // progress and Stop button are captured.
  catalog_->scanGate.close();
  view_->rescanButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return browser_->state().scan.progress.filesSeen > 0; }));
  ASSERT_TRUE(previewsSettled());
  pumpEvents();
  EXPECT_TRUE(view_->stopButton()->isVisible());
  saveShot("model_browser_scan.png");
  // Stop is pressed while the scan is still held, so it meets a running scan. Opening the gate
  // afterwards lets the scan come to its end.
  view_->stopButton()->click();
  catalog_->scanGate.open();
  ASSERT_TRUE(pumpUntil([&] { return !browser_->state().scan.running; }));
}

}  // namespace
}  // namespace varnook::frontend
