#pragma once

// Where the files of `__name__` wildcards come from: the folder the user
// chose in the settings (kept in the window's settings as `wildcardFolder`),
// else a "wildcards" folder in the application's data folder. Only the path
// is worked out here; the files are read by the generation run.

#include <filesystem>
#include <optional>
#include <string>

#include "frontend/config/settings_store.h"

namespace varnook::frontend {

inline constexpr const char* kWildcardSubfolder = "wildcards";

// "wildcards" in the application's own folder below `appDataFolder`; empty
// without a data folder. Nothing is created.
std::string defaultWildcardFolder(const std::optional<std::filesystem::path>& appDataFolder);

// The chosen folder (trimmed) when there is one, else `defaultFolder`.
std::string effectiveWildcardFolder(const std::string& chosen, const std::string& defaultFolder);

// The folder kept in the window's settings; empty when none was chosen.
std::string storedWildcardFolder(const PersistedUiSettings& settings);

}  // namespace varnook::frontend
