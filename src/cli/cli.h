#pragma once

// varnook-cli: runs core commands and front-end operations headless and
// prints JSON. Each subcommand lives in its own file and registers itself.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "frontend/services/core_client.h"
#include "frontend/services/local_store.h"

namespace varnook::cli {

// Exit codes: 0 success, 1 the operation failed, 2 usage error, 3 a run
// the user stopped (generate, compare: the job was stopped or interrupted).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStopped = 3;

// Thrown by subcommands for bad command lines; main prints help and exits 2.
struct UsageError {
  std::string message;
};

// Services a subcommand may use; built lazily so that commands that need no
// core or store open nothing.
class CliEnvironment {
 public:
  frontend::CoreClient& core();
  frontend::LocalStore& store();
  // The user's application-data folder (the application's own folder is
  // below it), or nothing when the system gives none.
  std::optional<std::filesystem::path> appDataFolder();
  std::ostream& out();
  std::ostream& err();

 private:
  std::shared_ptr<core::CommandExecutor> executor_;
  std::unique_ptr<frontend::CoreClient> core_;
  std::unique_ptr<frontend::LocalStore> store_;
};

struct CliCommand {
  std::string name;
  std::string usage;    // e.g. "invoke <command> [<json-object> | -]"
  std::string summary;  // one line
  std::function<int(CliEnvironment&, const std::vector<std::string>& args)> run;
};

// Static registration from each subcommand's file.
struct CliRegistration {
  explicit CliRegistration(CliCommand command);
};

// Reads a JSON document from a file path, or standard input for "-".
// Throws UsageError when it cannot be read or is not JSON.
Json readJsonArgument(const std::string& pathOrDash);

// Prints `value` with two-space indentation and a newline.
void printJson(std::ostream& out, const Json& value, int indent = 2);

}  // namespace varnook::cli
