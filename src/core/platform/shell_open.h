#pragma once

#include <filesystem>

#include "base/result.h"

namespace varnook::core::platform {

// The Windows shell's "open" verb on a file: its associated application
// starts. Runs on the calling thread, which gets COM for the call (shell
// extensions that handle the verb need it). Elsewhere there is no such shell
// and it fails.
Status shellOpenFile(const std::filesystem::path& file);

}  // namespace varnook::core::platform
