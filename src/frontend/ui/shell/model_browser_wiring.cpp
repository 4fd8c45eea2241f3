#include "frontend/ui/shell/model_browser_wiring.h"

#include <QPointer>

#include "frontend/comfy/connection_status.h"
#include "frontend/models/model_browser_controller.h"
#include "frontend/services/clipboard.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/generation/model_library_panel.h"
#include "frontend/ui/models/model_browser_view.h"
#include "frontend/ui/shell/settings_panel.h"
#include "frontend/ui/shell/main_window.h"

namespace varnook::frontend {

ModelBrowserController* wireModelBrowser(MainWindow& window, ShellController& shell, const ModelBrowserWiring& wiring) {
  ShellController* s = &shell;
  ModelBrowserHooks hooks;
  hooks.folders = [s] { return modelBrowserFolders(s->config().document()); };
  // ComfyUI's lists say what it knows only after a connection test succeeded.
  hooks.comfyNames = [s]() -> std::optional<ModelNameOptions> {
    if (connectionStateOf(jsonMember(s->config().document(), "connection")) != ConnectionState::Success) {
      return std::nullopt;
    }
    return s->config().modelNameOptions();
  };
  hooks.modelLibrary = [s] { return s->config().modelLibrary(); };
  // The same change the モデル tab makes: saved without a notice of its own.
  hooks.changeModelLibrary = [s](const Json& library) { s->paths().changeModelLibrary(library, false); };
  hooks.positivePrompt = [s] { return s->prompts().positive(); };
  hooks.setPositivePrompt = [s](const std::string& positive) { s->prompts().setPrompts(positive, s->prompts().negative()); };
  hooks.reveal = [s](const std::string& folder) { s->history().openOutputPath("フォルダ", folder); };
  hooks.copyText = [s](const std::string& text) { return copyToClipboard(s->services().clipboard.get(), text); };
  hooks.toast = [s](const std::string& message, ToastTone tone) { s->notices().showToast(message, tone); };

  auto* browser = new ModelBrowserController(shell.services().tasks, wiring.catalog, hooks, &window);
  ModelBrowserViewOptions options;
  options.thumbnailFolder = wiring.thumbnailFolder;
  auto* view = new ModelBrowserView(browser, shell.services().tasks, options);
  window.attachModelBrowser(view);
  QObject::connect(view, &ModelBrowserView::closeRequested, &window, [w = &window] { w->showModelBrowser(false); });
  // The モデル tab leads here too.
  if (ModelLibraryPanel* tab = window.settingsPanel() ? window.settingsPanel()->modelLibrary() : nullptr) {
    tab->offerBrowser();
    QObject::connect(tab, &ModelLibraryPanel::browseRequested, &window, [w = &window] { w->showModelBrowser(true); });
  }
  QObject::connect(&shell.config(), &ConfigController::changed, browser, &ModelBrowserController::refreshComfyNames);

  // The LoRA add-ons start from the catalogue's trigger words, read once
  // now and again after each scan, whether the browser was opened or not.
  QPointer<ModelBrowserController> alive(browser);
  shell.prompts().setLoraTriggerLookup([alive](std::string_view selected) {
    return alive ? alive->triggerWordsFor(selected) : std::vector<std::string>{};
  });
  QObject::connect(browser, &ModelBrowserController::triggerWordsChanged, &shell.prompts(),
                   &PromptController::catalogueChanged);
  browser->loadTriggerWords();
  return browser;
}

}  // namespace varnook::frontend
