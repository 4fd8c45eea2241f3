#pragma once

#include <filesystem>

#include "core/bridge/command_context.h"
#include "base/result.h"

namespace varnook::core {

// The two message prefixes of a folder failure; each command family names
// the folder in its own words.
struct AppDataFolderMessages {
  const char* unknown;         // the roaming folder could not be determined
  const char* cannotCreate;    // the folder could not be created
};

inline constexpr AppDataFolderMessages kConfigFolderMessages{"設定フォルダを取得できませんでした: ",
                                                             "設定フォルダを作成できませんでした: "};

// The application's own folder below the roaming application-data folder,
// created (with missing parents) if needed.
Result<std::filesystem::path> appDataFolder(const CommandContext& ctx,
                                            const AppDataFolderMessages& messages = kConfigFolderMessages);

}  // namespace varnook::core
