#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/process_runner.h"
#include "base/result.h"

namespace varnook::core::platform {

inline constexpr const char* kFolderDialogTitle = "生成画像の保存先フォルダを選択";

// A PowerShell single-quoted literal of `text`: every character PowerShell
// takes for a single quote (the apostrophe and U+2018..U+201B) is doubled, so
// no folder name can end the literal early.
std::string powerShellSingleQuoted(std::string_view text);

// The folder-browser script run by PowerShell on Windows.
std::string folderBrowserScript(const std::string& initialFolder);

// The child process that shows the folder dialog, per desktop. Both are pure
// so that each can be checked on any machine.
ProcessRequest powerShellFolderRequest(const std::string& initialFolder);
ProcessRequest zenityFolderRequest(const std::string& initialFolder);
// The one used on this platform.
ProcessRequest folderChooserRequest(const std::string& initialFolder);

// Runs the chooser and reads its answer: the chosen folder, nothing when the
// user cancelled, or the error text of the folder-choice command.
Result<std::optional<std::string>> runFolderChooser(ProcessRunner& runner, const std::string& initialFolder);

}  // namespace varnook::core::platform
