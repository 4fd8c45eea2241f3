#pragma once

// Puts the image library into the window: makes its controller and view and
// connects what the library's actions reach (the prompt fields, the restore,
// the extraction panel, the clipboard, the notices, the folder dialog, the
// file manager) and the images a generation saves. This is the one place
// those connections are made.

#include <QString>
#include <filesystem>

namespace varnook::frontend {

class LibraryController;
class MainWindow;
class ShellController;

struct LibraryWiring {
  std::filesystem::path indexFile;  // empty: the library reports it cannot run
  QString thumbnailFolder;          // empty: thumbnails in memory only
  unsigned scanThreads = 0;
};

// The controller is owned by the window.
LibraryController* wireLibrary(MainWindow& window, ShellController& shell, const LibraryWiring& wiring);

}  // namespace varnook::frontend
