#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/image_bytes.h"
#include "base/result.h"
#include "frontend/services/core_client.h"
#include "frontend/services/dialogs.h"

namespace varnook::frontend {

// The front end's file operations, through the core's commands.

struct ChosenFolder {
  std::string directory;
  std::string method;  // "native-command" or "plugin-dialog"
  bool operator==(const ChosenFolder&) const = default;
};

struct SavedImage {
  std::string directory;
  std::string fileName;
  std::string fullPath;
  bool operator==(const SavedImage&) const = default;
};

inline constexpr const char* kOutputFolderDialogTitle = "生成画像の保存先フォルダを選択";

// The core's native folder dialog; when that cannot be shown, the platform
// folder dialog instead. Nothing when the user cancelled.
Result<std::optional<ChosenFolder>> chooseOutputFolder(CoreClient& core, Dialogs& dialogs,
                                                       const std::string& currentFolder);
// The part of chooseOutputFolder after the core's answer, for the UI thread,
// which asks the core without waiting and owns the platform dialog.
inline constexpr const char* kNativeFolderCommand = "select_output_directory_native";
Result<std::optional<ChosenFolder>> outputFolderFromNativeReply(const CommandReply& reply, Dialogs& dialogs,
                                                                const std::string& currentFolder);

// The image's bytes go to the core beside the arguments, shared; a stored
// text that holds no Base64 image goes as that text (the core reads bare
// Base64 too).
Result<SavedImage> saveOutputImage(CoreClient& core, const std::string& directory, const ImageBytes& image,
                                   const std::string& filenamePrefix, const std::string& promptId,
                                   std::optional<std::int64_t> usedSeed);

Status openPath(CoreClient& core, const std::string& path);

// Answers the full path of the written file.
Result<std::string> saveTextFile(CoreClient& core, const std::string& directory, const std::string& fileName,
                                 const std::string& contents);

}  // namespace varnook::frontend
