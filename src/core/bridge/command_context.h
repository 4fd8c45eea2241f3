#pragma once

#include <functional>
#include <memory>

#include "core/platform/app_data_folder.h"

namespace varnook::core {

// What the core hands to every command body: the platform services it may
// use. Commands keep no state of their own between calls.
struct CommandContext {
  std::shared_ptr<platform::AppDataLocator> appData = platform::systemAppDataLocator();

  // Ends the application in the orderly way (same as closing the window).
  std::function<void()> requestExit = [] {};
};

}  // namespace varnook::core
