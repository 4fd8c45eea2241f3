#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace varnook::core::platform {

// One child process to run to its end: a program (searched on PATH when it
// has no directory part) and its arguments, passed as a list, never through a
// shell.
struct ProcessRequest {
  std::string program;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> workingDirectory;  // unset: inherit ours

  bool operator==(const ProcessRequest&) const = default;
};

// How it ended. The outputs are the raw bytes; callers decode them.
struct ProcessOutcome {
  int exitCode = 0;  // a crash counts as a non-zero exit
  std::string standardOutput;
  std::string standardError;
};

// Runs child processes with standard input closed and both outputs captured
// whole, waiting without a time limit.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Fails only when the process cannot be started; the error is the system's
  // description.
  virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
};

std::shared_ptr<ProcessRunner> systemProcessRunner();

}  // namespace varnook::core::platform
