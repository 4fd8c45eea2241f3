#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "core/platform/app_data_folder.h"
#include "core/platform/launcher.h"
#include "core/platform/process_runner.h"

namespace varnook::core {

// What the core hands to every command body: the platform services it may
// use. Commands keep no state of their own between calls. Commands of
// different lanes run at the same time, so everything here is either
// read-only or safe to use from several threads.
struct CommandContext {
  std::shared_ptr<platform::AppDataLocator> appData = platform::systemAppDataLocator();

  // Limits of one HTTP exchange with ComfyUI: the answer's head (connecting
  // and sending included), then again for reading its body.
  std::chrono::milliseconds comfyHeadTimeout{30000};
  std::chrono::milliseconds comfyBodyTimeout{30000};

  // Child processes waited for (folder dialog, git, pip).
  std::shared_ptr<platform::ProcessRunner> processes = platform::systemProcessRunner();

  // Programs that outlive the command (file manager, default application).
  std::shared_ptr<platform::Launcher> launcher = platform::systemLauncher();

  // The wall clock; file names carry the local time of the save.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

  // Ends the application in the orderly way (same as closing the window).
  std::function<void()> requestExit = [] {};

  // Set when the application closes: long exchanges and children give up.
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace varnook::core
