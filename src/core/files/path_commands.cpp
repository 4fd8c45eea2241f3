#include <QtGlobal>

#include "core/files/file_commands.h"
#include "base/io/file_io.h"
#include "core/platform/folder_chooser.h"
#include "core/platform/launcher.h"
#include "base/text/unicode_text.h"

namespace varnook::core {

namespace fs = std::filesystem;

namespace {

// The user's profile folder: USERPROFILE on Windows, HOME elsewhere.
std::optional<std::string> userProfileFolder() {
#ifdef _WIN32
  const char* name = "USERPROFILE";
#else
  const char* name = "HOME";
#endif
  if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
  return text::fromQString(qEnvironmentVariable(name));
}

}  // namespace

CommandReply selectOutputDirectoryNativeCommand(CommandContext& ctx, const CommandArgs& args) {
  const std::string current = text::trim(args.text("currentDirectory"));
  std::string initial;
  std::error_code ec;
  if (!current.empty() && fs::is_directory(io::pathFromUtf8(current), ec)) {
    initial = current;
  } else if (const auto profile = userProfileFolder()) {
    initial = io::pathToUtf8(io::pathFromUtf8(*profile) / "Pictures");
  }
  auto chosen = platform::runFolderChooser(*ctx.processes, initial);
  if (!chosen) return CommandReply::error(chosen.error());
  if (!chosen->has_value()) return CommandReply::null();
  return CommandReply::text(**chosen);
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
