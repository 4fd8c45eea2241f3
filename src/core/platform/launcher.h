#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace varnook::core::platform {

// Starts programs that outlive the command (file manager, default
// application). Nothing is waited for and nothing goes through a shell.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` with the argument list; fails only when it cannot start.
  virtual Status startDetached(const std::string& program, const std::vector<std::string>& arguments) = 0;
  // The Windows shell's "open" verb on a file (its associated application).
  virtual Status shellOpen(const std::filesystem::path& file) = 0;
};

std::shared_ptr<Launcher> systemLauncher();

// Shows a folder in the file manager: Explorer on Windows, xdg-open elsewhere.
Status openFolderInFileManager(Launcher& launcher, const std::filesystem::path& folder);

// Opens a file with its default application: the shell's open operation on
// Windows, xdg-open elsewhere.
Status openFileWithDefaultApp(Launcher& launcher, const std::filesystem::path& file);

}  // namespace varnook::core::platform
