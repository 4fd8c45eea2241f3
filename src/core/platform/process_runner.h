#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
  // The child is killed when it runs longer; zero waits as long as it takes
  // (the folder chooser waits for the user).
  std::chrono::milliseconds timeLimit{0};
  // Set in the child's environment on top of ours.
  std::vector<std::pair<std::string, std::string>> environment{};

  bool operator==(const ProcessRequest&) const = default;
};

// How it ended. The outputs are the raw bytes; callers decode them.
struct ProcessOutcome {
  int exitCode = 0;  // a crash counts as a non-zero exit
  std::string standardOutput;
  std::string standardError;
  // Why the child was killed, when it was: its time limit ran out, or the
  // application is closing. What it wrote until then is kept.
  bool timedOut = false;
  bool stopped = false;
};

// Runs child processes with standard input closed and both outputs captured
// whole, each up to its time limit. A child that is killed takes every
// process it started with it (git's helpers, pip's builds): each child leads
// a process group of its own (a job object on Windows).
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Fails only when the process cannot be started; the error is the system's
  // description.
  virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
  // Kills every child that is running and every one started later: the
  // application is closing and nobody waits for them any more.
  virtual void stopAll() {}
};

// What git needs to never wait for a password or a credential window: a
// clone of a public repository needs neither, and nobody could answer.
std::vector<std::pair<std::string, std::string>> nonInteractiveGitEnvironment();

// Limits of the children the core starts.
inline constexpr std::chrono::minutes kGitCloneTimeLimit{10};
inline constexpr std::chrono::minutes kPipInstallTimeLimit{30};

// "10分"
std::string describeTimeLimit(std::chrono::milliseconds limit);

std::shared_ptr<ProcessRunner> systemProcessRunner();

}  // namespace varnook::core::platform
