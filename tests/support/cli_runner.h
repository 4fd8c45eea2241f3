#pragma once

#include <string>
#include <vector>

namespace varnook::testing {

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the built varnook-cli with the arguments (no shell involved) and
// optional standard input; extra environment as NAME=value entries.
CliRun runCli(const std::vector<std::string>& args, const std::string& stdinText = {},
              const std::vector<std::string>& env = {});

}  // namespace varnook::testing
