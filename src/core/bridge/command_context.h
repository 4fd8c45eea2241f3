#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/platform/app_data_folder.h"

namespace varnook::core {

// What the core hands to every command body: the platform services it may
// use. Commands keep no state of their own between calls.
struct CommandContext {
  std::shared_ptr<platform::AppDataLocator> appData = platform::systemAppDataLocator();

  // Limits of one HTTP exchange with ComfyUI: the answer's head (connecting
  // and sending included), then again for reading its body.
  std::chrono::milliseconds comfyHeadTimeout{30000};
  std::chrono::milliseconds comfyBodyTimeout{30000};

  // Ends the application in the orderly way (same as closing the window).
  std::function<void()> requestExit = [] {};
};

}  // namespace varnook::core
