/*
 * Finds the roaming application-data folder through the command context and makes sure the
 * program's own subfolder exists below it; a failure of either step becomes text that starts with
 * the caller's prefix.
 */
#include "core/stores/app_data.h"

#include "base/app_identity.h"
#include "base/io/file_io.h"

namespace varnook::core {

Result<std::filesystem::path> appDataFolder(const CommandContext& ctx, const AppDataFolderMessages& messages) {
  using FolderResult = Result<std::filesystem::path>;
  const auto base = ctx.appData->roamingAppDataFolder();
  if (!base) return FolderResult::failure(messages.unknown + base.error());
  const std::filesystem::path folder = *base / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    // Gives the message a cause when the path is no folder although no error was reported.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return FolderResult::failure(messages.cannotCreate + io::describe(ec));
  }
  return folder;
}

}  // namespace varnook::core
