/*
 * Joins the image library to the window and the shell. The controller gets its services and a set
 * of hooks, the view is built on that controller and attached to the window, and newly generated
 * images are fed to the index. The hooks carry the library's actions to the shell's controllers;
 * those that continue work elsewhere also bring the workspace back.
 */
#include "frontend/ui/shell/library_wiring.h"

#include "frontend/extraction/image_intake.h"
#include "frontend/generation/generation_controller.h"
#include "frontend/library/library_controller.h"
#include "frontend/services/clipboard.h"
#include "frontend/shell/shell_controller.h"
#include "frontend/ui/library/library_view.h"
#include "frontend/ui/shell/main_window.h"

namespace varnook::frontend {

LibraryController* wireLibrary(MainWindow& window, ShellController& shell, const LibraryWiring& wiring) {
  // The hooks run long after this function has returned and hold these plain pointers, so the
  // shell has to outlive the library controller.
  ShellController* s = &shell;
  MainWindow* w = &window;
  LibraryServices services;
  services.tasks = shell.services().tasks;
  services.indexFile = wiring.indexFile;
  services.scanThreads = wiring.scanThreads;

  LibraryHooks hooks;
  // Taking an image's prompts or settings over leads back to the workspace,
  // where the next generation starts.
  hooks.applyPrompts = [s, w](const std::string& positive, const std::string& negative) {
    s->prompts().setPrompts(positive, negative);
    w->showLibrary(false);
  };
  hooks.restoreSettings = [s, w](const GenerationRecord& record) {
    s->history().restoreFromRecord(RestoreScope::Settings, record);
    w->showLibrary(false);
  };
  // Settings and mode are read when the hook is called, so the library sees the present values and
  // not those at wiring time.
  hooks.currentSettings = [s] { return s->generation().panel().settings; };
  hooks.currentMode = [s] { return generationModeId(s->mode().mode()); };
  hooks.openInExtraction = [s, w](const LibraryImage& image) {
    // Size and time come from the library's entry and are not read from disk here; the media type
    // is worked out from the name.
    OfferedFile file;
    file.name = image.name;
    file.mediaType = imageMediaTypeForName(image.name);
    file.sizeBytes = image.size;
    file.modifiedMs = image.modifiedMs;
    file.path = image.path;
    s->intake().acceptImageFile(file, image.path);
    w->showLibrary(false);
  };
  hooks.generateFromImage = [s, w](const LibraryImage& image) {
    s->generateFromImage(image.path, image.positive, image.negative);
    w->showLibrary(false);
  };
  hooks.reveal = [s](const std::string& folder) { s->history().openOutputPath("フォルダ", folder); };
  hooks.copyText = [s](const std::string& text) { return copyToClipboard(s->services().clipboard.get(), text); };
  hooks.toast = [s](const std::string& message, ToastTone tone) { s->notices().showToast(message, tone); };
  hooks.chooseFolder = [s]() -> std::optional<std::string> {
    const auto& dialogs = s->services().dialogs;
    // Without a dialog service no folder can be chosen, and the hook returns nothing.
    if (!dialogs) return std::nullopt;
    return dialogs->chooseFolder("ライブラリに追加するフォルダを選択", s->paths().outputFolder().directory);
  };
  hooks.defaultFolders = [s] {
    std::vector<std::string> folders;
    if (const std::string out = s->paths().outputFolder().directory; !out.empty()) folders.push_back(out);
    const std::string comfy = jsonText(jsonMember(s->config().document(), "detected_paths"), "comfyui_output");
    // The detected ComfyUI folder is added only when it differs from the output folder, so one
    // folder is not listed twice. With no output folder and "/b" detected, the list is just "/b";
    // with neither it is empty.
    if (!comfy.empty() && comfy != s->paths().outputFolder().directory) folders.push_back(comfy);
    return folders;
  };

  auto* library = new LibraryController(services, hooks, &window);
  LibraryViewOptions options;
  options.thumbnailFolder = wiring.thumbnailFolder;
  // Made without a parent: attachLibrary puts it into a layout, which gives it one. The window
  // accepts a single library view, so this wiring is meant to run once per window.
  auto* view = new LibraryView(library, shell.services().tasks, options);
  window.attachLibrary(view);
  QObject::connect(view, &LibraryView::closeRequested, &window, [w] { w->showLibrary(false); });

  // The index opens on the first look at the library (the view starts it),
  // or with the first image a generation saves, which is indexed at once.
  QObject::connect(&shell.generation(), &GenerationController::recordsAdded, library,
                   [library](const std::vector<GenerationRecord>& records) {
                     std::vector<std::string> paths;
                     for (const GenerationRecord& record : records) {
                       if (record.outputPath && !record.outputPath->empty()) paths.push_back(*record.outputPath);
                     }
                     // Leaving before start() matters: a batch that saved no file must not open
                     // the index.
                     if (paths.empty()) return;
                     // Runs for each batch with saved files, so start() is also called on a
                     // library already started. It comes first so that the index is opened before
                     // the paths are handed over.
                     library->start();
                     library->addSavedImages(paths);
                   });
  return library;
}

}  // namespace varnook::frontend
