// The model browser in the window over the real catalogue (its own index
// file, opened at the first call): the ComfyUI folder named in the
// configuration is scanned when the browser opens, and what the files beside
// a LoRA say reaches the grid and the detail.

#include <gtest/gtest.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QListView>
#include <filesystem>

#include "base/json.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/models/model_catalog_file.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/models/model_browser_view.h"
#include "frontend/ui/models/model_grid_model.h"
#include "frontend/ui/shell/header_widget.h"
#include "frontend/ui/shell/library_wiring.h"
#include "frontend/ui/shell/main_window.h"
#include "frontend/ui/shell/model_browser_wiring.h"
#include "support/picture_bytes.h"
#include "support/shell_fixture.h"
#include "support/temp_dir.h"
#include "support/window_shot.h"

namespace varnook::frontend {
namespace {

namespace fs = std::filesystem;
using testing::pumpEvents;
using testing::pumpUntil;

// Writes small model files with their sidecars into a temporary ComfyUI folder, then follows them
// through a real scan into the grid and the detail. The helper builds a minimal safetensors file:
// the header's length in eight bytes, lowest first, then the JSON header and 64 zero bytes. A
// header of 300 bytes, for example, starts with 44, 1 and six zeros. The configuration must name
// the ComfyUI folder before the browser is opened, because opening it starts the scan.
std::string safetensors(const Json& metadata) {
  const std::string header = dumpJson(Json{{"__metadata__", metadata}});
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((header.size() >> (8 * i)) & 0xff);
  return bytes + header + std::string(64, '\0');
}

TEST(ModelCatalogueWindowTest, theBrowserScansTheComfyFolderAndShowsWhatTheSidecarsSay) {
  applyApplicationTheme();
  testing::TempDir dir;
  const fs::path loras = dir / "ComfyUI/models/loras/style";
  // The tag counts are a JSON text inside a metadata string, grouped under a training folder name,
  // so they have to be parsed a second time.
  dir.write("ComfyUI/models/loras/style/neon.safetensors",
            safetensors({{"ss_base_model_version", "sdxl_base_v1-0"},
                         {"ss_tag_frequency", R"({"1_neon": {"neon lights": 9, "night": 4}})"}}));
  // Belongs to neon.safetensors by its shared stem. The trained words are a single string with a
  // comma and the description contains HTML, so both must be tidied before they match the
  // expectations below.
  dir.write("ComfyUI/models/loras/style/neon.civitai.info",
            R"({"id": 2, "modelId": 1, "name": "v1", "baseModel": "SDXL 1.0", "trainedWords": ["neon glow, city"],
                "model": {"name": "Neon Nights"}, "description": "<p>For <b>night</b> scenes.</p>"})");
  dir.write("ComfyUI/models/loras/style/neon.preview.png", testing::solidPngBytes(96, 96, QColor(120, 60, 200)));
  dir.write("ComfyUI/models/checkpoints/base.safetensors", safetensors(Json::object()));
  // A folder only ComfyUI's extra_model_paths.yaml names.
  dir.write("shared/loras/glow.safetensors", safetensors(Json::object()));
  // The loras entry is relative to base_path, which leads to the folder holding glow.safetensors,
  // outside the ComfyUI root.
  dir.write("ComfyUI/extra_model_paths.yaml", "shared:\n  base_path: " + (dir / "shared").string() + "\n  loras: loras\n");

  testing::ShellFixture f;
  ShellController shell(f.services());
  AppConfig config = shell.config().document();
  config["detected_paths"]["comfyui_root"] = (dir / "ComfyUI").string();
  // Done before the window and the browser exist, so they find the folder already configured.
  shell.config().replace(config);
  MainWindow window(&shell);
  LibraryWiring library;
  library.indexFile = dir / "library.sqlite3";
  wireLibrary(window, shell, library);
  const fs::path index = dir / "app/models.sqlite3";
  // Only the parent folder is created; the index file itself is left for the catalogue to make at
  // its first use.
  fs::create_directories(index.parent_path());
  ModelBrowserWiring wiring;
  wiring.catalog = openModelCatalogWhenUsed(index);
  wiring.thumbnailFolder = QString::fromStdString((dir / "previews").string());
  ModelBrowserController* browser = wireModelBrowser(window, shell, wiring);
  auto* view = qobject_cast<ModelBrowserView*>(window.modelBrowserView());
  ASSERT_TRUE(browser && view);
  window.show();
  pumpEvents();

  window.header()->modelsButton()->click();
  // The three rows are neon, base and glow. Including the count keeps the wait from ending in a
  // quiet moment before the scan's results have reached the grid.
  ASSERT_TRUE(pumpUntil([&] {
    const ModelBrowserState& s = browser->state();
    return s.started && !s.searching && !s.scan.running && view->model()->rowCount() == 3;
  }, 20000));
  EXPECT_TRUE(fs::exists(index));

  int neon = -1;
  int glow = -1;
  for (int r = 0; r < view->model()->rowCount(); ++r) {
    const QString name = view->model()->data(view->model()->index(r), Qt::DisplayRole).toString();
    if (name == "Neon Nights") neon = r;
    // The glow file has no name in its metadata and no sidecar, so the grid can only show
    // something taken from its file name.
    if (name.startsWith("glow")) glow = r;
  }
  ASSERT_GE(neon, 0);
  EXPECT_GE(glow, 0) << "the folder extra_model_paths.yaml names was not scanned";
  view->grid()->selectionModel()->setCurrentIndex(view->model()->index(neon), QItemSelectionModel::ClearAndSelect);
  ASSERT_TRUE(pumpUntil([&] { return browser->state().detail.has_value(); }));
  // A reference into the controller's state; no events are pumped until the last comparison, so
  // the detail cannot be replaced while it is read.
  const ModelEntry& detail = *browser->state().detail;
  // The name is relative to the loras folder and uses forward slashes, whatever the absolute path
  // looks like.
  EXPECT_EQ(detail.comfyName, "style/neon.safetensors");
  EXPECT_EQ(detail.triggerWords, (std::vector<std::string>{"neon glow", "city"}));
  // The sidecar's "SDXL 1.0" is expected, not the "sdxl_base_v1-0" from the file's own metadata.
  EXPECT_EQ(detail.baseModel, "SDXL 1.0");
  EXPECT_EQ(detail.description, "For night scenes.");
  // Highest count first, without the "1_neon" group around the tags.
  EXPECT_EQ(detail.topTags, (std::vector<ModelTag>{{"neon lights", 9}, {"night", 4}}));
  EXPECT_EQ(detail.previewPath, (loras / "neon.preview.png").string());

  const QByteArray out = qgetenv("VARNOOK_CATALOGUE_SHOT");
  if (!out.isEmpty()) {
    // The condition is never true, so this pumps events for the full 1500 ms; its result is
    // ignored on purpose.
    pumpUntil([] { return false; }, 1500);  // the preview decoded on the runner
    testing::windowShot(&window).save(QString::fromUtf8(out));
  }
}

}  // namespace
}  // namespace varnook::frontend
