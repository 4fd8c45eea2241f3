#pragma once

// Puts the model browser into the window: makes its controller over the
// given catalogue and its view, and connects what the browser's actions
// reach (the model library, the positive prompt, the clipboard, the file
// manager, the notices), ComfyUI's lists for the "not in ComfyUI" marks,
// and the catalogue's trigger words for the LoRA add-ons. This is the one
// place those connections are made.

#include <QString>
#include <memory>

namespace varnook::frontend {

class MainWindow;
class ModelBrowserController;
class ModelCatalog;
class ShellController;

struct ModelBrowserWiring {
  // None: the browser says the catalogue is not available, and nothing runs.
  std::shared_ptr<ModelCatalog> catalog;
  QString thumbnailFolder;  // empty: previews in memory only
};

// The controller is owned by the window.
ModelBrowserController* wireModelBrowser(MainWindow& window, ShellController& shell, const ModelBrowserWiring& wiring);

}  // namespace varnook::frontend
