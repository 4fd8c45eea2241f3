#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace varnook::core::platform {

// Where the per-user roaming application data lives: the roaming known folder
// on Windows; $XDG_CONFIG_HOME, else ~/.config, elsewhere.
class AppDataLocator {
 public:
  virtual ~AppDataLocator() = default;
  virtual Result<std::filesystem::path> roamingAppDataFolder() const = 0;
};

std::shared_ptr<AppDataLocator> systemAppDataLocator();

// A locator that always answers the given folder (or error); for tests.
std::shared_ptr<AppDataLocator> fixedAppDataLocator(Result<std::filesystem::path> answer);

}  // namespace varnook::core::platform
