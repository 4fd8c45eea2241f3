#include "core/files/file_commands.h"
#include "base/io/file_io.h"
#include "core/platform/launcher.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

// The folder dialog belongs to the window, which shows the platform's own
// (QFileDialog); the core starts no dialog program of its own, so this
// command only tells its callers to use theirs.
CommandReply selectOutputDirectoryNativeCommand(CommandContext&, const CommandArgs&) {
  return CommandReply::error(std::string(kNoCoreFolderDialog));
}

CommandReply openPathCommand(CommandContext& ctx, const CommandArgs& args) {
  const std::string path = text::trim(args.text("path"));
  if (path.empty()) return CommandReply::error("開くパスが空です。");
  const fs::path target = io::pathFromUtf8(path);
  std::error_code ec;
  if (!fs::exists(target, ec)) return CommandReply::error("指定されたパスが存在しません。");
  if (fs::is_directory(target, ec)) {
    if (Status s = platform::openFolderInFileManager(*ctx.launcher, target); !s) {
      return CommandReply::error("Windows Explorerで保存先を開けませんでした: " + s.error());
    }
    return CommandReply::null();
  }
  if (Status s = platform::openFileWithDefaultApp(*ctx.launcher, target); !s) {
    return CommandReply::error("既定アプリで画像を開けませんでした: " + s.error());
  }
  return CommandReply::null();
}

}  // namespace varnook::core
