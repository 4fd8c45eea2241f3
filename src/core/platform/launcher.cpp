#include "core/platform/launcher.h"

#include <QProcess>
#include <QStringList>

#include "base/io/file_io.h"
#include "base/text/unicode_text.h"
#include "core/platform/shell_open.h"

namespace varnook::core::platform {

namespace {

class SystemLauncher final : public Launcher {
 public:
  Status startDetached(const std::string& program, const std::vector<std::string>& arguments) override {
    QProcess process;
    QStringList list;
    for (const std::string& a : arguments) list << text::toQString(a);
    process.setProgram(text::toQString(program));
    process.setArguments(list);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
      const std::string why = text::fromQString(process.errorString());
      return Status::failure(why.empty() ? program + ": cannot be started" : why);
    }
    return okStatus();
  }

  Status shellOpen(const std::filesystem::path& file) override { return shellOpenFile(file); }
};

// A relative path that starts with "-" or "/" could read as an option to the
// opener; the absolute form never does.
std::filesystem::path absoluteForOpener(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

std::shared_ptr<Launcher> systemLauncher() { return std::make_shared<SystemLauncher>(); }

Status openFolderInFileManager(Launcher& launcher, const std::filesystem::path& folder) {
#ifdef _WIN32
  // Explorer does not take "/" for a separator everywhere; the folder may be
  // a root with "/" pieces joined to it.
  return launcher.startDetached("explorer", {io::nativePathText(absoluteForOpener(folder))});
#else
  return launcher.startDetached("xdg-open", {io::pathToUtf8(absoluteForOpener(folder))});
#endif
}

Status openFileWithDefaultApp(Launcher& launcher, const std::filesystem::path& file) {
#ifdef _WIN32
  return launcher.shellOpen(absoluteForOpener(file));
#else
  return launcher.startDetached("xdg-open", {io::pathToUtf8(absoluteForOpener(file))});
#endif
}

}  // namespace varnook::core::platform
