/*
 * Entry point of the command line tool and the services its commands share. Static CliRegistration
 * objects fill a registry before main starts; main then finds the command named by the first
 * argument and runs it with the remaining ones. Each run gets a CliEnvironment, which creates the
 * core client and the local store on first use. Wrong usage travels as a UsageError up to main,
 * which prints the message and the help.
 */
#include <iostream>
#include <iterator>
#include <sstream>

#include "cli/cli.h"
#include "base/app_identity.h"
#include "base/io/file_io.h"
#include "core/bridge/command_executor.h"
#include "core/platform/app_data_folder.h"
#include "core/platform/command_line.h"

namespace varnook::cli {

namespace {

// The list is a local static, so it is created by the first registration that asks for it. A plain
// global could still be unconstructed when a registration in another source file runs, as the
// order between files is not fixed.
std::vector<CliCommand>& registry() {
  static std::vector<CliCommand> commands;
  return commands;
}

void printHelp(std::ostream& os) {
  os << "varnook-cli " << kProductVersion << " - " << kProductName << " without the window\n\nUsage:\n";
  for (const CliCommand& c : registry()) os << "  varnook-cli " << c.usage << "\n      " << c.summary << "\n";
  os << "\nResults are JSON on standard output. Exit status: 0 success, 1 failure, 2 usage error, 3 stopped\n"
        "(generate, compare and grid: the run was stopped, e.g. by varnook-cli stop or in ComfyUI).\n";
}

}  // namespace

CliRegistration::CliRegistration(CliCommand command) { registry().push_back(std::move(command)); }

// Built on the first call and kept for later ones, so commands that never talk to the core start
// no executor threads. The executor is shared with the client that submits to it.
frontend::CoreClient& CliEnvironment::core() {
  if (!core_) {
    core::CommandContext context;
    executor_ = std::make_shared<core::CommandExecutor>(core::CommandBridge(std::move(context)));
    core_ = std::make_unique<frontend::BridgeCoreClient>(executor_);
  }
  return *core_;
}

frontend::LocalStore& CliEnvironment::store() {
  if (!store_) store_ = frontend::openApplicationLocalStore(appDataFolder());
  return *store_;
}

std::optional<std::filesystem::path> CliEnvironment::appDataFolder() {
  auto folder = core::platform::systemAppDataLocator()->roamingAppDataFolder();
  return folder ? std::optional(*folder) : std::nullopt;
}

std::ostream& CliEnvironment::out() { return std::cout; }
std::ostream& CliEnvironment::err() { return std::cerr; }

// A dash reads standard input to its end. Unreadable input and invalid JSON both count as wrong
// usage, so they end with the usage exit code rather than the failure one.
Json readJsonArgument(const std::string& pathOrDash) {
  std::string text;
  if (pathOrDash == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // By wide path on Windows: the name is UTF-8, not the ANSI code page.
    auto read = io::readWholeFile(io::pathFromUtf8(pathOrDash));
    if (!read) throw UsageError{"cannot read " + pathOrDash + ": " + read.error()};
    text = std::move(read.value());
  }
  Json parsed = parseJsonOrDiscarded(text);
  if (parsed.is_discarded()) throw UsageError{"input is not valid JSON: " + pathOrDash};
  return parsed;
}

void printJson(std::ostream& out, const Json& value, int indent) { out << dumpJson(value, indent) << "\n"; }

}  // namespace varnook::cli

int main(int argc, char* argv[]) {
  using namespace varnook::cli;
  varnook::core::platform::useUtf8Console();
  const std::vector<std::string> args = varnook::core::platform::utf8Arguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for is a result: standard output and exit 0. A call without arguments is
    // a mistake: standard error and the usage code.
    printHelp(args.empty() ? std::cerr : std::cout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  for (const CliCommand& c : registry()) {
    if (c.name != args[0]) continue;
    CliEnvironment env;
    try {
      return c.run(env, std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const UsageError& e) {
      std::cerr << "varnook-cli " << c.name << ": " << e.message << "\n\n";
      printHelp(std::cerr);
      return kExitUsage;
    }
  }
  std::cerr << "varnook-cli: unknown command '" << args[0] << "'\n\n";
  printHelp(std::cerr);
  return kExitUsage;
}
